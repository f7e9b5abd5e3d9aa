// What both listing forms share: open, header block, one title line and
// one body line per scan of the clipped run, finish.
//
// Long runs are formatted in blocks of scans by worker threads while this
// thread writes the finished blocks in order, so the listing is the same
// byte for byte as the single-threaded one, only sooner.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "listing/listing.h"
#include "listing/number_format.h"

namespace scanlist {

// A run of scans to format, type-erased for the thread pool.
struct block_job {
    const void* context;
    void (*format)(const void* context, block_buffer& out, int64_t from, int64_t to);
};

// How many threads format a long listing, the writing thread included: 0
// (the default) picks one per core, at most 5; 1 formats on the writing
// thread alone.
void set_format_threads(unsigned count);

// Formats scans from..to in blocks of `scans_per_block` on worker threads
// and writes the blocks to `out` in order. Returns false, having written
// nothing, when the run is too short to share or no thread can be started.
bool write_blocks_in_parallel(listing_output& out, int64_t from, int64_t to,
                              int64_t scans_per_block, const block_job& job);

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

// `body(sink, s)` writes the items of scan s through sink.reserve/commit;
// it must work for both listing_output and block_buffer. `bytes_per_scan`
// is a typical size, to cut the run into blocks of about a megabyte.
template <class Body>
int write_scan_run(const scan_store& store, const char* path, int32_t first, int32_t last,
                   const file_system& fs, size_t bytes_per_scan, const Body& body) {
    file_handle* file = open_listing(path, fs);
    if (file == nullptr) return 0;
    // 64-bit bounds: no slot outside the store, and no overflow at INT32_MAX.
    const int64_t from = std::max<int64_t>(first, 0);
    const int64_t to = std::min<int64_t>(last, int64_t{store.scan_count} - 1);
    const int64_t scans = to >= from ? to - from + 1 : 0;
    listing_output out(fs, file, static_cast<size_t>(scans + 1) * (bytes_per_scan + 32));
    write_listing_header(out, store);

    auto format_block = [](const void* context, block_buffer& block, int64_t a, int64_t b) {
        const Body& each = *static_cast<const Body*>(context);
        for (int64_t s = a; s <= b; ++s) write_scan(block, static_cast<int32_t>(s), each);
    };
    const int64_t scans_per_block =
        std::max<int64_t>(1, static_cast<int64_t>((size_t{1} << 20) / (bytes_per_scan + 1)));
    if (from <= to &&
        !write_blocks_in_parallel(out, from, to, scans_per_block, block_job{&body, format_block})) {
        for (int64_t s = from; s <= to && !out.failed(); ++s)
            write_scan(out, static_cast<int32_t>(s), body);
    }
    if (!out.finish()) {
        report(fs, "Write data file failure : %s", path);
        return 0;
    }
    return 1;
}

}  // namespace scanlist
