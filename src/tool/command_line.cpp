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
#include "export/export_check.h"
#include "report/export_words.h"
#include "report/scan_report.h"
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

// An option's rule as a CLI11 check.
CLI::Validator rule(std::string (*problem)(std::string_view), const char* name) {
    return CLI::Validator([problem](const std::string& text) { return problem(text); }, "", name);
}

// The value of digits a whole_number_problem check has passed.
int whole_number_of(const std::string& digits) { return std::stoi(digits); }

// One option's value, as `settings` holds it, through the core's check:
// its reason after "--OPTION: ", quoting `text` as given.
std::string setting_problem(const export_settings& settings, std::string_view text) {
    export_job job;
    job.settings = settings;
    const export_problem problem = check_export(job);
    return problem ? value_reason(problem, {text, {}, {}}) : "";
}

// --decimals and --max-range: decimal digits alone, as scan numbers are
// (no sign, blank, fraction, exponent or radix prefix; 010 is ten), then
// the core's limits.
std::string whole_number_problem(std::string_view text, export_setting setting) {
    int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return not_a_whole_number(text, setting);
        if (value <= INT32_MAX) value = value * 10 + (c - '0');  // past that it stops growing
    }
    if (text.empty()) return not_a_whole_number(text, setting);
    export_settings settings;
    (setting == export_setting::decimals ? settings.decimals : settings.max_range) = value;
    return setting_problem(settings, text);
}
std::string decimals_problem(std::string_view text) {
    return whole_number_problem(text, export_setting::decimals);
}
std::string max_range_problem(std::string_view text) {
    return whole_number_problem(text, export_setting::max_range);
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
// --rate: a finite number (std::from_chars, in full), then the core's
// rule of the stamps it gives.
std::string rate_problem(std::string_view text) {
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return not_a_rate(text);
    export_settings settings;
    settings.rate = value;
    return setting_problem(settings, text);
}
std::string start_time_problem(const std::string& text) {
    export_settings settings;
    settings.start_time.emplace();
    if (!parse_start_time(text, &*settings.start_time)) return not_a_start_time(text);
    return setting_problem(settings, text);
}
// A frame's name by the core's rules; whether it is the other frame's is
// checked once both are known (export_problem_text).
std::string frame_name_problem(const export_settings& settings, std::string_view text) {
    export_job job;
    job.settings = settings;
    const export_problem problem = check_export(job);
    if (!problem || problem.code == export_problem_code::same_frames) return "";
    return value_reason(problem, {text, {}, {}});
}
std::string frame_id_problem(std::string_view text) {
    export_settings settings;
    settings.frame_id = std::string(text);
    return frame_name_problem(settings, text);
}
std::string topic_problem(std::string_view text) {
    export_settings settings;
    settings.topic = std::string(text);
    return setting_problem(settings, text);
}
std::string parent_frame_problem(std::string_view text) {
    export_settings settings;
    settings.parent_frame = std::string(text);
    return frame_name_problem(settings, text);
}
// --laser-pose x,y,z,roll,pitch,yaw: six numbers (std::from_chars, each in
// full), finite by the core's rule.
bool parse_laser_pose(std::string_view text, laser_pose_numbers& pose) {
    for (int k = 0; k < 6; ++k) {
        const size_t comma = k < 5 ? text.find(',') : text.size();
        if (comma == std::string_view::npos) return false;
        const std::string_view number = text.substr(0, comma);
        const auto [end, error] =
            std::from_chars(number.data(), number.data() + number.size(), pose.values[k]);
        if (number.empty() || error != std::errc() || end != number.data() + number.size())
            return false;
        text.remove_prefix(std::min(text.size(), comma + 1));
    }
    return true;
}
std::string laser_pose_problem(const std::string& text) {
    export_settings settings;
    if (!parse_laser_pose(text, settings.laser_pose.emplace())) return not_a_laser_pose(text);
    return setting_problem(settings, text);
}
// The name of the method an export takes without --compression.
std::string default_compression() {
    return std::string(mcap::compression_word(export_request{}.compression));
}
std::string compression_problem(const std::string& text) {
    return mcap::find_any_compression(text) != nullptr ? "" : unknown_compression(text);
}
#if SCANLIST_HAVE_BAG
std::string cloud_topic_problem(std::string_view text) {
    export_settings settings;
    settings.cloud_topic = std::string(text);
    return setting_problem(settings, text);
}
#endif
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

std::string format_names() {
    std::string names;
    for (const export_format& f : export_formats())
        names.append(names.empty() ? "" : "|").append(f.name);
    return names;
}

// The help's words from the format table: "csv: " before an option only
// csv takes, "CSV, NPY, PLY, PCD or MCAP", and each compression method's
// levels, "zstd 1 to 19 (default 3), lz4 1 to 12 (default 1; 3 to 12: LZ4 HC)".
std::string for_formats(unsigned option) { return formats_with(option) + ": "; }

std::string format_names_in_capitals() {
    const std::span<const export_format> formats = export_formats();
    std::string names;
    for (size_t k = 0; k < formats.size(); ++k) {
        names += k == 0 ? "" : k + 1 == formats.size() ? " or " : ", ";
        for (char c : formats[k].name) names += c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    }
    return names;
}

[[maybe_unused]] std::string compression_level_help() {
    std::string text;
    for (const export_format& f : export_formats())
        for (const compression_facts& c : f.compressions) {
            if (c.highest == 0) continue;
            text += (text.empty() ? "" : ", ") + std::string(c.name) + " " + std::to_string(c.lowest) +
                    " to " + std::to_string(c.highest) + " (default " + std::to_string(c.standard) +
                    (c.remark.empty() ? "" : "; ") + std::string(c.remark) + ")";
        }
    return text;
}

// view's --format names: "svg|html".
[[maybe_unused]] std::string view_format_names() {
    std::string names;
    for (const output_format& f : output_formats())
        if (f.command == "view") names.append(names.empty() ? "" : "|").append(f.name);
    return names;
}

// The extension of each input's output in a directory, by the output
// table: list's ".txt", view's ".svg" and ".html".
std::string_view directory_extension(std::string_view output) {
    const output_format* format = find_output_format(output);
    return format != nullptr ? format->extensions.front() : std::string_view();
}

// Whether an option was given on the command line of `command`.
[[maybe_unused]] bool given(const CLI::App& command, const char* name) { return command.count(name) > 0; }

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
    std::string max_range;
    check_choice how;
};

