// scanlist's C++ library: a recorded file of 2D laser range scans, loaded
// whole into memory (or viewed in place), its values and points, and the
// listings and exports the programs write, written to a file or to the
// caller's sink.
//
//   scanlist::api::recording scans;
//   if (scanlist::api::outcome result = scans.open("run.scan"); !result)
//       return result.code;                      // why; to_string(result) says it
//   scans.scan_count();                          // scans loaded
//   scans.ranges(0);                             // raw values of scan 0
//   scans.beam_point(0, 0);                      // its first beam's (x, y)
//   std::vector<double> xy(scans.point_values());
//   scans.points(xy);                            // every beam's, 2 doubles a beam
//   scans.write_export("csv", "run.csv");        // as scantool export writes it
//
// C++20 (std::span). Nothing here prints or throws: every failure is an
// outcome, and a request scantool would refuse is refused with one before
// anything is written; an index outside the recording gives no value
// (an empty std::optional), never a made-up one. The numbers
// are those of the programs: scans.beam_point(s, i) is the pair of doubles that
// `scanlist -pt` prints for beam i of scan s, and a listing or export is
// byte for byte the file scanlist or scantool writes for the same run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "scanlist/formats.h"

namespace scanlist::api {

// Why an operation failed; none on success.
enum class error {
    none = 0,
    // Loading (open, load).
    cannot_open,       // missing, not permitted, or no regular file; a path that
                       // holds a NUL byte names none (system_error EINVAL)
    cannot_size,       // its size cannot be had
    too_short,         // shorter than the 12-byte header
    cannot_read,       // a read failed
    no_beam_count,     // the header gives no beam count of 1 .. 1440
    too_many_records,  // more scans than a recording can count or address
    no_memory,         // the scans do not fit in memory
    shrank,            // the file ended before the size it had when opened
    not_a_scan_file,   // a file of a format this library writes (`format`: "CSV"), not a scan file
    // Writing (write_listing, write_export).
    cannot_open_output,   // the output could not be opened (or the sink was not given;
                          // a path that holds a NUL byte: system_error EINVAL)
    cannot_write_output,  // a write or the close failed, or the sink refused the bytes
    // Requests.
    not_loaded,        // the recording holds no scans yet
    unknown_format,    // no export format of that name
    format_refuses,    // the format cannot hold this run: `scan` cannot be stamped
    // Requests refused before anything is written; the outcome's option,
    // value, limits, format and scans say which and why.
    bad_option,                 // a value outside its limits, or no valid name
    options_exclude,            // option with other_option (skip_zero with keep_zero)
    option_not_taken,           // the format does not take the option
    option_needs_points,        // npy takes the option only with points
    level_without_compression,  // a compression level with compression "none"
    bad_scan_number,            // a scan number below 0
    run_reversed,               // first after last
    empty_run,                  // the run holds no scan of the recording
    buffer_too_small,           // a span holds `value` values; the run needs `lowest`
    // Writing, to a path: the output is the file the recording was opened
    // from (by any name or link), or an input written in place: refused,
    // nothing written.
    output_is_input,
    // Requests refused, as above.
    compression_not_taken,  // the format has no compression other_option (bag: zstd; mcap: bz2)
    option_needs_other,     // option is given without other_option (cloud_topic without cloud)
    // Loading, strict: the header is no scanner's (a fan outside 0 to 360
    // degrees, a step below 0.01 degrees or one that does not divide the
    // fan into whole steps, a unit not above 0, a value not finite); the
    // outcome's header values say which. open_options::strict = false
    // loads it anyway.
    implausible_header,
    // write_recording: an array that does not fit the recording; option
    // names it ("ranges", "prefixes", "first_record"), value is its size
    // and lowest what it needs (ranges: the beams of a scan; empty ranges
    // hold no scan).
    bad_recording_data,
    // fill_csv_columns: `value` spans given for the request's `lowest`
    // columns, or a span of the other type for column `option` (value:
    // the type given, "int64" or "double").
    columns_mismatch,
};

// The library's own finding of a refused request, which to_string words.
struct core_finding;

// What happened, and the facts a message would need.
struct outcome {
    error code = error::none;
    // The system's error number (errno) of the call that failed, where the
    // system gave one; 0 otherwise.
    int system_error = 0;
    // The file the operation named (empty for memory and sinks).
    std::string path;
    // Loading: the input's size in bytes, where it was had, and for
    // `shrank`, how many of them the reads did not find.
    std::uint64_t file_size = 0;
    std::uint64_t missing_bytes = 0;
    // A refused request: the option as scantool names it ("--decimals"),
    // the option it cannot go with, the value as text ("400", a topic),
    // its limits, the format, the run asked for (first, last; a -1 is not
    // given), the recording's scan count, and the scan that cannot be
    // stamped with its stamp in seconds since the epoch.
    std::string option;
    std::string other_option;
    std::string value;
    std::int64_t lowest = 0;
    std::int64_t highest = 0;
    std::string format;
    std::int64_t first = -1;
    std::int64_t last = -1;
    std::int32_t scan_count = 0;
    std::int64_t scan = -1;
    double seconds = 0;
    // The rule the request broke as the library found it, for to_string
    // (the facts above are its parts a caller reads); null for the rest.
    std::shared_ptr<const core_finding> finding;
    // implausible_header: the header's values.
    float angular_range = 0;
    float angular_resolution = 0;
    float unit = 0;

