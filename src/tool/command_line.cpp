#include "tool/command_line.h"

#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "tool/shared_options.h"

namespace scanlist::tool {

namespace {

// Help and version text: status 0 once written, 1 (after the message) when
// standard output would not take it.
int write_help(tool_io& io, const std::string& text) {
    return write_standard_output(io, text) ? exit_success : exit_failure;
}

// The top-level command: --help, --version and one subcommand required.
void set_up_scantool(CLI::App& app) {
    // The same command line on every platform: CLI11 would otherwise take
    // "/name" for an option on Windows, so a file named from the drive's
    // root ("/data/run.scan") would be no file. Set before the subcommands,
    // which inherit it.
    app.allow_windows_style_options(false);
    app.set_version_flag("--version", "scantool " SCANTOOL_VERSION, "print the version and exit");
    app.require_subcommand(1);
    app.set_help_flag("-h,--help", "print this help and exit");
}

// scantool's whole command line, each subcommand bound to its options.
// Neither copied nor moved: each subcommand points into `app`.
struct scantool_command_line {
    CLI::App app{"Inspect, check, list and export recorded 2D laser scan files.", "scantool"};
    // In the order of the help.
    subcommand commands[6];

    scantool_command_line() {
        set_up_scantool(app);
        commands[0] = add_info(app);
        commands[1] = add_check(app);
        commands[2] = add_export(app);
        commands[3] = add_list(app);
        commands[4] = add_view(app);
        commands[5] = add_recover(app);
    }
    scantool_command_line(const scantool_command_line&) = delete;
    scantool_command_line& operator=(const scantool_command_line&) = delete;
};

// Parses the arguments into the options. The run's status when parsing was
// all of it (help or version written, or a usage error said); otherwise
// nothing, and a subcommand is to run.
std::optional<int> parse(CLI::App& app, int argc, const char* const* argv, tool_io& io) {
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        return write_help(io, app.help());
    } catch (const CLI::CallForAllHelp&) {
        return write_help(io, app.help("", CLI::AppFormatMode::All));
    } catch (const CLI::CallForVersion& e) {
        return write_help(io, std::string(e.what()) + "\n");
    } catch (const CLI::ParseError& e) {
        const std::vector<CLI::App*> chosen = app.get_subcommands();
        if (chosen.empty() && argc > 1 && argv[1][0] != '-')
            return usage_error(io,
                               std::string("unknown subcommand '") + argv[1] +
                                   "' (info, check, export, list, view, recover)",
                               "");
        return usage_error(io, e.what(), chosen.empty() ? "" : chosen[0]->get_name().c_str());
    }
    return std::nullopt;
}

// The subcommand that was parsed, run.
int run_command(const scantool_command_line& line, const run_context& ctx) {
    for (const subcommand& s : line.commands)
        if (s.command->parsed()) return s.run(ctx);
    return exit_usage;  // parse requires one
}

}  // namespace

int run_scantool(int argc, const char* const* argv, const file_system& fs, bool progress_allowed,
                 bool standard_output_is_terminal) {
    tool_io io(fs);
    scantool_command_line line;
    if (const std::optional<int> status = parse(line.app, argc, argv, io)) return *status;
    return run_command(line, run_context{io, progress_allowed, standard_output_is_terminal});
}

}  // namespace scanlist::tool