struct recover_options {
    CLI::App* command = nullptr;
    std::string input, output;
    recover_choice how;
};

struct export_options {
    CLI::App* command = nullptr;
    conversion_options common;
    std::string format_name;
    // The flags and --rate; the rest below, as given.
    struct {
        bool points = false, skip_zero = false, keep_zero = false, range_m = false;
        double rate = 0;
    } request;
    std::string max_range, decimals, no_return_as, frame;
#if SCANLIST_HAVE_MCAP
    std::string start_time, frame_id, topic, compression, level, cloud_topic, parent_frame, laser_pose, stamps;
    bool cloud = false, layouts = false, no_tf = false;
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
        "check",
        "say OK, or FAIL, WARN and NOTE findings, for each file (exit 1 on a FAIL, else 3 on a WARN, "
        "else 0)");
    add_files(*o.command, o.files, "scan files");
    o.command->add_option("--max-range", o.max_range,
                          "raw values at least R (1 to 32767) count as no return, like 0")
        ->check(rule(max_range_problem, "raw range value"))
        ->type_name("R");
    o.command->add_flag("--json", o.how.json, "one JSON object per file per line, with every finding");
    o.command->add_flag("--strict", o.how.request.strict, "a NOTE is a WARN (exit 3)");
    add_quiet(*o.command, o.how.quiet, "print nothing: the exit status says it");
}

