#include "export/export_format.h"

namespace scanlist {

namespace {

// The signatures: what each writer puts first (PLY's CR LF form is
// another writer's way of the same header).
constexpr std::string_view csv_signatures[] = {"scan,beam,"};
constexpr std::string_view npy_signatures[] = {"\x93NUMPY"};
constexpr std::string_view ply_signatures[] = {"ply\n", "ply\r\n"};
constexpr std::string_view pcd_signatures[] = {"# .PCD"};
constexpr std::string_view mcap_signature = "\x89MCAP";

// MCAP's methods in the order --compression lists them, with the levels
// the writer has for each.
constexpr compression_facts facts_of(mcap::compression method, std::string_view remark) {
    const mcap::level_range levels = mcap::compression_levels(method);
    return {mcap::compression_word(method), method, levels.lowest, levels.highest, levels.standard,
            remark};
}
constexpr compression_facts mcap_compressions[] = {
    facts_of(mcap::compression::none, ""),
    facts_of(mcap::compression::zstd, ""),
    facts_of(mcap::compression::lz4, "3 to 12: LZ4 HC"),
};

[[maybe_unused]] constexpr std::string_view bag_signature = "#ROSBAG V2.0";  // its first 12 bytes, as a header is read
// A bag's methods, as rosbag writes them: no levels.
[[maybe_unused]] constexpr compression_facts bag_compressions[] = {
    {mcap::compression_word(mcap::compression::none), mcap::compression::none, 0, 0, 0, "the default"},
    {mcap::compression_word(mcap::compression::bz2), mcap::compression::bz2, 0, 0, 0, ""},
    {mcap::compression_word(mcap::compression::lz4), mcap::compression::lz4, 0, 0, 0, ""},
};

// One line a format. A new format is its writer and one line here.
constexpr export_format formats[] = {
    {"csv", ".csv",
     option_zero | option_max_range | option_decimals | option_points_of | format_is_text,
     csv_size, write_csv, nullptr, nullptr,
     "text rows scan,beam,angle_deg,range,x,y, one a beam, x and y as the point listing's",
     csv_signatures, {}},
    {"npy", ".npy", option_points | option_max_range | option_points_of, npy_size, write_npy, nullptr,
     write_npy_arriving, "a NumPy array of the raw ranges (scans, beams), or of the points (scans, beams, 2)",
     npy_signatures, {}},
    {"ply", ".ply", option_zero | option_max_range | option_points_of, ply_size, write_ply, nullptr,
     nullptr, "a binary PLY point cloud: a vertex a beam with a return", ply_signatures, {}},
    {"pcd", ".pcd", option_zero | option_max_range | option_points_of, pcd_size, write_pcd, nullptr,
     nullptr, "a binary PCD point cloud (PCL's): a point a beam with a return", pcd_signatures, {}},
#if SCANLIST_HAVE_MCAP
    {"mcap", ".mcap", option_max_range | option_mcap | option_level | option_cloud | option_layouts, mcap_size, write_mcap,
     mcap_accepts, write_mcap_arriving, "a ROS 2 recording: a sensor_msgs/msg/LaserScan message a scan",
     std::span(&mcap_signature, 1), mcap_compressions},
    // A folder of the mcap file and its metadata (rosbag2_folder.h): its
    // writer is the file's, which the folder's writer calls.
    {"rosbag2", "", option_max_range | option_mcap | option_level | option_cloud, mcap_size, write_mcap, mcap_accepts, nullptr,
     "a rosbag2 bag folder: metadata.yaml beside the MCAP recording NAME_0.mcap", {}, mcap_compressions},
#endif
#if SCANLIST_HAVE_BAG
    {"bag", ".bag", option_max_range | option_mcap | option_cloud | option_layouts | format_is_ros1,
     bag_size, write_bag, mcap_accepts, nullptr,
     "a ROS 1 bag (format 2.0): a sensor_msgs/LaserScan message a scan, /tf_static latched",
     std::span(&bag_signature, 1), bag_compressions},
#endif
    // Last: the formats above keep their places in every list of them.
    {"scan", ".scan", format_is_recording, scan_size, write_scan, nullptr, nullptr,
     "a scan file of the run: the header, record 0, then the chosen scans' records as they were", {}, {}},
};
constexpr std::string_view listing_extensions[] = {".txt"};
constexpr std::string_view svg_extensions[] = {".svg"};
[[maybe_unused]] constexpr std::string_view html_extensions[] = {".html", ".htm"};
[[maybe_unused]] constexpr std::string_view mcap_extensions[] = {".mcap"};

// The other files: a listing, a picture or a page starts with no
// signature of its own a header could not have, so those are refused as
// input by the header's rules, not by name.
constexpr output_format outputs[] = {
    {"listing", "list", listing_extensions, "Angular Range : ",
     "scanlist's listing: the range values (rng) or the points (pt) of each scan"},
    {"svg", "view", svg_extensions, "<?xml", "scanview's SVG picture of the run"},
#if SCANLIST_HAVE_HTML
    {"html", "view", html_extensions, "<!DOCTYPE html>", "one offline HTML page that plays the run"},
#endif
#if !SCANLIST_HAVE_MCAP
    {"mcap", "", mcap_extensions, mcap_signature,
     "a ROS 2 recording, written by a build with zlib, zstd and LZ4", true},
#endif
};

// Independent of the locale; bytes outside A to Z, UTF-8 ones included, pass unchanged.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_ignoring_case(std::string_view a, std::string_view b) {
    // Equal lengths keep b[k] in range below.
    if (a.size() != b.size()) return false;
    for (size_t k = 0; k < a.size(); ++k)
        if (ascii_lower(a[k]) != ascii_lower(b[k])) return false;
    return true;
}

}  // namespace

std::span<const export_format> export_formats() { return formats; }
std::span<const output_format> output_formats() { return outputs; }

const export_format* find_export_format(std::string_view name) {
    for (const export_format& f : formats)
        if (same_ignoring_case(f.name, name)) return &f;
    return nullptr;
}

const output_format* find_output_format(std::string_view name) {
    for (const output_format& f : outputs)
        if (f.name == name) return &f;
    return nullptr;
}

bool has_extension(std::string_view path, std::string_view extension) {
    return !extension.empty() && path.size() > extension.size() &&
           same_ignoring_case(path.substr(path.size() - extension.size()), extension);
}

const export_format* export_format_for_path(std::string_view path) {
    for (const export_format& f : formats)
        if (has_extension(path, f.extension)) return &f;
    return nullptr;
}

const compression_facts* compression_of(const export_format& format, mcap::compression method) {
    for (const compression_facts& c : format.compressions)
        if (c.method == method) return &c;
    return nullptr;
}

std::string_view format_of_signature(std::string_view start) {
    for (const export_format& f : formats)
        for (std::string_view signature : f.signatures)
            if (start.starts_with(signature)) return f.name;
    for (const output_format& f : outputs)
        if (f.refused_as_input && start.starts_with(f.signature)) return f.name;
    return {};
}

}  // namespace scanlist
