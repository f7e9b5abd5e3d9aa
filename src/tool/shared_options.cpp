/*
 * Declares command-line options through CLI11 and runs a conversion over its inputs. The declaring
 * calls bind options to the caller's variables, which CLI11 fills during parsing, so those
 * variables have to outlive the parse. Checks run while parsing and answer with an empty string
 * for a good value. After the parse, conversion_problem looks at the options together, and
 * run_conversion then sends one input straight to the converter or names a batch and hands it to
 * run_batch.
 */
#include "tool/shared_options.h"

#include <cstdint>

#include <CLI/CLI.hpp>

#include "export/export_format.h"
#include "platform/thread_limit.h"
#include "report/export_words.h"
#include "tool/tool_batch.h"

namespace scanlist::tool {

namespace {

// A scan number: decimal digits only, 0 to 2^31 - 1.
std::string scan_number_problem(const std::string& text) {
    // An empty value has to be refused here, because the loop below would not run and would let it
    // pass as 0.
    if (text.empty()) return "a scan number is a whole number from 0";
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return "not a scan number: '" + text + "' (a whole number from 0)";
        value = value * 10 + static_cast<uint64_t>(c - '0');
        // Testing after each digit keeps the sum far from overflow: 2147483648 stands at 214748364
        // after nine digits, and the tenth takes it just past the limit. A long number is refused
        // before its remaining characters are looked at.
        if (value > 2147483647u) return "scan number " + text + " is too large (at most 2147483647)";
    }
    return "";
}

// The function goes to CLI11 as it is, since its empty string for a good value is what a CLI11
// validator returns.
const CLI::Validator scan_number(scan_number_problem, "SCAN", "scan number");

// A count's check (max_range_problem, say): digits, then the core's limits.
std::string whole_number_problem(std::string_view text, export_setting setting) {
    int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return not_a_whole_number(text, setting);
        // Growth stops but the loop goes on, so a letter after twenty digits is still reported as
        // not a number. The largest value reached is 2147483647 * 10 + 9, which fits in 64 bits
        // and is still above what an int32_t holds.
        if (value <= INT32_MAX) value = value * 10 + (c - '0');  // past that it stops growing
    }
    if (text.empty()) return not_a_whole_number(text, setting);
    // Only this one count is set in otherwise default settings, so the core's answer is about this
    // value.
    export_settings settings;
    *count_of(settings, setting) = value;
    return setting_problem(settings, text);
}

}  // namespace

option_declaration& option_declaration::check(std::string (*problem)(std::string_view),
                                              const char* name) {
    // The lambda copies the function pointer, because CLI11 calls it during the parse, after this
    // call has returned. It also bridges the argument types, string to string_view.
    option_->check(CLI::Validator([problem](const std::string& text) { return problem(text); }, "", name));
    return *this;
}

option_declaration& option_declaration::check(std::string (*problem)(const std::string&),
                                              const char* name) {
    option_->check(CLI::Validator(problem, "", name));
    return *this;
}

option_declaration& option_declaration::check(export_setting count) {
    // `count` is captured by value for the same reason: the parameter is gone by the time the
    // check runs.
    option_->check(CLI::Validator([count](const std::string& text) { return whole_number_problem(text, count); },
                                  "", std::string(facts_of(count).noun)));
    return *this;
}

option_declaration& option_declaration::type_name(const std::string& name) {
    option_->type_name(name);
    return *this;
}

option_declaration& option_declaration::required() {
    option_->required();
    return *this;
}

option_declaration& option_declaration::excludes(const option_declaration& other) {
    // CLI11 records the exclusion on both options, so declaring it on one of the two is enough.
    option_->excludes(other.option_);
    return *this;
}

CLI::App* add_command(CLI::App& app, const char* name, const std::string& description) {
    return app.add_subcommand(name, description);
}

option_declaration add_option(CLI::App& command, const char* names, std::string& value,
                              const std::string& help) {
    return option_declaration(command.add_option(names, value, help));
}

option_declaration add_option(CLI::App& command, const char* names,
                              std::vector<std::string>& values, const std::string& help) {
    return option_declaration(command.add_option(names, values, help));
}

option_declaration add_option(CLI::App& command, const char* names, double& value,
                              const std::string& help) {
    return option_declaration(command.add_option(names, value, help));
}

option_declaration add_flag(CLI::App& command, const char* names, bool& flag,
                            const std::string& help) {
    return option_declaration(command.add_flag(names, flag, help));
}

// std::stoi throws on empty text and on a value beyond int, so the check has to come first.
int whole_number_of(const std::string& digits) { return std::stoi(digits); }

std::string setting_problem(const export_settings& settings, std::string_view text) {
    // The other fields of the job keep their defaults, which leaves the settings as the thing
    // judged.
    export_job job;
    job.settings = settings;
    const export_problem problem = check_export(job);
    return problem ? value_reason(problem, {text, {}, {}}) : "";
}

std::string max_range_problem(std::string_view text) {
    return whole_number_problem(text, export_setting::max_range);
}

