/*
 * Turns an export job or a listing choice into a conversion_writer, a set of callbacks that size
 * and write one run of scans. A caller asks prepare for the buffer and expected sizes, then calls
 * write, with a scan_arrival only where may_write_arriving is set and agrees. write_converted is
 * the path for a store already loaded: it passes no arrival and sorts failures into two kinds.
 */
#include "export/conversion.h"

#include <algorithm>
#include <memory>

#include "listing/listing.h"

namespace scanlist {

namespace {

// Narrows the run's ends to 32 bits, so both must already fit an int32_t.
scan_run listing_run(clipped_run run) {
    return {static_cast<int32_t>(run.from), static_cast<int32_t>(run.to)};
}

}  // namespace

conversion_writer export_writer(const export_job& job, const file_system& fs) {
    const export_format& format = *job.format;
    // Shared, so that copies of the callbacks use one request, which lives as long as the last of
    // them.
    const auto request = std::make_shared<const export_request>(request_of(job));
    conversion_writer w;
    w.prepare = [&format, &fs, request](const scan_store& store, clipped_run run, bool,
                                        uint64_t* buffer, uint64_t* expected) {
        *buffer = *expected = format.expected_size(store, run, *request, fs);
        return true;
    };
    w.write = [&format, request](output_file& out, const scan_store& store, clipped_run run,
                                 scan_arrival* arrival) {
        return arrival != nullptr ? format.write_arriving(out, store, run, *request, *arrival)
                                  : format.write(out, store, run, *request);
    };
    // Left empty for a format without write_arriving, since write would then call a null pointer
    // if given an arrival.
    if (format.write_arriving != nullptr)
        w.may_write_arriving = [&job](const scan_store&, int32_t expected) {
            return !check_export(job, expected);
        };
    return w;
}

conversion_writer listing_writer(bool points, bool estimate) {
    conversion_writer w;
    w.prepare = [points, estimate](const scan_store& store, clipped_run run, bool arriving,
                                   uint64_t* buffer, uint64_t* expected) {
        *buffer = points ? point_listing_size(store, listing_run(run))
                         : range_listing_size(store, listing_run(run));
        // Without an estimate, expected stays equal to the buffer size set above.
        if (!estimate) return true;
        if (arriving) {
            *expected = points ? typical_point_listing_size(store, run)
                               : typical_range_listing_size(store, run);
        } else {
            *expected = points ? estimate_point_listing_size(store, run)
                               : estimate_range_listing_size(store, run);
        }
        return true;
    };
    w.write = [points](output_file& out, const scan_store& store, clipped_run run, scan_arrival* arrival) {
        return points ? fill_point_listing(out, store, listing_run(run), arrival)
                      : fill_range_listing(out, store, listing_run(run), arrival);
    };
    // Every run a loaded store lists can be listed as it arrives: the
    // checks before it (a scan in the run, the header) are the driver's.
    w.may_write_arriving = [](const scan_store&, int32_t) { return true; };
    return w;
}

bool write_converted(const file_system& fs, file_handle* file, uint64_t buffer,
                     const conversion_writer& writer, const scan_store& store, clipped_run run,
                     bool* no_memory, output_outcome* failure) {
    *no_memory = false;
    // Clamped before the cast: with a 32-bit size_t, 4 GiB + 1 would otherwise wrap to 1.
    output_file out(fs, file, static_cast<size_t>(std::min<uint64_t>(buffer, SIZE_MAX)));
    if (!writer.write(out, store, run, nullptr)) {
        // Nothing of it is kept: the output_file goes without finish().
        *no_memory = true;
        return false;
    }
    if (out.finish()) return true;
    *failure = out.outcome();
    return false;
}

}  // namespace scanlist
