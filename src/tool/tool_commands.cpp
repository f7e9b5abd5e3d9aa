#include "tool/tool_commands.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "export/export_support.h"
#include "listing/fast_format.h"
#include "listing/listing.h"
#include "listing/number_format.h"
#include "output/output_file.h"
#include "picture/scan_picture.h"
#include "scan/beam_table.h"
#include "scan/scan_selection.h"
#include "tool/export_while_loading.h"
#include "tool/progress.h"
#include "report/export_words.h"
#include "report/scan_report.h"

namespace scanlist::tool {

namespace {

// A store released on scope exit.
class loaded_store {
public:
    explicit loaded_store(tool_io& io) : io_(io) { reset_scan_store(store); }
    loaded_store(const loaded_store&) = delete;
    loaded_store& operator=(const loaded_store&) = delete;
    ~loaded_store() { release_scan_store(store, io_.fs()); }

    // Loads `path`, or keeps the reason and (unless told not to) reports
    // "scantool: PATH: <reason>", and returns false.
    bool load(const char* path, bool say_failure = true) {
        const bool loaded = load_scan_file(store, path, io_.fs(), &facts) == 1;
        reason = unusable_load_reason(loaded, facts, path);
        if (reason.empty()) return true;
        release_scan_store(store, io_.fs());
        if (say_failure) io_.say("%s: %s", path, reason.c_str());
        return false;
    }

