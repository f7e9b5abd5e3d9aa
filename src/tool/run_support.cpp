/*
 * Holds the steps the commands share around a run: checking the output before a load, reading raw
 * bytes, choosing the scans, opening the target and putting failures into words. Most functions
 * that fail have already told the user through io, so their callers only turn the result into an
 * exit status. read_whole and unusable_load_reason are the exceptions: they report nothing and
 * leave the message to the caller.
 */
#include "tool/run_support.h"

#include "output/output_file.h"
#include "report/export_words.h"
#include "report/scan_report.h"
#include "scan/scan_selection.h"

namespace scanlist::tool {

namespace {

// The run the choice gives, with scanlist's clip message when it reaches
// outside the store.
scan_run choose_run(tool_io& io, const scan_store& store, scan_choice choice) {
    const scan_run numbers = scan_numbers_of(choice, store.scan_count);
    const run_choice chosen = choose_scan_run(numbers.first, numbers.last, store);
    // The message prints the run after limiting, not the numbers that were asked for.
    if (chosen.limited)
        io.say("Scan numbers %d to %d limited to the %d scans loaded.", chosen.run.first,
               chosen.run.last, chosen.scans_loaded);
    return chosen.run;
}

// How a message names an input.
const char* input_name(const std::string& input) {
    return input == "-" ? "standard input" : input.c_str();
}

}  // namespace

// Returns null once the failure has been reported, so callers add no message. The flag on io
// covers only the opening and is taken back before the result is looked at, so it does not stay
// set after a failure.
file_handle* open_target(tool_io& io, const output_choice& output) {
    io.outputs_to_standard_output(output.standard_output());
    output_outcome outcome;
    file_handle* file = open_output(output.path.c_str(), io.fs(), &outcome);
    io.outputs_to_standard_output(false);
    if (file == nullptr) report_output_failure(io, output, outcome);
    return file;
}

bool read_whole(tool_io& io, const char* path, uint64_t size, std::vector<unsigned char>& bytes) {
    const file_system& fs = io.fs();
    scoped_file file(fs, fs.files.open_read(fs.files.context, path));
    // Where size_t is narrower than 64 bits, a larger file could not be held, and the cast below
    // would cut its size.
    if (!file || size > SIZE_MAX) return false;
    bytes.resize(static_cast<size_t>(size));
    size_t done = 0;
    while (done < bytes.size()) {
        // A read may deliver less than was asked for, so each one continues where the last
        // stopped.
        const int64_t got = fs.files.read(fs.files.context, file.get(), bytes.data() + done, bytes.size() - done);
        // The end of the file and an error both stop here. bytes is then cut to what arrived, and
        // the comparison with size reports the shortfall.
        if (got <= 0) break;
        done += static_cast<size_t>(got);
    }
    bytes.resize(done);
    return done == size;
}

// An empty result means the load can be used. The order matters: a known foreign format is named
// first, then a failed load, and only then is a header that did load judged, and that just for
// callers that take recordings only.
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

// Returns true when the output was refused, with the message already given. Running before the
// load spares the user a long read that could not be saved.
bool refuse_output_before_load(tool_io& io, const std::vector<std::string>& inputs,
                               const output_choice& output) {
    if (output.standard_output()) return false;
    if (const int error = name_error_of(io.base(), output.path.c_str()); error != 0) {
        io.say("%s: cannot create: %s", output.name(), error_text(error, "failed").c_str());
        return true;
    }
    for (const std::string& input : inputs) {
        // Null stands for standard input, so an output that is the file redirected into it is
        // found as well.
        const char* in = input == "-" ? nullptr : input.c_str();
        if (!same_file(io.base(), in, output.path.c_str())) continue;
        io.say("%s: is the input %s; nothing written", output.name(), input_name(input));
        return true;
    }
    return false;
}

void report_output_failure(tool_io& io, const output_choice& output,
                           const output_outcome& failure) {
    // The special cases come first because each has its own wording and returns; what is left is
    // described by the step that failed and its error.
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
    // Standard output already exists, so failing to open it is not called a failure to create.
    if (output.standard_output() && failure.step == output_step::open) what = "cannot open";
    io.say("%s: %s: %s", output.name(), what, error_text(failure.error, "failed").c_str());
}

// Looks only at whether the chosen run has any scans and gives the reason when it has none. It
// does not print the message about limited scan numbers; that comes from choose.
bool holds_a_scan(tool_io& io, const std::string& input, const scan_store& store,
                  scan_choice choice) {
    if (run_of(choice, store.scan_count).count() > 0) return true;
    io.say("%s: %s", input.c_str(), empty_selection_reason(choice, store.scan_count).c_str());
    return false;
}

// First settles the scan numbers, with the message if they were limited, then clips that run
// against the store.
clipped_run choose(tool_io& io, const scan_store& store, scan_choice choice) {
    return clip_scan_run(choose_run(io, store, choice), store);
}

bool write_standard_output(tool_io& io, const std::string& text) {
    const output_choice output{"-"};
    file_handle* file = open_target(io, output);
    if (file == nullptr) return false;
    output_file out(io.fs(), file, text.size());
    out.put_block(text.data(), text.size());
    // put_block gives no result here, so a failed write shows up only when finish is called; its
    // return value must not be ignored.
    if (!out.finish()) {
        report_output_failure(io, output, out.outcome());
        return false;
    }
    return true;
}

}  // namespace scanlist::tool
