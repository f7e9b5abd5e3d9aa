#include "listing/load_and_list.h"

#include <optional>
#include <thread>

#include "listing/listing.h"
#include "scan/scan_arrival.h"
#include "scan/scan_selection.h"
#include "scan/scan_store.h"

namespace scanlist {

namespace {

// The listing made on a thread of its own while the store loads: it sees
// a copy of the store taken before any record was read, and each scan once
// the arrival has it.
struct overlapped_listing {
    overlapped_listing(const file_system& f, file_handle* output, bool pt, int32_t first, int32_t last)
        : fs(f), staged(output), points(pt), stno(first), edno(last) {}

    const file_system& fs;
    file_handle* staged;  // until the output owns it
    bool points;
    int32_t stno, edno;

    scan_arrival arrival;
    scan_store early;  // the store as the load began: header, geometry, slots
    size_t record_size = 1;
    scan_run run{0, -1};
    std::optional<output_file> out;
    std::thread lister;
    bool formatted = false;  // the lister listed the whole run

    static overlapped_listing& self(void* context) { return *static_cast<overlapped_listing*>(context); }

    static void started(void* context, const scan_store& store, int32_t expected) {
        overlapped_listing& o = self(context);
        o.early = store;
        o.record_size = store.record_size;
        o.run = resolve_scan_run(o.stno, o.edno, expected);
        o.out.emplace(o.fs, o.staged,
                      o.points ? point_listing_size(store, o.run) : range_listing_size(store, o.run));
        o.staged = nullptr;
        if (!o.fs.may_start_thread(o.fs.context)) return;
        try {
            o.lister = std::thread([&o] {
                o.formatted = o.points ? fill_point_listing(*o.out, o.early, o.run, &o.arrival)
                                       : fill_range_listing(*o.out, o.early, o.run, &o.arrival);
            });
        } catch (...) {
            // No thread: the listing is made after the load instead.
        }
    }
    static void arrived(void* context, uint64_t filled_bytes) {
        overlapped_listing& o = self(context);
        o.arrival.publish(static_cast<int64_t>(filled_bytes / o.record_size));
    }
    static void failed(void* context) { self(context).stop(); }

    // Drops the staged output, whoever holds it: nothing of it is left.
    void discard() {
        out.reset();
        if (staged != nullptr) fs.close_write(fs.context, staged, false);
        staged = nullptr;
    }
    // Lets the lister go without the scans it waits for, and waits for it.
    void stop() {
        arrival.abandon();
        if (lister.joinable()) lister.join();
    }
    // After a successful load, which found exactly the scans the file's
    // size promised (a file that shrank fails the load): the last scans (a
    // padded one included), then the lister's end. True when its listing
    // is the one a load followed by a listing would have made.
    bool complete(const scan_store& loaded) {
        if (!lister.joinable()) return false;
        arrival.publish(loaded.scan_count);
        arrival.finish();
        lister.join();
        return formatted;
    }
};

// The listing after the load, as from a plain program.
bool list_after_load(const scan_store& store, const char* outfile, bool points, scan_run run,
                     const file_system& fs, output_outcome& outcome) {
    return (points ? write_point_listing(store, outfile, run.first, run.last, fs, &outcome)
                   : write_range_listing(store, outfile, run.first, run.last, fs, &outcome)) == 1;
}

// The store released on scope exit.
struct store_holder {
    explicit store_holder(const file_system& f) : fs(f) { reset_scan_store(store); }
    store_holder(const store_holder&) = delete;
    store_holder& operator=(const store_holder&) = delete;
    ~store_holder() { release_scan_store(store, fs); }
    const file_system& fs;
    scan_store store;
};

}  // namespace

conversion_outcome load_and_list(const char* infile, const char* outfile, bool points,
                                 int32_t stno, int32_t edno, const file_system& fs,
                                 const conversion_observer& observer) {
    conversion_outcome outcome;
    store_holder held(fs);
    scan_store& store = held.store;
    file_handle* staged = fs.open_staged(fs.context, outfile);
    if (staged == nullptr) {
        // Written in place (or not at all): the output is opened only after
        // the load, as it always was.
        if (load_scan_file(store, infile, fs, &outcome.load) != 1) return outcome;
        const run_choice choice = choose_scan_run(stno, edno, store);
        observer.loaded(observer.context, store, choice);
        const bool listed = list_after_load(store, outfile, points, choice.run, fs, outcome.output);
        outcome.result = listed ? conversion_result::listed : conversion_result::list_failed;
        return outcome;
    }

    overlapped_listing overlap(fs, staged, points, stno, edno);
    const load_observer load_events{&overlap, &overlapped_listing::started,
                                    &overlapped_listing::arrived, &overlapped_listing::failed};
    if (load_scan_file_observed(store, infile, fs, load_events, &outcome.load) != 1) {
        overlap.stop();
        overlap.discard();  // as if it had never been opened
        return outcome;
    }
    const bool overlapped = overlap.complete(store);
    const run_choice choice = choose_scan_run(stno, edno, store);
    observer.loaded(observer.context, store, choice);
    bool listed = false;
    if (overlapped) {
        listed = overlap.out->finish();
        outcome.output = overlap.out->outcome();
    } else {
        overlap.discard();
        listed = list_after_load(store, outfile, points, choice.run, fs, outcome.output);
    }
    outcome.result = listed ? conversion_result::listed : conversion_result::list_failed;
    return outcome;
}

}  // namespace scanlist
