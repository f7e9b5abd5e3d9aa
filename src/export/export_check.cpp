#include "export/export_check.h"

#include <algorithm>
#include <cmath>
#include <tuple>
#include <type_traits>
#include <utility>

#if SCANLIST_HAVE_MCAP
#include "export/mcap_export.h"
#endif

namespace scanlist {

namespace {

using code = export_problem_code;

export_problem problem(code c, export_setting setting) {
    export_problem p;
    p.code = c;
    p.setting = setting;
    return p;
}

export_problem out_of_range(export_setting setting, int64_t value) {
    export_problem p = problem(code::out_of_range, setting);
    const setting_limits limits = limits_of(setting);
    p.value = value;
    p.lowest = limits.lowest;
    p.highest = limits.highest;
    return p;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_token_character(char c) {
    return is_digit(c) || c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// A name's problem, or none; `name` is kept for the message.
export_problem name_problem(code c, export_setting setting, std::string_view name) {
    export_problem p = problem(c, setting);
    p.name = std::string(name);
    return p;
}

export_problem utf8_problem(export_setting setting, std::string_view text) {
    const size_t at = utf8_error_at(text);
    if (at == std::string_view::npos) return {};
    export_problem p = name_problem(code::name_not_utf8, setting, text);
    p.at = at;
    return p;
}

// A fully qualified ROS 2 topic name, as ROS 2 checks one before it is
// used: '/' then tokens of ASCII letters, digits and '_' separated by
// single '/', no token starting with a digit, no '/' at the end, no '~'
// or '{}' substitution (a fully qualified name has them expanded), and at
// most 247 characters (DDS's 256 less ROS 2's topic prefix room).
export_problem topic_problem(std::string_view text,
                             export_setting topic = export_setting::topic) {
    if (text.empty()) return name_problem(code::name_empty, topic, text);
    if (export_problem p = utf8_problem(topic, text)) return p;
    for (char c : text)
        if (c == '~' || c == '{' || c == '}') return name_problem(code::topic_substitution, topic, text);
    if (text.front() != '/') return name_problem(code::topic_not_absolute, topic, text);
    for (char c : text)
        if (c != '/' && !is_token_character(c)) return name_problem(code::topic_character, topic, text);
    if (text.back() == '/') return name_problem(code::topic_trailing_slash, topic, text);
    if (text.find("//") != std::string_view::npos)
        return name_problem(code::topic_empty_token, topic, text);
    for (size_t i = 0; i + 1 < text.size(); ++i)
        if (text[i] == '/' && is_digit(text[i + 1]))
            return name_problem(code::topic_digit_token, topic, text);
    constexpr size_t longest = 247;
    if (text.size() > longest) {
        export_problem p = name_problem(code::topic_too_long, topic, text);
        p.value = static_cast<int64_t>(text.size());
        p.highest = longest;
        return p;
    }
    return {};
}

// A non-empty UTF-8 name without a leading '/' (tf2 refuses frame ids
// that start with one).
export_problem frame_id_problem(std::string_view text,
                                export_setting frame_id = export_setting::frame_id) {
    if (text.empty()) return name_problem(code::name_empty, frame_id, text);
    if (export_problem p = utf8_problem(frame_id, text)) return p;
    if (text.front() == '/') return name_problem(code::frame_id_absolute, frame_id, text);
    return {};
}

// The laser's transform: a parent frame of its own (tf2 refuses a frame's
// transform to itself), six finite numbers, and none of it with no_tf.
export_problem transform_problem(const export_settings& s) {
    const export_request standard;
    if (s.parent_frame)
        if (export_problem p = frame_id_problem(*s.parent_frame, export_setting::parent_frame))
            return p;
    const std::string_view parent = s.parent_frame ? *s.parent_frame : standard.laser.parent;
    if (!s.no_tf && parent == s.frame_id.value_or(std::string(standard.frame_id)))
        return name_problem(code::same_frames,
                            s.parent_frame ? export_setting::parent_frame : export_setting::frame_id,
                            parent);
    if (s.laser_pose)
        for (int k = 0; k < 6; ++k)
            if (!std::isfinite(s.laser_pose->values[k])) {
                export_problem p = problem(code::pose_not_finite, export_setting::laser_pose);
                p.value = k;
                p.real = s.laser_pose->values[k];
                return p;
            }
    if (s.no_tf && (s.parent_frame || s.laser_pose)) {
        export_problem p = problem(code::excludes, export_setting::no_tf);
        p.other = s.parent_frame ? export_setting::parent_frame : export_setting::laser_pose;
        return p;
    }
    return {};
}

// Scan n is stamped start + round(n * 10^9 / rate) ns (mcap_export.h),
// and a ROS 2 time holds at most last_stamp_time, about 2.1e18 ns (68
// years). A shorter run fits at lower rates than a long one, so that limit
// is the run's (unstampable_scan). What no run of two scans or more can
// have is refused here: a rate so low that scan 1 is already past the last
// stamp (below about 4.66e-10 Hz; 1e-309 even makes 10^9 / rate infinite),
// or so high that scans come less than the stamps' nanosecond apart and
// share stamps (above 1e9 Hz). Between the two, the message's scan_time
// (the float 1 / rate) is a normal float too.
export_problem rate_problem(double rate) {
    export_problem p = problem(code::rate_not_positive, export_setting::rate);
    p.real = rate;
    if (!std::isfinite(rate) || !(rate > 0)) return p;
#if SCANLIST_HAVE_MCAP
    laser_scan_recording one_scan_on;
    one_scan_on.rate = rate;
    uint64_t unused = 0;
    constexpr double fastest = 1e9;  // one stamp nanosecond between scans
    if (!scan_time(one_scan_on, 1, &unused) || rate > fastest) {
        p.code = code::rate_unstampable;
        return p;
    }
#endif
    return {};
}

// The values of the options, each within its own limits.
export_problem value_problem(const export_settings& s) {
    // The counts of limits of their own (compression_level's are the
    // method's: format_problem).
    for (int k = 0; k < static_cast<int>(export_setting::first); ++k) {
        const auto setting = static_cast<export_setting>(k);
        const std::optional<int64_t>* value = count_of(s, setting);
        const setting_limits limits = limits_of(setting);
        if (value == nullptr || !*value || limits.highest == 0) continue;
        if (**value < limits.lowest || **value > limits.highest) return out_of_range(setting, **value);
    }
    if (s.rate)
        if (export_problem p = rate_problem(*s.rate)) return p;
#if SCANLIST_HAVE_MCAP
    if (s.start_time && *s.start_time > last_stamp_time) {
        export_problem p = problem(code::start_time_too_late, export_setting::start_time);
        p.value = static_cast<int64_t>(std::min<uint64_t>(*s.start_time, INT64_MAX));
        return p;
    }
#endif
    if (s.frame_id)
        if (export_problem p = frame_id_problem(*s.frame_id)) return p;
    if (s.topic)
        if (export_problem p = topic_problem(*s.topic)) return p;
    if (s.cloud_topic)
        if (export_problem p = topic_problem(*s.cloud_topic, export_setting::cloud_topic)) return p;
    if (export_problem p = transform_problem(s)) return p;
    if (s.stamps) {
        const std::vector<uint64_t>& t = *s.stamps;
        for (size_t k = 0; k < t.size(); ++k) {
#if SCANLIST_HAVE_MCAP
            if (t[k] > last_stamp_time) {
                export_problem p = problem(code::stamp_out_of_range, export_setting::stamps);
                p.value = static_cast<int64_t>(k + 1);
                return p;
            }
#endif
            if (k > 0 && t[k] <= t[k - 1]) {
                export_problem p = problem(code::stamps_not_increasing, export_setting::stamps);
                p.value = static_cast<int64_t>(k + 1);
                return p;
            }
        }
        if (s.start_time) {
            export_problem p = problem(code::excludes, export_setting::stamps);
            p.other = export_setting::start_time;
            return p;
        }
    }
    if (s.skip_zero && s.keep_zero) {
        export_problem p = problem(code::excludes, export_setting::skip_zero);
        p.other = export_setting::keep_zero;
        return p;
    }
    return {};
}

export_problem run_problem(scan_choice scans) {
    for (auto [given, number, setting] :
         {std::tuple{scans.has_from, scans.from, export_setting::first},
          std::tuple{scans.has_to, scans.to, export_setting::last}}) {
        if (given && number < 0) {
            export_problem p = problem(code::scan_number_negative, setting);
            p.value = number;
            return p;
        }
    }
    if (scans.has_from && scans.has_to && scans.from > scans.to) {
        export_problem p = problem(code::run_reversed, export_setting::first);
        p.scans = scans;
        return p;
    }
    return {};
}

// Whether a setting was given at all: a true flag, an optional that holds
// a value.
bool given_value(bool flag) { return flag; }
template <class T>
bool given_value(const std::optional<T>& value) {
    return value.has_value();
}

bool given(const export_settings& s, export_setting setting) {
    switch (setting) {
#define SCANLIST_EXPORT_OPTION(id, ...) \
    case export_setting::id: return given_value(s.id);
#include "scanlist/export_options.def"
#undef SCANLIST_EXPORT_OPTION
        case export_setting::first:
        case export_setting::last: break;
    }
    return false;
}

// Whether `name` is one of the space-separated `names`.
bool among(std::string_view names, std::string_view name) {
    while (!names.empty()) {
        const size_t end = std::min(names.find(' '), names.size());
        if (names.substr(0, end) == name) return true;
        names.remove_prefix(std::min(names.size(), end + 1));
    }
    return false;
}

constexpr setting_facts all_facts[] = {
#define SCANLIST_EXPORT_OPTION(id, kind, names, keyword, bits, formats, api, request, lowest, highest, \
                               value, noun, help)                                                  \
    {names, keyword, value, noun, help, std::is_same_v<setting_kind::kind, bool>},
#include "scanlist/export_options.def"
#undef SCANLIST_EXPORT_OPTION
    {"--from", "first", "", "", "", false},
    {"--to", "last", "", "", "", false},
};

// The formats named besides the bits.
std::string_view named_formats(export_setting setting) {
    switch (setting) {
#define SCANLIST_EXPORT_OPTION(id, kind, names, keyword, bits, formats, ...) \
    case export_setting::id: return formats;
#include "scanlist/export_options.def"
#undef SCANLIST_EXPORT_OPTION
        default: break;
    }
    return "";
}

// The options `format` does not take, npy's raw ranges, the level.
export_problem format_problem(const export_settings& s, const export_format& format) {
    for (int k = 0; k < static_cast<int>(export_setting::first); ++k) {
        const auto setting = static_cast<export_setting>(k);
        if (given(s, setting) && !takes(format, setting)) {
            export_problem p = problem(code::not_taken, setting);
            p.format = &format;
            return p;
        }
    }
    // npy's raw ranges have no points, and write no return as 0, as the
    // file does: the options of points apply to npy only with points.
    if ((format.options & option_points) != 0 && !s.points) {
        export_problem p = problem(code::needs_points, export_setting::frame);
        p.format = &format;
        if (s.frame) return p;
        p.setting = export_setting::no_return;
        if (s.no_return == no_return_point::nan) return p;
    }
    if (s.cloud_topic && !s.cloud)
        return problem(code::cloud_topic_without_cloud, export_setting::cloud_topic);
    // A bag's methods are none, bz2 and lz4, without levels; an MCAP
    // file's none, zstd and lz4.
    const bool ros1 = (format.options & format_is_ros1) != 0;
    if (s.compression &&
        (ros1 ? *s.compression == mcap::compression::zstd : *s.compression == mcap::compression::bz2)) {
        export_problem p = problem(code::method_not_taken, export_setting::compression);
        p.method = *s.compression;
        p.format = &format;
        return p;
    }
    if (s.compression_level) {
        const mcap::compression method = s.compression.value_or(export_request{}.compression);
        if (method == mcap::compression::none)
            return problem(code::level_without_method, export_setting::compression_level);
        // The format's own levels of the method (its table's line).
        const compression_facts* facts = compression_of(format, method);
        const setting_limits levels = facts != nullptr ? setting_limits{facts->lowest, facts->highest}
                                                       : setting_limits{0, 0};
        if (*s.compression_level < levels.lowest || *s.compression_level > levels.highest) {
            export_problem p = problem(code::level_out_of_range, export_setting::compression_level);
            p.method = method;
            p.value = *s.compression_level;
            p.lowest = levels.lowest;
            p.highest = levels.highest;
            return p;
        }
    }
    return {};
}

}  // namespace

unsigned option_bit(export_setting setting) {
    switch (setting) {
#define SCANLIST_EXPORT_OPTION(id, kind, names, keyword, bits, ...) \
    case export_setting::id: return bits;
#include "scanlist/export_options.def"
#undef SCANLIST_EXPORT_OPTION
        case export_setting::first:
        case export_setting::last: break;
    }
    return ~0u;  // every format takes a run
}

bool takes(const export_format& format, export_setting setting) {
    return (format.options & option_bit(setting)) != 0 || among(named_formats(setting), format.name);
}

std::string formats_taking(export_setting setting) {
    std::string names;
    for (const export_format& f : export_formats())
        if (takes(f, setting)) names.append(names.empty() ? "" : ", ").append(f.name);
    return names;
}

setting_limits limits_of(export_setting setting) {
    switch (setting) {
#define SCANLIST_EXPORT_OPTION(id, kind, names, keyword, bits, formats, api, request, lowest, highest, \
                               ...)                                                                \
    case export_setting::id: return {lowest, highest};
#include "scanlist/export_options.def"
#undef SCANLIST_EXPORT_OPTION
        case export_setting::first:
        case export_setting::last: return {0, INT32_MAX};
    }
    return {0, 0};
}

namespace {

// The field of `setting` in `settings` when it holds Value, else nullptr.
template <class Value, class Field>
Value* field_if(Field& field) {
    if constexpr (std::is_same_v<std::remove_const_t<Field>, std::remove_const_t<Value>>)
        return &field;
    else
        return nullptr;
}

template <class Value, class Settings>
Value* field_in(Settings& settings, export_setting setting) {
    switch (setting) {
#define SCANLIST_EXPORT_OPTION(id, ...) \
    case export_setting::id: return field_if<Value>(settings.id);
#include "scanlist/export_options.def"
#undef SCANLIST_EXPORT_OPTION
        case export_setting::first:
        case export_setting::last: break;
    }
    return nullptr;
}

}  // namespace

std::optional<int64_t>* count_of(export_settings& settings, export_setting setting) {
    return field_in<setting_kind::count>(settings, setting);
}
const std::optional<int64_t>* count_of(const export_settings& settings, export_setting setting) {
    return field_in<const setting_kind::count>(settings, setting);
}
bool* flag_field_of(export_settings& settings, export_setting setting) {
    return field_in<setting_kind::flag>(settings, setting);
}

const setting_facts& facts_of(export_setting setting) { return all_facts[static_cast<size_t>(setting)]; }

clipped_run run_of(scan_choice choice, int32_t scan_count) {
    const scan_run numbers = scan_numbers_of(choice, scan_count);
    const scan_run run = resolve_scan_run(numbers.first, numbers.last, scan_count);
    return {std::max<int64_t>(run.first, 0), std::min<int64_t>(run.last, int64_t{scan_count} - 1)};
}

export_problem check_export(const export_job& job, std::optional<int32_t> scan_count) {
    if (export_problem p = value_problem(job.settings)) return p;
    if (export_problem p = run_problem(job.scans)) return p;
    if (job.format != nullptr)
        if (export_problem p = format_problem(job.settings, *job.format)) return p;
    if (!scan_count) return {};
    const clipped_run run = run_of(job.scans, *scan_count);
    if (run.count() == 0) {
        export_problem p = problem(code::empty_run, export_setting::first);
        p.scans = job.scans;
        p.scan_count = *scan_count;
        return p;
    }
    if (job.settings.stamps && static_cast<int64_t>(job.settings.stamps->size()) != run.count()) {
        export_problem p = problem(code::stamps_count, export_setting::stamps);
        p.value = static_cast<int64_t>(job.settings.stamps->size());
        p.highest = run.count();
        p.scans = job.scans;
        return p;
    }
    refused_scan refused;
    if (job.format != nullptr && job.format->accepts != nullptr &&
        !job.format->accepts(run, request_of(job), &refused)) {
        export_problem p = problem(code::unstampable_scan, export_setting::rate);
        p.format = job.format;
        p.scan = refused.scan;
        p.seconds = refused.seconds;
        return p;
    }
    return {};
}

export_request request_of(const export_job& job) {
    const export_settings& s = job.settings;
    export_request r;
#define SCANLIST_REQUEST_FLAG(id) r.id = s.id;
#include "scanlist/export_options.def"
#undef SCANLIST_REQUEST_FLAG
    if (s.max_range) r.no_return = no_return_rule(static_cast<int>(*s.max_range));
    r.no_return_as = s.no_return.value_or(r.no_return_as);
    r.frame = s.frame.value_or(r.frame);
    if (s.decimals) r.decimals = static_cast<int>(*s.decimals);
    r.rate = s.rate.value_or(r.rate);
    r.start_time = s.start_time.value_or(r.start_time);
    if (s.frame_id) r.frame_id = *s.frame_id;
    if (s.topic) r.topic = *s.topic;
    r.compression = s.compression.value_or(r.compression);
    if (s.compression_level) r.compression_level = static_cast<int>(*s.compression_level);
    // rosbag's own default: chunks as they are. (Every format's start,
    // default_start_time, is one ROS 1 takes.)
    if (job.format != nullptr && (job.format->options & format_is_ros1) != 0 && !s.compression)
        r.compression = mcap::compression::none;
    if (s.cloud_topic) r.cloud_topic = *s.cloud_topic;
    r.tf = !s.no_tf;
    if (s.stamps) r.stamps = *s.stamps;
    r.laser.child = r.frame_id;
    if (s.parent_frame) r.laser.parent = *s.parent_frame;
    if (s.laser_pose) {
        const double* v = s.laser_pose->values;
        for (int k = 0; k < 3; ++k) r.laser.translation[k] = v[k];
        r.laser.rotation = quaternion_of_rpy(v[3], v[4], v[5]);
    }
    return r;
}

stamps_reading read_stamps(std::string_view file, std::vector<uint64_t>& stamps) {
    stamps_reading r;
    stamps.clear();
    size_t line = 0;
    while (!file.empty()) {
        ++line;
        const size_t end = std::min(file.find('\n'), file.size());
        std::string_view text = file.substr(0, end);
        file.remove_prefix(std::min(file.size(), end + 1));
        if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
        const std::string_view field = text.substr(0, std::min(text.find(','), text.size()));
        if (text.empty()) continue;
        uint64_t t = 0;
#if SCANLIST_HAVE_MCAP
        const bool is_time = parse_start_time(field, &t);
#else
        const bool is_time = false;
#endif
        if (is_time) {
            stamps.push_back(t);
        } else if (!(stamps.empty() && r.line == 0 && text.find(',') != std::string_view::npos)) {
            r.ok = false;
            r.line = line;
            r.text = std::string(field);
            return r;
        }
        r.line = line;  // a line was taken: no header after it
    }
    r.line = 0;
    return r;
}

size_t utf8_error_at(std::string_view text) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const size_t size = text.size();
    size_t i = 0;
    while (i < size) {
        const unsigned lead = bytes[i];
        if (lead < 0x80) {
            ++i;
            continue;
        }
        // The sequence's length and the range its second byte must lie in
        // (the narrower ranges rule out overlong forms, surrogates and
        // code points above U+10FFFF); later bytes are 80..BF.
        size_t length = 0;
        unsigned low = 0x80, high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0) low = 0xA0;
            if (lead == 0xED) high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;
        } else {
            return i;  // 80..C1 (a continuation, an overlong lead) or F5..FF
        }
        if (size - i < length) return i;
        if (bytes[i + 1] < low || bytes[i + 1] > high) return i;
        for (size_t k = 2; k < length; ++k)
            if (bytes[i + k] < 0x80 || bytes[i + k] > 0xBF) return i;
        i += length;
    }
    return std::string_view::npos;
}

}  // namespace scanlist
