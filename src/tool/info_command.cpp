#include "report/scan_report.h"
#include "tool/run_support.h"

namespace scanlist::tool {

int run_info(tool_io& io, const std::vector<std::string>& files, bool json) {
    std::string text;
    int status = exit_success;
    for (const std::string& path : files) {
        loaded_store input(io);
        if (!input.load(path.c_str())) {
            status = exit_failure;
            if (json) text += info_json_error(path.c_str(), input.facts, input.reason) + "\n";
            continue;
        }
        if (json) {
            text += info_json(path.c_str(), input.facts, input.store) + "\n";
        } else {
            if (!text.empty()) text += '\n';
            text += info_text(path.c_str(), input.facts, input.store);
        }
    }
    if (!write_standard_output(io, text)) return exit_failure;
    return status;
}

}  // namespace scanlist::tool
