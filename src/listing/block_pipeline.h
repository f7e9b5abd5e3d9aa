// The ordered block pipeline of a long listing: worker threads format
// blocks of scans into memory while the writing thread writes the finished
// blocks in order, so the listing is the same byte for byte as one
// formatted on a single thread, only sooner.
//
// Memory or threads running short never fail a listing: the pipeline
// stops at the first block it could not format whole, and the writing
// thread lists the rest itself straight into the output's buffer.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "output/output_file.h"
#include "platform/file_system.h"
#include "scan/scan_arrival.h"

namespace scanlist {

// A block of listing text formatted away from the file, by a worker thread:
// the same reserve/commit protocol as output_file, in a buffer from the
// file system's allocator that grows as needed. Its first megabyte is had
// by prepare(), before any thread starts; if it cannot grow later it is
// marked failed and further text goes over the memory it has, so the
// formatting runs on harmlessly, needing no memory of its own, and the
// block is done again elsewhere.
class block_buffer {
public:
    block_buffer() = default;
    block_buffer(const block_buffer&) = delete;
    block_buffer& operator=(const block_buffer&) = delete;
    ~block_buffer() { free(); }

    // Takes the first megabyte from `fs`; false when it cannot be had (the
    // buffer is then not to be used).
    bool prepare(const file_system& fs);
    char* reserve(size_t size) {
        if (capacity_ - size_ < size) return grow(size);
        return data_ + size_;
    }
    void commit(char* new_end) {
        if (new_end >= data_ && new_end <= data_ + capacity_)
            size_ = static_cast<size_t>(new_end - data_);
    }
    void clear() {
        size_ = 0;
        failed_ = false;
    }
    // The block is not to be written (its scans will not arrive): it is
    // handed back as one that could not be formatted.
    void abandon() { failed_ = true; }
    void free();
    const char* data() const { return data_; }
    size_t size() const { return size_; }
    bool failed() const { return failed_; }

private:
    char* grow(size_t size);

    const file_system* fs_ = nullptr;
    char* data_ = nullptr;
    size_t size_ = 0;
    size_t capacity_ = 0;
    bool failed_ = false;
};

// A run of scans to format, type-erased for the threads.
struct block_job {
    const void* context;
    void (*format)(const void* context, block_buffer& out, int64_t from, int64_t to);
    // Whether scans from..to can be formatted now, without waiting (for a
    // store still loading); nullptr: always. The writing thread formats a
    // block itself only then, so it never waits for scans while a finished
    // block could be written.
    bool (*available)(const void* context, int64_t from, int64_t to) = nullptr;
};

// Formats scans from..to in blocks of `scans_per_block` on worker threads
// and writes the blocks to `out` in order (platform/ordered_pipeline.h),
// on one thread per core, at most five, or as set_thread_limit says; one
// thread alone formats nothing here. Returns the first scan it has
// not written: `from` when the run is too short to share or no thread
// could be started, to + 1 when all were written or a write failed, and in
// between when a block's memory could not be had. The caller lists the
// scans from there on.
int64_t write_blocks_in_parallel(output_file& out, int64_t from, int64_t to,
                                 int64_t scans_per_block, const block_job& job);

// Scans from..to, each written by `each(sink, s)` through sink.reserve/
// commit (the sink a block_buffer or `out` itself), in blocks of about a
// megabyte (`bytes_per_scan` a typical scan's) by the pipeline above, then
// whatever it left on this thread. With `arrival`, a scan is written only
// once the store has it; false when the arrival was abandoned before the
// run was written (a failed write instead shows in out.failed()).
template <class Each>
bool write_scans_in_blocks(output_file& out, int64_t from, int64_t to, size_t bytes_per_scan,
                           const Each& each, scan_arrival* arrival) {
    struct job_context {
        const Each* each;
        scan_arrival* arrival;
    } context{&each, arrival};
    auto format_block = [](const void* opaque, block_buffer& block, int64_t a, int64_t b) {
        const auto& job = *static_cast<const job_context*>(opaque);
        if (job.arrival != nullptr && !job.arrival->wait_for(b)) {
            block.abandon();
            return;
        }
        for (int64_t s = a; s <= b; ++s) (*job.each)(block, static_cast<int32_t>(s));
    };
    auto available = [](const void* opaque, int64_t, int64_t b) {
        const auto& job = *static_cast<const job_context*>(opaque);
        return job.arrival == nullptr || job.arrival->has(b);
    };
    const int64_t scans_per_block =
        std::max<int64_t>(1, static_cast<int64_t>((size_t{1} << 20) / (bytes_per_scan + 1)));
    int64_t next = from;
    if (from <= to)
        next = write_blocks_in_parallel(out, from, to, scans_per_block,
                                        block_job{&context, format_block, available});
    for (int64_t s = next; s <= to && !out.failed(); ++s) {
        if (arrival != nullptr && !arrival->wait_for(s)) return false;
        each(out, static_cast<int32_t>(s));
    }
    return true;
}

}  // namespace scanlist
