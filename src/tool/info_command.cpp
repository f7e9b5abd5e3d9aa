// scantool info: its command line and its run.
#include <memory>

#include "report/scan_report.h"
#include "tool/run_support.h"
#include "tool/shared_options.h"

namespace scanlist::tool {

// Gathers the reports of the whole file list in one string, so standard output is opened only
// after the last load. A failed load sets the status but does not stop the loop, and a later
// success does not clear it.
int run_info(tool_io& io, const std::vector<std::string>& files, bool json) {
    std::string text;
    int status = exit_success;
    for (const std::string& path : files) {
        loaded_store input(io);
        if (!input.load(path.c_str())) {
            status = exit_failure;
            // Only JSON gets a line for a failed file, which keeps one object per input; the text
            // report leaves it out.
            if (json) text += info_json_error(path.c_str(), input.facts, input.reason) + "\n";
            continue;
        }
        if (json) {
            text += info_json(path.c_str(), input.facts, input.store) + "\n";
        } else {
            // The blank line separates reports, so it is skipped while no earlier file has
            // produced text.
            if (!text.empty()) text += '\n';
            text += info_text(path.c_str(), input.facts, input.store);
        }
    }
    if (!write_standard_output(io, text)) return exit_failure;
    return status;
}

namespace {

struct info_options {
    std::vector<std::string> files;
    bool json = false;
};

}  // namespace

subcommand add_info(CLI::App& app) {
    const auto o = std::make_shared<info_options>();
    CLI::App* command = add_command(app, "info", "describe scan files: header, layout, ranges");
    add_files(*command, o->files, "scan files");
    add_flag(*command, "--json", o->json, "one JSON object per file per line");
    // The run holds the options by shared pointer, because they are filled by the parse and read
    // after add_info has returned.
    return {command, [o](const run_context& ctx) {
                return run_guarded(ctx.io, "info", [&] { return run_info(ctx.io, o->files, o->json); });
            }};
}

}  // namespace scanlist::tool