    explicit operator bool() const { return code == error::none; }
};

// The sentence scantool prints for this outcome (without "scantool: "):
// "run.scan: cannot open: No such file or directory", "--decimals: number
// of decimals 400 is out of range (a whole number from 1 to 17)"; "" for
// success.
std::string to_string(const outcome& result);

// Seconds since the epoch as scantool's --start-time takes them, digits
// with an optional fraction from 0 to 2147483647.999999999
// ("1700000000.25"), as export_options::start_time's nanoseconds; any
// other text is refused (bad_option, its words to_string's).
outcome parse_start_time(std::string_view seconds, std::uint64_t& nanoseconds);

// How a sentence names the options: as scantool's flags ("--max-range",
// "--from"), or as the keywords of a caller with named parameters, the
// flags without dashes, '_' for '-', first and last for the run
// ("max_range", "first"), as the Python package names them.
enum class option_names { flags, keywords };
std::string to_string(const outcome& result, option_names names);
// The same sentence without the name of the file it begins with, where it
// begins with one: the reason ("cannot open: No such file or directory").
std::string reason_of(const outcome& result, option_names names = option_names::flags);
// How open, load and view take a file. strict: only a header a real
// scanner could have written (implausible_header otherwise); false takes
// any the loader takes, as scanlist does.
struct open_options {
    bool strict = true;
};

// implausible_header (with the values) for a header no scanner has;
// success for one it could have.
outcome check_header(float angular_range, float angular_resolution, float unit);

// One finding of scantool check: its level ("FAIL", "WARN", "NOTE"), kind
// ("inserted", "lost", "inner_header", "zeroed_run", "cut_tail",
// "trailing_bytes", "padded_scan", "no_echo", "implausible_header",
// "no_scans", "unusable"), where it is when it has a place (byte offset,
// scan number, size in bytes) and scantool's text.
struct finding {
    std::string level;
    std::string kind;
    std::optional<std::uint64_t> offset;
    std::optional<std::int64_t> scan;
    std::optional<std::uint64_t> size;
    std::string text;
};

// check's options: raw values of at least max_range (1 .. 32767; 0: none)
// are no return; strict makes a NOTE a WARN.
struct check_options {
    int max_range = 0;
    bool strict = false;
};

// What scantool check finds in a scan file's bytes, the worst first
// (none for a good recording): damage named by the walk of its record
// prefixes, a cut tail, a header no scanner has, the no-echo pile. A file
// that cannot be used gives one "unusable" FAIL with its reason.
std::vector<finding> check(std::span<const std::byte> bytes, check_options options = {});

// A beam's point in the sensor's plane, in the recording's length unit:
// x = r cos a, y = r sin a with r = value / unit.
struct point {
    double x;
    double y;
};

// Scans first .. last (both inclusive, from 0), clipped to those loaded:
// the default is every scan.
struct scan_range {
    std::int32_t first = 0;
    std::int32_t last = INT32_MAX;
};

// scanlist's two listings: the raw values (-rng) or the points (-pt).
enum class listing_form { ranges, points };

// The frame of angles and points: the listing's (the fan symmetric about
// +y) or ROS's laser frame, the MCAP export's (symmetric about +x).
enum class frame { listing, ros };

// How a kept no-return beam's point is written: NaN, or the listing's
// zeros (a raw 0's own point, and (0, 0) for a value past max_range), as
// scantool's --no-return nan and zero.
enum class kept_point { nan, zero };

// Which raw values are no return, and how a kept no-return beam's point is
// written: a raw 0, and with max_range (1 .. 32767) every raw value of at
// least max_range. An option left empty is not given (a raw 0 only, NaN);
// one given is checked, even at that value (max_range 0 is refused).
struct no_return {
    std::optional<std::int64_t> max_range;
    std::optional<kept_point> kept_as;
};

// The export options of scantool export that a library caller sets. An
// empty one (or a false flag) is not given, and the format's default
// holds, as for an option scantool is not given; one that is given counts
// as given even at the default's value, so a format that does not take
// it refuses it (decimals 0 is out of range, rate 10 does not apply to
// csv).
struct export_options {
    bool points = false;     // npy: (scans, beams, 2) doubles instead of raw values
    bool skip_zero = false;  // csv: leave out beams without a return
    bool keep_zero = false;  // ply, pcd: keep beams without a return
    std::optional<std::int64_t> decimals;  // csv x, y: 1 .. 17; the listing's 3 when not given
    no_return beams_without_return{};      // --max-range, --no-return
    std::optional<frame> points_frame;     // --frame: csv, npy points, ply, pcd; the listing's
    bool range_m = false;    // csv: a last column range_m
    // mcap, rosbag2, bag: the stamps (scan n at start_time + n / rate), the
    // names and the chunks; not given: 10 scans a second from
    // 2000-01-01T00:00:00Z (not 0, which ROS 1 refuses and TF stacks
    // mistrust; fixed, so the bytes are the same every time), "laser",
    // "/scan", zstd at its standard level.
    std::optional<double> rate;                // scans per second
    std::optional<std::uint64_t> start_time;   // nanoseconds since the epoch of scan 0
    std::optional<std::string> frame_id;
    std::optional<std::string> topic;
    std::optional<std::string> compression;    // "zstd", "lz4", "none" (bag: "bz2", "lz4", "none")
    std::optional<std::int64_t> compression_level;  // of the method's levels
    // mcap, rosbag2, bag: a sensor_msgs/PointCloud2 beside each scan, on
    // cloud_topic ("/cloud").
    bool cloud = false;
    std::optional<std::string> cloud_topic;
    // mcap, rosbag2, bag: /tf_static's transform from parent_frame
    // ("base_link") to frame_id, the laser at x, y, z (metres), roll,
    // pitch, yaw (radians); none without tf.
    bool tf = true;
    std::optional<std::string> parent_frame;
    std::optional<std::array<double, 6>> laser_pose;
    // mcap, rosbag2, bag: each scan's time of the run, nanoseconds since the
    // epoch, increasing, in place of start_time + n / rate; empty: those.
    std::vector<std::uint64_t> stamps;
};

// A column of the CSV export's rows (recording::csv_columns_of): the name
// the CSV's header line gives it, and whether it holds whole numbers
// (std::int64_t) or doubles.
struct csv_column {
    std::string name;
    bool integral = false;
};

// One column's values for recording::fill_csv_columns, one a row: what a
// reader of the CSV that write_export("csv", ...) writes (pandas, say)
// reads back from it, numbers rounded as the text has them, and NaN where
// a field is empty.
using csv_column_span = std::variant<std::span<std::int64_t>, std::span<double>>;

// The header's values of a scan file and the scans it holds (see
// recording::examine).
struct file_layout {
    float angular_range = 0;
    float angular_resolution = 0;
    float unit = 0;
    int beam_count = 0;
    std::int32_t scan_count = 0;
    std::size_t record_size = 0;
    std::uint64_t trailing_bytes = 0;
};

// Receives an output's bytes in order, in pieces of any size; false stops
// the output (cannot_write_output). Unlike a file, which appears whole or
// not at all, a sink has what it took before a failure: it should drop
// those bytes when the outcome is not success.
using sink = std::function<bool(const char* data, std::size_t size)>;

class recording {
public:
    recording();
    ~recording();
    recording(recording&&) noexcept;
    recording& operator=(recording&&) noexcept;
    recording(const recording&) = delete;
    recording& operator=(const recording&) = delete;

