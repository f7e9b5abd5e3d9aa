// scantool's subcommands, each declared on the command line by its own
// file (info_command.cpp, check_command.cpp, ...) together with the run
// of the options it was given.
#pragma once

#include <functional>

namespace CLI {
class App;
}

namespace scanlist::tool {

class tool_io;

// What a subcommand's run needs beside its options.
struct run_context {
    tool_io& io;
    bool progress_allowed;  // standard error is a terminal
    bool standard_output_is_terminal;
};

// A subcommand on the command line: `command`, to ask whether it was
// parsed, and `run`, its run of the options given (the exit status).
struct subcommand {
    CLI::App* command = nullptr;
    std::function<int(const run_context&)> run;
};

subcommand add_info(CLI::App& app);
subcommand add_check(CLI::App& app);
subcommand add_export(CLI::App& app);
subcommand add_list(CLI::App& app);
subcommand add_view(CLI::App& app);
subcommand add_recover(CLI::App& app);

}  // namespace scanlist::tool
