#include "report/option_rules.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>

#if SCANLIST_HAVE_MCAP
#include "export/mcap_export.h"
#endif

namespace scanlist::tool {

namespace {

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

std::string utf8_problem(std::string_view text, std::string_view what) {
    const size_t at = utf8_error_at(text);
    if (at == std::string_view::npos) return "";
    char hex[8];
    std::snprintf(hex, sizeof hex, "0x%02X", static_cast<unsigned>(static_cast<unsigned char>(text[at])));
    return std::string(what) + " is not valid UTF-8, as MCAP and ROS 2 strings are: byte " +
           std::to_string(at + 1) + " (" + hex + ") begins no well-formed character";
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_token_character(char c) {
    return is_digit(c) || c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

}  // namespace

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

std::string whole_number_problem(std::string_view text, long low, long high,
                                 std::string_view noun) {
    const std::string range =
        "a whole number from " + std::to_string(low) + " to " + std::to_string(high);
    bool digits = !text.empty();
    long value = 0;
    for (char c : text) {
        if (!is_digit(c)) {
            digits = false;
            break;
        }
        if (value <= high) value = value * 10 + (c - '0');  // past high it stops growing
    }
    if (!digits) return "not a " + std::string(noun) + ": " + quoted(text) + " (" + range + ")";
    if (value < low || value > high)
        return std::string(noun) + " " + std::string(text) + " is out of range (" + range + ")";
    return "";
}

std::string topic_problem(std::string_view text) {
    if (text.empty()) return "the topic needs a name, e.g. /scan";
    std::string problem = utf8_problem(text, "the topic");
    if (!problem.empty()) return problem;
    const std::string name = quoted(text);
    for (char c : text) {
        if (c == '~' || c == '{' || c == '}')
            return "a fully qualified ROS 2 topic has no '~' or '{}' substitutions: " + name;
    }
    if (text.front() != '/')
        return "a topic is a fully qualified ROS 2 name, starting with '/' (e.g. /scan): " + name;
    for (char c : text) {
        if (c != '/' && !is_token_character(c))
            return "a ROS 2 topic holds only ASCII letters, digits, '_' and '/': " + name;
    }
    if (text.back() == '/') return "a ROS 2 topic does not end with '/': " + name;
    if (text.find("//") != std::string_view::npos)
        return "a ROS 2 topic has no empty token (no '//'): " + name;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '/' && i + 1 < text.size() && is_digit(text[i + 1]))
            return "no token of a ROS 2 topic starts with a digit: " + name;
    }
    constexpr size_t longest = 247;
    if (text.size() > longest)
        return "a ROS 2 topic has at most 247 characters; this one has " +
               std::to_string(text.size());
    return "";
}

std::string frame_id_problem(std::string_view text) {
    if (text.empty()) return "the frame id needs a name, e.g. laser";
    std::string problem = utf8_problem(text, "the frame id");
    if (!problem.empty()) return problem;
    if (text.front() == '/')
        return "a frame id does not start with '/' (tf2 refuses one): " + quoted(text);
    return "";
}

#if SCANLIST_HAVE_MCAP
// Scan n is stamped start + round(n * 10^9 / rate) ns (mcap_export.h), and
// a ROS 2 time holds at most last_stamp_time, about 2.1e18 ns (68 years).
// A file holds at most 2^31 - 1 scans; the last of those fits from start 0
// only at rates of about 1 Hz and more, but a shorter run fits at lower
// rates, so that limit is the export's own, per run (mcap_accepts: status
// 1, naming the scan). What no run of two scans or more can have is
// refused here: a rate so low that scan 1 is already past the last stamp
// (below about 4.66e-10 Hz, where 10^9 / rate passes last_stamp_time; 1e-309
// even makes it infinite), or so high that scans come less than the
// stamps' nanosecond apart and share stamps (above 1e9 Hz). Between the
// two, the message's scan_time (the float 1 / rate) is a normal float too.
std::string rate_problem(std::string_view text) {
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value) ||
        !(value > 0))
        return "the rate is a number of scans per second above 0, e.g. 10 or 37.5: " +
               quoted(text);
    laser_scan_recording one_scan_on;
    one_scan_on.rate = value;
    uint64_t unused = 0;
    constexpr double fastest = 1e9;  // one stamp nanosecond between scans
    if (!scan_time(one_scan_on, 1, &unused) || value > fastest)
        return "a rate of " + std::string(text) +
               " gives stamps a ROS 2 time cannot hold: scans 1/rate s apart need a rate of "
               "at least about 4.66e-10 (68 years apart: all a stamp spans) and at most 1e9 "
               "(1 ns apart: a stamp's step)";
    return "";
}
#endif

}  // namespace scanlist::tool