    // Loads the scan file at `path`, replacing what was held. On failure
    // the recording is empty.
    outcome open(const std::string& path, open_options options = {});
    // Loads a scan file's bytes from memory (copied), as open does.
    outcome load(std::span<const std::byte> bytes, open_options options = {});
    // Views a scan file's bytes in place, without a copy: the bytes (a
    // mapped file, say) must stay unchanged while the recording exists.
    // The same rules as load, except that a trailing fragment, which load
    // pads into a last scan, is left out: only whole records are scans.
    outcome view(std::span<const std::byte> bytes, open_options options = {});

    // What a view of a regular file of `file_size` bytes would hold, from
    // its first 12 bytes alone (the loader's checks, whole records only),
    // so a file can be read in windows without being mapped whole; refused
    // as view() would refuse the whole file.
    static outcome examine(std::span<const std::byte> header, std::uint64_t file_size, file_layout& layout);

    bool loaded() const;
    // The header's values: the fan's width and step in degrees, and the
    // divisor from a raw value to a length.
    float angular_range() const;
    float angular_resolution() const;
    float unit() const;
    // Beams a scan (1 .. 1440) and scans loaded; 0 when nothing is loaded.
    int beam_count() const;
    std::int32_t scan_count() const;

    // The raw range values of scan `s` (0 <= s < scan_count()), one a
    // beam; none for any other s.
    std::optional<std::span<const std::int16_t>> ranges(std::int32_t s) const;
    // Beam i's angle in radians (0 <= i < beam_count()), in the listing's
    // frame: the fan symmetric about +y; none for any other i.
    std::optional<double> beam_angle(int i) const;
    // Beam i's point in scan s; none outside the recording.
    std::optional<point> beam_point(std::int32_t s, int i) const;

