// The one conversion of an input into an output that list, export and
// view share.
#include <new>

#include "output/output_file.h"
#include "report/scan_report.h"
#include "tool/export_while_loading.h"
#include "tool/progress.h"
#include "tool/run_support.h"

namespace scanlist::tool {

namespace {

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

}  // namespace

std::vector<check_finding> input_findings(tool_io& io, const scan_file_facts& facts,
                                          const scan_store& store, int32_t max_range) {
    // The one pass over the scans after the output: on every core it may.
    return findings_of(facts, store, check_request{max_range, false}, nullptr, &io.fs().threads);
}

int conversion_status(tool_io& io, int status, const std::string& input,
                      const std::vector<check_finding>& findings, bool strict) {
    if (status != exit_success) return status;
    bool said = false;
    for (const check_finding& f : findings) {
        if (f.kind == "implausible_header") continue;  // --force took it knowingly
        io.say("%s: %s: %s", input.c_str(), f.level == check_level::note ? "note" : "warning",
               f.text.c_str());
        said = true;
    }
    return said && strict ? exit_warnings : status;
}

int conversion_status(tool_io& io, int status, const std::string& input,
                      const scan_file_facts& facts, const scan_store& store, int32_t max_range,
                      bool strict) {
    if (status != exit_success) return status;
    return conversion_status(io, status, input, input_findings(io, facts, store, max_range), strict);
}

int convert(tool_io& io, const std::string& input, const output_choice& output, const conversion& c) {
    if (refuse_output_before_load(io, {input}, output)) return exit_failure;
    // A writer that can write while the file loads does so where it may.
    if (c.writer.may_write_arriving) {
        const int overlapped = convert_while_loading(io, input, output, c);
        if (overlapped >= 0) return overlapped;
    }
    loaded_store in(io);
    if (!in.load(input.c_str(), true, !c.rules.force, c.keep_first_record)) return exit_failure;
    return conversion_status(io, convert_loaded(io, input, output, c, in.store), input, in.facts,
                             in.store, c.max_range, c.rules.strict);
}

int convert_loaded(tool_io& io, const std::string& input, const output_choice& output,
                   const conversion& c, const scan_store& store) {
    // An empty run names the input, before the clip message; a run the
    // writer cannot write names the output, after it.
    if (!holds_a_scan(io, input, store, c.choice)) return exit_failure;
    const clipped_run scans = choose(io, store, c.choice);
    if (c.accepts) {
        if (const int status = c.accepts(io, store, scans); status != exit_success) return status;
    }
    if (c.write_instead) return c.write_instead(io, store, scans);
    uint64_t buffer = 0, expected = 0;
    if (!c.writer.prepare(store, scans, false, &buffer, &expected)) return not_enough_memory(io, output.name());

    file_handle* file = open_target(io, output);
    if (file == nullptr) return exit_failure;
    bool no_memory = false;
    output_outcome failure;
    bool written;
    {
        watched_output watch(io, c.progress, output, expected);  // erased before any message
        written = write_converted(io.fs(), file, buffer, c.writer, store, scans, &no_memory, &failure);
    }
    if (!written) {
        if (no_memory) return not_enough_memory(io, output.name());
        report_output_failure(io, output, failure);
        return exit_failure;
    }
    return !c.beside || c.beside(io) ? exit_success : exit_failure;
}

}  // namespace scanlist::tool
