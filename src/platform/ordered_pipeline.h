// The ordered parallel pipeline every threaded output shares (the
// listings, the exports written in blocks, the MCAP chunks): blocks
// 0..count-1 are built on worker threads and on the writing (calling)
// thread into a ring of slots, and written by the writing thread in
// order, so what is written is what one thread would write, only sooner.
#pragma once

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <mutex>
#include <span>
#include <thread>

#include "platform/file_system.h"
#include "platform/thread_limit.h"

namespace scanlist {

// The ring a run on `threads` building threads (the writing one included)
// keeps: while one block is written and the writing thread builds one
// ahead, the others never wait for room.
constexpr size_t pipeline_slots(unsigned threads) { return 2 * size_t{threads} + 1; }
inline constexpr size_t max_pipeline_slots = pipeline_slots(max_threads);

// Work names its slot type and does the work of one block:
//   using slot = ...;
//   void build(unsigned builder, uint64_t block, slot& s);
//       makes block `block` in `s`, on any thread, several at once, each
//       into its own slot. builder 0 is the writing thread, 1.. the
//       workers in the order they were started (for state of their own).
//   bool may_build_now(uint64_t block);
//       whether the writing thread may build `block` now without waiting
//       (for input still arriving); it builds one itself only then, so it
//       never waits while a finished block could be written. Called with
//       the pipeline's lock held; without workers it is not asked.
//   bool write(uint64_t block, slot& s);
//       on the writing thread, in block order: writes the block; false
//       stops the run (a block that could not be built, a failed write).
//
// Blocks are taken in order while fewer than the ring's size wait to be
// written, which bounds memory; the arrays are fixed, so starting
// allocates nothing but the threads.
template <class Work>
class ordered_pipeline {
public:
    using slot = typename Work::slot;

    // `slots`: the ring, 1..max_pipeline_slots of them.
    ordered_pipeline(Work& work, uint64_t block_count, std::span<slot> slots)
        : work_(work), block_count_(block_count), slots_(slots) {
        holds_.fill(none);
    }
    ordered_pipeline(const ordered_pipeline&) = delete;
    ordered_pipeline& operator=(const ordered_pipeline&) = delete;
    ~ordered_pipeline() { end_workers(); }

    // Starts up to `workers` worker threads: fewer where `fs` refuses one
    // or one cannot be started (no thread, no memory for one), and never
    // more than the ring has room for beside the writing thread's block.
    // Returns how many run.
    unsigned start(const file_system& fs, unsigned workers) {
        const size_t room = slots_.size() > 0 ? slots_.size() - 1 : 0;
        while (started_ < workers && started_ < room && started_ < threads_.size()) {
            if (!fs.threads.may_start_thread(fs.threads.context)) break;
            const unsigned builder = started_ + 1;
            try {
                threads_[started_] = std::thread([this, builder] { work_on(builder); });
            } catch (...) {
                break;  // run with the threads there are
            }
            ++started_;
        }
        return started_;
    }

    // Writes every block in order, building one on this thread whenever
    // the next to write is late; stops at the first block write() refuses.
    // Returns how many blocks write() accepted. The workers have ended.
    uint64_t run() {
        uint64_t accepted = 0;
        for (uint64_t block = 0; block < block_count_; ++block) {
            wait_for_block(block);
            const bool go_on = work_.write(block, slot_of(block));
            {
                std::lock_guard<std::mutex> guard(lock_);
                holds_[index_of(block)] = none;
                ++written_;
                if (!go_on) stop_ = true;
            }
            slot_free_.notify_all();
            if (!go_on) break;
            ++accepted;
        }
        end_workers();
        return accepted;
    }

private:
    static constexpr uint64_t none = std::numeric_limits<uint64_t>::max();

    size_t index_of(uint64_t block) const { return static_cast<size_t>(block % slots_.size()); }
    slot& slot_of(uint64_t block) { return slots_[index_of(block)]; }

    // The next block to build, or none: when the run goes on, blocks are
    // left and one of their slots is free. With lock_ held.
    uint64_t take(bool only_if_may_build_now) {
        if (stop_ || next_ >= block_count_ || next_ >= written_ + slots_.size()) return none;
        if (only_if_may_build_now && !work_.may_build_now(next_)) return none;
        return next_++;
    }

    void build(unsigned builder, uint64_t block) {
        work_.build(builder, block, slot_of(block));
        {
            std::lock_guard<std::mutex> guard(lock_);
            holds_[index_of(block)] = block;
        }
        block_ready_.notify_all();
    }

    // Until `block` is built: rather than wait, this thread builds the
    // next one itself when it may (on few cores it is a core's worth).
    void wait_for_block(uint64_t block) {
        // Alone, this thread builds every block, however long it waits.
        const bool ask = started_ > 0;
        std::unique_lock<std::mutex> guard(lock_);
        while (holds_[index_of(block)] != block) {
            const uint64_t mine = take(ask);
            if (mine == none) {
                block_ready_.wait(guard);
                continue;
            }
            guard.unlock();
            build(0, mine);
            guard.lock();
        }
    }

    void work_on(unsigned builder) {
        for (;;) {
            uint64_t block = none;
            {
                std::unique_lock<std::mutex> guard(lock_);
                slot_free_.wait(guard, [&] {
                    return stop_ || next_ >= block_count_ || (block = take(false)) != none;
                });
                if (block == none) return;
            }
            build(builder, block);
        }
    }

    void end_workers() {
        {
            std::lock_guard<std::mutex> guard(lock_);
            stop_ = true;
        }
        slot_free_.notify_all();
        for (unsigned t = 0; t < started_; ++t)
            if (threads_[t].joinable()) threads_[t].join();
    }

    Work& work_;
    const uint64_t block_count_;
    const std::span<slot> slots_;
    std::array<std::thread, max_threads - 1> threads_;
    unsigned started_ = 0;  // the writing thread's alone
    std::mutex lock_;
    std::condition_variable block_ready_, slot_free_;
    std::array<uint64_t, max_pipeline_slots> holds_;  // the block each slot holds built, or none
    uint64_t next_ = 0;                               // the next block to take
    uint64_t written_ = 0;                            // blocks written (or refused)
    bool stop_ = false;
};

// The pipeline's work of run_blocks_in_parallel: building is all there is.
template <class Body>
struct parallel_blocks {
    using slot = char;
    const Body& body;
    void build(unsigned builder, uint64_t block, char&) { body(builder, block); }
    bool may_build_now(uint64_t) const { return true; }
    bool write(uint64_t, char&) const { return true; }
};

// Runs body(builder, block) for blocks 0..block_count-1 on this thread
// and up to `workers` more of the pipeline above (fewer where `fs`
// refuses one): for work that fills the caller's memory in place and
// writes nothing, so the blocks' order does not matter.
template <class Body>
void run_blocks_in_parallel(const file_system& fs, uint64_t block_count, unsigned workers,
                            const Body& body) {
    workers = std::min(workers, max_threads - 1);
    if (workers == 0 || block_count < 2) {
        for (uint64_t block = 0; block < block_count; ++block) body(0u, block);
        return;
    }
    parallel_blocks<Body> each{body};
    std::array<char, max_pipeline_slots> slots{};
    ordered_pipeline<parallel_blocks<Body>> pipeline(each, block_count, std::span<char>(slots.data(), pipeline_slots(workers + 1)));
    pipeline.start(fs, workers);
    pipeline.run();
}

}  // namespace scanlist
