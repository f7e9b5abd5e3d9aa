#include "tool/command_line.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <CLI/CLI.hpp>

#include "export/export_format.h"
#if SCANLIST_HAVE_MCAP
#include "export/mcap_export.h"
#endif
#include "export/tool_batch.h"
#include "export/tool_commands.h"
#include "export/tool_io.h"
#include "platform/thread_limit.h"
#include "tool/option_rules.h"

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

using convert_one = std::function<int(tool_io& io, const std::string& input,
                                     const output_choice& output, bool progress)>;

// One input to -o OUT; or each input into the directory OUT as its name
// with `extension`, the files -j at a time (two that would share an output
// are a usage error before anything is written).
int run_inputs(tool_io& io, const char* command, const std::vector<std::string>& inputs,
               const std::string& output, bool into_directory, std::string_view extension,
               const run_options& runs, bool progress, const convert_one& convert) {
    if (!into_directory) return convert(io, inputs[0], output_choice{output}, progress);
    std::vector<batch_item> items;
    std::string problem;
    if (!name_batch_outputs(inputs, output, extension, items, problem))
        return usage_error(io, problem, command);
    const unsigned jobs = runs.jobs > 0 ? runs.jobs : usable_cores();
    return run_batch(io, items, output, jobs, progress,
                     [&](tool_io& each, const std::string& in, const output_choice& to) {
                         return convert(each, in, to, false);
                     });
}

}  // namespace

