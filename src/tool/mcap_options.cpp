/*
 * Registers the command line options of the ROS formats, checks their values and turns them into
 * export settings. Most validators put a single value into otherwise default settings and ask the
 * export's own check, so its rules are not written out again here. After the parse,
 * set_mcap_settings copies the values over, parsing the start time and pose a second time with the
 * parser the validator used. The stamps file is read separately by read_stamps_option, which can
 * still fail at that point.
 */
#include "tool/mcap_options.h"

#if SCANLIST_HAVE_MCAP

#include <algorithm>
#include <charconv>

#include "export/export_format.h"
#include "export/mcap_export.h"
#include "report/export_words.h"
#include "report/scan_report.h"
#include "tool/shared_options.h"

namespace scanlist::tool {

namespace {

// --rate: a finite number (std::from_chars, in full), then the core's
// rule of the stamps it gives.
std::string rate_problem(std::string_view text) {
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Parsing must use up the whole text: "10Hz" gives 10 but stops at the H and is refused.
    // from_chars also takes inf and nan, so this test alone does not keep them out.
    if (error != std::errc() || end != text.data() + text.size()) return not_a_rate(text);
    export_settings settings;
    settings.rate = value;
    return setting_problem(settings, text);
}
std::string start_time_problem(const std::string& text) {
    export_settings settings;
    // The optional must hold a value before the parser can write through the reference to it.
    settings.start_time.emplace();
    if (!parse_start_time(text, &*settings.start_time)) return not_a_start_time(text);
    return setting_problem(settings, text);
}
// A frame's name by the core's rules; whether it is the other frame's is
// checked once both are known (export_problem_text).
std::string frame_name_problem(const export_settings& settings, std::string_view text) {
    export_job job;
    job.settings = settings;
    const export_problem problem = check_export(job);
    // A name tested alone meets the default of the other frame. With --frame-id base_link that
    // would clash with the default parent, although --parent-frame may still name another, so this
    // one problem is let through here.
    if (!problem || problem.code == export_problem_code::same_frames) return "";
    return value_reason(problem, {text, {}, {}});
}
std::string frame_id_problem(std::string_view text) {
    export_settings settings;
    settings.frame_id = std::string(text);
    return frame_name_problem(settings, text);
}
std::string topic_problem(std::string_view text) {
    export_settings settings;
    settings.topic = std::string(text);
    return setting_problem(settings, text);
}
std::string parent_frame_problem(std::string_view text) {
    export_settings settings;
    settings.parent_frame = std::string(text);
    return frame_name_problem(settings, text);
}
// --laser-pose x,y,z,roll,pitch,yaw: six numbers (std::from_chars, each in
// full), finite by the core's rule.
bool parse_laser_pose(std::string_view text, laser_pose_numbers& pose) {
    for (int k = 0; k < 6; ++k) {
        // The sixth number takes all the text that is left. With "1,2,3,4,5,6,7" that is "6,7",
        // where from_chars stops at the comma and the pose is refused; "1,2,3" already fails at
        // the third number, for lack of a comma.
        const size_t comma = k < 5 ? text.find(',') : text.size();
        if (comma == std::string_view::npos) return false;
        const std::string_view number = text.substr(0, comma);
        const auto [end, error] =
            std::from_chars(number.data(), number.data() + number.size(), pose.values[k]);
        if (number.empty() || error != std::errc() || end != number.data() + number.size())
            return false;
        // After the sixth number comma + 1 is past the end, and remove_prefix may not remove more
        // than there is.
        text.remove_prefix(std::min(text.size(), comma + 1));
    }
    return true;
}
std::string laser_pose_problem(const std::string& text) {
    export_settings settings;
    // A refused pose may already be partly filled, which does no harm as these settings are
    // dropped on return.
    if (!parse_laser_pose(text, settings.laser_pose.emplace())) return not_a_laser_pose(text);
    return setting_problem(settings, text);
}
// The name of the method an export takes without --compression.
std::string default_compression() {
    // Read from a default request, so the help text follows the default if it changes.
    return std::string(mcap::compression_word(export_request{}.compression));
}
std::string compression_problem(const std::string& text) {
    // Asks only whether the name is known at all; whether the method suits the chosen format is
    // not decided here.
    return mcap::find_any_compression(text) != nullptr ? "" : unknown_compression(text);
}
std::string cloud_topic_problem(std::string_view text) {
    export_settings settings;
    settings.cloud_topic = std::string(text);
    return setting_problem(settings, text);
}
// --compression-level: decimal digits only; its range, which depends on
// the method, is checked after parsing, once both are known.
std::string level_problem(const std::string& text) {
    // A sign is not a digit, so "-1" and "+3" are refused along with the empty text; the largest
    // value let through is 999999999.
    if (text.empty() || text.size() > 9 ||
        text.find_first_not_of("0123456789") != std::string::npos)
        return "the compression level is a whole number, e.g. 3: '" + text + "'";
    return "";
}

// Each compression method's levels, from the format table: "zstd 1 to 19
// (default 3), lz4 1 to 12 (default 1; 3 to 12: LZ4 HC)".
std::string compression_level_help() {
    std::string text;
    for (const export_format& f : export_formats())
        for (const compression_facts& c : f.compressions) {
            // A highest level of 0 marks a method without levels, which has nothing to list.
            if (c.highest == 0) continue;
            text += (text.empty() ? "" : ", ") + std::string(c.name) + " " + std::to_string(c.lowest) +
                    " to " + std::to_string(c.highest) + " (default " + std::to_string(c.standard) +
                    (c.remark.empty() ? "" : "; ") + std::string(c.remark) + ")";
        }
    return text;
}

}  // namespace

// Binds each option to a field of o, so o must stay alive until the parse is over. A validator
// returns the problem as text, and an empty string accepts the value. --stamps has no validator
// because its file is read only after parsing.
void add_mcap_options(CLI::App& command, mcap_options& o) {
    const std::string mcap = for_formats(export_setting::rate);
    add_option(command, "--rate", o.rate, mcap + "scans per second, for the stamps (default 10)")
        .check(rate_problem, "rate")
        .type_name("HZ");
    add_option(command, "--start-time", o.start_time,
               mcap + "time of scan 0: seconds since the epoch or ISO 8601 with a zone "
                      "(default 2000-01-01T00:00:00Z)")
        .check(start_time_problem, "start time")
        .type_name("T");
    add_option(command, "--frame-id", o.frame_id, mcap + "header.frame_id (default laser)")
        .check(frame_id_problem, "frame id")
        .type_name("NAME");
    add_option(command, "--topic", o.topic, mcap + "the topic (default /scan)")
        .check(topic_problem, "topic")
        .type_name("NAME");
    add_option(command, "--compression", o.compression,
               mcap + "chunk compression (default " + default_compression() +
                   "); bag: none (default), bz2 or lz4")
        .check(compression_problem, "compression")
        .type_name(compression_names("|", "|"));
    add_option(command, "--compression-level", o.level, for_formats(export_setting::compression_level) + compression_level_help())
        .check(level_problem, "level")
        .type_name("N");
    add_option(command, "--parent-frame", o.parent_frame,
               mcap + "the frame /tf_static places the laser in (default base_link)")
        .check(parent_frame_problem, "parent frame")
        .type_name("NAME");
    add_option(command, "--laser-pose", o.laser_pose,
               mcap + "the laser in the parent frame: metres and radians (default all 0)")
        .check(laser_pose_problem, "laser pose")
        .type_name("X,Y,Z,ROLL,PITCH,YAW");
    add_flag(command, "--no-tf", o.no_tf, mcap + "no /tf_static");
    add_option(command, "--stamps", o.stamps,
               mcap + "each scan's time, one a line (seconds or ISO 8601; a CSV's first column)")
        .type_name("FILE");
    add_flag(command, "--cloud", o.cloud,
             for_formats(export_setting::cloud) + "a sensor_msgs/PointCloud2 beside each scan, as laser_geometry projects it");
    add_option(command, "--cloud-topic", o.cloud_topic, for_formats(export_setting::cloud_topic) + "the cloud's topic (default /cloud)")
        .check(cloud_topic_problem, "topic")
        .type_name("NAME");
    add_flag(command, "--layouts", o.layouts,
             for_formats(export_setting::layouts) + "NAME.rviz and NAME.foxglove.json beside the output");
}

void set_mcap_settings(const CLI::App& command, const mcap_options& o, export_settings& s) {
    // An option that was not given leaves its setting alone. Without this test the 0 that o.rate
    // starts with would replace the default rate.
    if (given(command, "--rate")) s.rate = o.rate;
    if (given(command, "--start-time")) parse_start_time(o.start_time, &s.start_time.emplace());
    if (given(command, "--frame-id")) s.frame_id = o.frame_id;
    if (given(command, "--topic")) s.topic = o.topic;
    // A name that is not found gives null and leaves the method as it was, so no test for the
    // option is needed.
    if (const mcap::named_compression* method = mcap::find_any_compression(o.compression))
        s.compression = method->method;
    // Nine digits at most (level_problem): no overflow. Its range is the
    // core's, by the method.
    if (given(command, "--compression-level")) s.compression_level = std::stoi(o.level);
    // The flags are copied without a test, since one that was not given is false; this overwrites
    // what s held before.
    s.cloud = o.cloud;
    if (given(command, "--cloud-topic")) s.cloud_topic = o.cloud_topic;
    s.layouts = o.layouts;
    if (given(command, "--parent-frame")) s.parent_frame = o.parent_frame;
    if (given(command, "--laser-pose")) parse_laser_pose(o.laser_pose, s.laser_pose.emplace());
    s.no_tf = o.no_tf;
}

namespace {

// The whole of `path` through the file system; false, with the error, when
// it cannot be read.
bool read_file_text(const file_system& fs, const std::string& path, std::string& text, int& error) {
    file_handle* file = fs.files.open_read(fs.files.context, path.c_str());
    if (file == nullptr) {
        // The error is fetched before anything else uses the file system, as a later call could
        // replace it.
        error = last_error_of(fs);
        return false;
    }
    // Closes the file on each of the returns below.
    scoped_file closing(fs, file);
    char buffer[65536];
    for (;;) {
        const int64_t got = fs.files.read(fs.files.context, file, buffer, sizeof buffer);
        if (got < 0) {
            error = last_error_of(fs);
            return false;
        }
        // Zero is the end of the file; a short read is simply appended and the loop goes on. After
        // a read error, text keeps what had arrived until then.
        if (got == 0) return true;
        text.append(buffer, static_cast<size_t>(got));
    }
}

}  // namespace

std::string read_stamps_option(tool_io& io, const CLI::App& command, const mcap_options& o,
                               export_job& job) {
    // Without the option the job's stamps stay unset, which differs from a list that is set but
    // empty.
    if (!given(command, "--stamps")) return "";
    std::string text;
    int error = 0;
    if (!read_file_text(io.fs(), o.stamps, text, error))
        return "--stamps: " + printable_name(o.stamps) + ": cannot read: " + error_text(error, "failed");
    // The stamps are set in the job before the result is known, so a caller that gets a problem
    // back must not go on to use the job.
    const stamps_reading r = read_stamps(text, job.settings.stamps.emplace());
    if (!r.ok)
        return "--stamps: " + printable_name(o.stamps) + " line " + std::to_string(r.line) +
               ": not a time (seconds since the epoch or ISO 8601): '" + printable_name(r.text) + "'";
    return "";
}

}  // namespace scanlist::tool

#endif
