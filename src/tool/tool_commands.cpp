/*
 * Carries out the subcommands once their options are known. Info, check and recover load a file
 * and build text for standard output; export, list and the views each describe their work as a
 * `conversion` and pass it to convert. There the output is checked against the input, the file is
 * loaded, and convert_loaded selects the scans, prepares the writer, opens the output and writes.
 * Failures are reported where they are found and come back as an exit status, so callers pass it
 * on without a second message.
 */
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
    // The store is reset before anything else, so that the destructor has a valid one to release
    // even when load was not called.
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
        // The reason is worked out after a successful load too, because a file that loads can
        // still be refused for its format or its header.
        reason = unusable_load_reason(loaded, facts, path, recordings_only);
        if (reason.empty()) return true;
        // A refused store gives its memory back at once. The destructor releases it again later,
        // so a release must leave a store that can take another one. `facts` and `reason` stay for
        // the caller, who may still put them into a report.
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
    // The choice first becomes plain scan numbers for this store, and only then is limited to what
    // was loaded, so the message can tell that the request reached further.
    const run_choice chosen = choose_scan_run(numbers.first, numbers.last, store);
    if (chosen.limited)
        io.say("Scan numbers %d to %d limited to the %d scans loaded.", chosen.run.first,
               chosen.run.last, chosen.scans_loaded);
    return chosen.run;
}

// An output opened through the core: standard output for "-".
file_handle* open_target(tool_io& io, const output_choice& output) {
    // The mark covers the open alone and is cleared before a failure is reported.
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
        // A failed allocation leaves the meter null, and the output is then written without a
        // progress line.
        meter_ = new (std::nothrow) progress_meter(io.base(), output.name(), expected);
        io.watch_output(meter_);
    }
    watched_output(const watched_output&) = delete;
    watched_output& operator=(const watched_output&) = delete;
    ~watched_output() {
        // The io lets go of the meter before it is deleted; the other way round it would hold a
        // dangling pointer.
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
    // The folder's writer tells at which step it stopped, and each step gets its own message here.
    // The caller has only the status left to return.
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
        // The message names the file inside the folder that failed, not the folder.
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
    // This reason comes before a load failure, since the name of the format tells the user more
    // than what went wrong while loading it.
    if (format != nullptr) return not_a_scan_file(format);
    if (!loaded) return load_failure_reason(facts, path);
    // Only conversions ask for this, and convert drops it under --force. Info and check still
    // accept such a header, so the file can be looked at.
    if (recordings_only)
        if (const header_verdict v = judge_header(facts.header); !v)
            return implausible_header_reason(v) + "; --force converts it anyway";
    return {};
}

int not_enough_memory(tool_io& io, const char* what) {
    io.say("%s: not enough memory", what);
    // The failure status is returned so that a caller can report and leave in one statement.
    return exit_failure;
}

bool refuse_output_before_load(tool_io& io, const std::vector<std::string>& inputs,
                               const output_choice& output) {
    // True means refused and already reported. Standard output has no name to test before loading;
    // a clash with the input is then reported when the output is opened or written.
    if (output.standard_output()) return false;
    // A name that cannot be created is found here, before time is spent on loading a large input.
    if (const int error = name_error_of(io.base(), output.path.c_str()); error != 0) {
        io.say("%s: cannot create: %s", output.name(), error_text(error, "failed").c_str());
        return true;
    }
    for (const std::string& input : inputs) {
        // Standard input has no path, so it is passed as null for the comparison.
        const char* in = input == "-" ? nullptr : input.c_str();
        if (!same_file(io.base(), in, output.path.c_str())) continue;
        io.say("%s: is the input %s; nothing written", output.name(), input_name(input));
        return true;
    }
    return false;
}

void report_output_failure(tool_io& io, const output_choice& output,
                           const output_outcome& failure) {
    // The special cases come first because each has a clearer message than the system's error
    // text, which is used only when none of them applies.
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
    // A failed open of a named file says "cannot create", a later failure "cannot write". Standard
    // output is not created, so its failed open says "cannot open".
    const char* what = failure.step == output_step::open ? "cannot create" : "cannot write";
    if (output.standard_output() && failure.step == output_step::open) what = "cannot open";
    io.say("%s: %s: %s", output.name(), what, error_text(failure.error, "failed").c_str());
}

bool holds_a_scan(tool_io& io, const std::string& input, const scan_store& store,
                  scan_choice choice) {
    // The run is counted without choose_run, so an empty selection gives one message and no clip
    // message before it.
    if (run_of(choice, store.scan_count).count() > 0) return true;
    io.say("%s: %s", input.c_str(), empty_selection_reason(choice, store.scan_count).c_str());
    return false;
}

clipped_run choose(tool_io& io, const scan_store& store, scan_choice choice) {
    // This may say the clip message, so call it once for each output.
    return clip_scan_run(choose_run(io, store, choice), store);
}

