#include "tool/tool_commands.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <optional>

#include "export/export_support.h"
#if SCANLIST_HAVE_MCAP
#include "export/rosbag2_folder.h"
#endif
#include "listing/fast_format.h"
#include "listing/listing.h"
#include "listing/number_format.h"
#include "output/output_file.h"
#include "picture/scan_picture.h"
#if SCANLIST_HAVE_MCAP
#include "export/ros_layouts.h"
#endif
#include "scan/beam_table.h"
#include "scan/scan_selection.h"
#include "tool/export_while_loading.h"
#include "tool/progress.h"
#include "report/export_words.h"
#include "report/recover_report.h"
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
    // "scantool: PATH: <reason>", and returns false. A conversion takes
    // `recordings_only`: unusable_load_reason's. A scan file written back
    // needs record 0: `keep_first_record`.
    bool load(const char* path, bool say_failure = true, bool recordings_only = false,
              bool keep_first_record = false) {
        const bool loaded = load_scan_file(store, path, io_.fs(), &facts, keep_first_record) == 1;
        reason = unusable_load_reason(loaded, facts, path, recordings_only);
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

#if SCANLIST_HAVE_MCAP
// A rosbag2 bag: the folder, whole or not at all.
int export_folder(tool_io& io, const output_choice& output, const scan_store& store,
                  clipped_run scans, const export_request& request) {
    const folder_outcome done = write_rosbag2_folder(output.path, store, scans, request, io.fs());
    switch (done.step) {
        case folder_step::none: return exit_success;
        case folder_step::no_name:
            io.say("%s: names no folder for a rosbag2 bag; nothing written", output.name());
            break;
        case folder_step::exists:
            io.say("%s: already exists: a rosbag2 bag is written as a new folder; nothing written",
                   output.name());
            break;
        case folder_step::create:
        case folder_step::place:
            io.say("%s: cannot create: %s", output.name(), error_text(done.error, "failed").c_str());
            break;
        case folder_step::file: report_output_failure(io, output_choice{done.path}, done.file); break;
        case folder_step::no_memory: return not_enough_memory(io, output.name());
    }
    return exit_failure;
}
#endif

}  // namespace

std::string unusable_load_reason(bool loaded, const scan_file_facts& facts, const char* path,
                                 bool recordings_only) {
    // A file scantool itself writes is named for what it is, whether or
    // not its first bytes happen to make a header that loads.
    const char* format = header_was_read(facts) ? foreign_format(facts.header) : nullptr;
    if (format != nullptr) return not_a_scan_file(format);
    if (!loaded) return load_failure_reason(facts, path);
    if (recordings_only)
        if (const header_verdict v = judge_header(facts.header); !v)
            return implausible_header_reason(v) + "; --force converts it anyway";
    return {};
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

namespace {

// The file's bytes whole, as they are now; false when they cannot be had
// (check then judges the records it loaded without walking them).
bool read_whole(tool_io& io, const char* path, uint64_t size, std::vector<unsigned char>& bytes) {
    const file_system& fs = io.fs();
    scoped_file file(fs, fs.open_read(fs.context, path));
    if (!file || size > SIZE_MAX) return false;
    bytes.resize(static_cast<size_t>(size));
    size_t done = 0;
    while (done < bytes.size()) {
        const int64_t got = fs.read(fs.context, file.get(), bytes.data() + done, bytes.size() - done);
        if (got <= 0) break;
        done += static_cast<size_t>(got);
    }
    bytes.resize(done);
    return done == size;
}

}  // namespace

namespace {

// OUT for the first recording, OUT-2 (before the extension) for the second, ...
std::string nth_output(const std::string& out, size_t n) {
    if (n == 0) return out;
    const size_t slash = out.find_last_of("/\\");
    const size_t dot = out.rfind('.');
    const size_t at = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1) ? dot : out.size();
    return out.substr(0, at) + "-" + std::to_string(n + 1) + out.substr(at);
}

}  // namespace

int run_recover(tool_io& io, const std::string& input, const output_choice& output,
                const recover_choice& how) {
    if (output.standard_output()) {
        io.say("recover writes files: -o OUT, not -o -");
        return exit_usage;
    }
    if (refuse_output_before_load(io, {input}, output)) return exit_failure;
    loaded_store in(io);
    if (!in.load(input.c_str())) return exit_failure;
    std::vector<unsigned char> bytes;
    if (!read_whole(io, input.c_str(), in.facts.file_size, bytes)) {
        io.say("%s: changed while it was read; nothing written", input.c_str());
        return exit_failure;
    }
    const recovery r = recover_records(bytes, how.keep_zeroed);
    if (r.outputs.empty() || r.kept_records == 0) {
        io.say("%s: no whole record could be recovered; nothing written", input.c_str());
        return exit_failure;
    }
    std::vector<std::string> names;
    for (size_t n = 0; n < r.outputs.size(); ++n) {
        names.push_back(nth_output(output.path, n));
        if (n > 0 && refuse_output_before_load(io, {input}, output_choice{names.back()})) return exit_failure;
    }
    for (size_t n = 0; n < r.outputs.size(); ++n) {
        const output_outcome written =
            write_whole_file(names[n].c_str(), r.outputs[n].data(), r.outputs[n].size(), io.fs());
        if (!written.ok()) {
            report_output_failure(io, output_choice{names[n]}, written);
            return exit_failure;
        }
    }
    if (!how.report.empty()) {
        const std::string json = recovery_json(input, names, r);
        const output_outcome written = write_whole_file(how.report.c_str(), json.data(), json.size(), io.fs());
        if (!written.ok()) {
            report_output_failure(io, output_choice{how.report}, written);
            return exit_failure;
        }
    }
    if (!write_standard_output(io, recovery_text(r))) return exit_failure;
    return r.dropped_bytes > 0 ? exit_warnings : exit_success;
}

