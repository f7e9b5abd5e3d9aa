#include "listing/block_pipeline.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "platform/ordered_pipeline.h"
#include "platform/thread_limit.h"

namespace scanlist {

namespace {

// More formatting threads than this (the writing one included) only wait
// for the disk, and measurably slow the writing thread down.
constexpr unsigned own_most_threads = 5;

// The blocks of one run: slot k holds the text of a block formatted away
// from the file; the writing thread formats one itself only when its
// scans are there.
struct block_work {
    using slot = block_buffer;

    const block_job& job;
    output_file& out;
    int64_t from, to, scans_per_block;
    int64_t resume;  // the first scan not written

    int64_t first_of(uint64_t block) const {
        return from + static_cast<int64_t>(block) * scans_per_block;
    }
    int64_t last_of(uint64_t block) const {
        return std::min(to, first_of(block) + scans_per_block - 1);
    }
    void build(unsigned, uint64_t block, block_buffer& text) {
        text.clear();
        job.format(job.context, text, first_of(block), last_of(block));
    }
    bool may_build_now(uint64_t block) const {
        return job.available == nullptr ||
               job.available(job.context, first_of(block), last_of(block));
    }
    bool write(uint64_t block, block_buffer& text) {
        // A block that lacked memory is listed again by the caller, alone.
        if (text.failed()) {
            resume = first_of(block);
            return false;
        }
        out.put_block(text.data(), text.size());
        return !out.failed();
    }
};

}  // namespace

int64_t write_blocks_in_parallel(output_file& out, int64_t from, int64_t to,
                                 int64_t scans_per_block, const block_job& job) {
    const file_system& fs = out.fs();
    const int64_t block_count = (to - from) / scans_per_block + 1;
    // Formatting threads besides this one, which formats whenever the block
    // it is to write next is not ready yet.
    const unsigned workers =
        static_cast<unsigned>(std::min<int64_t>(threads_for_run(own_most_threads) - 1, block_count));
    if (block_count < 2 || workers == 0) return from;

    // Every slot's memory before any thread starts; short of it, a smaller
    // ring (the pipeline starts no more workers than it has room for).
    std::array<block_buffer, max_pipeline_slots> slots;
    const size_t wanted = std::min<size_t>(pipeline_slots(workers + 1), static_cast<size_t>(block_count));
    size_t ready = 0;
    while (ready < wanted && slots[ready].prepare(fs)) ++ready;
    if (ready < 2) return from;
    block_work work{job, out, from, to, scans_per_block, to + 1};
    ordered_pipeline<block_work> pipeline(work, static_cast<uint64_t>(block_count),
                                          std::span<block_buffer>(slots.data(), ready));
    if (pipeline.start(fs, workers) == 0) return from;
    pipeline.run();
    return work.resume;
}

namespace {

constexpr size_t first_block_size = size_t{1} << 20;
static_assert(first_block_size >= output_file::max_reserve);

}  // namespace

bool block_buffer::prepare(const file_system& fs) {
    fs_ = &fs;
    if (data_ != nullptr) return true;
    data_ = static_cast<char*>(fs.allocate_zeroed(fs.context, first_block_size));
    if (data_ == nullptr) return false;
    capacity_ = first_block_size;
    return true;
}

void block_buffer::free() {
    if (data_ != nullptr) fs_->release(fs_->context, data_);
    data_ = nullptr;
    size_ = capacity_ = 0;
}

char* block_buffer::grow(size_t size) {
    if (!failed_) {
        size_t wanted = std::max(capacity_, first_block_size);
        while (wanted - size_ < size) wanted *= 2;
        auto* bigger = static_cast<char*>(fs_->allocate_zeroed(fs_->context, wanted));
        if (bigger != nullptr) {
            if (size_ > 0) std::memcpy(bigger, data_, size_);
            if (data_ != nullptr) fs_->release(fs_->context, data_);
            data_ = bigger;
            capacity_ = wanted;
            return data_ + size_;
        }
        failed_ = true;
    }
    // Out of memory: the block is lost; the formatting runs on over the
    // text it has (at least a megabyte, more than one reserve asks).
    size_ = 0;
    return data_;
}

}  // namespace scanlist