    scan_store store;
    scan_file_facts facts;
    std::string reason;

private:
    tool_io& io_;
};

// The run the choice gives, with scanlist's clip message when it reaches
// outside the store.
scan_run choose_run(tool_io& io, const scan_store& store, scan_choice choice) {
    const scan_run numbers = scan_numbers_of(choice, store.scan_count);
    const run_choice chosen = choose_scan_run(numbers.first, numbers.last, store);
    if (chosen.limited)
        io.say("Scan numbers %d to %d limited to the %d scans loaded.", chosen.run.first,
               chosen.run.last, chosen.scans_loaded);
    return chosen.run;
}

// An output opened through the core: standard output for "-".
file_handle* open_target(tool_io& io, const output_choice& output) {
    io.outputs_to_standard_output(output.standard_output());
    output_outcome outcome;
    file_handle* file = open_output(output.path.c_str(), io.fs(), &outcome);
    io.outputs_to_standard_output(false);
    if (file == nullptr) report_output_failure(io, output, outcome);
    return file;
}

// The progress line of one output, when it may be shown.
class watched_output {
public:
    watched_output(tool_io& io, bool show, const output_choice& output, uint64_t expected)
        : io_(io) {
        if (!show) return;
        meter_ = new (std::nothrow) progress_meter(io.base(), output.name(), expected);
        io.watch_output(meter_);
    }
    watched_output(const watched_output&) = delete;
    watched_output& operator=(const watched_output&) = delete;
    ~watched_output() {
        io_.watch_output(nullptr);
        delete meter_;  // erases the line
    }

private:
    tool_io& io_;
    progress_meter* meter_ = nullptr;
};

// How a message names an input.
const char* input_name(const std::string& input) {
    return input == "-" ? "standard input" : input.c_str();
}

}  // namespace

std::string unusable_load_reason(bool loaded, const scan_file_facts& facts, const char* path) {
    // A file scantool itself writes is named for what it is, whether or
    // not its first bytes happen to make a header that loads.
    const char* format = header_was_read(facts) ? foreign_format(facts.header) : nullptr;
    if (loaded && format == nullptr) return {};
    return format != nullptr ? not_a_scan_file(format) : load_failure_reason(facts, path);
}

int not_enough_memory(tool_io& io, const char* what) {
    io.say("%s: not enough memory", what);
    return exit_failure;
}

bool refuse_output_before_load(tool_io& io, const std::vector<std::string>& inputs,
                               const output_choice& output) {
    if (output.standard_output()) return false;
    if (const int error = name_error_of(io.base(), output.path.c_str()); error != 0) {
        io.say("%s: cannot create: %s", output.name(), error_text(error, "failed").c_str());
        return true;
    }
    for (const std::string& input : inputs) {
        const char* in = input == "-" ? nullptr : input.c_str();
        if (!same_file(io.base(), in, output.path.c_str())) continue;
        io.say("%s: is the input %s; nothing written", output.name(), input_name(input));
        return true;
    }
    return false;
}

void report_output_failure(tool_io& io, const output_choice& output,
                           const output_outcome& failure) {
    if (failure.step == output_step::onto_input) {
        if (output.standard_output()) {
            io.say("standard output is the input %s; nothing written", failure.input);
        } else {
            io.say("%s: is the input %s; nothing written", output.name(), failure.input);
        }
        return;
    }
    if (failure.refusal == output_refusal::foreign_link) {
        io.say("%s: is a symlink another user made in a shared directory (sticky, world-writable): "
               "not followed; nothing written", output.name());
        return;
    }
    if (failure.refusal == output_refusal::sticky_replace) {
        io.say("%s: is another user's file in a sticky directory, where only its owner may replace it; "
               "nothing written", output.name());
        return;
    }
    const char* what = failure.step == output_step::open ? "cannot create" : "cannot write";
    if (output.standard_output() && failure.step == output_step::open) what = "cannot open";
    io.say("%s: %s: %s", output.name(), what, error_text(failure.error, "failed").c_str());
}

bool holds_a_scan(tool_io& io, const std::string& input, const scan_store& store,
                  scan_choice choice) {
    if (run_of(choice, store.scan_count).count() > 0) return true;
    io.say("%s: %s", input.c_str(), empty_selection_reason(choice, store.scan_count).c_str());
    return false;
}

clipped_run choose(tool_io& io, const scan_store& store, scan_choice choice) {
    return clip_scan_run(choose_run(io, store, choice), store);
}

bool write_standard_output(tool_io& io, const std::string& text) {
    const output_choice output{"-"};
    file_handle* file = open_target(io, output);
    if (file == nullptr) return false;
    output_file out(io.fs(), file, text.size());
    out.put_block(text.data(), text.size());
    if (!out.finish()) {
        report_output_failure(io, output, out.outcome());
        return false;
    }
    return true;
}

int run_info(tool_io& io, const std::vector<std::string>& files, bool json) {
    std::string text;
    int status = exit_success;
    for (const std::string& path : files) {
        loaded_store input(io);
        if (!input.load(path.c_str())) {
            status = exit_failure;
            if (json) text += info_json_error(path.c_str(), input.facts, input.reason) + "\n";
            continue;
        }
        if (json) {
            text += info_json(path.c_str(), input.facts, input.store) + "\n";
        } else {
            if (!text.empty()) text += '\n';
            text += info_text(path.c_str(), input.facts, input.store);
        }
    }
    if (!write_standard_output(io, text)) return exit_failure;
    return status;
}

int run_check(tool_io& io, const std::vector<std::string>& files) {
    std::string text;
    int status = exit_success;
    for (const std::string& path : files) {
        loaded_store input(io);
        text += printable_name(path) + ": ";
        // The verdict is the result: it goes to standard output only.
        if (!input.load(path.c_str(), false)) {
            text += "FAIL " + input.reason + "\n";
            status = exit_failure;
            continue;
        }
        const std::vector<std::string> warnings = file_warnings(input.facts, input.store);
        if (warnings.empty()) {
            text += "OK\n";
            continue;
        }
        text += "WARN ";
        for (size_t k = 0; k < warnings.size(); ++k) text += (k > 0 ? "; " : "") + warnings[k];
        text += "\n";
        if (status == exit_success) status = exit_warnings;
    }
    if (!write_standard_output(io, text)) return exit_failure;
    return status;
}

int convert(tool_io& io, const std::string& input, const output_choice& output, const conversion& c) {
    if (refuse_output_before_load(io, {input}, output)) return exit_failure;
    // A writer that can write while the file loads does so where it may.
    if (c.writer.may_write_arriving) {
        const int overlapped = convert_while_loading(io, input, output, c);
        if (overlapped >= 0) return overlapped;
    }
    loaded_store in(io);
    if (!in.load(input.c_str())) return exit_failure;
    return convert_loaded(io, input, output, c, in.store);
}

int convert_loaded(tool_io& io, const std::string& input, const output_choice& output,
                   const conversion& c, const scan_store& store) {
    // An empty run names the input, before the clip message; a run the
    // writer cannot write names the output, after it.
    if (!holds_a_scan(io, input, store, c.choice)) return exit_failure;
    const clipped_run scans = choose(io, store, c.choice);
    if (c.accepts && !c.accepts(io, store, scans)) return exit_failure;
    uint64_t buffer = 0, expected = 0;
    if (!c.writer.prepare(store, scans, &buffer, &expected)) return not_enough_memory(io, output.name());

    file_handle* file = open_target(io, output);
    if (file == nullptr) return exit_failure;
    watched_output watch(io, c.progress, output, expected);
    bool no_memory = false;
    output_outcome failure;
    if (!write_converted(io.fs(), file, buffer, c.writer, store, scans, &no_memory, &failure)) {
        if (no_memory) return not_enough_memory(io, output.name());
        report_output_failure(io, output, failure);
        return exit_failure;
    }
    return exit_success;
}

int run_export(tool_io& io, const std::string& input, const output_choice& output,
               const export_job& job, bool progress) {
    conversion c;
    c.choice = job.scans;
    c.progress = progress;
    // The rest of the core's rules against the recording: a scan the format
    // cannot write.
    c.accepts = [&](tool_io& each, const scan_store& store, clipped_run) {
        const export_problem problem = check_export(job, store.scan_count);
        if (!problem) return true;
        each.say("%s: %s", output.name(), problem_text(problem, flag_of).c_str());
        return false;
    };
    c.writer = export_writer(job, io.fs());
    return convert(io, input, output, c);
}

int run_list(tool_io& io, const std::string& input, const output_choice& output, bool points,
             scan_choice choice, bool progress) {
    conversion c;
    c.choice = choice;
    c.progress = progress;
    c.writer = listing_writer(points, progress);
    return convert(io, input, output, c);
}

namespace {

// A conversion that makes its whole text first (view's picture and page,
// which `text` is set to view) and writes it in one piece, without a
// buffer or a progress line.
conversion whole_text_conversion(scan_choice choice, const std::string_view& text) {
    conversion c;
    c.choice = choice;
    c.writer.write = [&text](output_file& out, const scan_store&, clipped_run, scan_arrival*) {
        out.put_block(text.data(), text.size());
        return true;
    };
    return c;
}

}  // namespace

int run_view(tool_io& io, const std::string& input, const output_choice& output,
             scan_choice choice, no_return_rule no_return) {
    picture::hooked_string svg{picture::hook_allocator<char>(io.fs())};
    std::string_view text;
    conversion c = whole_text_conversion(choice, text);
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
                  scan_choice choice, const html_view_request& request) {
    std::string page;
    std::string_view text;
    conversion c = whole_text_conversion(choice, text);
    c.writer.prepare = [&](const scan_store& store, clipped_run scans, uint64_t*, uint64_t*) {
        if (!make_html_view(page, store, scans, input, request)) return false;
        text = page;
        return true;
    };
    return convert(io, input, output, c);
}
#endif

}  // namespace scanlist::tool
