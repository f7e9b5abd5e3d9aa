#include "listing/load_and_list.h"

#include "listing/listing.h"
#include "listing/overlapped_load.h"
#include "scan/scan_arrival.h"
#include "scan/scan_selection.h"
#include "scan/scan_store.h"

namespace scanlist {

namespace {

// The listing as an overlapped load's writer: the run of the scans the
// file's size promises, written once each has arrived.
struct overlapped_listing {
    bool points;
    int32_t stno, edno;
    scan_run run{0, -1};

    static overlapped_listing& self(void* context) { return *static_cast<overlapped_listing*>(context); }
    static bool plan(void* context, const scan_store& early, int32_t expected, uint64_t* size) {
        overlapped_listing& o = self(context);
        o.run = resolve_scan_run(o.stno, o.edno, expected);
        *size = o.points ? point_listing_size(early, o.run) : range_listing_size(early, o.run);
        return true;
    }
    static bool write(void* context, output_file& out, const scan_store& early, scan_arrival& arrival) {
        overlapped_listing& o = self(context);
        return o.points ? fill_point_listing(out, early, o.run, &arrival)
                        : fill_range_listing(out, early, o.run, &arrival);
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
    file_handle* staged = fs.outputs.open_staged(fs.outputs.context, outfile);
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

    overlapped_listing listing{points, stno, edno};
    overlapped_load overlap(fs, staged,
                            {&listing, &overlapped_listing::plan, nullptr, &overlapped_listing::write});
    if (overlap.load(store, infile, &outcome.load) != 1) {
        overlap.drop();  // as if it had never been opened
        return outcome;
    }
    // The listing a load followed by a listing would have made, or none.
    const bool overlapped = overlap.complete(store) && overlap.written();
    const run_choice choice = choose_scan_run(stno, edno, store);
    observer.loaded(observer.context, store, choice);
    bool listed = false;
    if (overlapped) {
        listed = overlap.output().finish();
        outcome.output = overlap.output().outcome();
    } else {
        overlap.drop();
        listed = list_after_load(store, outfile, points, choice.run, fs, outcome.output);
    }
    outcome.result = listed ? conversion_result::listed : conversion_result::list_failed;
    return outcome;
}

}  // namespace scanlist
