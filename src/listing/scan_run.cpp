#include "listing/scan_run.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <sched.h>
#endif

namespace scanlist {

namespace {

// More formatting threads than this (besides the writing one) only wait for
// the disk, and measurably slow the writing thread down.
constexpr unsigned max_workers = 4;

std::atomic<unsigned> format_threads{0};

// The cores this process may run on (fewer than the machine's under
// taskset or a container's CPU set).
unsigned usable_cores() {
#if defined(__linux__)
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<unsigned>(CPU_COUNT(&set));
#endif
    return std::thread::hardware_concurrency();
}

struct block_slot {
    block_buffer text;
    int64_t block = -1;  // which block the text holds once ready
    bool ready = false;
};

// Blocks are numbered from 0; workers take the next one as long as fewer
// than slots.size() blocks are waiting to be written, which bounds memory.
struct block_pipeline {
    const block_job* job;
    int64_t from, to, scans_per_block, block_count;
    std::vector<block_slot> slots;
    std::mutex lock;
    std::condition_variable block_ready, slot_free;
    int64_t next_block = 0;
    int64_t written = 0;
    bool stop = false;

    // Takes the next block when one may be taken (fewer than slots.size()
    // blocks ahead of the writer); -1 otherwise. Called with `lock` held.
    int64_t take_block() {
        if (stop || next_block >= block_count ||
            next_block >= written + static_cast<int64_t>(slots.size()))
            return -1;
        return next_block++;
    }

    void format_block(int64_t block) {
        block_slot& slot = slots[static_cast<size_t>(block) % slots.size()];
        slot.text.clear();
        int64_t a = from + block * scans_per_block;
        int64_t b = std::min(to, a + scans_per_block - 1);
        job->format(job->context, slot.text, a, b);
        {
            std::lock_guard<std::mutex> guard(lock);
            slot.block = block;
            slot.ready = true;
        }
        block_ready.notify_all();
    }

    void work() {
        for (;;) {
            int64_t block = -1;
            {
                // Until a block is taken, or none is left to take.
                std::unique_lock<std::mutex> guard(lock);
                slot_free.wait(guard, [&] {
                    return stop || next_block >= block_count || (block = take_block()) >= 0;
                });
                if (block < 0) return;
            }
            format_block(block);
        }
    }
};

}  // namespace

void set_format_threads(unsigned count) { format_threads.store(count); }

bool write_blocks_in_parallel(listing_output& out, int64_t from, int64_t to,
                              int64_t scans_per_block, const block_job& job) {
    const int64_t block_count = (to - from) / scans_per_block + 1;
    // Formatting threads: one per core, this one included, as it formats
    // whenever the block it is to write next is not ready yet.
    unsigned threads_wanted = format_threads.load();
    if (threads_wanted == 0) threads_wanted = std::min(usable_cores(), max_workers + 1);
    unsigned workers = threads_wanted > 1 ? threads_wanted - 1 : 0;
    if (block_count < 2 || workers == 0) return false;
    workers = static_cast<unsigned>(std::min<int64_t>(workers, block_count));

    block_pipeline pipeline{&job, from, to, scans_per_block, block_count,
                            std::vector<block_slot>(2 * workers + 1), {}, {}, {}, 0, 0, false};
    std::vector<std::thread> threads;
    threads.reserve(workers);
    for (unsigned i = 0; i < workers; ++i) {
        try {
            threads.emplace_back([&pipeline] { pipeline.work(); });
        } catch (const std::system_error&) {
            break;  // run with the threads there are
        }
    }
    if (threads.empty()) return false;

    for (int64_t block = 0; block < block_count; ++block) {
        block_slot& slot = pipeline.slots[static_cast<size_t>(block) % pipeline.slots.size()];
        {
            std::unique_lock<std::mutex> guard(pipeline.lock);
            while (!(slot.ready && slot.block == block)) {
                // Rather than wait, format a block here: on few cores this
                // thread is a core's worth of formatting.
                const int64_t mine = pipeline.take_block();
                if (mine < 0) {
                    pipeline.block_ready.wait(guard);
                    continue;
                }
                guard.unlock();
                pipeline.format_block(mine);
                guard.lock();
            }
        }
        bool lost = slot.text.failed();
        if (!lost) out.put_block(slot.text.data(), slot.text.size());
        {
            std::lock_guard<std::mutex> guard(pipeline.lock);
            slot.ready = false;
            ++pipeline.written;
            if (lost || out.failed()) pipeline.stop = true;
        }
        pipeline.slot_free.notify_all();
        if (lost) out.mark_failed();
        if (out.failed()) break;
    }
    {
        std::lock_guard<std::mutex> guard(pipeline.lock);
        pipeline.stop = true;
    }
    pipeline.slot_free.notify_all();
    for (std::thread& thread : threads) thread.join();
    return true;
}

}  // namespace scanlist
