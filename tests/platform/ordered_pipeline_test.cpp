// The ordered pipeline on its own (platform/ordered_pipeline.h): every
// block written once and in order whatever the threads, memory bounded by
// the ring, the first refused block ending the run, the writing thread
// building when it may and alone when no worker starts; and the one thread
// setting it is sized by.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "platform/ordered_pipeline.h"
#include "platform/thread_limit.h"
#include "support/memory_file_system.h"
#include "support/thread_limit.h"

namespace {

using scanlist::ordered_pipeline;
using scanlist::pipeline_slots;
using scanlist_test::io_call;
using scanlist_test::memory_file_system;

uint64_t value_of(uint64_t block) { return block * 2654435761u + 17; }

// Records what the pipeline asks of it. Every call may come from any
// thread, so the record is kept under a lock of its own.
struct recorded_work {
    struct slot {
        uint64_t block = 0;
        uint64_t value = 0;
    };

    size_t ring = 1;
    uint64_t refuse_at = UINT64_MAX;  // write() says stop at this block
    bool writer_may_build = true;     // what may_build_now says
    bool hold_workers = false;        // workers wait until the writer built one

    std::mutex lock;
    std::condition_variable writer_built;
    std::vector<uint64_t> written;
    std::vector<uint64_t> built_by_writer;
    uint64_t builds = 0;
    uint64_t too_far_ahead = 0;  // blocks built with no free slot for them
    bool timed_out = false;

    void build(unsigned builder, uint64_t block, slot& s) {
        std::unique_lock<std::mutex> guard(lock);
        ++builds;
        if (block >= written.size() + ring) ++too_far_ahead;
        if (builder == 0) {
            built_by_writer.push_back(block);
            writer_built.notify_all();
        } else if (hold_workers && built_by_writer.empty()) {
            timed_out = !writer_built.wait_for(guard, std::chrono::seconds(20),
                                               [&] { return !built_by_writer.empty(); });
        }
        guard.unlock();
        s.block = block;
        s.value = value_of(block);
    }
    bool may_build_now(uint64_t) const { return writer_may_build; }
    bool write(uint64_t block, const slot& s) {
        std::lock_guard<std::mutex> guard(lock);
        EXPECT_EQ(s.block, block);
        EXPECT_EQ(s.value, value_of(block));
        written.push_back(block);
        return block != refuse_at;
    }
};

std::vector<uint64_t> zero_to(uint64_t count) {
    std::vector<uint64_t> blocks;
    for (uint64_t b = 0; b < count; ++b) blocks.push_back(b);
    return blocks;
}

TEST(OrderedPipeline, EveryBlockWrittenOnceInOrderOnAnyNumberOfThreads) {
    for (unsigned threads : {1u, 2u, 5u, scanlist_test::more_threads_than_cores()}) {
        SCOPED_TRACE(testing::Message() << threads << " threads");
        for (uint64_t count : {0u, 1u, 3u, 500u}) {
            std::vector<recorded_work::slot> slots(pipeline_slots(threads));
            recorded_work work;
            work.ring = slots.size();
            memory_file_system mfs;
            ordered_pipeline<recorded_work> pipeline(work, count, slots);
            EXPECT_EQ(pipeline.start(mfs.fs(), threads - 1), threads - 1);
            EXPECT_EQ(pipeline.run(), count);
            EXPECT_EQ(work.written, zero_to(count));
            EXPECT_EQ(work.builds, count);
            EXPECT_EQ(work.too_far_ahead, 0u);
        }
    }
}

TEST(OrderedPipeline, TheFirstRefusedBlockEndsTheRun) {
    for (uint64_t refused : {0u, 10u, 99u}) {
        SCOPED_TRACE(refused);
        std::vector<recorded_work::slot> slots(pipeline_slots(4));
        recorded_work work;
        work.ring = slots.size();
        work.refuse_at = refused;
        memory_file_system mfs;
        ordered_pipeline<recorded_work> pipeline(work, 100, slots);
        EXPECT_EQ(pipeline.start(mfs.fs(), 3), 3u);
        EXPECT_EQ(pipeline.run(), refused);  // the workers have ended
        EXPECT_EQ(work.written, zero_to(refused + 1));
        EXPECT_LE(work.builds, refused + slots.size());
        EXPECT_EQ(work.too_far_ahead, 0u);
    }
}

TEST(OrderedPipeline, WithoutWorkersTheWritingThreadBuildsEveryBlock) {
    // No thread may start, or a ring with no room for one: this thread
    // builds every block, never asking whether it may (none would else).
    for (bool no_threads : {true, false}) {
        SCOPED_TRACE(no_threads ? "no thread may start" : "a ring of one slot");
        std::vector<recorded_work::slot> slots(no_threads ? pipeline_slots(3) : 1);
        recorded_work work;
        work.ring = slots.size();
        work.writer_may_build = false;
        memory_file_system mfs;
        if (no_threads) mfs.fail_on(io_call::start_thread, 1, true);
        ordered_pipeline<recorded_work> pipeline(work, 40, slots);
        EXPECT_EQ(pipeline.start(mfs.fs(), 2), 0u);
        EXPECT_EQ(mfs.calls(io_call::start_thread), no_threads ? 1u : 0u);
        EXPECT_EQ(pipeline.run(), 40u);
        EXPECT_EQ(work.written, zero_to(40));
        EXPECT_EQ(work.built_by_writer, zero_to(40));
    }
}

TEST(OrderedPipeline, TheWritingThreadBuildsALateBlockOnlyWhenItMay) {
    {
        // The worker holds every block it takes until this thread has built
        // one: the run ends only if this thread builds when the next is late.
        std::vector<recorded_work::slot> slots(pipeline_slots(2));
        recorded_work work;
        work.ring = slots.size();
        work.hold_workers = true;
        memory_file_system mfs;
        ordered_pipeline<recorded_work> pipeline(work, 30, slots);
        ASSERT_EQ(pipeline.start(mfs.fs(), 1), 1u);
        EXPECT_EQ(pipeline.run(), 30u);
        EXPECT_FALSE(work.timed_out);
        EXPECT_FALSE(work.built_by_writer.empty());
        EXPECT_EQ(work.written, zero_to(30));
    }
    {
        // Told it may not, it waits for the workers.
        std::vector<recorded_work::slot> slots(pipeline_slots(3));
        recorded_work work;
        work.ring = slots.size();
        work.writer_may_build = false;
        memory_file_system mfs;
        ordered_pipeline<recorded_work> pipeline(work, 200, slots);
        ASSERT_EQ(pipeline.start(mfs.fs(), 2), 2u);
        EXPECT_EQ(pipeline.run(), 200u);
        EXPECT_TRUE(work.built_by_writer.empty());
        EXPECT_EQ(work.written, zero_to(200));
    }
}

TEST(ThreadLimit, OneSettingForEveryRun) {
    EXPECT_GE(scanlist::usable_cores(), 1u);
    const struct {
        unsigned limit, own_most, threads;
    } cases[] = {
        {0, 5, std::min(scanlist::usable_cores(), 5u)},
        {0, 16, std::min(scanlist::usable_cores(), 16u)},
        {0, 1, 1},
        {1, 16, 1},
        {3, 16, 3},
        {40, 5, 40},  // the setting, not the path's own choice
        {scanlist::max_threads, 1, scanlist::max_threads},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "limit " << c.limit << ", own " << c.own_most);
        const scanlist_test::scoped_thread_limit limit(c.limit);
        EXPECT_EQ(scanlist::thread_limit(), c.limit);
        EXPECT_EQ(scanlist::threads_for_run(c.own_most), c.threads);
    }
}

}  // namespace
