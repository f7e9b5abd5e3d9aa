#include "export/export_support.h"
#include "tool/tool_commands.h"

namespace scanlist::tool {

int run_list(tool_io& io, const std::string& input, const output_choice& output, bool points,
             scan_choice choice, bool progress, input_rules rules) {
    conversion c;
    c.choice = choice;
    c.progress = progress;
    c.rules = rules;
    c.writer = listing_writer(points, progress);
    return convert(io, input, output, c);
}

}  // namespace scanlist::tool