bool write_standard_output(tool_io& io, const std::string& text) {
    const output_choice output{"-"};
    file_handle* file = open_target(io, output);
    if (file == nullptr) return false;
    // The buffer is as large as the text, which is already whole in memory.
    output_file out(io.fs(), file, text.size());
    out.put_block(text.data(), text.size());
    // Only finish shows whether the bytes went out, so its result decides, not that of put_block.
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
        // The store lives for one turn of the loop, so only one file's scans are in memory at a
        // time.
        loaded_store input(io);
        if (!input.load(path.c_str())) {
            // A file that fails does not stop the others; the status stays a failure even when
            // later files load. With JSON the failed file still gets its own line, so the output
            // has one line for each input.
            status = exit_failure;
            if (json) text += info_json_error(path.c_str(), input.facts, input.reason) + "\n";
            continue;
        }
        if (json) {
            text += info_json(path.c_str(), input.facts, input.store) + "\n";
        } else {
            // The blank line goes between two reports, so the first has none before it.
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
    // The size test matters where size_t has 32 bits: the cast below would otherwise cut the
    // number short.
    if (!file || size > SIZE_MAX) return false;
    bytes.resize(static_cast<size_t>(size));
    size_t done = 0;
    // One read may return fewer bytes than asked for, so reading goes on until the buffer is full,
    // the file ends or a read fails.
    while (done < bytes.size()) {
        const int64_t got = fs.read(fs.context, file.get(), bytes.data() + done, bytes.size() - done);
        if (got <= 0) break;
        done += static_cast<size_t>(got);
    }
    bytes.resize(done);
    // A file that has become shorter since it was loaded fails here. Bytes beyond `size` are not
    // read.
    return done == size;
}

}  // namespace

namespace {

// OUT for the first recording, OUT-2 (before the extension) for the second, ...
std::string nth_output(const std::string& out, size_t n) {
    if (n == 0) return out;
    const size_t slash = out.find_last_of("/\\");
    const size_t dot = out.rfind('.');
    // The number goes before a dot only if that dot belongs to the file's name and does not begin
    // it. For n = 1, out/day.scan becomes out/day-2.scan, run.1/day becomes run.1/day-2, and
    // out/.scan becomes out/.scan-2.
    const size_t at = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1) ? dot : out.size();
    return out.substr(0, at) + "-" + std::to_string(n + 1) + out.substr(at);
}

}  // namespace

int run_recover(tool_io& io, const std::string& input, const output_choice& output,
                const recover_choice& how) {
    // Standard output is taken by the summary at the end, and one input may give several
    // recordings.
    if (output.standard_output()) {
        io.say("recover writes files: -o OUT, not -o -");
        return exit_usage;
    }
    if (refuse_output_before_load(io, {input}, output)) return exit_failure;
    loaded_store in(io);
    if (!in.load(input.c_str())) return exit_failure;
    std::vector<unsigned char> bytes;
    // Recovery works on the raw bytes and not on the loaded store. The load supplies the size they
    // must still have; a different count means that the file changed in between.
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
        // The first name was tested before loading. The others are known only now, and all of them
        // are tested before the first is written, so a clash with the input leaves nothing
        // written.
        if (n > 0 && refuse_output_before_load(io, {input}, output_choice{names.back()})) return exit_failure;
    }
    for (size_t n = 0; n < r.outputs.size(); ++n) {
        const output_outcome written =
            write_whole_file(names[n].c_str(), r.outputs[n].data(), r.outputs[n].size(), io.fs());
        // The first failure ends the run; recordings written before it are left in place.
        if (!written.ok()) {
            report_output_failure(io, output_choice{names[n]}, written);
            return exit_failure;
        }
    }
    // The report lists the names of the recordings, so it is written only once all of them are.
    if (!how.report.empty()) {
        const std::string json = recovery_json(input, names, r);
        const output_outcome written = write_whole_file(how.report.c_str(), json.data(), json.size(), io.fs());
        if (!written.ok()) {
            report_output_failure(io, output_choice{how.report}, written);
            return exit_failure;
        }
    }
    if (!write_standard_output(io, recovery_text(r))) return exit_failure;
    // Bytes left out give the warning status, so a script can tell a partial recovery from a
    // complete one.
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
        // The load is told to stay silent: an unusable file becomes a finding below and is not
        // also reported as an error.
        if (input.load(path.c_str(), false)) {
            damage_report damage;
            // When the bytes cannot be had, `damage` keeps its defaults and the findings rest on
            // the loaded records.
            if (read_whole(io, path.c_str(), input.facts.file_size, bytes)) damage = find_damage(bytes);
            findings = findings_of(input.facts, input.store, how.request, &damage);
        }
        else
            findings.push_back(unusable_finding(input.reason));
        // Settling comes before the status is taken, so the status and the printed text are drawn
        // from the same findings.
        settle(findings, how.request);
        // Files with a warning, a failure and no finding, in that order, end with the failure
        // status: a warning replaces only success, and a failure replaces either.
        const int verdict = check_status(findings);
        // The worst is the status: a FAIL over a WARN over none.
        if (verdict == exit_failure || (verdict == exit_warnings && status == exit_success))
            status = verdict;
        // Quiet leaves out the text alone; the file has been judged and counts in the status.
        if (how.quiet) continue;
        text += how.json ? check_json(path, findings) : check_line(printable_name(path), findings);
    }
    if (!how.quiet && !write_standard_output(io, text)) return exit_failure;
    return status;
}

