#include "listing/block_pipeline.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <mutex>
#include <span>

#include "platform/ordered_pipeline.h"
#include "platform/thread_limit.h"

namespace scanlist {

namespace {

// More formatting threads than this (the writing one included) only wait
// for the disk, and measurably slow the writing thread down.
constexpr unsigned own_most_threads = 5;
// Into a mapped output every thread copies its own blocks, so more of them
// help; a mapping with fewer than this many is slower than one writer.
constexpr unsigned own_most_mapped_threads = 8;
constexpr unsigned least_mapped_threads = 4;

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

// A mapped output's blocks: each is formatted into its slot's buffer,
// given its place once every block before it has a size, and copied there
// by the thread that formatted it, so the copies run in parallel too. A
// block that does not fit the room, or could not be formatted, is given
// no place, nor is any after it; the writing thread stops there.
struct mapped_slot {
    block_buffer* text = nullptr;
    uint64_t done = std::numeric_limits<uint64_t>::max();  // the block formatted here
    size_t size = 0;
    bool failed = false;
    bool placed = false;
    uint64_t at = 0;  // its place in the room, once placed
};

struct mapped_work {
    using slot = mapped_slot;

    mapped_work(const block_job& j, output_file& o, int64_t first, int64_t last, int64_t per_block,
                std::span<mapped_slot> ring, char* to_room, uint64_t size)
        : job(j), out(o), from(first), to(last), scans_per_block(per_block), slots(ring),
          room(to_room), room_size(size) {}

    const block_job& job;
    output_file& out;
    int64_t from, to, scans_per_block;
    std::span<mapped_slot> slots;
    char* room;
    uint64_t room_size;

    std::mutex lock;
    std::condition_variable placed_more;
    uint64_t placed = 0;   // blocks 0..placed-1 have their place
    uint64_t end = 0;      // and fill the room up to here
    bool refused = false;  // the block `placed` got none: nor will any later
    // The writing thread's: the blocks written, and why it stopped.
    uint64_t used = 0;
    int64_t stopped_at = -1;  // the first scan of the block it stopped at
    bool stopped_failed = false;

    int64_t first_of(uint64_t block) const {
        return from + static_cast<int64_t>(block) * scans_per_block;
    }
    int64_t last_of(uint64_t block) const {
        return std::min(to, first_of(block) + scans_per_block - 1);
    }
    bool may_build_now(uint64_t block) const {
        return job.available == nullptr ||
               job.available(job.context, first_of(block), last_of(block));
    }

    // With `lock` held: places every block whose predecessors are placed.
    void place_ready() {
        while (!refused) {
            mapped_slot& s = slots[static_cast<size_t>(placed % slots.size())];
            if (s.done != placed) return;
            if (s.failed || s.size > room_size - end) {
                refused = true;
                return;
            }
            s.placed = true;
            s.at = end;
            end += s.size;
            ++placed;
        }
    }

    void build(unsigned, uint64_t block, mapped_slot& s) {
        block_buffer& text = *s.text;
        text.clear();
        job.format(job.context, text, first_of(block), last_of(block));
        uint64_t at = 0;
        {
            std::unique_lock<std::mutex> guard(lock);
            s.size = text.size();
            s.failed = text.failed();
            s.placed = false;
            s.done = block;
            place_ready();
            placed_more.notify_all();
            placed_more.wait(guard, [&] { return placed > block || refused; });
            if (!s.placed) return;
            at = s.at;
        }
        if (s.size == 0) return;
        out.prepare_room(at, s.size);
        std::memcpy(room + at, text.data(), s.size);
    }

