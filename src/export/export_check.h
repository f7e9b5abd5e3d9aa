// One export request and the one check of it: the format, the run of
// scans and every option as a front end was given them, and every rule an
// export must keep before a byte is written (each option's limits, the
// option and format pairs, the ROS 2 names, the stamps, an empty run).
// scantool, the C++ library and the Python module each build an
// export_job from their own input and call check_export; the problem it
// returns holds a code and the facts a message needs, and each front end
// words it (src/report/export_words.h has scantool's words).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "export/export_format.h"
#include "export/mcap_writer.h"
#include "scan/scan_selection.h"

namespace scanlist {

// Every option of an export, in the order the check takes them: the
// table's (scanlist/export_options.def), then the run's two numbers.
enum class export_setting {
#define SCANLIST_EXPORT_OPTION(id, ...) id,
#include "scanlist/export_options.def"
#undef SCANLIST_EXPORT_OPTION
    first,  // the run's first scan
    last,   // the run's last scan
};

// The export_option bits of the formats that take `setting` (~0 for the
// run's numbers, which every format takes).
unsigned option_bit(export_setting setting);

// Whether `format` takes `setting`: by its bits or by its name.
bool takes(const export_format& format, export_setting setting);

// The formats that take `setting`, in the table's order, ", " between.
std::string formats_taking(export_setting setting);

// The whole numbers a setting takes: max_range, decimals and the scan
// numbers (compression_level's depend on the method:
// mcap::compression_levels).
struct setting_limits {
    int64_t lowest, highest;
};
setting_limits limits_of(export_setting setting);

// x, y, z (metres), roll, pitch, yaw (radians) of the laser in its parent.
struct laser_pose_numbers {
    double values[6] = {0, 0, 0, 0, 0, 0};
};

// The values of each kind of option (scanlist/export_options.def).
namespace setting_kind {
using flag = bool;
using count = std::optional<int64_t>;
using real = std::optional<double>;
using time = std::optional<uint64_t>;  // nanoseconds since the epoch
using name = std::optional<std::string>;
using no_return = std::optional<no_return_point>;
using frame = std::optional<beam_frame>;
using method = std::optional<mcap::compression>;
using pose = std::optional<laser_pose_numbers>;
// Each scan's time in nanoseconds since the epoch, the run's in order
// (instead of start_time + n / rate).
using stamps = std::optional<std::vector<uint64_t>>;
}  // namespace setting_kind

// The options as given: a false flag or an empty optional was not given
// (and the format's default holds). A field a line of the table.
struct export_settings {
#define SCANLIST_EXPORT_OPTION(id, kind, ...) setting_kind::kind id{};
#include "scanlist/export_options.def"
#undef SCANLIST_EXPORT_OPTION
};

// The field of a count setting (kind count) or of a flag; nullptr for
// another.
std::optional<int64_t>* count_of(export_settings& settings, export_setting setting);
const std::optional<int64_t>* count_of(const export_settings& settings, export_setting setting);
bool* flag_field_of(export_settings& settings, export_setting setting);

// A setting's facts from the table.
struct setting_facts {
    std::string_view names;    // scantool's, aliases after a ','
    std::string_view keyword;  // Python's
    std::string_view value;    // scantool's name of the value
    std::string_view noun;     // what a count is
    std::string_view help;     // scantool's, after the formats; "" when declared by hand
    bool is_flag;
};
const setting_facts& facts_of(export_setting setting);

// One export: the format (nullptr: its rules wait until it is known), the
// run and the options.
struct export_job {
    const export_format* format = nullptr;
    scan_choice scans{};
    export_settings settings{};
    // Convert a header no scanner has (scan/plausible_header.h) anyway:
    // scantool's --force. It is the caller's to judge, at the load.
    bool force = false;
    // A conversion that succeeds with warnings about its input (what
    // check finds) fails with them: scantool's --strict, exit 3.
    bool strict = false;
};

enum class export_problem_code {
    none,
    out_of_range,          // setting: value outside lowest .. highest
    excludes,              // setting with other (skip_zero with keep_zero)
    rate_not_positive,     // real: not a finite number above 0
    rate_unstampable,      // real: scans 1/rate apart outlast a stamp, or share one
    start_time_too_late,   // value: later than last_stamp_time
    name_empty,            // setting (topic, frame_id, parent_frame): no name
    name_not_utf8,         // setting, name; at: the offset of the first bad byte
    topic_substitution,    // name: '~', '{' or '}'
    topic_not_absolute,    // name: no leading '/'
    topic_character,       // name: a character of no ROS 2 token
    topic_trailing_slash,  // name
    topic_empty_token,     // name: "//"
    topic_digit_token,     // name: a token starting with a digit
    topic_too_long,        // name; value: its length, highest: the most
    frame_id_absolute,     // setting (frame_id, parent_frame), name: a leading '/'
    same_frames,           // setting (parent_frame, frame_id), name: the laser's frame is its parent
    pose_not_finite,       // value: the index of the first number that is not finite
    scan_number_negative,  // setting (first, last), value
    run_reversed,          // scans: from after to
    not_taken,             // setting, format: the format does not take it
    needs_points,          // setting (frame, no_return nan), format: npy's raw ranges
    level_without_method,  // compression_level with compression none
    level_out_of_range,    // method; value outside lowest .. highest
    empty_run,             // scans, scan_count: the run holds no scan of the recording
    unstampable_scan,      // scan, seconds: stamped later than a ROS 2 time holds
    method_not_taken,      // method, format: a compression the format does not have
    cloud_topic_without_cloud,  // --cloud-topic without --cloud
    stamps_not_increasing, // value: the first stamp (counted from 1) not after the one before
    stamp_out_of_range,    // value: the first stamp before the epoch or after last_stamp_time
    stamps_count,          // value: stamps given, highest: the run's scans
};

struct export_problem {
    export_problem_code code = export_problem_code::none;
    export_setting setting = export_setting::points;
    export_setting other = export_setting::points;
    int64_t value = 0;
    double real = 0;
    int64_t lowest = 0, highest = 0;
    std::string name;                 // a topic or frame id as given
    size_t at = 0;                    // name_not_utf8
    const export_format* format = nullptr;
    mcap::compression method = mcap::compression::none;
    scan_choice scans{};
    int32_t scan_count = 0;
    int64_t scan = 0;                 // unstampable_scan
    double seconds = 0;               // its stamp, seconds since the epoch