    // Bytes from one scan's values to the next (ranges(s + 1).data() is
    // ranges(s).data() plus this many bytes); 0 when nothing is loaded.
    std::size_t record_size() const;
    // The bytes the records of `scans` (clipped) take, each record's
    // prefix and values, in place: the caller's own bytes for a viewed
    // recording (a caller that mapped them may give those pages back to
    // the system, say), the recording's copy otherwise; empty when the
    // run holds no scan.
    std::span<const std::byte> record_bytes(scan_range scans = {}) const;
    // Bytes after the last whole record of the input, and whether they
    // were padded into a last scan.
    std::uint64_t trailing_bytes() const;
    bool padded_scan() const;

    // Scan s's 4-byte record prefix as the file has it (0 <= s <
    // scan_count()): in the sensor logger's recordings a counter by one,
    // so a gap is scans it dropped; none for any other s.
    std::optional<std::uint32_t> prefix(std::int32_t s) const;
    // The prefixes of `scans` (clipped), one a scan: scans_in(scans) of
    // them; refuses, writing nothing, a smaller span (buffer_too_small).
    outcome prefixes(std::span<std::uint32_t> out, scan_range scans = {}) const;
    // Record 0, which no reader takes for a scan, as the file has it:
    // record_size() bytes, fewer where the file ends inside it; empty when
    // nothing is loaded. save() writes it back.
    std::span<const std::byte> first_record() const;

    // The recording as a scan file: write_export("scan", ...), the header,
    // record 0 and the records of `scans` as they were, so a save of every
    // scan of a well-formed file is that file byte for byte. Bytes after
    // the last scan that were no scan are not written; a last scan padded
    // with zeros is written whole, zeros and all. A run from a later scan
    // has the record before it as its record 0 (the prefixes go on as
    // they did). At a path (whole or not at all; never the recording's
    // own file) or into `out`.
    outcome save(const std::string& path, scan_range scans = {}) const;
    outcome save(const sink& out, scan_range scans = {}) const;

    // Beam i's angle in `in` frame, in radians (the beam table's own
    // double) or in degrees (the CSV export's angle_deg).
    std::optional<double> beam_angle(int i, frame in) const;
    std::optional<double> beam_angle_degrees(int i, frame in) const;

    // The scans of `scans` the recording holds (0 when none), and the
    // doubles points() writes for them: 2 * beam_count() a scan.
    std::int32_t scans_in(scan_range scans = {}) const;
    std::size_t point_values(scan_range scans = {}) const;

    // The points of `scans` (clipped) in `in` frame, x then y of each beam
    // of each scan: 2 * beam_count() doubles a scan, the doubles the
    // listing formats and the NPY export writes. A beam without a return
    // is NaN, NaN unless `rule` keeps the listing's zeros. Writes
    // scans_in(scans) scans; refuses, writing nothing, a span smaller
    // than point_values(scans), a rule or run scantool would refuse.
    outcome points(std::span<double> xy, scan_range scans = {}, frame in = frame::listing,
                   no_return rule = {}) const;
    // Whether each beam of `scans` (clipped) has no return by `rule`: one
    // bool a beam, scan after scan (scans_in(scans) * beam_count() of
    // them), refused as points() is.
    outcome no_return_mask(std::span<bool> mask, scan_range scans = {}, no_return rule = {}) const;