void add_recover(CLI::App& app, recover_options& o) {
    o.command = app.add_subcommand(
        "recover", "write the whole records of a damaged scan file that can be trusted, with an account "
                   "(exit 0: nothing dropped, 3: something dropped, 1: nothing recovered)");
    o.command->add_option("FILE", o.input, "scan file; - for standard input")->required();
    add_output(*o.command, o.output, "recording to write (OUT-2, ... for joined recordings of other headers)",
               "OUT");
    o.command->add_option("--report", o.how.report, "the account as JSON in this file")->type_name("FILE.json");
    o.command->add_flag("--keep-zeroed", o.how.keep_zeroed, "keep runs of zeroed records in place");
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
    command.add_flag("--range-m", o.request.range_m,
                     for_formats(option_range_m) + "a last column range_m, the range in metres");
    command.add_option("--decimals", o.decimals,
                       for_formats(option_decimals) + "decimals of x and y, 1 to 17 (default 3)")
        ->check(rule(decimals_problem, "number of decimals"))
        ->type_name("D");
}

#if SCANLIST_HAVE_MCAP
void add_mcap_options(CLI::App& command, export_options& o) {
    const std::string mcap = for_formats(option_mcap);
    command.add_option("--rate", o.request.rate, mcap + "scans per second, for the stamps (default 10)")
        ->check(rule(rate_problem, "rate"))
        ->type_name("HZ");
    command.add_option("--start-time", o.start_time, mcap + "time of scan 0: seconds since the epoch or ISO 8601 with a zone "
                                                          "(default 2000-01-01T00:00:00Z)")
        ->check(CLI::Validator(start_time_problem, "", "start time"))
        ->type_name("T");
    command.add_option("--frame-id", o.frame_id, mcap + "header.frame_id (default laser)")
        ->check(rule(frame_id_problem, "frame id"))
        ->type_name("NAME");
    command.add_option("--topic", o.topic, mcap + "the topic (default /scan)")
        ->check(rule(topic_problem, "topic"))
        ->type_name("NAME");
    command.add_option("--compression", o.compression,
                       mcap + "chunk compression (default " + default_compression() +
                           "); bag: none (default), bz2 or lz4")
        ->check(CLI::Validator(compression_problem, "", "compression"))
        ->type_name(compression_names("|", "|"));
    command.add_option("--compression-level", o.level, for_formats(option_level) + compression_level_help())
        ->check(CLI::Validator(level_problem, "", "level"))
        ->type_name("N");
    command.add_option("--parent-frame", o.parent_frame,
                       mcap + "the frame /tf_static places the laser in (default base_link)")
        ->check(rule(parent_frame_problem, "parent frame"))
        ->type_name("NAME");
    command.add_option("--laser-pose", o.laser_pose,
                       mcap + "the laser in the parent frame: metres and radians (default all 0)")
        ->check(CLI::Validator(laser_pose_problem, "", "laser pose"))
        ->type_name("X,Y,Z,ROLL,PITCH,YAW");
    command.add_flag("--no-tf", o.no_tf, mcap + "no /tf_static");
    command.add_option("--stamps", o.stamps,
                       mcap + "each scan's time, one a line (seconds or ISO 8601; a CSV's first column)")
        ->type_name("FILE");
    command.add_flag("--cloud", o.cloud,
                     for_formats(option_cloud) + "a sensor_msgs/PointCloud2 beside each scan, as laser_geometry projects it");
    command.add_option("--cloud-topic", o.cloud_topic, for_formats(option_cloud) + "the cloud's topic (default /cloud)")
        ->check(rule(cloud_topic_problem, "topic"))
        ->type_name("NAME");
    command.add_flag("--layouts", o.layouts,
                     for_formats(option_layouts) + "NAME.rviz and NAME.foxglove.json beside the output");
}
#endif

