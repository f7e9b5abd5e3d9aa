#include "tool/command_line.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <CLI/CLI.hpp>

#include "export/export_format.h"
#if SCANLIST_HAVE_MCAP
#include "export/mcap_export.h"
#endif
#include "platform/thread_limit.h"
#include "report/option_rules.h"
#include "tool/tool_batch.h"
#include "tool/tool_commands.h"
#include "tool/tool_io.h"

namespace scanlist::tool {

namespace {

// A scan number: decimal digits only, 0 to 2^31 - 1.
std::string scan_number_problem(const std::string& text) {
    if (text.empty()) return "a scan number is a whole number from 0";
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return "not a scan number: '" + text + "' (a whole number from 0)";
        value = value * 10 + static_cast<uint64_t>(c - '0');
        if (value > 2147483647u) return "scan number " + text + " is too large (at most 2147483647)";
    }
    return "";
}

const CLI::Validator scan_number(scan_number_problem, "SCAN", "scan number");

// An option's rule (option_rules.h) as a CLI11 check.
CLI::Validator rule(std::string (*problem)(std::string_view), const char* name) {
    return CLI::Validator([problem](const std::string& text) { return problem(text); }, "", name);
}

// The value of digits a whole_number_problem check has passed.
int whole_number_of(const std::string& digits) { return std::stoi(digits); }

// --decimals and --max-range: decimal digits alone, as scan numbers are.
std::string decimals_problem(std::string_view text) {
    return whole_number_problem(text, 1, 17, "number of decimals");
}
std::string max_range_problem(std::string_view text) {
    return whole_number_problem(text, 1, 32767, "raw range value");
}

#if SCANLIST_HAVE_HTML
// view --rate, the page's playback speed: a finite number above 0, in full.
std::string playback_rate_problem(const std::string& text) {
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value) ||
        !(value > 0))
        return "the rate is a number of scans per second above 0, e.g. 10 or 37.5: '" + text + "'";
    return "";
}
#endif
#if SCANLIST_HAVE_MCAP
std::string start_time_problem(const std::string& text) {
    uint64_t unused = 0;
    if (!parse_start_time(text, &unused))
        return "the start time is seconds since the epoch, digits with an optional fraction, "
               "from 0 to 2147483647.999999999: '" + text + "'";
    return "";
}
// The MCAP writer's methods (those that take a level, with `leveled`),
// their names between `separator`, the last after `last` ("none, zstd or
// lz4", "none|zstd|lz4", "zstd and lz4").
std::string compression_names(const char* separator, const char* last, bool leveled = false) {
    std::vector<std::string_view> chosen;
    for (const mcap::named_compression& c : mcap::compression_methods)
        if (!leveled || mcap::compression_levels(c.method).highest > 0) chosen.push_back(c.name);
    std::string names;
    for (size_t k = 0; k < chosen.size(); ++k)
        names += (k == 0 ? "" : k + 1 == chosen.size() ? last : separator) + std::string(chosen[k]);
    return names;
}
// The name of the method an export takes without --compression.
std::string default_compression() {
    for (const mcap::named_compression& c : mcap::compression_methods)
        if (c.method == export_request{}.compression) return std::string(c.name);
    return "";
}
std::string compression_problem(const std::string& text) {
    if (mcap::find_compression(text) != nullptr) return "";
    return "compression is " + compression_names(", ", " or ") + ", not '" + text + "'";
}
// --compression-level: decimal digits only; its range, which depends on
// the method, is checked after parsing, once both are known.
std::string level_problem(const std::string& text) {
    if (text.empty() || text.size() > 9 ||
        text.find_first_not_of("0123456789") != std::string::npos)
        return "the compression level is a whole number, e.g. 3: '" + text + "'";
    return "";
}
#endif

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

struct run_options {
    std::string from, to;
    bool quiet = false;
    unsigned jobs = 0;  // 0: the usable cores