void run_options::add_to(CLI::App& command) {
    // Both numbers are kept as text: an empty string means the option was not given, which a plain
    // 0 could not tell from scan 0. conversion_problem also quotes them as typed.
    command.add_option("--from", from, "first scan, 0-based (default: the first)")
        ->check(scan_number)
        ->type_name("N");
    command.add_option("--to", to, "last scan, inclusive (default: the last)")
        ->check(scan_number)
        ->type_name("M");
    // The range starts at 1, so the 0 that stands for the default cannot be typed.
    command
        .add_option("-j,--jobs", jobs,
                    "several inputs: files converted at once (default: the usable cores)")
        ->check(CLI::Range(1u, 4096u))
        ->type_name("N");
}

scan_choice run_options::choice() const {
    // Both were checked by scan_number: digits, at most 2^31 - 1.
    scan_choice c;
    // "--from 0" sets has_from with the number 0, while leaving the option out keeps has_from as
    // the default has it.
    if (!from.empty()) {
        c.has_from = true;
        c.from = static_cast<int32_t>(std::stoll(from));
    }
    if (!to.empty()) {
        c.has_to = true;
        c.to = static_cast<int32_t>(std::stoll(to));
    }
    return c;
}

int usage_error(tool_io& io, const std::string& text, const char* command) {
    // The text goes through "%s" because it may quote what the user typed, and a percent sign in
    // it must not be read as a format.
    io.say("%s", text.c_str());
    // "export" gives 'scantool export --help'; an empty command drops the extra blank and gives
    // 'scantool --help'.
    io.say("see 'scantool %s%s--help'", command, *command != '\0' ? " " : "");
    return exit_usage;
}

std::string for_formats(export_setting setting) { return formats_taking(setting) + ": "; }

std::string_view directory_extension(std::string_view output) {
    // A name the table does not hold gives an empty extension; otherwise the first of the format's
    // extensions is used.
    const output_format* format = find_output_format(output);
    return format != nullptr ? format->extensions.front() : std::string_view();
}

// CLI11 throws when `command` has no option of this name, so ask only for options declared on it.
bool given(const CLI::App& command, const char* name) { return command.count(name) > 0; }

void add_files(CLI::App& command, std::vector<std::string>& files, const char* help) {
    command.add_option("FILE", files, help)->required();
}

void add_output(CLI::App& command, std::string& output, const char* help, const char* type) {
    command.add_option("-o,--output", output, help)->required()->type_name(type);
}

void add_format(CLI::App& command, std::string& format, const char* help, const std::string& names) {
    command.add_option("--format", format, help)->type_name(names);
}

void add_quiet(CLI::App& command, bool& quiet, const char* help) {
    command.add_flag("-q,--quiet", quiet, help);
}

CLI::App* add_conversion(CLI::App& app, const char* name, const std::string& description,
                         conversion_options& c, const char* output_help, const char* output_type) {
    // The options are bound to the fields of `c`, so `c` must stay where it is until the parse is
    // over. The options in c.runs are not declared here; run_options::add_to does that.
    CLI::App* command = app.add_subcommand(name, description);
    add_files(*command, c.inputs, "scan files; - for standard input");
    add_output(*command, c.output, output_help, output_type);
    command->add_flag("--force", c.force,
                      "convert a file whose header no scanner has (a range outside 0 to 360 "
                      "degrees, a step that does not divide it, a unit not above 0)");
    command->add_flag("--strict", c.strict,
                      "exit 3 when a warning or note about an input was said (what check finds)");
    return command;
}

std::string conversion_problem(const conversion_options& c) {
    // Only the scan choice is filled in, so the core's check concerns --from and --to; their typed
    // text is passed along for the message.
    export_job run;
    run.scans = c.runs.choice();
    if (const export_problem problem = check_export(run))
        return problem_text(problem, flag_of, {{}, c.runs.from, c.runs.to});
    // Ask this before run_conversion: two inputs count as a batch there, and "-" would be taken
    // for a directory's name.
    if (c.inputs.size() > 1 && output_choice{c.output}.standard_output())
        return "several inputs are written into a directory: -o DIR/, not -o -";
    return "";
}

namespace {

// run_conversion's inputs, once the progress line is decided.
int run_inputs(tool_io& io, const char* command, const conversion_options& c,
               std::string_view extension, bool progress, const convert_one& convert) {
    // A single input keeps the progress flag for itself. In a batch the flag goes to run_batch,
    // whose one line covers all files, and each conversion below is told false.
    if (!c.into_directory()) return convert(io, c.inputs[0], output_choice{c.output}, progress);
    std::vector<batch_item> items;
    std::string problem;
    // Naming problems are found before the first conversion starts, so a clash of names leaves
    // nothing written.
    if (!name_batch_outputs(c.inputs, c.output, extension, items, problem))
        return usage_error(io, problem, command);
    const unsigned jobs = c.runs.jobs > 0 ? c.runs.jobs : usable_cores();
    return run_batch(io, items, c.output, jobs, progress,
                     [&](tool_io& each, const std::string& in, const output_choice& to) {
                         return convert(each, in, to, false);
                     });
}

}  // namespace

int run_conversion(const run_context& ctx, const char* command, const conversion_options& c,
                   std::string_view extension, const convert_one& convert) {
    const bool progress = ctx.progress_allowed && !c.runs.quiet;
    // The whole run is guarded, including the naming of the outputs, so a memory shortage there is
    // reported under the subcommand's name too.
    return run_guarded(ctx.io, command, [&] {
        return run_inputs(ctx.io, command, c, extension, progress, convert);
    });
}

}  // namespace scanlist::tool
