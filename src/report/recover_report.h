// scantool recover's account, as pure functions: one line a piece of the
// input ("OFFSET LENGTH kept|dropped REASON"), and the JSON of --report.
#pragma once

#include <string>
#include <vector>

#include "scan/recover.h"

namespace scanlist::tool {

std::string recovery_text(const recovery& r);
std::string recovery_json(const std::string& input, const std::vector<std::string>& outputs,
                          const recovery& r);

}  // namespace scanlist::tool
