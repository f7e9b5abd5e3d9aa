// What the export writers share: little-endian stores, a run of scans
// written in blocks on the listing's worker threads, a sink that only
// counts, and a block from the file system's allocator.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "listing/block_pipeline.h"
#include "listing/counting_sink.h"
#include "output/output_file.h"
#include "platform/file_system.h"
#include "platform/ordered_pipeline.h"
#include "platform/thread_limit.h"
#include "scan/little_endian.h"
#include "scan/scan_arrival.h"
#include "scan/scan_selection.h"

namespace scanlist::export_detail {

// Scans scans.from..scans.to, each written by `body(sink, s)` through
// sink.reserve/commit (at most output_file::max_reserve at a time): in
// blocks of about a megabyte formatted by worker threads and written in
// order, then whatever the pipeline left on this thread. The bytes are the
// same as a single-threaded run's. With `arrival`, a scan is written only
// once the store has it; false when the arrival was abandoned before the
// run was written (a failed write instead shows in out.failed()).
template <class Body>
bool write_scan_blocks(output_file& out, clipped_run scans, size_t bytes_per_scan,
                       const Body& body, scan_arrival* arrival = nullptr) {
    return write_scans_in_blocks(out, scans.from, scans.to, bytes_per_scan, body, arrival);
}

// A zero-filled block from the file system, released on scope exit.
class scoped_block {
public:
    scoped_block(const file_system& fs, size_t size)
        : fs_(fs), data_(fs.memory.allocate_zeroed(fs.memory.context, size == 0 ? 1 : size)) {}
    scoped_block(const scoped_block&) = delete;
    scoped_block& operator=(const scoped_block&) = delete;
    ~scoped_block() {
        if (data_ != nullptr) fs_.memory.release(fs_.memory.context, data_);
    }
    template <class T>
    T* as() const {
        return static_cast<T*>(data_);
    }
    explicit operator bool() const { return data_ != nullptr; }

private:
    const file_system& fs_;
    void* data_;
};

// Beams of scans scans.from..to that are kept: all of them, or those with
// a return (see no_return).
template <class Keep>
uint64_t count_kept(const scan_store& store, clipped_run scans, const Keep& keep) {
    uint64_t kept = 0;
    const int n = store.point_count;
    const Keep each = keep;  // a local copy: nothing in the loop can change it
    for (int64_t s = scans.from; s <= scans.to; ++s) {
        const unsigned char* values = store.scan_values(static_cast<int32_t>(s));
        uint32_t in_scan = 0;  // a narrow counter the compiler can widen in lanes
        for (int i = 0; i < n; ++i) {
            int16_t v;
            std::memcpy(&v, values + 2 * i, 2);  // little-endian hosts: the value itself
            if constexpr (std::endian::native != std::endian::little) v = value_at(values, i);
            in_scan += each(v) ? 1 : 0;
        }
        kept += in_scan;
    }
    return kept;
}


// The same on up to eight threads where `fs` lets them start, in parts of
// whole scans; a short run on this one alone.
template <class Keep>
uint64_t count_kept(const scan_store& store, clipped_run scans, const Keep& keep,
                    const file_system& fs) {
    constexpr int64_t least_part = 1024;  // scans worth a thread's start
    constexpr size_t most_parts = 64;
    const unsigned threads = threads_for_run(8);
    const int64_t count = scans.count();
    if (threads < 2 || count < 2 * least_part) return count_kept(store, scans, keep);
    const int64_t parts = std::min<int64_t>(most_parts, std::max<int64_t>(threads, count / least_part));
    const int64_t per_part = (count + parts - 1) / parts;
    std::array<uint64_t, most_parts> kept{};
    run_blocks_in_parallel(fs, static_cast<uint64_t>(parts), threads - 1, [&](unsigned, uint64_t part) {
        const int64_t first = scans.from + static_cast<int64_t>(part) * per_part;
        const int64_t last = std::min(scans.to, first + per_part - 1);
        if (first <= last) kept[part] = count_kept(store, clipped_run{first, last}, keep);
    });
    uint64_t total = 0;
    for (const uint64_t k : kept) total += k;
    return total;
}

}  // namespace scanlist::export_detail
