#include "report/scan_report.h"

#include <bit>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "export/export_format.h"
#include "listing/number_format.h"

namespace scanlist::reporting {

std::string error_text(int error, const char* otherwise) {
    if (error == 0) return otherwise;
    const char* text = std::strerror(error);
    return text != nullptr ? text : otherwise;
}

namespace {

std::string shortest_double(double value) {
    char text[340];
    return std::string(text, format_shortest(value, text));
}

// What a path that cannot be opened for reading is, when it is there.
std::string unopenable_kind(const char* path) {
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::path name(std::u8string_view(reinterpret_cast<const char8_t*>(path)));
    switch (fs::status(name, error).type()) {
        case fs::file_type::directory: return error_text(EISDIR, "is a directory");
        case fs::file_type::fifo: return "not a regular file (a FIFO)";
        case fs::file_type::character: return "not a regular file (a character device)";
        case fs::file_type::block: return "not a regular file (a block device)";
        case fs::file_type::socket: return "not a regular file (a socket)";
        case fs::file_type::not_found: return error_text(ENOENT, "no such file");
        case fs::file_type::regular: return "";
        default: return "not a regular file";
    }
}

double the_float(float value) {
    // The shortest decimal of the float, read back as a double, so the
    // JSON says 0.1 where the file holds the float nearest 0.1.
    const std::string text = shortest_float(value);
    double back = 0;
    std::from_chars(text.data(), text.data() + text.size(), back);
    return back;
}

nlohmann::ordered_json number_or_null(float value) {
    if (!std::isfinite(value)) return nullptr;
    return the_float(value);
}

nlohmann::ordered_json angle_or_null(double value) {
    if (!std::isfinite(value)) return nullptr;
    return value == 0 ? 0.0 : value;
}

std::string dump(const nlohmann::ordered_json& j) {
    // Names that are no valid UTF-8 keep their place, their bad bytes as U+FFFD.
    return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace

// What makes the header's fan one no sensor has, or "" when nothing does
// (or a value is not finite, which is said on its own).
std::string fan_problem(const scan_header& h) {
    const float range = h.angular_range, resolution = h.angular_resolution;
    if (!std::isfinite(range) || !std::isfinite(resolution)) return "";
    std::vector<std::string> reasons;
    if (range < 0) reasons.push_back("angular_range " + shortest_float(range) + " is below 0");
    if (resolution < 0)
        reasons.push_back("angular_resolution " + shortest_float(resolution) + " is below 0");
    if (range > 360)
        reasons.push_back("angular_range " + shortest_float(range) + " is above 360 degrees");
    if (range >= 0 && resolution > range)
        reasons.push_back("angular_resolution " + shortest_float(resolution) +
                          " is above angular_range " + shortest_float(range));
    for (const auto& [name, value] : {std::pair{"angular_range", range},
                                      std::pair{"angular_resolution", resolution}})
        if (value > 0 && value < 0.001f)
            reasons.push_back(std::string(name) + " " + shortest_float(value) +
                              " is below a thousandth of a degree");
    std::string text;
    for (const std::string& r : reasons) text += (text.empty() ? "" : ", ") + r;
    return text;
}

std::string implausible_header_reason(const header_verdict& v) {
    const std::string value = shortest_float(v.value);
    const std::string field = std::string(v.field) + " " + value;
    std::string why;
    switch (v.fault) {
        case header_fault::none: return "";
        case header_fault::not_finite: why = "the header's " + std::string(v.field) + " is " + value; break;
        case header_fault::range_outside: why = field + " is outside 0 to 360 degrees"; break;
        case header_fault::resolution_too_fine:
            why = field + " is not a step of 0.01 degrees or more";
            break;
        case header_fault::not_whole_steps:
            why = field + " does not divide the range into whole steps (" +
                  shortest_float(static_cast<float>(v.steps)) + " steps)";
            break;
        case header_fault::unit_not_positive: why = field + " is not above 0"; break;
    }
    return "not a scan file: " + why;
}

std::string shortest_float(float value) {
    char text[64];
    return std::string(text, format_shortest_float(value, text));
}

namespace {

// The length of the control character at `at` of `name` (1, or 2 for a C1
// control in UTF-8), 0 for any other.
size_t control_at(std::string_view name, size_t at) {
    const auto c = static_cast<unsigned char>(name[at]);
    if (c < 0x20 || c == 0x7f) return 1;
    if (c == 0xc2 && at + 1 < name.size()) {
        const auto next = static_cast<unsigned char>(name[at + 1]);
        if (next >= 0x80 && next <= 0x9f) return 2;
    }
    return 0;
}

}  // namespace

std::string printable_name(std::string_view name) {
    bool plain = true;
    for (size_t k = 0; k < name.size() && plain; ++k) plain = control_at(name, k) == 0;
    if (plain) return std::string(name);
    static const char letters[] = "abtnvfr";  // \a (7) .. \r (13)
    std::string shown;
    for (size_t k = 0; k < name.size();) {
        const size_t control = control_at(name, k);
        const auto c = static_cast<unsigned char>(name[k]);
        if (control == 0) {
            if (c == '\\') shown += '\\';
            shown += name[k++];
            continue;
        }
        for (size_t end = k + control; k < end; ++k) {
            const auto b = static_cast<unsigned char>(name[k]);
            shown += '\\';
            if (b >= 7 && b <= 13) {
                shown += letters[b - 7];
            } else {
                shown += static_cast<char>('0' + (b >> 6));
                shown += static_cast<char>('0' + ((b >> 3) & 7));
                shown += static_cast<char>('0' + (b & 7));
            }
        }
    }
    return shown;
}

std::string load_failure_reason(const scan_file_facts& facts, const char* path) {
    const int error = facts.error;
    const std::string header = "range " + shortest_float(facts.header.angular_range) +
                               ", resolution " + shortest_float(facts.header.angular_resolution);
    switch (facts.problem) {
        case scan_file_problem::none:
            break;
        case scan_file_problem::cannot_open: {
            // A stream is read whole when it opens (tool_io).
            if (error == ENOMEM) return "not enough memory to read it whole";
            // A directory or a device opens on some systems and is refused
            // as no regular file, on others it fails with "access denied".
            if (error == 0 || error == EACCES) {
                const std::string kind = unopenable_kind(path);
                if (!kind.empty() && (error == 0 || kind.find("directory") != std::string::npos))
                    return "cannot open: " + kind;
            }
            return "cannot open: " + error_text(error, "not a regular file");
        }
        case scan_file_problem::cannot_size:
            return "cannot get its size: " + error_text(error, "unknown error");
        case scan_file_problem::too_short:
            return std::to_string(facts.file_size) + " bytes: shorter than the 12-byte header";
        case scan_file_problem::cannot_read:
            return "cannot read: " + error_text(error, "read error");
        case scan_file_problem::no_beam_count: {
            const scan_geometry& g = facts.geometry;
            if (!g.counted)
                return "the header gives no beam count (" + header +
                       "); a scan has 1 to 1440 beams";
            std::string count = std::to_string(g.point_count) + " beams";
            if (g.whole_count != g.point_count)
                count += " (" + std::to_string(g.whole_count) + " before the 16-bit wrap)";
            return "the header gives " + count + " (" + header + "); a scan has 1 to 1440";
        }
        case scan_file_problem::too_many_records:
            return std::to_string(facts.layout.slot_count) +
                   " records of " + std::to_string(facts.layout.record_size) +
                   " bytes: more than a store can hold";
        case scan_file_problem::shrank:
            return "shrank by " + std::to_string(facts.missing_bytes) +
                   (facts.missing_bytes == 1 ? " byte" : " bytes") + " while it was read";
        case scan_file_problem::no_memory:
            return "not enough memory for its " +
                   std::to_string(facts.layout.slot_count * facts.layout.record_size) +
                   "-byte store";
    }
    return "cannot be loaded";
}

std::vector<std::string> load_warnings(const scan_file_facts& facts) {
    std::vector<std::string> warnings;
    const scan_header& h = facts.header;
    const scan_layout& layout = facts.layout;
    if (layout.trailing_bytes > 0) {
        if (layout.padded)
            warnings.push_back("the last scan is a record cut short by " +
                               std::to_string(layout.record_size - layout.trailing_bytes) +
                               " bytes, padded with zeros");
        else
            warnings.push_back(std::to_string(layout.trailing_bytes) +
                               " bytes after the last whole record are ignored");
    }
    if (facts.geometry.whole_count != facts.geometry.point_count)
        warnings.push_back("the header's beam count " + std::to_string(facts.geometry.whole_count) +
                           " is " + std::to_string(facts.geometry.point_count) +
                           " only through its low 16 bits");
    const struct {
        const char* name;
        float value;
    } fields[] = {{"angular_range", h.angular_range},
                  {"angular_resolution", h.angular_resolution},
                  {"unit", h.unit}};
    for (const auto& f : fields)
        if (!std::isfinite(f.value))
            warnings.push_back(std::string("the header's ") + f.name + " is " +
                               shortest_float(f.value));
    if (h.unit == 0) warnings.push_back("the unit is 0: no point has a finite position");
    const std::string fan = fan_problem(h);
    if (!fan.empty()) warnings.push_back("a fan no sensor has: " + fan);
    return warnings;
}

const char* foreign_format(const scan_header& header) {
    // The header's 12 bytes as the file holds them.
    unsigned char raw[scan_header_size];
    const float fields[] = {header.angular_range, header.angular_resolution, header.unit};
    for (int f = 0; f < 3; ++f) {
        const auto bits = std::bit_cast<uint32_t>(fields[f]);
        for (int b = 0; b < 4; ++b) raw[4 * f + b] = static_cast<unsigned char>(bits >> (8 * b));
    }
    const std::string_view name =
        format_of_signature(std::string_view(reinterpret_cast<const char*>(raw), sizeof raw));
    if (name.empty()) return nullptr;
    // The names as messages write them, in capitals, kept for the process.
    static const std::vector<std::pair<std::string_view, std::string>> capitals = [] {
        std::vector<std::pair<std::string_view, std::string>> names;
        const auto add = [&](std::string_view n) {
            std::string upper(n);
            for (char& c : upper)
                if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
            names.emplace_back(n, std::move(upper));
        };
        for (const export_format& f : export_formats()) add(f.name);
        for (const output_format& f : output_formats()) add(f.name);
        return names;
    }();
    for (const auto& [lower, upper] : capitals)
        if (lower == name) return upper.c_str();
    return nullptr;
}

bool header_was_read(const scan_file_facts& facts) {
    switch (facts.problem) {
        case scan_file_problem::cannot_open:
        case scan_file_problem::cannot_size:
        case scan_file_problem::too_short:
        case scan_file_problem::cannot_read:
            return false;
        default:
            return true;
    }
}

std::string not_a_scan_file(const char* format) {
    return std::string("this is a ") + format + " file, not a scan file";
}

range_summary summarize_ranges(const scan_store& store) {
    range_summary r;
    int min = 32767, max = -32768;
    uint64_t zero = 0;
    const int n = store.point_count;
    for (int32_t s = 0; s < store.scan_count; ++s) {
        const unsigned char* values = store.scan_values(s);
        for (int i = 0; i < n; ++i) {
            const int v = value_at(values, i);
            if (v == 0) {
                ++zero;
                continue;
            }
            min = v < min ? v : min;
            max = v > max ? v : max;
        }
    }
    r.zero = zero;
    r.has_range = min <= max;
    if (r.has_range) {
        r.min = static_cast<int16_t>(min);
        r.max = static_cast<int16_t>(max);
    }
    return r;
}

std::string no_echo_warning(const greatest_reading& r) {
    if (!looks_like_no_echo(r)) return "";
    const std::string greatest = std::to_string(r.greatest);
    return "the greatest reading " + greatest + " is held by " + std::to_string(r.greatest_beams) +
           " beams and is at least twice the next greatest, " + std::to_string(r.next) +
           ": it looks like the sensor's no-echo value; --max-range " + greatest +
           " sets it aside";
}

namespace {

greatest_reading greatest_of(const scan_store& store) {
    return find_greatest_reading(store, clipped_run{0, int64_t{store.scan_count} - 1});
}

std::vector<std::string> warnings_of(const scan_file_facts& facts, const greatest_reading& greatest) {
    std::vector<std::string> warnings = load_warnings(facts);
    std::string no_echo = no_echo_warning(greatest);
    if (!no_echo.empty()) warnings.push_back(std::move(no_echo));
    return warnings;
}

}  // namespace

std::vector<std::string> file_warnings(const scan_file_facts& facts, const scan_store& store) {
    return warnings_of(facts, greatest_of(store));
}

std::string_view prefix_pattern_word(const scan_store& store) {
    if (store.scan_count < 2) return "none";
    bool counter = true, constant = true, increasing = true;
    for (int32_t k = 1; k < store.scan_count; ++k) {
        const uint32_t was = store.prefix(k - 1), now = store.prefix(k);
        counter = counter && now == was + 1;
        constant = constant && now == was;
        increasing = increasing && now > was;
    }
    return counter ? "counter" : constant ? "constant" : increasing ? "increasing" : "other";
}

namespace {

nlohmann::ordered_json info_object(const char* path, const scan_file_facts& facts, const scan_store& store) {
    const range_summary ranges = summarize_ranges(store);
    const greatest_reading greatest = greatest_of(store);
    const auto or_null = [](bool has, int64_t value) {
        return has ? nlohmann::ordered_json(value) : nlohmann::ordered_json(nullptr);
    };
    nlohmann::ordered_json j;
    j["file"] = path;
    j["file_size"] = facts.file_size;
    j["angular_range"] = number_or_null(store.angular_range);
    j["angular_resolution"] = number_or_null(store.angular_resolution);
    j["unit"] = number_or_null(store.unit);
    j["point_count"] = store.point_count;
    j["record_size"] = store.record_size;
    j["scan_count"] = store.scan_count;
    j["trailing_bytes"] = facts.layout.trailing_bytes;
    j["padded_scan"] = facts.layout.padded;
    j["first_angle_deg"] = angle_or_null(beam_angle_degrees(store, 0));
    j["last_angle_deg"] = angle_or_null(beam_angle_degrees(store, store.point_count - 1));
    j["zero_ranges"] = ranges.zero;
    j["min_range"] = ranges.has_range ? nlohmann::ordered_json(ranges.min) : nlohmann::ordered_json(nullptr);
    j["max_range"] = ranges.has_range ? nlohmann::ordered_json(ranges.max) : nlohmann::ordered_json(nullptr);
    j["max_range_beams"] = greatest.greatest_beams;
    j["next_range"] = or_null(greatest.has_next, greatest.next);
    j["no_echo_range"] = or_null(looks_like_no_echo(greatest), greatest.greatest);
    j["warnings"] = warnings_of(facts, greatest);
    j["prefix_pattern"] = prefix_pattern_word(store);
    return j;
}

}  // namespace

std::string info_json(const char* path, const scan_file_facts& facts, const scan_store& store) {
    return dump(info_object(path, facts, store));
}

std::string info_json_error(const char* path, const scan_file_facts& facts,
                            const std::string& reason) {
    nlohmann::ordered_json j;
    j["file"] = path;
    if (facts.problem != scan_file_problem::cannot_open &&
        facts.problem != scan_file_problem::cannot_size)
        j["file_size"] = facts.file_size;
    j["error"] = reason;
    return dump(j);
}

std::string info_text(const char* path, const scan_file_facts& facts, const scan_store& store) {
    const range_summary ranges = summarize_ranges(store);
    const greatest_reading greatest = greatest_of(store);
    const bool no_echo = looks_like_no_echo(greatest);
    std::string t;
    auto line = [&t](const char* key, const std::string& value) {
        t += key;
        t += ": ";
        t += value;
        t += '\n';
    };
    line("file", printable_name(path));
    line("file_size", std::to_string(facts.file_size));
    line("angular_range", shortest_float(store.angular_range));
    line("angular_resolution", shortest_float(store.angular_resolution));
    line("unit", shortest_float(store.unit));
    line("point_count", std::to_string(store.point_count));
    line("record_size", std::to_string(store.record_size));
    line("scan_count", std::to_string(store.scan_count));
    line("trailing_bytes", std::to_string(facts.layout.trailing_bytes));
    line("padded_scan", facts.layout.padded ? "yes" : "no");
    line("first_angle_deg", shortest_double(beam_angle_degrees(store, 0)));
    line("last_angle_deg", shortest_double(beam_angle_degrees(store, store.point_count - 1)));
    line("zero_ranges", std::to_string(ranges.zero));
    line("min_range", ranges.has_range ? std::to_string(ranges.min) : "none");
    line("max_range", ranges.has_range ? std::to_string(ranges.max) : "none");
    line("max_range_beams", std::to_string(greatest.greatest_beams));
    line("next_range", greatest.has_next ? std::to_string(greatest.next) : "none");
    line("no_echo_range", no_echo ? std::to_string(greatest.greatest) : "none");
    for (const std::string& w : warnings_of(facts, greatest)) line("warning", w);
    // Last, after the lines scripts already read.
    line("prefix_pattern", std::string(prefix_pattern_word(store)));
    return t;
}

}  // namespace scanlist::reporting