int conversion_status(tool_io& io, int status, const std::string& input,
                      const scan_file_facts& facts, const scan_store& store, int32_t max_range,
                      bool strict) {
    // A failed conversion has had its message, so the input's warnings are not added to it.
    if (status != exit_success) return status;
    bool said = false;
    for (const check_finding& f : findings_of(facts, store, check_request{max_range, false})) {
        // Such a header gets this far only with --force, as the load refuses it otherwise.
        // Skipping it before `said` is set also keeps --strict from turning it into status 3.
        if (f.kind == "implausible_header") continue;  // --force took it knowingly
        io.say("%s: %s: %s", input.c_str(), f.level == check_level::note ? "note" : "warning",
               f.text.c_str());
        said = true;
    }
    // Notes count as well as warnings here: under --strict, one note is enough for the warning
    // status.
    return said && strict ? exit_warnings : status;
}

int convert(tool_io& io, const std::string& input, const output_choice& output, const conversion& c) {
    if (refuse_output_before_load(io, {input}, output)) return exit_failure;
    // A writer that can write while the file loads does so where it may.
    if (c.writer.may_write_arriving) {
        // A negative result means that this way was not taken, and the ordinary load below does
        // the work. Any other value is the final status.
        const int overlapped = convert_while_loading(io, input, output, c);
        if (overlapped >= 0) return overlapped;
    }
    loaded_store in(io);
    // Without --force the load also judges the header, which is what the negated flag asks for.
    if (!in.load(input.c_str(), true, !c.rules.force, c.keep_first_record)) return exit_failure;
    // The conversion is an argument of the call, so it runs first and the warnings about the input
    // follow its own messages.
    return conversion_status(io, convert_loaded(io, input, output, c, in.store), input, in.facts,
                             in.store, c.max_range, c.rules.strict);
}

int convert_loaded(tool_io& io, const std::string& input, const output_choice& output,
                   const conversion& c, const scan_store& store) {
    // An empty run names the input, before the clip message; a run the
    // writer cannot write names the output, after it.
    if (!holds_a_scan(io, input, store, c.choice)) return exit_failure;
    const clipped_run scans = choose(io, store, c.choice);
    // The writer's own objections come before anything is opened, so a refused run leaves an
    // existing output as it was.
    if (c.accepts) {
        if (const int status = c.accepts(io, store, scans); status != exit_success) return status;
    }
    // A conversion that does not write a single file leaves here, so neither the writer nor
    // `beside` is used for it.
    if (c.write_instead) return c.write_instead(io, store, scans);
    uint64_t buffer = 0, expected = 0;
    // Preparing comes before the open, so a shortage found here does not touch the output. A false
    // result is always reported as a lack of memory, so a writer's prepare must not return it for
    // another reason.
    if (!c.writer.prepare(store, scans, &buffer, &expected)) return not_enough_memory(io, output.name());

    file_handle* file = open_target(io, output);
    if (file == nullptr) return exit_failure;
    bool no_memory = false;
    output_outcome failure;
    bool written;
    {
        watched_output watch(io, c.progress, output, expected);  // erased before any message
        // The open file is handed over here and not used again in this function.
        written = write_converted(io.fs(), file, buffer, c.writer, store, scans, &no_memory, &failure);
    }
    if (!written) {
        // The shortage is asked about first, because it has its own message and `failure` need not
        // describe it.
        if (no_memory) return not_enough_memory(io, output.name());
        report_output_failure(io, output, failure);
        return exit_failure;
    }
    // What goes beside the output is made only once the output is written. If that part fails the
    // status is a failure, though the output itself is there.
    return !c.beside || c.beside(io) ? exit_success : exit_failure;
}