    void add_to(CLI::App& command) {
        command.add_option("--from", from, "first scan, 0-based (default: the first)")
            ->check(scan_number)
            ->type_name("N");
        command.add_option("--to", to, "last scan, inclusive (default: the last)")
            ->check(scan_number)
            ->type_name("M");
        command
            .add_option("-j,--jobs", jobs,
                        "several inputs: files converted at once (default: the usable cores)")
            ->check(CLI::Range(1u, 4096u))
            ->type_name("N");
    }
    scan_choice choice() const {
        // Both were checked by scan_number: digits, at most 2^31 - 1.
        scan_choice c;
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
};

// Help and version text: status 0 once written, 1 (after the message) when
// standard output would not take it.
int write_help(tool_io& io, const std::string& text) {
    return write_standard_output(io, text) ? exit_success : exit_failure;
}

// A format whose bytes are not text, which a terminal would show as noise
// and could take for control sequences: every format but CSV.
bool writes_binary(const export_format& format) { return (format.options & format_is_text) == 0; }

// Binary bytes bound for a terminal are refused, as compressors refuse them.
bool binary_to_a_terminal(const export_format& format, const output_choice& output,
                          bool standard_output_is_terminal) {
    return output.standard_output() && standard_output_is_terminal && writes_binary(format);
}

// Usage errors found after parsing: "scantool: <text>", status 2.
int usage_error(tool_io& io, const std::string& text, const char* command) {
    io.say("%s", text.c_str());
    io.say("see 'scantool %s%s--help'", command, *command != '\0' ? " " : "");
    return exit_usage;
}

std::string formats_with(unsigned option) {
    std::string names;
    for (const export_format& f : export_formats())
        if ((f.options & option) != 0) names.append(names.empty() ? "" : ", ").append(f.name);
    return names;
}

std::string format_names() {
    std::string names;
    for (const export_format& f : export_formats())
        names.append(names.empty() ? "" : "|").append(f.name);
    return names;
}

// Whether an option was given on the command line of `command`.
bool given(const CLI::App& command, const char* name) { return command.count(name) > 0; }

// What export, list and view share: the inputs, -o OUT, the scans and -j.
struct conversion_options {
    std::vector<std::string> inputs;
    std::string output;
    run_options runs;