    explicit operator bool() const { return code != export_problem_code::none; }
};

// The first rule `job` breaks, or none: the options' values (in
// export_setting's order), skip_zero with keep_zero, the run's numbers;
// with a format, the options it does not take, npy's raw ranges, the
// compression level; with the recording's `scan_count`, a run that holds
// none of its scans and (with a format) a scan it cannot write, such as
// one whose stamp a ROS 2 time cannot hold. A job of a run alone is a
// listing's.
export_problem check_export(const export_job& job, std::optional<int32_t> scan_count = {});

// The times of a stamps file: one a line, seconds since the epoch as
// --start-time takes them (a decimal or an ISO 8601 time), or the first
// column of a CSV (its first line skipped when it is no time: a header).
// Blank lines are skipped. On failure `line` is the first bad line
// (counted from 1) and `text` what it holds.
struct stamps_reading {
    bool ok = true;
    size_t line = 0;
    std::string text;
};
stamps_reading read_stamps(std::string_view file, std::vector<uint64_t>& stamps);

// The writers' request of a job check_export passed. Its names point into
// `job`, which must outlive it.
export_request request_of(const export_job& job);

// The scans of `choice` that a recording of `scan_count` scans holds
// (empty when none).
clipped_run run_of(scan_choice choice, int32_t scan_count);

// Where `text` stops being well-formed UTF-8 (no overlong forms, no
// surrogates, nothing above U+10FFFF, no cut-short sequence): the offset
// of the first byte of the first bad sequence, or npos when all of it is.
size_t utf8_error_at(std::string_view text);

}  // namespace scanlist
