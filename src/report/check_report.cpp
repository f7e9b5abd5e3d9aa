#include "report/check_report.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "report/scan_choice.h"
#include "report/scan_report.h"
#include "scan/no_return.h"
#include "scan/plausible_header.h"

namespace scanlist::tool {

const char* level_word(check_level level) {
    switch (level) {
        case check_level::fail: return "FAIL";
        case check_level::warn: return "WARN";
        case check_level::note: return "NOTE";
    }
    return "NOTE";
}

check_finding unusable_finding(const std::string& reason) {
    check_finding f;
    f.level = check_level::fail;
    f.kind = "unusable";
    f.text = reason;
    return f;
}

namespace {

std::string bytes_text(uint64_t n) { return std::to_string(n) + (n == 1 ? " byte" : " bytes"); }

std::string at_text(const damage& d) {
    std::string t = " at byte " + std::to_string(d.offset);
    if (d.scan >= 0) t += " (scan " + std::to_string(d.scan) + ")";
    else t += " (record 0)";
    return t;
}

// The finding of one piece of damage; whether the records are misaligned.
check_finding finding_of(const damage& d, uint64_t record_size) {
    check_finding f{check_level::fail, "", d.offset, d.scan, d.size, ""};
    if (d.scan < 0) f.scan.reset();
    switch (d.kind) {
        case damage_kind::inserted:
            f.kind = "inserted";
            f.text = bytes_text(d.size) + " inserted into the record" + at_text(d) +
                     ": the records after it were read shifted";
            break;
        case damage_kind::lost:
            f.kind = "lost";
            f.text = bytes_text(d.size) + " lost from the record" + at_text(d) +
                     ": the records after it were read shifted";
            break;
        case damage_kind::inner_header:
            f.kind = "inner_header";
            f.text = std::string(d.same_header ? "a second copy of the header" : "another header") +
                     at_text(d) + ": recordings joined";
            break;
        case damage_kind::zeroed_run: {
            f.level = check_level::warn;
            f.kind = "zeroed_run";
            const uint64_t records = record_size > 0 ? d.size / record_size : 0;
            f.text = std::to_string(records) + (records == 1 ? " record" : " records") +
                     " of zeros" + at_text(d) + ": lost sectors";
            break;
        }
        case damage_kind::counter_gap:
            f.level = check_level::note;
            f.kind = "counter_gap";
            f.text = "the record counter skips " + std::to_string(d.size) +
                     (d.size == 1 ? " value" : " values") + " before the record" + at_text(d) +
                     ": scans the logger dropped";
            f.size.reset();
            break;
        case damage_kind::cut_tail:
            f.level = check_level::warn;
            f.kind = "cut_tail";
            f.text = "the file ends " + bytes_text(d.size) + " into a record" + at_text(d);
            break;
    }
    return f;
}

bool misaligned(const damage_report& damage) {
    return std::any_of(damage.found.begin(), damage.found.end(), [](const struct damage& d) {
        return d.kind == damage_kind::inserted || d.kind == damage_kind::lost ||
               d.kind == damage_kind::inner_header;
    });
}

}  // namespace

std::vector<check_finding> findings_of(const scan_file_facts& facts, const scan_store& store,
                                       const check_request& request, const damage_report* damage,
                                       const thread_leave* threads) {
    std::vector<check_finding> found;
    const bool shifted = damage != nullptr && misaligned(*damage);
    if (damage != nullptr)
        for (const struct damage& d : damage->found)
            if (d.kind != damage_kind::cut_tail || shifted)
                found.push_back(finding_of(d, facts.layout.record_size));
    if (const header_verdict v = judge_header(facts.header); !v)
        found.push_back({check_level::fail, "implausible_header", 0, std::nullopt, scan_header_size,
                         implausible_header_reason(v)});
    if (store.scan_count == 0)
        found.push_back({check_level::fail, "no_scans", std::nullopt, std::nullopt, std::nullopt,
                         empty_selection_reason(scan_choice{}, 0)});
    const scan_layout& layout = facts.layout;
    // Where the records are misaligned, the walk's cut tail says where they end.
    if (layout.trailing_bytes > 0 && !shifted) {
        const uint64_t at = facts.file_size - layout.trailing_bytes;
        if (layout.padded)
            found.push_back({check_level::warn, "padded_scan", at, int64_t{store.scan_count} - 1,
                             layout.trailing_bytes,
                             "the last scan is a record cut short by " +
                                 std::to_string(layout.record_size - layout.trailing_bytes) +
                                 " bytes, padded with zeros"});
        else
            found.push_back({check_level::warn, "trailing_bytes", at, std::nullopt, layout.trailing_bytes,
                             std::to_string(layout.trailing_bytes) +
                                 " bytes after the last whole record are ignored"});
    }
    const greatest_reading greatest = find_greatest_reading(
        store, clipped_run{0, int64_t{store.scan_count} - 1}, no_return_rule(request.max_range), threads);
    if (std::string no_echo = no_echo_warning(greatest); !no_echo.empty())
        found.push_back({check_level::note, "no_echo", std::nullopt, std::nullopt, std::nullopt,
                         std::move(no_echo)});
    return found;
}

void settle(std::vector<check_finding>& findings, const check_request& request) {
    if (request.strict)
        for (check_finding& f : findings)
            if (f.level == check_level::note) f.level = check_level::warn;
    // Worst first, each level in the order found. A pass a level, not
    // std::stable_sort: libstdc++ 12's takes a temporary buffer by a call
    // that clang 19 flags as deprecated.
    std::vector<check_finding> sorted;
    sorted.reserve(findings.size());
    for (const check_level level : {check_level::fail, check_level::warn, check_level::note})
        for (check_finding& f : findings)
            if (f.level == level) sorted.push_back(std::move(f));
    findings = std::move(sorted);
}

int check_status(const std::vector<check_finding>& findings) {
    int status = 0;
    for (const check_finding& f : findings) {
        if (f.level == check_level::fail) return 1;
        if (f.level == check_level::warn) status = 3;
    }
    return status;
}

std::string check_line(const std::string& shown_name, const std::vector<check_finding>& findings) {
    std::string line = shown_name + ": ";
    if (findings.empty()) return line + "OK\n";
    for (size_t k = 0; k < findings.size(); ++k) {
        const check_finding& f = findings[k];
        if (k > 0) line += "; ";
        if (k == 0 || f.level != findings[k - 1].level) line += std::string(level_word(f.level)) + " ";
        line += f.text;
    }
    return line + "\n";
}

std::string check_json(const std::string& name, const std::vector<check_finding>& findings) {
    nlohmann::ordered_json j;
    j["file"] = name;
    j["level"] = findings.empty() ? "OK" : level_word(findings.front().level);
    j["findings"] = nlohmann::ordered_json::array();
    const auto or_null = [](const auto& value) {
        return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
    };
    for (const check_finding& f : findings) {
        nlohmann::ordered_json one;
        one["level"] = level_word(f.level);
        one["kind"] = f.kind;
        one["offset"] = or_null(f.offset);
        one["scan"] = or_null(f.scan);
        one["size"] = or_null(f.size);
        one["text"] = f.text;
        j["findings"].push_back(std::move(one));
    }
    return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

}  // namespace scanlist::tool