    // Several inputs, or an OUT ending in a slash: one output per input,
    // in the directory OUT.
    bool into_directory() const { return inputs.size() > 1 || names_directory(output); }
};

// Each subcommand's options as given, bound by its setup function below;
// `command` is the subcommand, to ask whether it ran and what was given.
struct info_options {
    CLI::App* command = nullptr;
    std::vector<std::string> files;
    bool json = false;
};

struct check_options {
    CLI::App* command = nullptr;
    std::vector<std::string> files;
};

struct export_options {
    CLI::App* command = nullptr;
    conversion_options common;
    std::string format_name;
    export_request request;  // the flags and --rate; the rest below, as given
    std::string max_range, decimals, no_return_as, frame;
#if SCANLIST_HAVE_MCAP
    std::string start_time, frame_id, topic, compression, level;
#endif
};

struct list_options {
    CLI::App* command = nullptr;
    conversion_options common;
    bool points = false;
};

struct view_options {
    CLI::App* command = nullptr;
    conversion_options common;
    std::string max_range;
#if SCANLIST_HAVE_HTML
    std::string format;
    html_view_request html;  // its --rate
#endif
};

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

// The options the subcommands share, each as its help names it.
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

void add_info(CLI::App& app, info_options& o) {
    o.command = app.add_subcommand("info", "describe scan files: header, layout, ranges");
    add_files(*o.command, o.files, "scan files");
    o.command->add_flag("--json", o.json, "one JSON object per file per line");
}

void add_check(CLI::App& app, check_options& o) {
    o.command = app.add_subcommand(
        "check", "say OK, WARN reason or FAIL reason for each file (exit 0, 3, 1: the worst)");
    add_files(*o.command, o.files, "scan files");
}

// How no return and the points are written (csv, npy --points, ply, pcd).
void add_point_options(CLI::App& command, export_options& o) {
    CLI::Option* skip = command.add_flag("--skip-zero,--skip-no-return", o.request.skip_zero,
                                         "csv: leave out beams without a return");
    CLI::Option* keep = command.add_flag("--keep-zero,--keep-no-return", o.request.keep_zero,
                                         "ply, pcd: keep beams without a return");
    skip->excludes(keep);
    keep->excludes(skip);
    command.add_option("--max-range", o.max_range,
                       "raw values at least R (1 to 32767) count as no return, like 0")
        ->check(rule(max_range_problem, "raw range value"))
        ->type_name("R");
    command.add_option("--no-return", o.no_return_as,
                       "x, y of a kept no-return beam: nan (csv: empty; default) or zero")
        ->check(CLI::Validator(one_of_problem<no_return_names>, "", "no return"))
        ->type_name("nan|zero");
    command.add_option("--frame", o.frame,
                       "frame of points and angles: listing (default) or ros (as the mcap)")
        ->check(CLI::Validator(one_of_problem<frame_names>, "", "frame"))
        ->type_name("listing|ros");
    command.add_flag("--range-m", o.request.range_m, "csv: a last column range_m, the range in metres");
    command.add_option("--decimals", o.decimals, "csv: decimals of x and y, 1 to 17 (default 3)")
        ->check(rule(decimals_problem, "number of decimals"))
        ->type_name("D");
}

#if SCANLIST_HAVE_MCAP
void add_mcap_options(CLI::App& command, export_options& o) {
    command.add_option("--rate", o.request.rate, "mcap: scans per second, for the stamps (default 10)")
        ->check(rule(rate_problem, "rate"))
        ->type_name("HZ");
    command.add_option("--start-time", o.start_time, "mcap: time of scan 0, seconds since the epoch (default 0)")
        ->check(CLI::Validator(start_time_problem, "", "start time"))
        ->type_name("T");
    command.add_option("--frame-id", o.frame_id, "mcap: header.frame_id (default laser)")
        ->check(rule(frame_id_problem, "frame id"))
        ->type_name("NAME");
    command.add_option("--topic", o.topic, "mcap: the topic (default /scan)")
        ->check(rule(topic_problem, "topic"))
        ->type_name("NAME");
    command.add_option("--compression", o.compression,
                       "mcap: chunk compression (default " + default_compression() + ")")
        ->check(CLI::Validator(compression_problem, "", "compression"))
        ->type_name(compression_names("|", "|"));
    command.add_option("--compression-level", o.level,
                       "mcap: zstd 1 to 19 (default 3), lz4 1 to 12 (default 1; 3 to 12: LZ4 HC)")
        ->check(CLI::Validator(level_problem, "", "level"))
        ->type_name("N");
}
#endif

// A subcommand that converts its inputs: FILE... and -o OUT.
CLI::App* add_conversion(CLI::App& app, const char* name, const std::string& description,
                         conversion_options& c, const char* output_help, const char* output_type) {
    CLI::App* command = app.add_subcommand(name, description);
    add_files(*command, c.inputs, "scan files; - for standard input");
    add_output(*command, c.output, output_help, output_type);
    return command;
}

void add_export(CLI::App& app, export_options& o) {
    o.command = add_conversion(app, "export", "write scans as CSV, NPY, PLY, PCD or MCAP", o.common,
                               "file to write; - for standard output; DIR/ for one file per input",
                               "OUT");
    CLI::App& command = *o.command;
    add_format(command, o.format_name, "output format (default: from OUT's extension)", format_names());
    o.common.runs.add_to(command);
    command.add_flag("--points", o.request.points, "npy: points (scans, beams, 2) as doubles");
    add_point_options(command, o);
    add_quiet(command, o.common.runs.quiet, "no progress line");
#if SCANLIST_HAVE_MCAP
    add_mcap_options(command, o);
#endif
}

void add_list(CLI::App& app, list_options& o) {
    o.command = add_conversion(app, "list", "write scanlist's listing of the scans", o.common,
                               "listing to write; - for standard output; DIR/ for NAME.txt per input",
                               "OUT");
    CLI::App& command = *o.command;
    command.add_flag("--pt", o.points, "points (x,y) instead of range values");
    o.common.runs.add_to(command);
    add_quiet(command, o.common.runs.quiet, "no progress line");
}

void add_view(CLI::App& app, view_options& o) {
#if SCANLIST_HAVE_HTML
    o.command = add_conversion(
        app, "view", "draw the scans as scanview's SVG picture, or as an HTML page that plays them",
        o.common,
        "SVG picture or HTML page to write; - for standard output; DIR/ for "
        "NAME.svg (NAME.html with --format html) per input",
        "OUT.svg|OUT.html");
#else
    o.command = add_conversion(
        app, "view", "draw the scans as scanview's SVG picture", o.common,
        "SVG picture to write; - for standard output; DIR/ for NAME.svg per input", "OUT.svg");
#endif
    CLI::App& command = *o.command;
    o.common.runs.add_to(command);
    command.add_option("--max-range", o.max_range,
                       "raw values at least R (1 to 32767) count as no return, like 0 (not drawn)")
        ->check(rule(max_range_problem, "raw range value"))
        ->type_name("R");
    add_quiet(command, o.common.runs.quiet, "no progress line (view never shows one)");
#if SCANLIST_HAVE_HTML
    // The page: --format html, or an OUT ending in .html or .htm.
    add_format(command, o.format,
               "svg, or html: one offline page that plays the run (default: html for "
               "OUT.html and OUT.htm, else svg)",
               "svg|html");
    command.add_option("--rate", o.html.rate, "html: playback speed to start with, scans per second (default 10)")
        ->check(CLI::Validator(playback_rate_problem, "", "rate"))
        ->type_name("HZ");
#endif
}

// scantool's whole command line, each subcommand bound to its options.
// Neither copied nor moved: CLI11 holds the options' addresses.
struct scantool_command_line {
    CLI::App app{"Inspect, check, list and export recorded 2D laser scan files.", "scantool"};
    info_options info;
    check_options check;
    export_options exporter;
    list_options list;
    view_options view;

