// scantool's export formats: one table entry each (name, file extension,
// which options apply, the size it writes, the writer, and the facts the
// front ends and documents give of it: a one-line description, the bytes
// its files start with, its compression methods and levels), so a format
// is added by writing its writer and one line of the table. The other
// files scantool writes (list's listing, view's picture and page) are in
// a table of their own beside it, output_formats().
//
// Every writer gets a loaded store and the clipped run of scans, and
// writes the whole file through output_file; nothing else. Numbers and
// geometry are those of the point listing: beam i of scan s has the raw
// value store.range_value(s, i) and the point point_of(beams, i, value,
// unit), the very doubles `scanlist -pt` formats.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <string_view>

#include "export/mcap_writer.h"
#include "output/output_file.h"
#include "scan/beam_table.h"
#include "scan/laser_mount.h"
#include "scan/no_return.h"
#include "scan/scan_arrival.h"
#include "scan/scan_selection.h"
#include "scan/scan_store.h"

namespace scanlist {

// The options a format takes (a bit each; an option may name its formats
// instead: scanlist/export_options.def); any other given option is a
// usage error.
enum export_option : unsigned {
    option_points = 1u << 0,     // --points
    option_zero = 1u << 1,       // --skip-zero / --keep-zero
    option_max_range = 1u << 2,  // --max-range
    option_decimals = 1u << 3,   // --decimals
    option_mcap = 1u << 4,       // --rate, --start-time, --frame-id, --topic, --compression[-level],
                                 // --parent-frame, --laser-pose, --no-tf
    option_points_of = 1u << 5,  // --no-return, --frame: formats that write points
    // Not an option: the format's bytes are text, which a terminal may show.
    format_is_text = 1u << 7,
    option_cloud = 1u << 8,    // --cloud, --cloud-topic
    option_layouts = 1u << 9,  // --layouts
    // Not an option: a ROS 1 bag, whose compressions are none, bz2 and lz4
    // (none by default, no levels).
    format_is_ros1 = 1u << 10,
    option_level = 1u << 11,  // --compression-level (a bag's methods have none)
    // Not an option: the format is a scan file, record 0 included (the
    // load keeps it), which has no signature and is an input again.
    format_is_recording = 1u << 12,
};

// How a no-return beam's point is written, where such a beam is kept.
enum class no_return_point {
    nan,   // NaN (CSV: empty x and y), so no reader takes it for a point
    zero,  // (0, 0), as the listing writes a raw 0
};

// The point an export writes for a kept beam of raw value v whose own point
// is p: p itself, but for a no return NaN or (0, 0) as `as` says; a raw 0
// written as zero keeps the point the listing gives it.
inline beam_point exported_point(beam_point p, int16_t v, const no_return_rule& no_return,
                                 no_return_point as) {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    if (!no_return(v) || (as == no_return_point::zero && v == 0)) return p;
    return as == no_return_point::nan ? beam_point{nan, nan} : beam_point{0, 0};
}

// The time of scan 0 when none is given: 2000-01-01T00:00:00Z. Not 0: ROS
// 1's bag writer refuses a time of 0, and TF and SLAM stacks misbehave on
// stamps decades before a recording. A fixed instant rather than, say, the
// file's modification time, so an export is the same bytes every time and
// everywhere; every player and TF accept it.
inline constexpr uint64_t default_start_time = 946684800ull * 1000000000ull;

struct export_request {
    // The flags the writers read as given, a bool each (request field in
    // scanlist/export_options.def).
#define SCANLIST_REQUEST_FLAG(id) bool id = false;
#include "scanlist/export_options.def"
#undef SCANLIST_REQUEST_FLAG
    no_return_rule no_return{};  // which raw values are no return: 0, and --max-range
    no_return_point no_return_as = no_return_point::nan;  // a kept no-return beam's point
    beam_frame frame = beam_frame::listing;  // CSV, NPY points, PLY, PCD: the points' frame
    int decimals = 0;        // CSV x, y: 0 for the listing's 3 through its fast path, else 1..17
    // MCAP: a ROS 2 sensor_msgs/msg/LaserScan per scan (export/mcap_export.h).
    double rate = 10;                     // scans per second
    uint64_t start_time = default_start_time;  // nanoseconds since the epoch of scan 0
    std::string_view frame_id = "laser";  // these two point into the command line
    std::string_view topic = "/scan";
    mcap::compression compression = mcap::compression::zstd;
    int compression_level = 0;  // of mcap::compression_levels; 0 for the method's standard one
    // The laser's transform from its parent frame, offered on /tf_static
    // (MCAP, rosbag2) unless `tf` is false; its child is frame_id.
    bool tf = true;
    static_transform laser{};
    // Each scan's time of the run (ns since the epoch), in place of
    // start_time + n / rate; empty: those. Points into the job.
    std::span<const uint64_t> stamps;
    std::string_view cloud_topic = "/cloud";  // cloud: a PointCloud2 beside each scan on it
    // layouts: NAME.rviz and NAME.foxglove.json beside the output
};

// The scan of a run that a format cannot write, and the stamp it would
// have had in seconds since the epoch (MCAP's stamps end in 2038).
struct refused_scan {
    int64_t scan = -1;
    double seconds = 0;
};

// A compression method a format takes: the word for it, the method, its
// levels (mcap::compression_levels; all 0 for none) and a remark on them
// for the help ("" when there is none).
struct compression_facts {
    std::string_view name;
    mcap::compression method;
    int lowest, highest, standard;
    std::string_view remark;
};

struct export_format {
    std::string_view name;       // --format NAME
    std::string_view extension;  // ".csv": chosen by the output's name; "": never so
    unsigned options;            // export_option bits
    // Bytes the writer will write (exact for the binary formats, an
    // estimate for text); sizes the buffer and the progress line.
    uint64_t (*expected_size)(const scan_store& store, clipped_run scans,
                              const export_request& request, const file_system& fs);
    // Writes the whole export into `out` (the caller finishes it); false
    // only when memory for the writer's own tables could not be had.
    bool (*write)(output_file& out, const scan_store& store, clipped_run scans,
                  const export_request& request);
    // Whether this run can be written so, checked after the load and
    // before the output is opened (export_check.h); if not, the scan it
    // cannot write, in `refused`. nullptr: every run can.
    bool (*accepts)(clipped_run scans, const export_request& request, refused_scan* refused);
    // The same as write while the store still loads: scan s may be read
    // once `arrival` has it. nullptr: the format waits for the whole load.
    bool (*write_arriving)(output_file& out, const scan_store& store, clipped_run scans,
                           const export_request& request, scan_arrival& arrival);
    // The facts. Last, so that a line of the table that leaves them out
    // still reads (and fails the table's test).
    std::string_view description = {};  // one line: "a binary PLY point cloud: ..."
    // A file of the format starts with one of these (the first is what the
    // writer writes); such a file is refused as input, by the name.
    std::span<const std::string_view> signatures = {};
    // --compression's methods and their levels; none: no compression.
    std::span<const compression_facts> compressions = {};
};

std::span<const export_format> export_formats();

// The files scantool writes beside the exports: list's listing and view's
// picture and page, by subcommand, and, in a build without it, the mcap
// format another build writes (a file of a signature `refused_as_input`
// is refused as input by its name, as every export format's is).
struct output_format {
    std::string_view name;     // "listing", "svg", "html"; view's --format NAME
    std::string_view command;  // the subcommand that writes it ("" for another build's)
    // The extensions that choose it by the output's name, ASCII case
    // ignored; the first is the one each input's output gets in a
    // directory.
    std::span<const std::string_view> extensions;
    std::string_view signature;  // what every file of it starts with
    std::string_view description;
    bool refused_as_input = false;
};

std::span<const output_format> output_formats();
const output_format* find_output_format(std::string_view name);

// `method`'s facts among the format's compressions; nullptr when the
// format does not take it.
const compression_facts* compression_of(const export_format& format, mcap::compression method);

// Whether `path` ends in `extension` (ASCII case ignored) after a name.
bool has_extension(std::string_view path, std::string_view extension);

// The name of the format whose signature a file that starts with `start`
// has (an export format, or an output format refused_as_input); empty for
// none.
std::string_view format_of_signature(std::string_view start);

// The format of that name, or of the path's extension (ASCII case
// ignored); nullptr when there is none.
const export_format* find_export_format(std::string_view name);
const export_format* export_format_for_path(std::string_view path);

// The writers, one file each.
uint64_t csv_size(const scan_store& store, clipped_run scans, const export_request& request,
                  const file_system& fs);
bool write_csv(output_file& out, const scan_store& store, clipped_run scans,
               const export_request& request);
uint64_t npy_size(const scan_store& store, clipped_run scans, const export_request& request,
                  const file_system& fs);
bool write_npy(output_file& out, const scan_store& store, clipped_run scans,
               const export_request& request);
bool write_npy_arriving(output_file& out, const scan_store& store, clipped_run scans,
                        const export_request& request, scan_arrival& arrival);
uint64_t ply_size(const scan_store& store, clipped_run scans, const export_request& request,
                  const file_system& fs);
bool write_ply(output_file& out, const scan_store& store, clipped_run scans,
               const export_request& request);
#if SCANLIST_HAVE_MCAP
uint64_t mcap_size(const scan_store& store, clipped_run scans, const export_request& request,
                   const file_system& fs);
bool write_mcap(output_file& out, const scan_store& store, clipped_run scans,
                const export_request& request);
bool mcap_accepts(clipped_run scans, const export_request& request, refused_scan* refused);
// The LaserScan messages of `scans` as the request has them: stamps,
// names, chunks and the transform (export/mcap_export.h); the bag's
// stamps are these too.
struct laser_scan_recording;
laser_scan_recording laser_scan_recording_of(const export_request& request, clipped_run scans);
bool write_mcap_arriving(output_file& out, const scan_store& store, clipped_run scans,
                         const export_request& request, scan_arrival& arrival);
// The log times of the first and last message of the MCAP of `scans` (a
// run mcap_accepts), in nanoseconds since the epoch.
void mcap_time_range(clipped_run scans, const export_request& request, uint64_t* first,
                     uint64_t* last);
#endif
#if SCANLIST_HAVE_BAG
uint64_t bag_size(const scan_store& store, clipped_run scans, const export_request& request,
                  const file_system& fs);
bool write_bag(output_file& out, const scan_store& store, clipped_run scans,
               const export_request& request);
#endif
// The scan format (scan_export.h): the store's header, then the records
// of `scans` as the file had them. Record 0 is the record before the
// first scan written: the file's own (store.first_record, which the load
// must have kept) for a run from scan 0, else the scan before it, so a cut
// is the source's bytes from there and its prefixes go on as they did (a
// counter stays a counter to scantool check).
uint64_t scan_size(const scan_store& store, clipped_run scans, const export_request& request,
                   const file_system& fs);
bool write_scan(output_file& out, const scan_store& store, clipped_run scans,
                const export_request& request);
uint64_t pcd_size(const scan_store& store, clipped_run scans, const export_request& request,
                  const file_system& fs);
bool write_pcd(output_file& out, const scan_store& store, clipped_run scans,
               const export_request& request);

}  // namespace scanlist