// A subcommand that converts its inputs: FILE... and -o OUT.
CLI::App* add_conversion(CLI::App& app, const char* name, const std::string& description,
                         conversion_options& c, const char* output_help, const char* output_type) {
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

void add_export(CLI::App& app, export_options& o) {
    o.command = add_conversion(app, "export", "write scans as " + format_names_in_capitals(), o.common,
                               "file to write; - for standard output; DIR/ for one file per input",
                               "OUT");
    CLI::App& command = *o.command;
    add_format(command, o.format_name, "output format (default: from OUT's extension)", format_names());
    o.common.runs.add_to(command);
    command.add_flag("--points", o.request.points, for_formats(option_points) + "points (scans, beams, 2) as doubles");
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
#if SCANLIST_HAVE_HTML
    add_quiet(command, o.common.runs.quiet, "no progress line (a page's; an SVG never shows one)");
    // The page: --format html, or an OUT ending in .html or .htm.
    add_format(command, o.format,
               "svg, or html: one offline page that plays the run (default: html for "
               "OUT.html and OUT.htm, else svg)",
               view_format_names());
    command.add_option("--rate", o.html.rate, "html: playback speed to start with, scans per second (default 10)")
        ->check(CLI::Validator(playback_rate_problem, "", "rate"))
        ->type_name("HZ");
#else
    add_quiet(command, o.common.runs.quiet, "no progress line (view never shows one)");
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
    recover_options recover;

    scantool_command_line() {
        set_up_scantool(app);
        add_info(app, info);
        add_check(app, check);
        add_export(app, exporter);
        add_list(app, list);
        add_view(app, view);
        add_recover(app, recover);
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
    export_job run;
    run.scans = c.runs.choice();
    if (const export_problem problem = check_export(run))
        return problem_text(problem, flag_of, {{}, c.runs.from, c.runs.to});
    if (c.inputs.size() > 1 && output_choice{c.output}.standard_output())
        return "several inputs are written into a directory: -o DIR/, not -o -";
    return "";
}

int run_list_command(const run_context& ctx, const list_options& o) {
    if (const std::string problem = conversion_problem(o.common); !problem.empty())
        return usage_error(ctx.io, problem, "list");
    const scan_choice scans = o.common.runs.choice();
    return run_conversion(ctx, "list", o.common, directory_extension("listing"),
                          [&](tool_io& each, const std::string& in, const output_choice& to, bool p) {
                              return run_list(each, in, to, o.points, scans, p, o.common.rules());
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
    const output_format* format = find_output_format(o.format);
    if (!o.format.empty() && (format == nullptr || format->command != "view"))
        return usage_error(ctx.io, "--format: unknown format '" + o.format + "' (" + view_format_names() + ")",
                           "view");
    if (draws_a_page(o)) {
        html_view_request html = o.html;
        html.no_return = no_return;
        return run_conversion(ctx, "view", o.common, directory_extension("html"),
                              [&](tool_io& each, const std::string& in, const output_choice& to, bool p) {
                                  return run_html_view(each, in, to, scans, html, p, o.common.rules());
                              });
    }
    if (given(*o.command, "--rate"))
        return usage_error(ctx.io, "--rate does not apply to svg (only to html)", "view");
#endif
    return run_conversion(ctx, "view", o.common, directory_extension("svg"),
                          [&](tool_io& each, const std::string& in, const output_choice& to, bool) {
                              return run_view(each, in, to, scans, no_return, o.common.rules());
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

// The job the options make. Every value was checked by its validator
// (digits, one of its words, a start time): none fails to convert here.
export_job export_job_of(const export_options& o, const export_format& format) {
    const CLI::App& command = *o.command;
    export_job job;
    job.format = &format;
    job.scans = o.common.runs.choice();
    job.force = o.common.force;
    job.strict = o.common.strict;
    export_settings& s = job.settings;
    s.points = o.request.points;
    s.skip_zero = o.request.skip_zero;
    s.keep_zero = o.request.keep_zero;
    s.range_m = o.request.range_m;
    if (!o.max_range.empty()) s.max_range = whole_number_of(o.max_range);
    if (!o.decimals.empty()) s.decimals = whole_number_of(o.decimals);
    if (!o.no_return_as.empty())
        s.no_return = o.no_return_as == "zero" ? no_return_point::zero : no_return_point::nan;
    if (!o.frame.empty()) s.frame = o.frame == "ros" ? beam_frame::ros : beam_frame::listing;
#if SCANLIST_HAVE_MCAP
    if (given(command, "--rate")) s.rate = o.request.rate;
    if (given(command, "--start-time")) parse_start_time(o.start_time, &s.start_time.emplace());
    if (given(command, "--frame-id")) s.frame_id = o.frame_id;
    if (given(command, "--topic")) s.topic = o.topic;
    if (const mcap::named_compression* method = mcap::find_any_compression(o.compression))
        s.compression = method->method;
    // Nine digits at most (level_problem): no overflow. Its range is the
    // core's, by the method.
    if (given(command, "--compression-level")) s.compression_level = std::stoi(o.level);
#if SCANLIST_HAVE_BAG
    s.cloud = o.cloud;
    if (given(command, "--cloud-topic")) s.cloud_topic = o.cloud_topic;
#endif
    s.layouts = o.layouts;
    if (given(command, "--parent-frame")) s.parent_frame = o.parent_frame;
    if (given(command, "--laser-pose")) parse_laser_pose(o.laser_pose, s.laser_pose.emplace());
    s.no_tf = o.no_tf;
#else
    (void)command;
#endif
    return job;
}

#if SCANLIST_HAVE_MCAP
// The whole of `path` through the file system; false, with the error, when
// it cannot be read.
bool read_file_text(const file_system& fs, const std::string& path, std::string& text, int& error) {
    file_handle* file = fs.open_read(fs.context, path.c_str());
    if (file == nullptr) {
        error = last_error_of(fs);
        return false;
    }
    scoped_file closing(fs, file);
    char buffer[65536];
    for (;;) {
        const int64_t got = fs.read(fs.context, file, buffer, sizeof buffer);
        if (got < 0) {
            error = last_error_of(fs);
            return false;
        }
        if (got == 0) return true;
        text.append(buffer, static_cast<size_t>(got));
    }
}

// --stamps FILE read into the job; the usage problem, "" when none.
std::string read_stamps_option(tool_io& io, const export_options& o, export_job& job) {
    if (!given(*o.command, "--stamps")) return "";
    std::string text;
    int error = 0;
    if (!read_file_text(io.fs(), o.stamps, text, error))
        return "--stamps: " + printable_name(o.stamps) + ": cannot read: " + error_text(error, "failed");
    const stamps_reading r = read_stamps(text, job.settings.stamps.emplace());
    if (!r.ok)
        return "--stamps: " + printable_name(o.stamps) + " line " + std::to_string(r.line) +
               ": not a time (seconds since the epoch or ISO 8601): '" + printable_name(r.text) + "'";
    return "";
}
#endif

// The usage problem of an export job, "" when it has none; of several,
// the first of the core's (an option the format does not take, an option
// of points with npy's ranges, a compression level the method does not
// have), except that binary bytes for a terminal come before the level.
std::string export_problem_text(const export_options& o, const export_job& job,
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
    const std::string_view level_text = o.level;
#else
    const std::string_view level_text;
#endif
    return problem ? problem_text(problem, flag_of, {level_text, {}, {}}) : "";
}

int run_export_command(const run_context& ctx, const export_options& o) {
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
    problem = read_stamps_option(ctx.io, o, job);
    if (!problem.empty()) return usage_error(ctx.io, problem, "export");
#endif
    problem = export_problem_text(o, job, ctx.standard_output_is_terminal);
    if (!problem.empty()) return usage_error(ctx.io, problem, "export");
    return run_conversion(ctx, "export", o.common, format->extension,
                          [&](tool_io& each, const std::string& in, const output_choice& to, bool p) {
                              return run_export(each, in, to, job, p);
                          });
}

// The subcommand that was parsed, run.
int run_command(const scantool_command_line& line, const run_context& ctx) {
    tool_io& io = ctx.io;
    if (line.info.command->parsed())
        return run_guarded(io, "info", [&] { return run_info(io, line.info.files, line.info.json); });
    if (line.check.command->parsed())
        return run_guarded(io, "check", [&] {
            check_choice how = line.check.how;
            if (!line.check.max_range.empty()) how.request.max_range = whole_number_of(line.check.max_range);
            return run_check(io, line.check.files, how);
        });
    if (line.list.command->parsed()) return run_list_command(ctx, line.list);
    if (line.view.command->parsed()) return run_view_command(ctx, line.view);
    if (line.recover.command->parsed())
        return run_guarded(io, "recover", [&] {
            return run_recover(io, line.recover.input, output_choice{line.recover.output}, line.recover.how);
        });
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