    scantool_command_line() {
        set_up_scantool(app);
        add_info(app, info);
        add_check(app, check);
        add_export(app, exporter);
        add_list(app, list);
        add_view(app, view);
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
                                   "' (info, check, export, list, view)",
                               "");
        return usage_error(io, e.what(), chosen.empty() ? "" : chosen[0]->get_name().c_str());
    }
    return std::nullopt;
}

// What a subcommand's run needs beside its options.
struct run_context {
    tool_io& io;
    bool progress_allowed;  // standard error is a terminal
    bool standard_output_is_terminal;
};

using convert_one = std::function<int(tool_io& io, const std::string& input,
                                     const output_choice& output, bool progress)>;

// One input to -o OUT; or each input into the directory OUT as its name
// with `extension`, the files -j at a time (two that would share an output
// are a usage error before anything is written).
int run_inputs(tool_io& io, const char* command, const conversion_options& c,
               std::string_view extension, bool progress, const convert_one& convert) {
    if (!c.into_directory()) return convert(io, c.inputs[0], output_choice{c.output}, progress);
    std::vector<batch_item> items;
    std::string problem;
    if (!name_batch_outputs(c.inputs, c.output, extension, items, problem))
        return usage_error(io, problem, command);
    const unsigned jobs = c.runs.jobs > 0 ? c.runs.jobs : usable_cores();
    return run_batch(io, items, c.output, jobs, progress,
                     [&](tool_io& each, const std::string& in, const output_choice& to) {
                         return convert(each, in, to, false);
                     });
}

// run_inputs for subcommand `command`, with the progress line unless
// --quiet, a memory shortage caught.
int run_conversion(const run_context& ctx, const char* command, const conversion_options& c,
                   std::string_view extension, const convert_one& convert) {
    const bool progress = ctx.progress_allowed && !c.runs.quiet;
    return run_guarded(ctx.io, command, [&] {
        return run_inputs(ctx.io, command, c, extension, progress, convert);
    });
}

// The usage problem every conversion may have, "" when it has none: a
// --from after --to, several inputs to standard output.
std::string conversion_problem(const conversion_options& c) {
    const scan_choice scans = c.runs.choice();
    if (scans.has_from && scans.has_to && scans.from > scans.to)
        return "--from " + c.runs.from + " is after --to " + c.runs.to + ": no scans to write";
    if (c.inputs.size() > 1 && output_choice{c.output}.standard_output())
        return "several inputs are written into a directory: -o DIR/, not -o -";
    return "";
}

