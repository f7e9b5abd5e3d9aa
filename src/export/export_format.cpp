#include "export/export_format.h"

namespace scanlist {

namespace {

// One line a format. A new format is its writer and one line here.
constexpr export_format formats[] = {
    {"csv", ".csv",
     option_zero | option_max_range | option_decimals | option_points_of | option_range_m | format_is_text,
     csv_size, write_csv, nullptr, nullptr},
    {"npy", ".npy", option_points | option_max_range | option_points_of, npy_size, write_npy, nullptr,
     nullptr},
    {"ply", ".ply", option_zero | option_max_range | option_points_of, ply_size, write_ply, nullptr,
     nullptr},
    {"pcd", ".pcd", option_zero | option_max_range | option_points_of, pcd_size, write_pcd, nullptr,
     nullptr},
#if SCANLIST_HAVE_MCAP
    {"mcap", ".mcap", option_max_range | option_mcap | option_level | option_layouts, mcap_size, write_mcap, mcap_accepts,
     write_mcap_arriving},
    // A folder of the mcap file and its metadata (rosbag2_folder.h): its
    // writer is the file's, which the folder's writer calls.
    {"rosbag2", "", option_max_range | option_mcap | option_level, mcap_size, write_mcap, mcap_accepts, nullptr},
#endif
#if SCANLIST_HAVE_BAG
    {"bag", ".bag", option_max_range | option_mcap | option_cloud | option_layouts | format_is_ros1,
     bag_size, write_bag, mcap_accepts, nullptr},
#endif
};

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t k = 0; k < a.size(); ++k)
        if (ascii_lower(a[k]) != ascii_lower(b[k])) return false;
    return true;
}

}  // namespace

std::span<const export_format> export_formats() { return formats; }

const export_format* find_export_format(std::string_view name) {
    for (const export_format& f : formats)
        if (same_ignoring_case(f.name, name)) return &f;
    return nullptr;
}

const export_format* export_format_for_path(std::string_view path) {
    for (const export_format& f : formats)
        if (!f.extension.empty() && path.size() > f.extension.size() &&
            same_ignoring_case(path.substr(path.size() - f.extension.size()), f.extension))
            return &f;
    return nullptr;
}

}  // namespace scanlist
