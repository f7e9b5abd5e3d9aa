#include "report/export_words.h"

#include <algorithm>
#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <vector>

#include "report/scan_choice.h"

namespace scanlist::reporting {

namespace {

using code = export_problem_code;

// A value as a message quotes it: bytes below 0x20 and 0x7F as \xNN, so
// no control character reaches the terminal.
std::string quoted(std::string_view text) {
    std::string out = "'";
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02X", static_cast<unsigned>(byte));
            out += escape;
        } else {
            out += c;
        }
    }
    return out + "'";
}

// The text of a number a front end gave as a number: the shortest that
// reads back as it.
std::string shortest(double value) {
    char text[64];
    const auto end = std::to_chars(text, text + sizeof text, value);
    return std::string(text, end.ptr);
}

std::string range_words(export_setting setting) {
    const setting_limits limits = limits_of(setting);
    return "a whole number from " + std::to_string(limits.lowest) + " to " +
           std::to_string(limits.highest);
}

std::string_view noun_of(export_setting setting) { return facts_of(setting).noun; }

std::string_view name_noun(export_setting setting) {
    return setting == export_setting::topic          ? "the topic"
           : setting == export_setting::parent_frame ? "the parent frame"
                                                     : "the frame id";
}

std::string or_given(std::string_view given, int64_t value) {
    return given.empty() ? std::to_string(value) : std::string(given);
}

// A start time of `ns` nanoseconds as seconds with its nine decimals.
std::string seconds_of(uint64_t ns) {
    char text[48];
    std::snprintf(text, sizeof text, "%" PRIu64 ".%09" PRIu64, ns / 1000000000u, ns % 1000000000u);
    return text;
}

}  // namespace

std::string_view flag_of(export_setting setting) {
    const std::string_view names = facts_of(setting).names;
    return names.substr(0, std::min(names.find(','), names.size()));
}

std::string compression_names(const char* separator, const char* last, bool leveled) {
    std::vector<std::string_view> chosen;
    for (const mcap::named_compression& c : mcap::compression_methods)
        if (!leveled || mcap::compression_levels(c.method).highest > 0) chosen.push_back(c.name);
    std::string names;
    for (size_t k = 0; k < chosen.size(); ++k)
        names += (k == 0 ? "" : k + 1 == chosen.size() ? last : separator) + std::string(chosen[k]);
    return names;
}

std::string not_a_whole_number(std::string_view text, export_setting setting) {
    return "not a " + std::string(noun_of(setting)) + ": " + quoted(text) + " (" +
           range_words(setting) + ")";
}

std::string not_a_rate(std::string_view text) {
    return "the rate is a number of scans per second above 0, e.g. 10 or 37.5: " + quoted(text);
}

std::string not_a_start_time(std::string_view text) {
    return "the start time is seconds since the epoch, digits with an optional fraction, from 0 "
           "to 2147483647.999999999, or an ISO 8601 time with its zone, e.g. "
           "2023-11-14T22:13:20.5Z: " + quoted(text);
}

std::string not_a_laser_pose(std::string_view text) {
    return "the laser pose is six finite numbers x,y,z,roll,pitch,yaw (metres, radians), e.g. "
           "0.2,0,0.3,0,0,1.5708: " + quoted(text);
}

std::string unknown_compression(std::string_view text) {
    return "compression is " + compression_names(", ", " or ") + ", not " + quoted(text);
}