    // The rows of the CSV of `scans` (clipped) with `options`: a beam
    // each, or with skip_zero each beam with a return; 0 where the
    // request is refused. fill_csv_columns fills that many values of each
    // column, on the library's threads; it refuses, filling nothing, a
    // request write_export("csv", ...) would refuse (but for a run that
    // holds no scan: no rows) and a span shorter than csv_rows().
    std::size_t csv_rows(scan_range scans = {}, const export_options& options = {}) const;
    outcome fill_csv_columns(std::span<const csv_column_span> into, scan_range scans = {},
                             const export_options& options = {}) const;

    // The columns fill_csv_columns fills with `options`, in the CSV's
    // order: the names of its header line. fill_csv_columns takes a span
    // a column, of int64 for an integral one and of double for the rest,
    // and refuses another count of spans or another type (columns_mismatch).
    static std::vector<csv_column> csv_columns_of(const export_options& options = {});

    // A listing of `scans`, as scanlist writes it, to a file (put in place
    // whole or not at all) or to `out`; a run that holds no scan, or whose
    // first scan is after its last, is refused, as scantool list refuses it.
    // A file is never the one the recording was opened from (output_is_input).
    outcome write_listing(listing_form form, const std::string& path, scan_range scans = {}) const;
    outcome write_listing(listing_form form, const sink& out, scan_range scans = {}) const;

    // An export of `scans` in the format named as scantool export names it
    // ("csv", "npy", "ply", "pcd", "mcap" where built), to a file (never the
    // recording's own, as write_listing) or to `out`.
    // What scantool export refuses is refused, and nothing is written: an
    // option outside its limits or one the format does not take (an
    // option differing from its default counts as given), a run that holds
    // no scan, a scan an MCAP stamp cannot hold.
    outcome write_export(std::string_view format, const std::string& path, scan_range scans = {},
                         const export_options& options = {}) const;
    outcome write_export(std::string_view format, const sink& out, scan_range scans = {},
                         const export_options& options = {}) const;

    // recording::write_export to a path, asking `keep_going` before each
    // write of the output (on the calling thread): false stops it as a
    // failed write would (cannot_write_output, system_error ECANCELED),
    // and nothing is left of the output. A way to honour a user's cancel.
    outcome write_export(std::string_view format, const std::string& path, scan_range scans,
                         const export_options& options, const std::function<bool()>& keep_going) const;

    // What write_export would refuse of this request, without writing:
    // its outcome (success where it would write).
    outcome check_export(std::string_view format, scan_range scans = {},
                         const export_options& options = {}) const;

    // The JSON object scantool info prints for the recording, with `name`
    // as the file's name ("-" for memory, as scantool names its input);
    // "" when nothing is loaded.
    std::string info_json(const std::string& name) const;

    // The export format names this library writes.
    static std::vector<std::string_view> export_formats();
    // The format of that name (ASCII case ignored: "CSV" is "csv"), or
    // the one a path's extension names ("run.PLY" is "ply"); none for
    // any other.
    static std::optional<std::string_view> export_format_named(std::string_view name);
    static std::optional<std::string_view> export_format_for_path(std::string_view path);

private:
    friend struct recording_access;  // the loads' own facts (recording.cpp)
    struct state;
    std::unique_ptr<state> state_;
};

// A recording to write as arrays: the header's values, the raw values
// of each scan (beams of the header a scan, scan after scan), each scan's
// record prefix, and record 0.
struct recording_data {
    float angular_range = 0;
    float angular_resolution = 0;
    float unit = 0;
    std::span<const std::int16_t> ranges;
    // One a scan; empty: 1, 2, 3, ... (after record 0's 0 the counter of
    // the sensor logger's recordings).
    std::span<const std::uint32_t> prefixes;
    // record_size bytes (4 + 2 * beams); empty: a record of zeros.
    std::span<const std::byte> first_record;
};

// Writes `data` as a scan file, the layout recording::open reads: the
// header, record 0, then each scan's prefix and values, little-endian.
// Refused before anything is written: a header that gives no beam count
// (no_beam_count), with options.strict one no scanner has
// (implausible_header), arrays that do not fit it (bad_recording_data:
// no scan, values that are no whole number of scans, a prefix count that
// is not the scan count, a first record that is not one record). At a
// path the file appears whole or not at all, replacing what was there, as
// an export does.
outcome write_recording(const std::string& path, const recording_data& data, open_options options = {});
outcome write_recording(const sink& out, const recording_data& data, open_options options = {});

}  // namespace scanlist::api
