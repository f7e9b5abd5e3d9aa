#include "tool/export_while_loading.h"

#include <algorithm>
#include <new>
#include <optional>
#include <thread>

#include "output/output_file.h"
#include "scan/plausible_header.h"
#include "scan/scan_arrival.h"
#include "scan/scan_selection.h"
#include "scan/scan_store.h"
#include "tool/progress.h"
#include "report/scan_report.h"

namespace scanlist::tool {

namespace {

// The export made on a thread of its own while the store loads: it sees
// the store as the load began (header, geometry, slots) and each scan once
// the arrival has it.
struct overlapped_export {
    overlapped_export(tool_io& i, const output_choice& o, const export_job& j, bool p,
                      file_handle* file)
        : io(i), output(o), job(j), format(*j.format), request(request_of(j)), choice(j.scans),
          progress(p), staged(file) {}
    overlapped_export(const overlapped_export&) = delete;
    overlapped_export& operator=(const overlapped_export&) = delete;
    ~overlapped_export() {
        stop();
        drop();
    }

    tool_io& io;
    const output_choice& output;
    const export_job& job;
    const export_format& format;
    const export_request request;  // its names point into `job`
    scan_choice choice;
    bool progress;
    file_handle* staged;  // until the output_file owns it

    scan_arrival arrival;
    scan_store early;
    size_t record_size = 1;
    clipped_run scans{0, -1};
    std::optional<output_file> out;
    progress_meter* meter = nullptr;
    std::thread writer;
    bool written = false;  // the writer wrote the whole run

    static overlapped_export& self(void* context) {
        return *static_cast<overlapped_export*>(context);
    }

    static void started(void* context, const scan_store& store, int32_t expected) {
        overlapped_export& o = self(context);
        o.early = store;
        o.record_size = store.record_size;
        const scan_run numbers = scan_numbers_of(o.choice, expected);
        o.scans = clip_scan_run(resolve_scan_run(numbers.first, numbers.last, expected), store);
        if (o.scans.count() == 0) return;  // nothing to write: the plain way says so
        const scan_header header{store.angular_range, store.angular_resolution, store.unit};
        if (foreign_format(header) != nullptr) return;  // the plain way refuses it
        if (!o.job.force && !judge_header(header)) return;  // so does it this
        if (check_export(o.job, expected)) return;  // the plain way says why
        const uint64_t size = o.format.expected_size(store, o.scans, o.request, o.io.fs());
        if (!o.io.fs().may_start_thread(o.io.fs().context)) return;
        o.out.emplace(o.io.fs(), o.staged, static_cast<size_t>(std::min<uint64_t>(size, SIZE_MAX)));
        o.staged = nullptr;
        if (o.progress) {
            o.meter = new (std::nothrow) progress_meter(o.io.base(), o.output.name(), size);
            o.io.watch_output(o.meter);
        }
        try {
            o.writer = std::thread([&o] {
                o.written = o.format.write_arriving(*o.out, o.early, o.scans, o.request, o.arrival);
            });
        } catch (...) {
            // No thread: the plain way, after the load.
        }
    }
    static void arrived(void* context, uint64_t filled_bytes) {
        overlapped_export& o = self(context);
        o.arrival.publish(static_cast<int64_t>(filled_bytes / o.record_size));
    }
    static void failed(void* context) { self(context).stop(); }

    // Lets the writer go without the scans it waits for, and waits for it.
    void stop() {
        arrival.abandon();
        if (writer.joinable()) writer.join();
    }
    // Nothing of the output is kept; the progress line is erased.
    void drop() {
        io.watch_output(nullptr);
        delete meter;
        meter = nullptr;
        out.reset();
        if (staged != nullptr) io.fs().close_write(io.fs().context, staged, false);
        staged = nullptr;
    }
    // After a successful load of `loaded`, which found exactly the scans
    // the file's size promised (a file that shrank fails the load): true
    // when the writer wrote what a load followed by the export would have;
    // then out holds it, unfinished.
    bool complete(const scan_store& loaded) {
        if (!writer.joinable()) return false;
        arrival.publish(loaded.scan_count);
        arrival.finish();
        writer.join();
        return true;
    }
};

}  // namespace

int export_while_loading(tool_io& io, const std::string& input, const output_choice& output,
                         const export_job& job, bool progress) {
    const export_format& format = *job.format;
    const scan_choice choice = job.scans;
    constexpr int plain_way = -1;
    if (format.write_arriving == nullptr || output.standard_output()) return plain_way;
    // An input read whole before it loads has no size to start from;
    // standard input that is a regular file has one.
    file_id id;
    if (io.input_is_stream(input) &&
        !(input == "-" && identify_file(io.base(), nullptr, &id) && id.kind == file_kind::regular))
        return plain_way;
    file_handle* staged = io.fs().open_staged(io.fs().context, output.path.c_str());
    if (staged == nullptr) return plain_way;

    const auto max_range = static_cast<int32_t>(job.settings.max_range.value_or(0));
    scan_store store;
    reset_scan_store(store);
    overlapped_export overlap(io, output, job, progress, staged);
    const load_observer observer{&overlap, &overlapped_export::started, &overlapped_export::arrived,
                                 &overlapped_export::failed};
    scan_file_facts facts;
    const bool loaded =
        load_scan_file_observed(store, input.c_str(), io.fs(), observer, &facts) == 1;
    const bool overlapped = loaded && overlap.complete(store);
    if (!overlapped) {
        overlap.stop();
        overlap.drop();
        // The rest as the plain way, from this load: a second one would
        // find a file that shrank whole, and standard input moved on.
        const std::string reason = unusable_load_reason(loaded, facts, input.c_str(), !job.force);
        int status = exit_failure;
        if (!reason.empty()) {
            io.say("%s: %s", input.c_str(), reason.c_str());
        } else {
            status = conversion_status(io, export_loaded(io, input, output, job, progress, store),
                                       input, facts, store, max_range, job.strict);
        }
        release_scan_store(store, io.fs());
        return status;
    }

    // As run_export: the run's clip message after the load, then the
    // output's fate, then the input's findings.
    choose(io, store, choice);
    int status = exit_success;
    if (!overlap.written) {
        overlap.drop();
        io.say("%s: not enough memory", output.name());
        status = exit_failure;
    } else if (!overlap.out->finish()) {
        report_output_failure(io, output, overlap.out->outcome());
        status = exit_failure;
    } else if (!write_layouts(io, output, format, overlap.request)) {
        status = exit_failure;
    }
    overlap.drop();
    status = conversion_status(io, status, input, facts, store, max_range, job.strict);
    release_scan_store(store, io.fs());
    return status;
}

}  // namespace scanlist::tool