    bool write(uint64_t block, mapped_slot& s) {
        if (s.placed) {
            used = s.at + s.size;
            out.settle_room(used);
            return true;
        }
        stopped_at = first_of(block);
        stopped_failed = s.failed;
        return false;
    }
};

// The ring's buffers, had before any thread starts: how many could be.
size_t prepare_slots(const file_system& fs, std::span<block_buffer> slots, size_t wanted) {
    size_t ready = 0;
    while (ready < wanted && ready < slots.size() && slots[ready].prepare(fs)) ++ready;
    return ready;
}

// Writes the scans from..to in blocks through mapped room of the output,
// in rounds: each maps room for the rest as the text so far promises it,
// and a round that finds it short ends at the first block that does not
// fit, for the next. Returns the first scan not written, as
// write_blocks_in_parallel does; in `mapped`, whether the rounds wrote
// it (false: no room could be mapped, or a round wrote not one block, and
// the blocks from there on are for the writing thread's pipeline).
int64_t write_mapped_rounds(output_file& out, int64_t from, int64_t to, int64_t scans_per_block,
                            const block_job& job, unsigned workers, std::span<block_buffer> buffers,
                            bool& mapped) {
    const file_system& fs = out.fs();
    std::array<mapped_slot, max_pipeline_slots> slots;
    for (size_t k = 0; k < buffers.size(); ++k) slots[k].text = &buffers[k];
    // About a scan's text, as the block size was chosen for it; then as
    // the rounds find it.
    uint64_t written_bytes = (size_t{1} << 20) + static_cast<uint64_t>(scans_per_block);
    uint64_t written_scans = static_cast<uint64_t>(scans_per_block);
    int64_t next = from;
    mapped = true;
    while (next <= to) {
        const auto left = static_cast<uint64_t>(to - next + 1);
        // A sixteenth to spare and a few blocks' worth, so that a round is
        // seldom short, and a short one leaves little.
        const uint64_t expected = left * (written_bytes / written_scans + 1);
        const uint64_t size = expected + expected / 16 + (uint64_t{4} << 20);
        char* room = out.map_room(size);
        if (room == nullptr) {
            mapped = false;
            return next;
        }
        const int64_t block_count = (to - next) / scans_per_block + 1;
        const std::span<mapped_slot> ring(slots.data(), buffers.size());
        mapped_work work(job, out, next, to, scans_per_block, ring, room, size);
        {
            ordered_pipeline<mapped_work> pipeline(work, static_cast<uint64_t>(block_count), ring);
            pipeline.start(fs, workers);
            pipeline.run();
        }
        if (!out.end_room(work.used)) return to + 1;
        if (work.stopped_at < 0) return to + 1;
        // A block that lacked memory (or scans that will not arrive) is
        // listed again by the caller, alone.
        if (work.stopped_failed) return work.stopped_at;
        if (work.stopped_at == next) {
            mapped = false;
            return next;
        }
        written_bytes += work.used;
        written_scans += static_cast<uint64_t>(work.stopped_at - next);
        next = work.stopped_at;
    }
    return next;
}

}  // namespace

int64_t write_blocks_in_parallel(output_file& out, int64_t from, int64_t to,
                                 int64_t scans_per_block, const block_job& job) {
    const file_system& fs = out.fs();
    const int64_t block_count = (to - from) / scans_per_block + 1;
    // A mapped output is worth its threads' copies and page faults only
    // with several of them (the file system asks for the cores too).
    const bool may_map = fs.outputs.map_output != nullptr && block_count >= 2 &&
                         threads_for_run(own_most_mapped_threads) >= least_mapped_threads;
    const unsigned own_most = may_map ? own_most_mapped_threads : own_most_threads;
    // Formatting threads besides this one, which formats whenever the block
    // it is to write next is not ready yet.
    const unsigned workers =
        static_cast<unsigned>(std::min<int64_t>(threads_for_run(own_most) - 1, block_count));
    if (block_count < 2 || workers == 0) return from;

    // Every slot's memory before any thread starts; short of it, a smaller
    // ring (the pipeline starts no more workers than it has room for).
    std::array<block_buffer, max_pipeline_slots> slots;
    const size_t wanted = std::min<size_t>(pipeline_slots(workers + 1), static_cast<size_t>(block_count));
    const size_t ready = prepare_slots(fs, slots, wanted);
    if (ready < 2) return from;
    const std::span<block_buffer> ring(slots.data(), ready);
    if (may_map) {
        bool mapped = false;
        const int64_t next =
            write_mapped_rounds(out, from, to, scans_per_block, job, workers, ring, mapped);
        if (mapped || next > to) return next;
        from = next;
    }
    const int64_t left_blocks = (to - from) / scans_per_block + 1;
    block_work work{job, out, from, to, scans_per_block, to + 1};
    ordered_pipeline<block_work> pipeline(work, static_cast<uint64_t>(left_blocks),
                                          ring.first(std::min<size_t>(ready, static_cast<size_t>(left_blocks))));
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
    data_ = static_cast<char*>(fs.memory.allocate_zeroed(fs.memory.context, first_block_size));
    if (data_ == nullptr) return false;
    capacity_ = first_block_size;
    return true;
}

void block_buffer::free() {
    if (data_ != nullptr) fs_->memory.release(fs_->memory.context, data_);
    data_ = nullptr;
    size_ = capacity_ = 0;
}

char* block_buffer::grow(size_t size) {
    if (!failed_) {
        size_t wanted = std::max(capacity_, first_block_size);
        while (wanted - size_ < size) wanted *= 2;
        auto* bigger = static_cast<char*>(fs_->memory.allocate_zeroed(fs_->memory.context, wanted));
        if (bigger != nullptr) {
            if (size_ > 0) std::memcpy(bigger, data_, size_);
            if (data_ != nullptr) fs_->memory.release(fs_->memory.context, data_);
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
