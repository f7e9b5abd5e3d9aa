// scantool export: its command line and the rules across its options.
#include <array>
#include <memory>
#include <optional>

#include "export/export_format.h"
#include "report/export_words.h"
#if SCANLIST_HAVE_MCAP
#include "tool/mcap_options.h"
#endif
#include "tool/shared_options.h"

namespace scanlist::tool {

namespace {

// --no-return and --frame: one of a few words.
struct no_return_names {
    static constexpr const char* what = "a no-return beam is written";
    static constexpr const char* words[] = {"nan", "zero"};
};
struct frame_names {
    static constexpr const char* what = "the frame is";
    static constexpr const char* words[] = {"listing", "ros"};
};
template <class Names>
std::string one_of_problem(const std::string& text) {
    for (const char* w : Names::words)
        if (text == w) return "";
    return std::string(Names::what) + " " + Names::words[0] + " or " + Names::words[1] +
           ", not '" + text + "'";
}

// export's options as given, bound by declare(); `command` to ask what
// was given.
struct export_command_options {
    CLI::App* command = nullptr;
    conversion_options common;
    std::string format_name;
    // The options of the table this command declares (the mcap ones are
    // mcap's), by export_setting: a flag, or a value's text as given.
    static constexpr size_t count = static_cast<size_t>(export_setting::first);
    std::array<bool, count> declared{}, flags{};
    std::array<std::string, count> texts;
#if SCANLIST_HAVE_MCAP
    mcap_options mcap;
#endif
};

// The format names from the table, for the help and messages: "csv|npy|..."
// and "CSV, NPY, PLY, PCD or MCAP".
std::string format_names() {
    std::string names;
    for (const export_format& f : export_formats())
        names.append(names.empty() ? "" : "|").append(f.name);
    return names;
}

std::string format_names_in_capitals() {
    const std::span<const export_format> formats = export_formats();
    std::string names;
    for (size_t k = 0; k < formats.size(); ++k) {
        names += k == 0 ? "" : k + 1 == formats.size() ? " or " : ", ";
        for (char c : formats[k].name) names += c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    }
    return names;
}

// A format whose bytes are not text, which a terminal would show as noise
// and could take for control sequences: every format but CSV.
bool writes_binary(const export_format& format) { return (format.options & format_is_text) == 0; }

// Binary bytes bound for a terminal are refused, as compressors refuse them.
bool binary_to_a_terminal(const export_format& format, const output_choice& output,
                          bool standard_output_is_terminal) {
    return output.standard_output() && standard_output_is_terminal && writes_binary(format);
}

// The table's options before --quiet: those of its help text from the
// table, in its order, and, by hand, how no return is told and written
// and the frame of points.
void add_table_options(CLI::App& command, export_command_options& o) {
    std::array<std::optional<option_declaration>, export_command_options::count> declarations;
    for (size_t k = 0; k < export_command_options::count; ++k) {
        const auto setting = static_cast<export_setting>(k);
        const setting_facts& facts = facts_of(setting);
        const char* names = facts.names.data();  // a literal of the table
        std::string& text = o.texts[k];
        if (!facts.help.empty()) {
            const std::string help = for_formats(setting) + std::string(facts.help);
            if (facts.is_flag)
                declarations[k] = add_flag(command, names, o.flags[k], help);
            else
                declarations[k] = add_option(command, names, text, help)
                                      .check(setting)
                                      .type_name(std::string(facts.value));
        } else if (setting == export_setting::skip_zero) {
            declarations[k] = add_flag(command, names, o.flags[k], "csv: leave out beams without a return");
        } else if (setting == export_setting::keep_zero) {
            declarations[k] = add_flag(command, names, o.flags[k], "ply, pcd: keep beams without a return");
        } else if (setting == export_setting::max_range) {
            declarations[k] = add_option(command, names, text,
                                         "raw values at least R (1 to 32767) count as no return, like 0")
                                  .check(setting)
                                  .type_name(std::string(facts.value));
        } else if (setting == export_setting::no_return) {
            declarations[k] = add_option(command, names, text,
                                         "x, y of a kept no-return beam: nan (csv: empty; default) or zero")
                                  .check(one_of_problem<no_return_names>, "no return")
                                  .type_name("nan|zero");
        } else if (setting == export_setting::frame) {
            declarations[k] = add_option(command, names, text,
                                         "frame of points and angles: listing (default) or ros (as the mcap)")
                                  .check(one_of_problem<frame_names>, "frame")
                                  .type_name("listing|ros");
        }
        o.declared[k] = declarations[k].has_value();
    }
    option_declaration& skip = *declarations[static_cast<size_t>(export_setting::skip_zero)];
    option_declaration& keep = *declarations[static_cast<size_t>(export_setting::keep_zero)];
    skip.excludes(keep);
    keep.excludes(skip);
}

void declare(CLI::App& app, export_command_options& o) {
    o.command = add_conversion(app, "export", "write scans as " + format_names_in_capitals(), o.common,
                               "file to write; - for standard output; DIR/ for one file per input",
                               "OUT");
    CLI::App& command = *o.command;
    add_format(command, o.format_name, "output format (default: from OUT's extension)", format_names());
    o.common.runs.add_to(command);
    add_table_options(command, o);
    add_quiet(command, o.common.runs.quiet, "no progress line");
#if SCANLIST_HAVE_MCAP
    add_mcap_options(command, o.mcap);
#endif
}

// The format of an export: --format, else the one OUT's name tells.
// nullptr, with the usage problem in `problem`, when there is none.
const export_format* export_format_of(const export_command_options& o, std::string& problem) {
    const std::string& output = o.common.output;
    const export_format* format = nullptr;
    if (!o.format_name.empty()) {
        format = find_export_format(o.format_name);
        if (format == nullptr)
            problem = "--format: unknown format '" + o.format_name + "' (" + format_names() + ")";
    } else if (output_choice{output}.standard_output()) {
        problem = "-o - needs --format " + format_names();
    } else if (o.common.into_directory()) {
        const std::string what = names_directory(output) ? "-o " + output + " is a directory"
                                                         : std::string("several inputs");
        problem = what + ": give --format " + format_names();
    } else {
        format = export_format_for_path(output);
        if (format == nullptr)
            problem = "cannot tell the format of " + output + " from its name: give --format " +
                      format_names();
    }
    return format;
}

// The job the options make. Every value was checked by its validator
// (digits, one of its words, a start time): none fails to convert here.
export_job export_job_of(const export_command_options& o, const export_format& format) {
    const CLI::App& command = *o.command;
    export_job job;
    job.format = &format;
    job.scans = o.common.runs.choice();
    job.force = o.common.force;
    job.strict = o.common.strict;
    export_settings& s = job.settings;
    for (size_t k = 0; k < export_command_options::count; ++k) {
        if (!o.declared[k]) continue;
        const auto setting = static_cast<export_setting>(k);
        if (bool* flag = flag_field_of(s, setting)) *flag = o.flags[k];
        if (std::optional<int64_t>* count = count_of(s, setting); count && !o.texts[k].empty())
            *count = whole_number_of(o.texts[k]);
    }
    const auto text_of = [&](export_setting setting) -> const std::string& {
        return o.texts[static_cast<size_t>(setting)];
    };
    if (const std::string& as = text_of(export_setting::no_return); !as.empty())
        s.no_return = as == "zero" ? no_return_point::zero : no_return_point::nan;
    if (const std::string& frame = text_of(export_setting::frame); !frame.empty())
        s.frame = frame == "ros" ? beam_frame::ros : beam_frame::listing;
#if SCANLIST_HAVE_MCAP
    set_mcap_settings(command, o.mcap, s);
#else
    (void)command;
#endif
    return job;
}

// The usage problem of an export job, "" when it has none; of several,
// the first of the core's (an option the format does not take, an option
// of points with npy's ranges, a compression level the method does not
// have), except that binary bytes for a terminal come before the level.
std::string export_problem_text(const export_command_options& o, const export_job& job,
                                bool standard_output_is_terminal) {
    const export_problem problem = check_export(job);
    const export_format& format = *job.format;
    const bool level = problem.code == export_problem_code::level_without_method ||
                       problem.code == export_problem_code::level_out_of_range;
    if ((!problem || level) &&
        binary_to_a_terminal(format, output_choice{o.common.output}, standard_output_is_terminal))
        return "-o -: " + std::string(format.name) +
               " is binary and standard output is a terminal: redirect it (> out." +
               std::string(format.name) + ") or give -o FILE";
#if SCANLIST_HAVE_MCAP
    const std::string_view level_text = o.mcap.level;
#else
    const std::string_view level_text;
#endif
    return problem ? problem_text(problem, flag_of, {level_text, {}, {}}) : "";
}

int run_export_command(const run_context& ctx, const export_command_options& o) {
    std::string problem = conversion_problem(o.common);
    if (!problem.empty()) return usage_error(ctx.io, problem, "export");
    const export_format* format = export_format_of(o, problem);
    if (format == nullptr) return usage_error(ctx.io, problem, "export");
    // A bag is a folder: of one input, at a path.
    if (format->extension.empty() && (output_choice{o.common.output}.standard_output() ||
                                      o.common.into_directory()))
        return usage_error(ctx.io,
                           "--format " + std::string(format->name) +
                               " writes a folder: give one input and -o DIR",
                           "export");
    export_job job = export_job_of(o, *format);
#if SCANLIST_HAVE_MCAP
    problem = read_stamps_option(ctx.io, *o.command, o.mcap, job);
    if (!problem.empty()) return usage_error(ctx.io, problem, "export");
#endif
    problem = export_problem_text(o, job, ctx.standard_output_is_terminal);
    if (!problem.empty()) return usage_error(ctx.io, problem, "export");
    return run_conversion(ctx, "export", o.common, format->extension,
                          [&](tool_io& each, const std::string& in, const output_choice& to, bool p) {
                              return run_export(each, in, to, job, p);
                          });
}

}  // namespace

subcommand add_export(CLI::App& app) {
    const auto o = std::make_shared<export_command_options>();
    declare(app, *o);
    return {o->command, [o](const run_context& ctx) { return run_export_command(ctx, *o); }};
}

}  // namespace scanlist::tool