namespace {

// With request.layouts, the viewer settings beside the output just
// written (export/ros_layouts.h); false after reporting a failure.
bool write_layouts(tool_io& io, const output_choice& output, const export_format& format,
                   const export_request& request) {
#if SCANLIST_HAVE_MCAP
    // Standard output has no path to put the settings next to.
    if (!request.layouts || output.standard_output()) return true;
    for (const auto& [suffix, text] : {std::pair{".rviz", rviz_layout(request)},
                                       std::pair{".foxglove.json", foxglove_layout(request)}}) {
        const output_choice layout{layout_path(output.path, format.extension, suffix)};
        const output_outcome outcome =
            write_whole_file(layout.path.c_str(), text.data(), text.size(), io.fs());
        // The first failure stops the loop, so the second file is not tried.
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

}  // namespace

int run_export(tool_io& io, const std::string& input, const output_choice& output,
               const export_job& job, bool progress) {
    // The callbacks set below refer to this function's arguments and locals. That holds because
    // convert calls them before it returns; the conversion must not be kept for later.
    conversion c;
    c.choice = job.scans;
    c.progress = progress;
    c.rules = {job.force, job.strict};
    // A format that writes a recording gets record 0 kept by the load, and the others do without
    // it.
    c.keep_first_record = (job.format->options & format_is_recording) != 0;
    c.max_range = static_cast<int32_t>(job.settings.max_range.value_or(0));
    // The rest of the core's rules against the recording: a scan the format
    // cannot write names the output; stamps of the wrong count are the
    // command line's fault.
    c.accepts = [&](tool_io& each, const scan_store& store, clipped_run) {
        // The job is checked again because the number of scans is known only now that the file has
        // been loaded.
        const export_problem problem = check_export(job, store.scan_count);
        if (!problem) return exit_success;
        // This is the one problem that gives the usage status and the pointer to the help; the
        // others name the output and count as a failure.
        if (problem.code == export_problem_code::stamps_count) {
            each.say("%s", problem_text(problem, flag_of).c_str());
            each.say("see 'scantool export --help'");
            return exit_usage;
        }
        each.say("%s: %s", output.name(), problem_text(problem, flag_of).c_str());
        return exit_failure;
    };
    c.writer = export_writer(job, io.fs());
    const export_request request = request_of(job);
#if SCANLIST_HAVE_MCAP
    // An empty extension marks the format written as a folder, which takes the place of opening
    // and writing one output.
    if (job.format->extension.empty())
        c.write_instead = [&](tool_io& each, const scan_store& store, clipped_run scans) {
            return export_folder(each, output, store, scans, request);
        };
#endif
    c.beside = [&](tool_io& each) { return write_layouts(each, output, *job.format, request); };
    return convert(io, input, output, c);
}

int run_list(tool_io& io, const std::string& input, const output_choice& output, bool points,
             scan_choice choice, bool progress, input_rules rules) {
    conversion c;
    c.choice = choice;
    c.progress = progress;
    c.rules = rules;
    // The listing writer is told about the progress line as well, besides the conversion itself.
    c.writer = listing_writer(points, progress);
    return convert(io, input, output, c);
}

namespace {

// A conversion that makes its whole text first (view's picture, which
// `text` is set to view) and writes it in one piece, without a buffer or
// a progress line.
conversion whole_text_conversion(scan_choice choice, input_rules rules, const std::string_view& text) {
    conversion c;
    c.choice = choice;
    c.rules = rules;
    // The view is captured by reference because it is still empty at this point and gets its text
    // in prepare. The caller's variable must therefore live until convert has returned.
    c.writer.write = [&text](output_file& out, const scan_store&, clipped_run, scan_arrival*) {
        out.put_block(text.data(), text.size());
        return true;
    };
    return c;
}

}  // namespace

int run_view(tool_io& io, const std::string& input, const output_choice& output,
             scan_choice choice, no_return_rule no_return, input_rules rules) {
    // `svg` owns the characters and `text` only looks at them, so both have to last until the
    // output is written.
    picture::hooked_string svg{picture::hook_allocator<char>(io.fs())};
    std::string_view text;
    conversion c = whole_text_conversion(choice, rules, text);
    c.max_range = no_return.max_range();
    // The picture scanview draws: the same run, the input as named in
    // the legend.
    c.writer.prepare = [&](const scan_store& store, clipped_run scans, uint64_t*, uint64_t*) {
        // The picture is drawn during prepare, before the output is opened. A false result is then
        // reported as not enough memory.
        if (!picture::draw_scan_picture(svg, store, input, static_cast<int32_t>(scans.from),
                                        static_cast<int32_t>(scans.to), io.fs(),
                                        picture::default_point_limit, no_return))
            return false;
        // The view is taken after drawing is finished, since a growing string may move its
        // characters.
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
        // The meter lives inside the write callback, so it is gone before convert_loaded reports a
        // failure.
        std::optional<progress_meter> meter;
        if (progress) {
            meter.emplace(io.base(), output.name(), html_value_bytes(store, scans, request.value_limit));
            // A lambda without captures can be passed as a plain function, so the meter travels
            // through the context pointer instead. It is set on a copy because the caller's
            // request is const.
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
