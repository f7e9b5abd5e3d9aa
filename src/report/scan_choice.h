// --from / --to as scantool takes them, the run they choose, and what is
// said when they choose nothing.
#pragma once

#include <cstdint>
#include <string>

#include "scan/scan_selection.h"

namespace scanlist::tool {

// --from / --to as given; absent: the first / the last scan.
struct scan_choice {
    bool has_from = false;
    int32_t from = 0;
    bool has_to = false;
    int32_t to = 0;
};

// The stno and edno (-1: the first, the last) that choose_scan_run gets
// for the choice and a store of `scan_count` scans.
scan_run scan_numbers_of(scan_choice choice, int32_t scan_count);

// Why a choice holds no scan of a file of `scan_count` scans, for
// "INPUT: <reason>": "no scan in 400 to 400: the file holds 300 scans (0 to
// 299)", or "no scan to use: the file holds 0 scans" without --from/--to.
std::string empty_selection_reason(scan_choice choice, int32_t scan_count);

}  // namespace scanlist::tool
