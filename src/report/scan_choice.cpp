/*
 * Words the reason why a scan selection came out empty, setting the run asked for beside what the
 * file holds.
 */
#include "report/scan_choice.h"

namespace scanlist::reporting {

std::string empty_selection_reason(scan_choice choice, int32_t scan_count) {
    const std::string holds =
        "the file holds " + std::to_string(scan_count) + (scan_count == 1 ? " scan" : " scans");
    // An empty file has no last number, so the parenthesis is left out instead of reading "0 to
    // -1".
    const std::string all = scan_count > 0 ? " (0 to " + std::to_string(scan_count - 1) + ")" : "";
    if (!choice.has_from && !choice.has_to) return "no scan to use: " + holds;
    const scan_run numbers = scan_numbers_of(choice, scan_count);
    const scan_run asked = resolve_scan_run(numbers.first, numbers.last, scan_count);
    return "no scan in " + std::to_string(asked.first) + " to " + std::to_string(asked.last) +
           ": " + holds + all;
}

}  // namespace scanlist::reporting
