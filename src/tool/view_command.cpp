// scantool view: its command line and its run, an SVG picture or an HTML
// page.
#include <charconv>
#include <cmath>
#include <memory>
#include <optional>

#include "output/output_file.h"
#include "picture/scan_picture.h"
#include "tool/progress.h"
#include "tool/shared_options.h"

namespace scanlist::tool {

namespace {

// A conversion that makes its whole text first (view's picture, which
// `text` is set to view) and writes it in one piece, without a buffer or
// a progress line.
conversion whole_text_conversion(scan_choice choice, input_rules rules, const std::string_view& text) {
    conversion c;
    c.choice = choice;
    c.rules = rules;
    c.writer.write = [&text](output_file& out, const scan_store&, clipped_run, scan_arrival*) {
        out.put_block(text.data(), text.size());
        return true;
    };
    return c;
}

}  // namespace

int run_view(tool_io& io, const std::string& input, const output_choice& output,
             scan_choice choice, no_return_rule no_return, input_rules rules) {
    picture::hooked_string svg{picture::hook_allocator<char>(io.fs())};
    std::string_view text;
    conversion c = whole_text_conversion(choice, rules, text);
    c.max_range = no_return.max_range();
    // The picture scanview draws: the same run, the input as named in
    // the legend.
    c.writer.prepare = [&](const scan_store& store, clipped_run scans, bool, uint64_t*, uint64_t*) {
        if (!picture::draw_scan_picture(svg, store, input, static_cast<int32_t>(scans.from),
                                        static_cast<int32_t>(scans.to), io.fs(),
                                        picture::default_point_limit, no_return))
            return false;
        text = std::string_view(svg.data(), svg.size());
        return true;
    };
    return convert(io, input, output, c);
}

#if SCANLIST_HAVE_HTML
int run_html_view(tool_io& io, const std::string& input, const output_choice& output,
                  scan_choice choice, const html_view_request& request, bool progress,
                  input_rules rules) {
    conversion c;
    c.choice = choice;
    c.rules = rules;
    c.max_range = request.no_return.max_range();
    c.writer.prepare = [](const scan_store&, clipped_run, bool, uint64_t* buffer, uint64_t*) {
        *buffer = 0;  // the page is written as it is compressed
        return true;
    };
    c.writer.write = [&](output_file& out, const scan_store& store, clipped_run scans, scan_arrival*) {
        // Most of the time goes into compressing the values: the line
        // counts them, not the page's bytes, whose number is known only
        // at the end. Its own line, so it is erased before any message.
        html_view_request with_progress = request;
        std::optional<progress_meter> meter;
        if (progress) {
            meter.emplace(io.base(), output.name(), html_value_bytes(store, scans, request.value_limit));
            with_progress.progress = [](void* context, uint64_t bytes) {
                static_cast<progress_meter*>(context)->add(bytes);
            };
            with_progress.progress_context = &*meter;
        }
        return write_html_view(out, store, scans, input, with_progress);
    };
    return convert(io, input, output, c);
}
#endif

namespace {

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

// view's --format names: "svg|html".
std::string view_format_names() {
    std::string names;
    for (const output_format& f : output_formats())
        if (f.command == "view") names.append(names.empty() ? "" : "|").append(f.name);
    return names;
}
#endif

// view's options as given, bound by declare(); `command` to ask what was
// given.
struct view_options {
    CLI::App* command = nullptr;
    conversion_options common;
    std::string max_range;
#if SCANLIST_HAVE_HTML
    std::string format;
    html_view_request html;  // its --rate
#endif
};

void declare(CLI::App& app, view_options& o) {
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
    add_option(command, "--max-range", o.max_range,
               "raw values at least R (1 to 32767) count as no return, like 0 (not drawn)")
        .check(max_range_problem, "raw range value")
        .type_name("R");
#if SCANLIST_HAVE_HTML
    add_quiet(command, o.common.runs.quiet, "no progress line (a page's; an SVG never shows one)");
    // The page: --format html, or an OUT ending in .html or .htm.
    add_format(command, o.format,
               "svg, or html: one offline page that plays the run (default: html for "
               "OUT.html and OUT.htm, else svg)",
               view_format_names());
    add_option(command, "--rate", o.html.rate, "html: playback speed to start with, scans per second (default 10)")
        .check(playback_rate_problem, "rate")
        .type_name("HZ");
#else
    add_quiet(command, o.common.runs.quiet, "no progress line (view never shows one)");
#endif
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

}  // namespace

subcommand add_view(CLI::App& app) {
    const auto o = std::make_shared<view_options>();
    declare(app, *o);
    return {o->command, [o](const run_context& ctx) { return run_view_command(ctx, *o); }};
}

}  // namespace scanlist::tool
