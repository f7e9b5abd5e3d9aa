// What several subcommands share on the command line: value checks, the
// options of every conversion (inputs, -o OUT, the scans, -j) and the
// run of a conversion's inputs, one output each.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "export/export_check.h"
#include "tool/subcommands.h"
#include "tool/tool_batch.h"
#include "tool/tool_commands.h"
#include "tool/tool_io.h"

namespace CLI {
class App;
class Option;
}

namespace scanlist::tool {

// Options are declared through these rather than CLI11's own calls: a file
// that includes CLI11's header takes seconds to compile, however little it
// uses, so only this file's source and command_line.cpp include it. Each
// call is the CLI11 call of the same name.
class option_declaration {
public:
    explicit option_declaration(CLI::Option* option) : option_(option) {}
    // The value checked by `problem`: "" when it is good, else the reason.
    // `name` is the check's name for CLI11.
    option_declaration& check(std::string (*problem)(std::string_view), const char* name);
    option_declaration& check(std::string (*problem)(const std::string&), const char* name);
    // A count of the export table: digits within its limits.
    option_declaration& check(export_setting count);
    option_declaration& type_name(const std::string& name);
    option_declaration& required();
    option_declaration& excludes(const option_declaration& other);

private:
    CLI::Option* option_;
};

CLI::App* add_command(CLI::App& app, const char* name, const std::string& description);
option_declaration add_option(CLI::App& command, const char* names, std::string& value,
                              const std::string& help);
option_declaration add_option(CLI::App& command, const char* names,
                              std::vector<std::string>& values, const std::string& help);
option_declaration add_option(CLI::App& command, const char* names, double& value,
                              const std::string& help);
option_declaration add_flag(CLI::App& command, const char* names, bool& flag,
                            const std::string& help);

// The value of digits a whole_number_problem check has passed.
int whole_number_of(const std::string& digits);

// One option's value, as `settings` holds it, through the core's check:
// its reason after "--OPTION: ", quoting `text` as given.
std::string setting_problem(const export_settings& settings, std::string_view text);

// --max-range (and every count of the export table, through
// option_declaration::check): decimal digits alone, as scan numbers are
// (no sign, blank, fraction, exponent or radix prefix; 010 is ten), then
// the core's limits.
std::string max_range_problem(std::string_view text);

// Usage errors found after parsing: "scantool: <text>", status 2.
int usage_error(tool_io& io, const std::string& text, const char* command);

// The help's words from the format table: "csv: " before an option only
// csv takes.
std::string for_formats(export_setting setting);

// The extension of each input's output in a directory, by the output
// table: list's ".txt", view's ".svg" and ".html".
std::string_view directory_extension(std::string_view output);

// Whether an option was given on the command line of `command`.
bool given(const CLI::App& command, const char* name);

// --from, --to, -j and --quiet.
struct run_options {
    std::string from, to;
    bool quiet = false;
    unsigned jobs = 0;  // 0: the usable cores

    void add_to(CLI::App& command);
    scan_choice choice() const;
};

// What export, list and view share: the inputs, -o OUT, the scans and -j.
struct conversion_options {
    std::vector<std::string> inputs;
    std::string output;
    run_options runs;
    bool force = false;   // --force: convert a header no scanner has
    bool strict = false;  // --strict: exit 3 after a warning about an input
    input_rules rules() const { return {force, strict}; }

    // Several inputs, or an OUT ending in a slash: one output per input,
    // in the directory OUT.
    bool into_directory() const { return inputs.size() > 1 || names_directory(output); }
};

// The options the subcommands share, each as its help names it.
void add_files(CLI::App& command, std::vector<std::string>& files, const char* help);
void add_output(CLI::App& command, std::string& output, const char* help, const char* type);
void add_format(CLI::App& command, std::string& format, const char* help, const std::string& names);
void add_quiet(CLI::App& command, bool& quiet, const char* help);

// A subcommand that converts its inputs: FILE... and -o OUT.
CLI::App* add_conversion(CLI::App& app, const char* name, const std::string& description,
                         conversion_options& c, const char* output_help, const char* output_type);

// The usage problem every conversion may have, "" when it has none: a
// --from after --to, several inputs to standard output.
std::string conversion_problem(const conversion_options& c);

using convert_one = std::function<int(tool_io& io, const std::string& input,
                                     const output_choice& output, bool progress)>;

// One input to -o OUT; or each input into the directory OUT as its name
// with `extension`, the files -j at a time (two that would share an output
// are a usage error before anything is written). For subcommand
// `command`, with the progress line unless --quiet, a memory shortage
// caught.
int run_conversion(const run_context& ctx, const char* command, const conversion_options& c,
                   std::string_view extension, const convert_one& convert);

}  // namespace scanlist::tool