int run_check(tool_io& io, const std::vector<std::string>& files, const check_choice& how) {
    std::string text;
    int status = exit_success;
    for (const std::string& path : files) {
        loaded_store input(io);
        // The verdict is the result: it goes to standard output only.
        std::vector<check_finding> findings;
        std::vector<unsigned char> bytes;
        if (input.load(path.c_str(), false)) {
            damage_report damage;
            if (read_whole(io, path.c_str(), input.facts.file_size, bytes)) damage = find_damage(bytes);
            findings = findings_of(input.facts, input.store, how.request, &damage);
        }
        else
            findings.push_back(unusable_finding(input.reason));
        settle(findings, how.request);
        const int verdict = check_status(findings);
        // The worst is the status: a FAIL over a WARN over none.
        if (verdict == exit_failure || (verdict == exit_warnings && status == exit_success))
            status = verdict;
        if (how.quiet) continue;
        text += how.json ? check_json(path, findings) : check_line(printable_name(path), findings);
    }
    if (!how.quiet && !write_standard_output(io, text)) return exit_failure;
    return status;
}

int conversion_status(tool_io& io, int status, const std::string& input,
                      const scan_file_facts& facts, const scan_store& store, int32_t max_range,
                      bool strict) {
    if (status != exit_success) return status;
    bool said = false;
    for (const check_finding& f : findings_of(facts, store, check_request{max_range, false})) {
        if (f.kind == "implausible_header") continue;  // --force took it knowingly
        io.say("%s: %s: %s", input.c_str(), f.level == check_level::note ? "note" : "warning",
               f.text.c_str());
        said = true;
    }
    return said && strict ? exit_warnings : status;
}

int run_export(tool_io& io, const std::string& input, const output_choice& output,
               const export_job& job, bool progress) {
    if (refuse_output_before_load(io, {input}, output)) return exit_failure;
    // A format that can write while the file loads does so where it may.
    const int overlapped = export_while_loading(io, input, output, job, progress);
    if (overlapped >= 0) return overlapped;
    loaded_store in(io);
    if (!in.load(input.c_str(), true, !job.force, (job.format->options & format_is_recording) != 0))
        return exit_failure;
    return conversion_status(io, export_loaded(io, input, output, job, progress, in.store), input,
                             in.facts, in.store,
                             static_cast<int32_t>(job.settings.max_range.value_or(0)), job.strict);
}

int export_loaded(tool_io& io, const std::string& input, const output_choice& output,
                  const export_job& job, bool progress, const scan_store& store) {
    // The run against the recording: an empty run names the input, before
    // the clip message; a scan the format cannot write names the output.
    const export_problem problem = check_export(job, store.scan_count);
    if (problem.code == export_problem_code::empty_run) {
        io.say("%s: %s", input.c_str(), problem_text(problem, flag_of).c_str());
        return exit_failure;
    }
    const clipped_run scans = choose(io, store, job.scans);
    // Stamps of the wrong count are the command line's fault.
    if (problem.code == export_problem_code::stamps_count) {
        io.say("%s", problem_text(problem, flag_of).c_str());
        io.say("see 'scantool export --help'");
        return exit_usage;
    }
    if (problem) {
        io.say("%s: %s", output.name(), problem_text(problem, flag_of).c_str());
        return exit_failure;
    }
    const export_format& format = *job.format;
    const export_request request = request_of(job);
#if SCANLIST_HAVE_MCAP
    if (format.extension.empty()) return export_folder(io, output, store, scans, request);
#endif
    const uint64_t expected = format.expected_size(store, scans, request, io.fs());

    file_handle* file = open_target(io, output);
    if (file == nullptr) return exit_failure;
    watched_output watch(io, progress, output, expected);
    output_file out(io.fs(), file, static_cast<size_t>(std::min<uint64_t>(expected, SIZE_MAX)));
    if (!format.write(out, store, scans, request)) {
        // Nothing of it is kept: the output_file goes without finish().
        return not_enough_memory(io, output.name());
    }
    if (!out.finish()) {
        report_output_failure(io, output, out.outcome());
        return exit_failure;
    }
    return write_layouts(io, output, format, request) ? exit_success : exit_failure;
}