int run_list_command(const run_context& ctx, const list_options& o) {
    if (const std::string problem = conversion_problem(o.common); !problem.empty())
        return usage_error(ctx.io, problem, "list");
    const scan_choice scans = o.common.runs.choice();
    return run_conversion(ctx, "list", o.common, ".txt",
                          [&](tool_io& each, const std::string& in, const output_choice& to, bool p) {
                              return run_list(each, in, to, o.points, scans, p);
                          });
}

#if SCANLIST_HAVE_HTML
// A page with --format html, or for one output named .html or .htm.
bool draws_a_page(const view_options& o) {
    if (!o.format.empty()) return o.format == "html";
    const conversion_options& c = o.common;
    return !c.into_directory() && !output_choice{c.output}.standard_output() &&
           html_view_path(c.output);
}
#endif

int run_view_command(const run_context& ctx, const view_options& o) {
    if (const std::string problem = conversion_problem(o.common); !problem.empty())
        return usage_error(ctx.io, problem, "view");
    const scan_choice scans = o.common.runs.choice();
    const no_return_rule no_return(o.max_range.empty() ? 0 : whole_number_of(o.max_range));
#if SCANLIST_HAVE_HTML
    if (!o.format.empty() && o.format != "svg" && o.format != "html")
        return usage_error(ctx.io, "--format: unknown format '" + o.format + "' (svg|html)", "view");
    if (draws_a_page(o)) {
        html_view_request html = o.html;
        html.no_return = no_return;
        return run_conversion(ctx, "view", o.common, ".html",
                              [&](tool_io& each, const std::string& in, const output_choice& to, bool) {
                                  return run_html_view(each, in, to, scans, html);
                              });
    }
    if (given(*o.command, "--rate"))
        return usage_error(ctx.io, "--rate does not apply to svg (only to html)", "view");
#endif
    return run_conversion(ctx, "view", o.common, ".svg",
                          [&](tool_io& each, const std::string& in, const output_choice& to, bool) {
                              return run_view(each, in, to, scans, no_return);
                          });
}

