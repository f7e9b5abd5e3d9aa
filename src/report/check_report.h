// scantool check's findings and verdict as pure functions: each finding a
// level, a kind, where it is (byte offset, scan, size where it has one)
// and its text. The levels gate a pipeline as fsck's statuses do:
//   FAIL  the file is unusable or damaged          exit 1
//   WARN  data that is probably wrong               exit 3
//   NOTE  advice (the --max-range of a no-echo pile) exit 0
// The Python module and the library report the same findings.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "scan/damage.h"
#include "scan/scan_store.h"

namespace scanlist::tool {

enum class check_level { note, warn, fail };

struct check_finding {
    check_level level = check_level::note;
    std::string kind;               // "unusable", "no_scans", "trailing_bytes", ...
    std::optional<uint64_t> offset;  // byte offset in the file
    std::optional<int64_t> scan;    // the scan number it falls in or begins at
    std::optional<uint64_t> size;   // bytes
    std::string text;
};

struct check_request {
    int32_t max_range = 0;  // --max-range: values at least this are no return (0: none)
    bool strict = false;    // --strict: a NOTE is a WARN
};

// "FAIL", "WARN", "NOTE".
const char* level_word(check_level level);

// The finding of a file that cannot be used, with the load's reason.
check_finding unusable_finding(const std::string& reason);

// The findings of a file that loaded into `store`, worst first: a header
// no scanner has, a file with no scan (as export refuses it), a cut tail,
// the no-echo pile.
// With `damage` (scan/damage.h, of the file's bytes), the damage it
// names too: bytes inserted or lost and a second header (FAIL), runs of
// zeroed records and, where the records are misaligned, the cut tail the
// walk ends in (WARN). With `threads`, the pass over the scans is shared
// out where they may start (find_greatest_reading).
std::vector<check_finding> findings_of(const scan_file_facts& facts, const scan_store& store,
                                       const check_request& request,
                                       const damage_report* damage = nullptr,
                                       const thread_leave* threads = nullptr);

// With --strict, every NOTE as a WARN; then sorted, worst first (stable).
void settle(std::vector<check_finding>& findings, const check_request& request);

// 0 with no finding above NOTE, 3 with a WARN, 1 with a FAIL.
int check_status(const std::vector<check_finding>& findings);

// "FILE: OK", or "FILE: WARN a; b; NOTE c" (each level's word before its
// first finding, the worst first), with a line end.
std::string check_line(const std::string& shown_name, const std::vector<check_finding>& findings);
// One JSON object on one line, with a line end: {"file", "level" (OK, NOTE,
// WARN, FAIL), "findings": [{"level", "kind", "offset", "scan", "size",
// "text"}]}, null where a finding has no such place.
std::string check_json(const std::string& name, const std::vector<check_finding>& findings);

}  // namespace scanlist::tool