bool write_layouts(tool_io& io, const output_choice& output, const export_format& format,
                   const export_request& request) {
#if SCANLIST_HAVE_MCAP
    if (!request.layouts || output.standard_output()) return true;
    for (const auto& [suffix, text] : {std::pair{".rviz", rviz_layout(request)},
                                       std::pair{".foxglove.json", foxglove_layout(request)}}) {
        const output_choice layout{layout_path(output.path, format.extension, suffix)};
        const output_outcome outcome =
            write_whole_file(layout.path.c_str(), text.data(), text.size(), io.fs());
        if (!outcome.ok()) {
            report_output_failure(io, layout, outcome);
            return false;
        }
    }
#else
    (void)io, (void)output, (void)format, (void)request;
#endif
    return true;
}

int run_list(tool_io& io, const std::string& input, const output_choice& output, bool points,
             scan_choice choice, bool progress, input_rules rules) {
    if (refuse_output_before_load(io, {input}, output)) return exit_failure;
    loaded_store in(io);
    if (!in.load(input.c_str(), true, !rules.force)) return exit_failure;
    if (!holds_a_scan(io, input, in.store, choice)) return exit_failure;
    const clipped_run scans = choose(io, in.store, choice);
    uint64_t expected = 0;
    if (progress)
        expected = points ? estimate_point_listing_size(in.store, scans)
                          : estimate_range_listing_size(in.store, scans);
    output_outcome outcome;
    int written;
    {
        watched_output watch(io, progress, output, expected);
        io.outputs_to_standard_output(output.standard_output());
        const auto first = static_cast<int32_t>(scans.from), last = static_cast<int32_t>(scans.to);
        written = points ? write_point_listing(in.store, output.path.c_str(), first, last,
                                               io.fs(), &outcome)
                         : write_range_listing(in.store, output.path.c_str(), first, last,
                                               io.fs(), &outcome);
        io.outputs_to_standard_output(false);
    }
    if (written != 1) {
        report_output_failure(io, output, outcome);
        return exit_failure;
    }
    return conversion_status(io, exit_success, input, in.facts, in.store, 0, rules.strict);
}

int run_view(tool_io& io, const std::string& input, const output_choice& output,
             scan_choice choice, no_return_rule no_return, input_rules rules) {
    if (refuse_output_before_load(io, {input}, output)) return exit_failure;
    loaded_store in(io);
    if (!in.load(input.c_str(), true, !rules.force)) return exit_failure;
    if (!holds_a_scan(io, input, in.store, choice)) return exit_failure;
    // The picture scanview draws: the same run, the input as named in
    // the legend.
    const scan_run run = choose_run(io, in.store, choice);
    picture::hooked_string svg{picture::hook_allocator<char>(io.fs())};
    if (!picture::draw_scan_picture(svg, in.store, input, run.first, run.last, io.fs(),
                                    picture::default_point_limit, no_return))
        return not_enough_memory(io, output.name());
    io.outputs_to_standard_output(output.standard_output());
    const output_outcome outcome =
        write_whole_file(output.path.c_str(), svg.data(), svg.size(), io.fs());
    io.outputs_to_standard_output(false);
    if (!outcome.ok()) {
        report_output_failure(io, output, outcome);
        return exit_failure;
    }
    return conversion_status(io, exit_success, input, in.facts, in.store, no_return.max_range(),
                             rules.strict);
}

#if SCANLIST_HAVE_HTML
int run_html_view(tool_io& io, const std::string& input, const output_choice& output,
                  scan_choice choice, const html_view_request& request, bool progress,
                  input_rules rules) {
    if (refuse_output_before_load(io, {input}, output)) return exit_failure;
    loaded_store in(io);
    if (!in.load(input.c_str(), true, !rules.force)) return exit_failure;
    if (!holds_a_scan(io, input, in.store, choice)) return exit_failure;
    const clipped_run scans = choose(io, in.store, choice);
    file_handle* file = open_target(io, output);
    if (file == nullptr) return exit_failure;
    // Most of the time goes into compressing the values: the line counts
    // them, not the page's bytes, whose number is known only at the end.
    html_view_request with_progress = request;
    std::optional<progress_meter> meter;
    if (progress) {
        meter.emplace(io.base(), output.name(), html_value_bytes(in.store, scans, request.value_limit));
        with_progress.progress = [](void* context, uint64_t bytes) {
            static_cast<progress_meter*>(context)->add(bytes);
        };
        with_progress.progress_context = &*meter;
    }
    output_file out(io.fs(), file, 0);
    const bool written = write_html_view(out, in.store, scans, input, with_progress);
    meter.reset();  // the line erased before any message
    if (!written) return not_enough_memory(io, output.name());
    if (!out.finish()) {
        report_output_failure(io, output, out.outcome());
        return exit_failure;
    }
    return conversion_status(io, exit_success, input, in.facts, in.store,
                             request.no_return.max_range(), rules.strict);
}
#endif

}  // namespace scanlist::tool
