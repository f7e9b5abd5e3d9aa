// scantool list: its command line and its run.
#include <memory>

#include "tool/shared_options.h"
#include "export/export_support.h"
#include "tool/tool_commands.h"

namespace scanlist::tool {

// Only fills a conversion and hands it to convert, which does the work. The progress flag is
// needed twice: once by the conversion itself and once by the writer made from it.
int run_list(tool_io& io, const std::string& input, const output_choice& output, bool points,
             scan_choice choice, bool progress, input_rules rules) {
    conversion c;
    c.choice = choice;
    c.progress = progress;
    c.rules = rules;
    c.writer = listing_writer(points, progress);
    return convert(io, input, output, c);
}

namespace {

struct list_options {
    conversion_options common;
    bool points = false;
};

int run_list_command(const run_context& ctx, const list_options& o) {
    // Problems between options are reported as a usage error before run_conversion is given any
    // input.
    if (const std::string problem = conversion_problem(o.common); !problem.empty())
        return usage_error(ctx.io, problem, "list");
    // Worked out once, so the same scan choice applies to each input.
    const scan_choice scans = o.common.runs.choice();
    // The callback receives one input with its own output and progress flag, while points, scans
    // and rules stay the same across calls. It captures locals by reference and so must not be
    // kept beyond this call.
    return run_conversion(ctx, "list", o.common, directory_extension("listing"),
                          [&](tool_io& each, const std::string& in, const output_choice& to, bool p) {
                              return run_list(each, in, to, o.points, scans, p, o.common.rules());
                          });
}

}  // namespace

subcommand add_list(CLI::App& app) {
    // Shared with the returned run, since the parser writes into these fields after add_list has
    // ended.
    const auto o = std::make_shared<list_options>();
    CLI::App* command = add_conversion(app, "list", "write scanlist's listing of the scans", o->common,
                                       "listing to write; - for standard output; DIR/ for NAME.txt per input",
                                       "OUT");
    add_flag(*command, "--pt", o->points, "points (x,y) instead of range values");
    o->common.runs.add_to(*command);
    add_quiet(*command, o->common.runs.quiet, "no progress line");
    return {command, [o](const run_context& ctx) { return run_list_command(ctx, *o); }};
}

}  // namespace scanlist::tool
