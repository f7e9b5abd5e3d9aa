// --from / --to as scantool takes them, the run they choose, and what is
// said when they choose nothing.
#pragma once

#include <cstdint>
#include <string>

#include "scan/scan_selection.h"

namespace scanlist::reporting {

// Why a choice holds no scan of a file of `scan_count` scans, for
// "INPUT: <reason>": "no scan in 400 to 400: the file holds 300 scans (0 to
// 299)", or "no scan to use: the file holds 0 scans" without --from/--to.
std::string empty_selection_reason(scan_choice choice, int32_t scan_count);

}  // namespace scanlist::reporting

// scantool's own code and the bindings name these words as tool:: too.
namespace scanlist::tool {
using namespace scanlist::reporting;
}  // namespace scanlist::tool
