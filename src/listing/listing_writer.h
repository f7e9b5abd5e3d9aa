// What both listing forms share: open, header block, one title line and
// one body line per scan of the clipped run, finish.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "listing/block_pipeline.h"
#include "listing/counting_sink.h"
#include "listing/listing.h"
#include "listing/number_format.h"
#include "scan/scan_arrival.h"
#include "scan/scan_selection.h"

namespace scanlist {

// "Scan #s", the body line, the line end.
template <class Sink, class Body>
void write_scan(Sink& out, int32_t s, const Body& body) {
    char* at = out.reserve(32);
    std::memcpy(at, "Scan #", 6);
    at += 6;
    at += format_int(s, at);
    at[0] = '\r';
    at[1] = '\n';
    out.commit(at + 2);
    body(out, s);
    at = out.reserve(2);
    at[0] = '\r';
    at[1] = '\n';
    out.commit(at + 2);
}

// What a listing of `run` takes, about: the size its output's buffer asks
// for (output_file caps it).
inline size_t listing_buffer_size(const scan_store& store, scan_run run, size_t bytes_per_scan) {
    return static_cast<size_t>(clip_scan_run(run, store).count() + 1) * (bytes_per_scan + 32);
}

// The whole listing of `run` into `out`, which the caller opened and will
// finish. `body(sink, s)` writes the items of scan s through
// sink.reserve/commit; it must work for both output_file and block_buffer.
// `bytes_per_scan` is a typical size, to cut the run into blocks of about
// a megabyte. With `arrival`, each scan is formatted only once it is in
// the store; false when the arrival was abandoned before the listing was
// done (a failed write instead shows in out.failed()).
template <class Body>
bool fill_listing(output_file& out, const scan_store& store, scan_run run,
                  size_t bytes_per_scan, const Body& body, scan_arrival* arrival) {
    write_listing_header(out, store);
    const clipped_run scans = clip_scan_run(run, store);
    auto each = [&body](auto& sink, int32_t s) { write_scan(sink, s, body); };
    return write_scans_in_blocks(out, scans.from, scans.to, bytes_per_scan, each, arrival);
}

// Opens `path`, lists `run` into it and puts it in place; 1 on success, 0
// with the failed step in `outcome` (when given). Reports nothing.
template <class Body>
int write_listing_file(const scan_store& store, const char* path, scan_run run,
                       const file_system& fs, size_t bytes_per_scan, const Body& body,
                       output_outcome* outcome) {
    output_outcome local;
    output_outcome& result = outcome != nullptr ? *outcome : local;
    result = {};
    file_handle* file = open_output(path, fs, &result);
    if (file == nullptr) return 0;
    output_file out(fs, file, listing_buffer_size(store, run, bytes_per_scan));
    fill_listing(out, store, run, bytes_per_scan, body, nullptr);
    const bool finished = out.finish();
    result = out.outcome();
    return finished ? 1 : 0;
}

// The listing's size with this body, about: the header exactly, the scans
// as write_scan writes them over a counting sink, on a sample of the run.
template <class Body>
uint64_t estimate_listing_size(const scan_store& store, clipped_run scans, const Body& body) {
    char header[max_listing_header_length];
    const uint64_t header_size = format_listing_header(store, header);
    return header_size + estimate_run_size(scans, [&](counting_sink& sink, int32_t s) {
               write_scan(sink, s, body);
           });
}

// The listing's size from its header and `bytes_per_scan` alone.
inline uint64_t typical_listing_size(const scan_store& store, clipped_run scans,
                                     size_t bytes_per_scan) {
    char header[max_listing_header_length];
    const uint64_t header_size = format_listing_header(store, header);
    const int64_t count = scans.count();
    return header_size + (count > 0 ? static_cast<uint64_t>(count) * bytes_per_scan : 0);
}

}  // namespace scanlist
