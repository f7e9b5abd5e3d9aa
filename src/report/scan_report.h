// What scantool info and check say about a scan file: pure functions from
// the loader's facts (and the loaded store) to text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "scan/no_return.h"
#include "scan/plausible_header.h"
#include "scan/scan_store.h"

namespace scanlist::reporting {

// The text of a system error number ("No such file or directory"), or
// `otherwise` when there is none.
std::string error_text(int error, const char* otherwise);

// Why a load failed, for "scantool: FILE: <reason>": from the loader's
// facts, its system error among them (strerror text where there is one).
// `path` is probed only to tell a directory or a device from a missing file.
std::string load_failure_reason(const scan_file_facts& facts, const char* path);

// The warnings of a file that loads: a trailing fragment ignored or padded
// into a scan, a beam count reached only through the 16-bit wrap, a header
// value that is not finite, a unit of 0. Empty when there are none.
std::vector<std::string> load_warnings(const scan_file_facts& facts);

// What makes a header's fan one no sensor has (a value below 0, a range
// above 360 degrees, a resolution above the range, a value below a thousandth of
// a degree), the reasons joined by ", "; "" when nothing does or a value is
// not finite. load_warnings gives it as "a fan no sensor has: ...".
std::string fan_problem(const scan_header& header);

// Why a header no scanner has is no recording, as "not a scan file:
// angular_range 5.7e+20 is outside 0 to 360 degrees"; "" for a plausible
// one. Each front end adds how to convert it anyway.
std::string implausible_header_reason(const header_verdict& verdict);

// The format scantool writes whose signature (export_format.h's table)
// the header's 12 bytes begin with, in capitals: "NPY", "PLY", "PCD",
// "MCAP", "CSV" (its header row); nullptr when none does.
const char* foreign_format(const scan_header& header);
// Whether the load got as far as reading the header into the facts.
bool header_was_read(const scan_file_facts& facts);
// "this is a PLY file, not a scan file".
std::string not_a_scan_file(const char* format);

// The values of a loaded store: zero ranges, and the smallest and largest
// other value (has_range false when there is none).
struct range_summary {
    uint64_t zero = 0;
    bool has_range = false;
    int16_t min = 0;
    int16_t max = 0;
};
range_summary summarize_ranges(const scan_store& store);

// The warning of a greatest reading that looks like the sensor's no-echo
// value (scan/no_return.h), naming the --max-range that sets it aside;
// empty when it does not.
std::string no_echo_warning(const greatest_reading& reading);

// Every warning of a loaded file: load_warnings, then no_echo_warning.
std::vector<std::string> file_warnings(const scan_file_facts& facts, const scan_store& store);

// What the record prefixes of the loaded scans do, as info names it:
// "counter" (each one more than the last), "constant", "increasing"
// (each above the last, some by more than one: a counter that dropped
// scans, or a clock), "other", or "none" for fewer than two scans.
// Record 0 is no scan and is left out.
std::string_view prefix_pattern_word(const scan_store& store);

// info's record of one file that loaded: "key: value" lines, or one JSON
// object on one line (no line end).
std::string info_text(const char* path, const scan_file_facts& facts, const scan_store& store);
std::string info_json(const char* path, const scan_file_facts& facts, const scan_store& store);
// info's JSON object for a file that did not load.
std::string info_json_error(const char* path, const scan_file_facts& facts,
                            const std::string& reason);

// A file name as a line of text shows it: where it holds a control
// character (C0, DEL, or C1 in UTF-8), every such byte in ls -b's escapes
// (\n, \t, ... or \ooo) and each backslash doubled, so no name can end
// or forge a line, or drive a terminal; any other name as it is.
std::string printable_name(std::string_view name);

// A float as its shortest decimal that reads back as the same float
// ("0.5", "100", "0.1"); "inf", "-inf", "nan".
std::string shortest_float(float value);

}  // namespace scanlist::reporting

// scantool's own code and the bindings name these words as tool:: too.
namespace scanlist::tool {
using namespace scanlist::reporting;
}  // namespace scanlist::tool