std::string value_reason(const export_problem& p, given_text given) {
    const std::string name = quoted(p.name);
    switch (p.code) {
        case code::out_of_range:
            return std::string(noun_of(p.setting)) + " " + or_given(given.value, p.value) +
                   " is out of range (" + range_words(p.setting) + ")";
        case code::rate_not_positive:
            return not_a_rate(given.value.empty() ? shortest(p.real) : std::string(given.value));
        case code::rate_unstampable:
            return "a rate of " + (given.value.empty() ? shortest(p.real) : std::string(given.value)) +
                   " gives stamps a ROS 2 time cannot hold: scans 1/rate s apart need a rate of "
                   "at least about 4.66e-10 (68 years apart: all a stamp spans) and at most 1e9 "
                   "(1 ns apart: a stamp's step)";
        case code::start_time_too_late:
            return not_a_start_time(given.value.empty() ? seconds_of(static_cast<uint64_t>(p.value))
                                                        : std::string(given.value));
        case code::name_empty:
            return p.setting == export_setting::topic          ? "the topic needs a name, e.g. /scan"
                   : p.setting == export_setting::parent_frame ? "the parent frame needs a name, e.g. base_link"
                                                               : "the frame id needs a name, e.g. laser";
        case code::pose_not_finite:
            return not_a_laser_pose(given.value.empty() ? shortest(p.real) : std::string(given.value));
        case code::name_not_utf8: {
            char hex[8];
            std::snprintf(hex, sizeof hex, "0x%02X",
                          static_cast<unsigned>(static_cast<unsigned char>(p.name[p.at])));
            return std::string(name_noun(p.setting)) +
                   " is not valid UTF-8, as MCAP and ROS 2 strings are: byte " +
                   std::to_string(p.at + 1) + " (" + hex + ") begins no well-formed character";
        }
        case code::topic_substitution:
            return "a fully qualified ROS 2 topic has no '~' or '{}' substitutions: " + name;
        case code::topic_not_absolute:
            return "a topic is a fully qualified ROS 2 name, starting with '/' (e.g. /scan): " + name;
        case code::topic_character:
            return "a ROS 2 topic holds only ASCII letters, digits, '_' and '/': " + name;
        case code::topic_trailing_slash: return "a ROS 2 topic does not end with '/': " + name;
        case code::topic_empty_token: return "a ROS 2 topic has no empty token (no '//'): " + name;
        case code::topic_digit_token: return "no token of a ROS 2 topic starts with a digit: " + name;
        case code::topic_too_long:
            return "a ROS 2 topic has at most " + std::to_string(p.highest) +
                   " characters; this one has " + std::to_string(p.value);
        case code::frame_id_absolute:
            return "a frame id does not start with '/' (tf2 refuses one): " + name;
        case code::scan_number_negative:
            return "scan numbers are 0 or more, not " + std::to_string(p.value);
        case code::level_out_of_range:
            return std::string(mcap::compression_name(p.method)) + " levels are " +
                   std::to_string(p.lowest) + " to " + std::to_string(p.highest) + ", not " +
                   or_given(given.value, p.value);
        default: break;
    }
    return "";
}

std::string problem_text(const export_problem& p, setting_names names, given_text given) {
    const std::string option(names(p.setting));
    switch (p.code) {
        case code::none: return "";
        case code::excludes: return option + " excludes " + std::string(names(p.other));
        case code::run_reversed:
            return option + " " + or_given(given.first, p.scans.from) + " is after " +
                   std::string(names(export_setting::last)) + " " +
                   or_given(given.last, p.scans.to) + ": no scans to write";
        case code::not_taken:
            return option + " does not apply to " + std::string(p.format->name) + " (only to " +
                   formats_taking(p.setting) + ")";
        case code::needs_points:
            return option + (p.setting == export_setting::no_return ? " nan" : "") + " applies to " +
                   std::string(p.format->name) + " only with " +
                   std::string(names(export_setting::points)) +
                   (p.setting == export_setting::no_return
                        ? " (its raw ranges are integers and write no return as 0)"
                        : "");
        case code::level_without_method:
            return option + " does not apply to " + std::string(names(export_setting::compression)) +
                   " none (only to " + compression_names(", ", " and ", true) + ")";
        case code::method_not_taken:
            return option + " " + std::string(mcap::compression_name(p.method)) +
                   " does not apply to " + std::string(p.format->name) + " (" +
                   ((p.format->options & format_is_ros1) != 0 ? "a bag's are none, bz2 and lz4"
                                                              : "only to bag") +
                   ")";
        case code::cloud_topic_without_cloud:
            return option + " names the topic of " + std::string(names(export_setting::cloud)) +
                   ", which was not given";
        case code::empty_run: return empty_selection_reason(p.scans, p.scan_count);
        case code::stamps_not_increasing:
            return option + ": stamp " + std::to_string(p.value) +
                   " is not after the one before it: each scan's time is later than the last";
        case code::stamp_out_of_range:
            return option + ": stamp " + std::to_string(p.value) +
                   " is later than a ROS 2 time holds (2147483647.999999999 s)";
        case code::stamps_count:
            return option + ": " + std::to_string(p.value) + " stamps for a run of " +
                   std::to_string(p.highest) + " scans: give one time a scan";
        case code::same_frames:
            return option + ": the parent frame is the laser's own frame " + quoted(p.name) +
                   " (tf2 refuses a frame's transform to itself): give another " +
                   std::string(names(export_setting::parent_frame)) + " or " +
                   std::string(names(export_setting::frame_id));
        case code::unstampable_scan: {
            char seconds[64];
            std::snprintf(seconds, sizeof seconds, "%.3f", p.seconds);
            return "scan " + std::to_string(p.scan) + " would be stamped " + seconds +
                   " s after the epoch, later than a ROS 2 time holds (2147483647.999999999 s): "
                   "give a smaller " + std::string(names(export_setting::start_time)) +
                   " or a higher " + std::string(names(export_setting::rate));
        }
        default: break;
    }
    return option + ": " + value_reason(p, given);
}

}  // namespace scanlist::reporting
