#include "tool/export_while_loading.h"

#include <new>

#include "listing/overlapped_load.h"
#include "output/output_file.h"
#include "scan/plausible_header.h"
#include "scan/scan_arrival.h"
#include "scan/scan_selection.h"
#include "scan/scan_store.h"
#include "tool/progress.h"
#include "report/scan_report.h"

namespace scanlist::tool {

namespace {

// A conversion as an overlapped load's writer, with its progress line: the
// run of the scans the file's size promises, when the plain way would
// write it.
struct overlapped_conversion {
    overlapped_conversion(tool_io& i, const output_choice& o, const conversion& c)
        : io(i), output(o), convert(c) {}
    overlapped_conversion(const overlapped_conversion&) = delete;
    overlapped_conversion& operator=(const overlapped_conversion&) = delete;
    ~overlapped_conversion() { erase_progress(); }

    tool_io& io;
    const output_choice& output;
    const conversion& convert;
    clipped_run scans{0, -1};
    uint64_t expected = 0;  // the progress line's
    progress_meter* meter = nullptr;

    static overlapped_conversion& self(void* context) {
        return *static_cast<overlapped_conversion*>(context);
    }

    static bool plan(void* context, const scan_store& store, int32_t count, uint64_t* size) {
        overlapped_conversion& o = self(context);
        const scan_run numbers = scan_numbers_of(o.convert.choice, count);
        o.scans = clip_scan_run(resolve_scan_run(numbers.first, numbers.last, count), store);
        if (o.scans.count() == 0) return false;  // nothing to write: the plain way says so
        const scan_header header{store.angular_range, store.angular_resolution, store.unit};
        if (foreign_format(header) != nullptr) return false;  // the plain way refuses it
        if (!o.convert.rules.force && !judge_header(header)) return false;  // so does it this
        if (!o.convert.writer.may_write_arriving(store, count)) return false;  // the plain way says why
        return o.convert.writer.prepare(store, o.scans, true, size, &o.expected);
    }
    static void opened(void* context, uint64_t) {
        overlapped_conversion& o = self(context);
        if (!o.convert.progress) return;
        o.meter = new (std::nothrow) progress_meter(o.io.base(), o.output.name(), o.expected);
        o.io.watch_output(o.meter);
    }
    static bool write(void* context, output_file& out, const scan_store& early, scan_arrival& arrival) {
        overlapped_conversion& o = self(context);
        return o.convert.writer.write(out, early, o.scans, &arrival);
    }
    void erase_progress() {
        io.watch_output(nullptr);
        delete meter;
        meter = nullptr;
    }
};

}  // namespace

int convert_while_loading(tool_io& io, const std::string& input, const output_choice& output,
                          const conversion& c) {
    constexpr int plain_way = -1;
    if (!c.writer.may_write_arriving || output.standard_output()) return plain_way;
    // An input read whole before it loads has no size to start from;
    // standard input that is a regular file has one.
    file_id id;
    if (io.input_is_stream(input) &&
        !(input == "-" && identify_file(io.base(), nullptr, &id) && id.kind == file_kind::regular))
        return plain_way;
    file_handle* staged = io.fs().outputs.open_staged(io.fs().outputs.context, output.path.c_str());
    if (staged == nullptr) return plain_way;

    scan_store store;
    reset_scan_store(store);
    overlapped_conversion writer(io, output, c);
    overlapped_load overlap(io.fs(), staged,
                            {&writer, &overlapped_conversion::plan, &overlapped_conversion::opened,
                             &overlapped_conversion::write});
    scan_file_facts facts;
    const bool loaded = overlap.load(store, input.c_str(), &facts) == 1;
    // The input's findings while the writer writes its last blocks.
    std::vector<check_finding> findings;
    if (loaded && overlap.writing()) {
        overlap.hand_over(store);
        findings = input_findings(io, facts, store, c.max_range);
    }
    const bool overlapped = loaded && overlap.complete(store);
    if (!overlapped) {
        overlap.stop();
        writer.erase_progress();
        overlap.drop();
        // The rest as the plain way, from this load: a second one would
        // find a file that shrank whole, and standard input moved on.
        const std::string reason = unusable_load_reason(loaded, facts, input.c_str(), !c.rules.force);
        int status = exit_failure;
        if (!reason.empty()) {
            io.say("%s: %s", input.c_str(), reason.c_str());
        } else {
            status = conversion_status(io, convert_loaded(io, input, output, c, store), input, facts,
                                       store, c.max_range, c.rules.strict);
        }
        release_scan_store(store, io.fs());
        return status;
    }

    // As run_export: the run's clip message after the load, then the
    // output's fate, then the input's findings; the line erased before
    // any of them, as the writing is done.
    writer.erase_progress();
    choose(io, store, c.choice);
    int status = exit_success;
    if (!overlap.written()) {
        overlap.drop();
        io.say("%s: not enough memory", output.name());
        status = exit_failure;
    } else if (!overlap.output().finish()) {
        report_output_failure(io, output, overlap.output().outcome());
        status = exit_failure;
    }
    overlap.drop();
    if (status == exit_success && c.beside && !c.beside(io)) status = exit_failure;
    status = conversion_status(io, status, input, findings, c.rules.strict);
    release_scan_store(store, io.fs());
    return status;
}

}  // namespace scanlist::tool