// The format of an export: --format, else the one OUT's name tells.
// nullptr, with the usage problem in `problem`, when there is none.
const export_format* export_format_of(const export_options& o, std::string& problem) {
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

// The first option given that `format` does not take, as "--points does
// not apply to csv (only to npy)"; "" when it takes them all.
std::string option_not_taken(const export_options& o, const export_format& format) {
    const CLI::App& command = *o.command;
    struct {
        bool given;
        unsigned option;
        const char* name;
    } const taken[] = {
        {o.request.points, option_points, "--points"},
        {o.request.skip_zero, option_zero, "--skip-zero"},
        {o.request.keep_zero, option_zero, "--keep-zero"},
        {given(command, "--max-range"), option_max_range, "--max-range"},
        {given(command, "--no-return"), option_points_of, "--no-return"},
        {given(command, "--frame"), option_points_of, "--frame"},
        {o.request.range_m, option_range_m, "--range-m"},
        {!o.decimals.empty(), option_decimals, "--decimals"},
#if SCANLIST_HAVE_MCAP
        {given(command, "--rate"), option_mcap, "--rate"},
        {given(command, "--start-time"), option_mcap, "--start-time"},
        {given(command, "--frame-id"), option_mcap, "--frame-id"},
        {given(command, "--topic"), option_mcap, "--topic"},
        {given(command, "--compression"), option_mcap, "--compression"},
        {given(command, "--compression-level"), option_mcap, "--compression-level"},
#endif
    };
    for (const auto& t : taken)
        if (t.given && (format.options & t.option) == 0)
            return std::string(t.name) + " does not apply to " + std::string(format.name) +
                   " (only to " + formats_with(t.option) + ")";
    return "";
}

// npy's raw ranges have no points, and write no return as 0, as the file
// does: the options of points apply to npy only with --points.
std::string npy_ranges_problem(const export_options& o, const export_format& format) {
    if ((format.options & option_points) == 0 || o.request.points) return "";
    if (given(*o.command, "--frame")) return "--frame applies to npy only with --points";
    if (o.no_return_as == "nan")
        return "--no-return nan applies to npy only with --points (its raw "
               "ranges are integers and write no return as 0)";
    return "";
}

#if SCANLIST_HAVE_MCAP
// --compression-level within the levels of the request's method.
std::string compression_level_problem(const export_options& o, const export_request& request) {
    if (!given(*o.command, "--compression-level")) return "";
    if (request.compression == mcap::compression::none)
        return "--compression-level does not apply to --compression none (only to " +
               compression_names(", ", " and ", true) + ")";
    const mcap::level_range levels = mcap::compression_levels(request.compression);
    if (request.compression_level < levels.lowest || request.compression_level > levels.highest)
        return "--compression-level: " + std::string(mcap::compression_name(request.compression)) +
               " levels are " + std::to_string(levels.lowest) + " to " +
               std::to_string(levels.highest) + ", not " + o.level;
    return "";
}
#endif

// The usage problem of an export to `format` by `request`, "" when it has
// none; of several, the first of: an option the format does not take, an
// option of points with npy's ranges, binary bytes for a terminal, a
// compression level the method does not have.
std::string export_problem(const export_options& o, const export_format& format,
                           [[maybe_unused]] const export_request& request,
                           bool standard_output_is_terminal) {
    std::string problem = option_not_taken(o, format);
    if (problem.empty()) problem = npy_ranges_problem(o, format);
    if (problem.empty() &&
        binary_to_a_terminal(format, output_choice{o.common.output}, standard_output_is_terminal))
        problem = "-o -: " + std::string(format.name) +
                  " is binary and standard output is a terminal: redirect it (> out." +
                  std::string(format.name) + ") or give -o FILE";
#if SCANLIST_HAVE_MCAP
    if (problem.empty()) problem = compression_level_problem(o, request);
#endif
    return problem;
}

// The request the options make. Every value was checked by its validator
// (digits in range, one of its words, a start time): none fails here.
export_request export_request_of(const export_options& o) {
    export_request request = o.request;
    if (!o.max_range.empty()) request.no_return = no_return_rule(whole_number_of(o.max_range));
    if (!o.decimals.empty()) request.decimals = whole_number_of(o.decimals);
    if (o.no_return_as == "zero") request.no_return_as = no_return_point::zero;
    if (o.frame == "ros") request.frame = beam_frame::ros;
#if SCANLIST_HAVE_MCAP
    const CLI::App& command = *o.command;
    if (given(command, "--start-time")) parse_start_time(o.start_time, &request.start_time);
    if (given(command, "--frame-id")) request.frame_id = o.frame_id;
    if (given(command, "--topic")) request.topic = o.topic;
    if (const mcap::named_compression* method = mcap::find_compression(o.compression))
        request.compression = method->method;
    // Nine digits at most (level_problem): no overflow. Its range is
    // compression_level_problem's.
    if (given(command, "--compression-level")) request.compression_level = std::stoi(o.level);
#endif
    return request;
}

int run_export_command(const run_context& ctx, const export_options& o) {
    std::string problem = conversion_problem(o.common);
    if (!problem.empty()) return usage_error(ctx.io, problem, "export");
    const export_format* format = export_format_of(o, problem);
    if (format == nullptr) return usage_error(ctx.io, problem, "export");
    const export_request request = export_request_of(o);
    problem = export_problem(o, *format, request, ctx.standard_output_is_terminal);
    if (!problem.empty()) return usage_error(ctx.io, problem, "export");
    const scan_choice scans = o.common.runs.choice();
    return run_conversion(ctx, "export", o.common, format->extension,
                          [&](tool_io& each, const std::string& in, const output_choice& to, bool p) {
                              return run_export(each, in, to, *format, request, scans, p);
                          });
}

// The subcommand that was parsed, run.
int run_command(const scantool_command_line& line, const run_context& ctx) {
    tool_io& io = ctx.io;
    if (line.info.command->parsed())
        return run_guarded(io, "info", [&] { return run_info(io, line.info.files, line.info.json); });
    if (line.check.command->parsed())
        return run_guarded(io, "check", [&] { return run_check(io, line.check.files); });
    if (line.list.command->parsed()) return run_list_command(ctx, line.list);
    if (line.view.command->parsed()) return run_view_command(ctx, line.view);
    return run_export_command(ctx, line.exporter);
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
