#include <optional>

#include "output/output_file.h"
#include "picture/scan_picture.h"
#include "tool/progress.h"
#include "tool/tool_commands.h"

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
    c.writer.prepare = [&](const scan_store& store, clipped_run scans, uint64_t*, uint64_t*) {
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
    c.writer.prepare = [](const scan_store&, clipped_run, uint64_t* buffer, uint64_t*) {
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

}  // namespace scanlist::tool