int run_scantool(int argc, const char* const* argv, const file_system& fs, bool progress_allowed,
                 bool standard_output_is_terminal) {
    tool_io io(fs);

    CLI::App app{"Inspect, check, list and export recorded 2D laser scan files.", "scantool"};
    // The same command line on every platform: CLI11 would otherwise take
    // "/name" for an option on Windows, so a file named from the drive's
    // root ("/data/run.scan") would be no file. Set before the subcommands,
    // which inherit it.
    app.allow_windows_style_options(false);
    app.set_version_flag("--version", "scantool " SCANTOOL_VERSION, "print the version and exit");
    app.require_subcommand(1);
    app.set_help_flag("-h,--help", "print this help and exit");

    std::vector<std::string> files;
    bool json = false;
    CLI::App* info = app.add_subcommand("info", "describe scan files: header, layout, ranges");
    info->add_option("FILE", files, "scan files")->required();
    info->add_flag("--json", json, "one JSON object per file per line");

    CLI::App* check = app.add_subcommand(
        "check", "say OK, WARN reason or FAIL reason for each file (exit 0, 3, 1: the worst)");
    check->add_option("FILE", files, "scan files")->required();

    std::vector<std::string> inputs;
    std::string output;
    run_options runs;

    CLI::App* exporter = app.add_subcommand("export", "write scans as CSV, NPY, PLY, PCD or MCAP");
    std::string format_name;
    export_request request;
    std::string max_range, decimals;
    exporter->add_option("FILE", inputs, "scan files; - for standard input")->required();
    exporter->add_option("-o,--output", output,
                         "file to write; - for standard output; DIR/ for one file per input")
        ->required()
        ->type_name("OUT");
    exporter->add_option("--format", format_name,
                         "output format (default: from OUT's extension)")
        ->type_name(format_names());
    runs.add_to(*exporter);
    exporter->add_flag("--points", request.points, "npy: points (scans, beams, 2) as doubles");
    CLI::Option* skip = exporter->add_flag("--skip-zero,--skip-no-return", request.skip_zero,
                                           "csv: leave out beams without a return");
    CLI::Option* keep = exporter->add_flag("--keep-zero,--keep-no-return", request.keep_zero,
                                           "ply, pcd: keep beams without a return");
    skip->excludes(keep);
    keep->excludes(skip);
    CLI::Option* max_range_option =
        exporter->add_option("--max-range", max_range,
                             "raw values at least R (1 to 32767) count as no return, like 0")
            ->check(rule(max_range_problem, "raw range value"))
            ->type_name("R");
    // How no return and the points are written (csv, npy --points, ply, pcd).
    std::string no_return_as, frame;
    CLI::Option* no_return_option =
        exporter->add_option("--no-return", no_return_as,
                             "x, y of a kept no-return beam: nan (csv: empty; default) or zero")
            ->check(CLI::Validator(one_of_problem<no_return_names>, "", "no return"))
            ->type_name("nan|zero");
    CLI::Option* frame_option_points =
        exporter->add_option("--frame", frame,
                             "frame of points and angles: listing (default) or ros (as the mcap)")
            ->check(CLI::Validator(one_of_problem<frame_names>, "", "frame"))
            ->type_name("listing|ros");
    exporter->add_flag("--range-m", request.range_m, "csv: a last column range_m, the range in metres");
    exporter->add_option("--decimals", decimals, "csv: decimals of x and y, 1 to 17 (default 3)")
        ->check(rule(decimals_problem, "number of decimals"))
        ->type_name("D");
    exporter->add_flag("-q,--quiet", runs.quiet, "no progress line");
#if SCANLIST_HAVE_MCAP
    std::string start_time, frame_id, topic, compression;
    CLI::Option* rate_option =
        exporter->add_option("--rate", request.rate, "mcap: scans per second, for the stamps (default 10)")
            ->check(rule(rate_problem, "rate"))
            ->type_name("HZ");
    CLI::Option* start_option =
        exporter->add_option("--start-time", start_time, "mcap: time of scan 0, seconds since the epoch (default 0)")
            ->check(CLI::Validator(start_time_problem, "", "start time"))
            ->type_name("T");
    CLI::Option* frame_option =
        exporter->add_option("--frame-id", frame_id, "mcap: header.frame_id (default laser)")
            ->check(rule(frame_id_problem, "frame id"))
            ->type_name("NAME");
    CLI::Option* topic_option =
        exporter->add_option("--topic", topic, "mcap: the topic (default /scan)")
            ->check(rule(topic_problem, "topic"))
            ->type_name("NAME");
    CLI::Option* compression_option =
        exporter->add_option("--compression", compression,
                             "mcap: chunk compression (default " + default_compression() + ")")
            ->check(CLI::Validator(compression_problem, "", "compression"))
            ->type_name(compression_names("|", "|"));
    std::string level_text;
    CLI::Option* level_option =
        exporter->add_option("--compression-level", level_text,
                             "mcap: zstd 1 to 19 (default 3), lz4 1 to 12 (default 1; 3 to 12: LZ4 HC)")
            ->check(CLI::Validator(level_problem, "", "level"))
            ->type_name("N");
#endif

    bool points = false;
    CLI::App* list = app.add_subcommand("list", "write scanlist's listing of the scans");
    list->add_option("FILE", inputs, "scan files; - for standard input")->required();
    list->add_option("-o,--output", output,
                     "listing to write; - for standard output; DIR/ for NAME.txt per input")
        ->required()
        ->type_name("OUT");
    list->add_flag("--pt", points, "points (x,y) instead of range values");
    runs.add_to(*list);
    list->add_flag("-q,--quiet", runs.quiet, "no progress line");

#if SCANLIST_HAVE_HTML
    CLI::App* view = app.add_subcommand(
        "view", "draw the scans as scanview's SVG picture, or as an HTML page that plays them");
#else
    CLI::App* view = app.add_subcommand("view", "draw the scans as scanview's SVG picture");
#endif
    view->add_option("FILE", inputs, "scan files; - for standard input")->required();
#if SCANLIST_HAVE_HTML
    view->add_option("-o,--output", output,
                     "SVG picture or HTML page to write; - for standard output; DIR/ for "
                     "NAME.svg (NAME.html with --format html) per input")
        ->required()
        ->type_name("OUT.svg|OUT.html");
#else
    view->add_option("-o,--output", output,
                     "SVG picture to write; - for standard output; DIR/ for NAME.svg per input")
        ->required()
        ->type_name("OUT.svg");
#endif
    runs.add_to(*view);
    std::string view_max_range;
    view->add_option("--max-range", view_max_range,
                     "raw values at least R (1 to 32767) count as no return, like 0 (not drawn)")
        ->check(rule(max_range_problem, "raw range value"))
        ->type_name("R");
    view->add_flag("-q,--quiet", runs.quiet, "no progress line (view never shows one)");
#if SCANLIST_HAVE_HTML
    // The page: --format html, or an OUT ending in .html or .htm.
    std::string view_format;
    html_view_request html;
    view->add_option("--format", view_format,
                     "svg, or html: one offline page that plays the run (default: html for "
                     "OUT.html and OUT.htm, else svg)")
        ->type_name("svg|html");
    CLI::Option* view_rate =
        view->add_option("--rate", html.rate, "html: playback speed to start with, scans per second (default 10)")
            ->check(CLI::Validator(playback_rate_problem, "", "rate"))
            ->type_name("HZ");
#endif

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

    const output_choice out{output};
    const scan_choice scans = runs.choice();
    if (scans.has_from && scans.has_to && scans.from > scans.to) {
        const char* name = exporter->parsed() ? "export" : list->parsed() ? "list" : "view";
        return usage_error(io,
                           "--from " + runs.from + " is after --to " + runs.to +
                               ": no scans to write",
                           name);
    }
    const bool progress = progress_allowed && !runs.quiet;

    if (info->parsed()) return run_guarded(io, "info", [&] { return run_info(io, files, json); });
    if (check->parsed()) return run_guarded(io, "check", [&] { return run_check(io, files); });
    const char* command = exporter->parsed() ? "export" : list->parsed() ? "list" : "view";
    const bool into_directory = inputs.size() > 1 || names_directory(output);
    if (inputs.size() > 1 && out.standard_output())
        return usage_error(io, "several inputs are written into a directory: -o DIR/, not -o -",
                           command);
    if (list->parsed())
        return run_guarded(io, command, [&] {
            return run_inputs(io, command, inputs, output, into_directory, ".txt", runs, progress,
                              [&](tool_io& each, const std::string& in, const output_choice& to, bool p) {
                                  return run_list(each, in, to, points, scans, p);
                              });
        });
    const no_return_rule view_rule(view_max_range.empty() ? 0 : whole_number_of(view_max_range));
#if SCANLIST_HAVE_HTML
    if (view->parsed()) {
        if (!view_format.empty() && view_format != "svg" && view_format != "html")
            return usage_error(io, "--format: unknown format '" + view_format + "' (svg|html)", "view");
        // A page with --format html, or for one output named .html or .htm.
        const bool page = view_format.empty()
                              ? !into_directory && !out.standard_output() && html_view_path(output)
                              : view_format == "html";
        if (page) {
            html.no_return = view_rule;
            return run_guarded(io, command, [&] {
                return run_inputs(io, command, inputs, output, into_directory, ".html", runs, progress,
                                  [&](tool_io& each, const std::string& in, const output_choice& to, bool) {
                                      return run_html_view(each, in, to, scans, html);
                                  });
            });
        }
        if (view_rate->count() > 0)
            return usage_error(io, "--rate does not apply to svg (only to html)", "view");
    }
#endif
    if (view->parsed())
        return run_guarded(io, command, [&] {
            return run_inputs(io, command, inputs, output, into_directory, ".svg", runs, progress,
                              [&](tool_io& each, const std::string& in, const output_choice& to, bool) {
                                  return run_view(each, in, to, scans, view_rule);
                              });
        });

    // export: the format, and only the options it takes.
    const export_format* format = nullptr;
    if (!format_name.empty()) {
        format = find_export_format(format_name);
        if (format == nullptr)
            return usage_error(io, "--format: unknown format '" + format_name + "' (" +
                                       format_names() + ")",
                               "export");
    } else if (out.standard_output()) {
        return usage_error(io, "-o - needs --format " + format_names(), "export");
    } else if (into_directory) {
        const std::string what = names_directory(output) ? "-o " + output + " is a directory"
                                                         : std::string("several inputs");
        return usage_error(io, what + ": give --format " + format_names(), "export");
    } else {
        format = export_format_for_path(output);
        if (format == nullptr)
            return usage_error(io, "cannot tell the format of " + output +
                                       " from its name: give --format " + format_names(),
                               "export");
    }
    struct {
        bool given;
        unsigned option;
        const char* name;
    } const taken[] = {
        {request.points, option_points, "--points"},
        {request.skip_zero, option_zero, "--skip-zero"},
        {request.keep_zero, option_zero, "--keep-zero"},
        {max_range_option->count() > 0, option_max_range, "--max-range"},
        {no_return_option->count() > 0, option_points_of, "--no-return"},
        {frame_option_points->count() > 0, option_points_of, "--frame"},
        {request.range_m, option_range_m, "--range-m"},
        {!decimals.empty(), option_decimals, "--decimals"},
#if SCANLIST_HAVE_MCAP
        {rate_option->count() > 0, option_mcap, "--rate"},
        {start_option->count() > 0, option_mcap, "--start-time"},
        {frame_option->count() > 0, option_mcap, "--frame-id"},
        {topic_option->count() > 0, option_mcap, "--topic"},
        {compression_option->count() > 0, option_mcap, "--compression"},
        {level_option->count() > 0, option_mcap, "--compression-level"},
#endif
    };
    for (const auto& t : taken)
        if (t.given && (format->options & t.option) == 0)
            return usage_error(io,
                               std::string(t.name) + " does not apply to " +
                                   std::string(format->name) + " (only to " +
                                   formats_with(t.option) + ")",
                               "export");
    // All checked by their validators: digits, in range.
    if (!max_range.empty()) request.no_return = no_return_rule(whole_number_of(max_range));
    if (!decimals.empty()) request.decimals = whole_number_of(decimals);
    if (no_return_as == "zero") request.no_return_as = no_return_point::zero;
    if (frame == "ros") request.frame = beam_frame::ros;
    if ((format->options & option_points) != 0 && !request.points) {
        // npy's raw ranges have no points, and write no return as 0, as the file does.
        if (frame_option_points->count() > 0)
            return usage_error(io, "--frame applies to npy only with --points", "export");
        if (no_return_as == "nan")
            return usage_error(io,
                               "--no-return nan applies to npy only with --points (its raw "
                               "ranges are integers and write no return as 0)",
                               "export");
    }
    if (binary_to_a_terminal(*format, out, standard_output_is_terminal))
        return usage_error(io,
                           "-o -: " + std::string(format->name) +
                               " is binary and standard output is a terminal: redirect it "
                               "(> out." + std::string(format->name) + ") or give -o FILE",
                           "export");
#if SCANLIST_HAVE_MCAP
    // All checked by their validators.
    if (start_option->count() > 0) parse_start_time(start_time, &request.start_time);
    if (frame_option->count() > 0) request.frame_id = frame_id;
    if (topic_option->count() > 0) request.topic = topic;
    if (const mcap::named_compression* method = mcap::find_compression(compression))
        request.compression = method->method;
    if (level_option->count() > 0) {
        const mcap::level_range levels = mcap::compression_levels(request.compression);
        const std::string method(mcap::compression_name(request.compression));
        if (request.compression == mcap::compression::none)
            return usage_error(io,
                               "--compression-level does not apply to --compression none (only to " +
                                   compression_names(", ", " and ", true) + ")",
                               "export");
        // Nine digits at most (level_problem): no overflow.
        const int level = std::stoi(level_text);
        if (level < levels.lowest || level > levels.highest)
            return usage_error(io,
                               "--compression-level: " + method + " levels are " +
                                   std::to_string(levels.lowest) + " to " +
                                   std::to_string(levels.highest) + ", not " + level_text,
                               "export");
        request.compression_level = level;
    }
#endif
    return run_guarded(io, command, [&] {
        return run_inputs(io, command, inputs, output, into_directory, format->extension, runs,
                          progress,
                          [&](tool_io& each, const std::string& in, const output_choice& to, bool p) {
                              return run_export(each, in, to, *format, request, scans, p);
                          });
    });
}

}  // namespace scanlist::tool
