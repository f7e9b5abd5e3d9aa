// The page's zlib stream made in segments: zlib's own inflater reads it back
// whole, whatever the size against the segments; its bytes are the same on
// any number of threads; a refusing sink or missing memory is a failure.
#if SCANLIST_HAVE_HTML
#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "export/segmented_deflate.h"
#include "support/memory_file_system.h"
#include "support/thread_limit.h"

namespace {

using scanlist::deflate_segment_size;
using scanlist_test::io_call;
using scanlist_test::memory_file_system;
using scanlist_test::scoped_thread_limit;

// Runs of noise (stored blocks) and of a short pattern that repeats across
// segment ends, where a segment's matches reach into the one before.
std::vector<unsigned char> mixed_bytes(size_t size) {
    std::vector<unsigned char> bytes(size);
    uint32_t state = 12345;
    for (size_t k = 0; k < size; ++k) {
        state = state * 1664525u + 1013904223u;
        const bool noise = k / 70000 % 3 == 0;
        bytes[k] = noise ? static_cast<unsigned char>(state >> 24) : static_cast<unsigned char>("scan"[k % 4] + k / 9000 % 7);
    }
    return bytes;
}

struct collected {
    std::string stream;
    size_t consumed = 0;
    int takes = 0;
    int refuse_at = 0;  // the take that is refused, 0 for none
};

bool collect(void* context, const unsigned char* data, size_t size, size_t consumed) {
    auto& c = *static_cast<collected*>(context);
    if (++c.takes == c.refuse_at) return false;
    c.stream.append(reinterpret_cast<const char*>(data), size);
    c.consumed += consumed;
    return true;
}

std::string deflated(const std::vector<unsigned char>& input, int level, const memory_file_system& mfs) {
    collected c;
    EXPECT_TRUE(scanlist::deflate_in_segments(input.data(), input.size(), level, mfs.fs(), {&c, &collect}));
    EXPECT_EQ(c.consumed, input.size());
    return c.stream;
}

TEST(SegmentedDeflate, ZlibReadsItBackAndThreadsChangeNoByte) {
    const size_t sizes[] = {0, 1, 2, 3, deflate_segment_size - 1, deflate_segment_size,
                            deflate_segment_size + 1, 5 * deflate_segment_size + 12345};
    for (const size_t size : sizes) {
        for (const int level : {1, 6, 9}) {
            SCOPED_TRACE(testing::Message() << size << " bytes, level " << level);
            const std::vector<unsigned char> input = mixed_bytes(size);
            memory_file_system mfs;
            std::string one;
            {
                scoped_thread_limit alone(1);
                one = deflated(input, level, mfs);
            }
            std::vector<unsigned char> back(size + 1);
            uLongf back_size = static_cast<uLongf>(back.size());
            ASSERT_EQ(uncompress(back.data(), &back_size, reinterpret_cast<const Bytef*>(one.data()),
                                 static_cast<uLong>(one.size())),
                      Z_OK);
            ASSERT_EQ(back_size, size);
            back.resize(size);
            EXPECT_TRUE(back == input);
            EXPECT_EQ(static_cast<unsigned char>(one[0]), 0x78);
            for (const unsigned threads : {2u, 5u, 16u}) {
                scoped_thread_limit many(threads);
                EXPECT_TRUE(deflated(input, level, mfs) == one) << threads << " threads";
            }
            // No thread may start: the calling thread does it all, alike.
            memory_file_system no_threads;
            no_threads.fail_on(io_call::start_thread, 1, true);
            scoped_thread_limit many(4);
            EXPECT_TRUE(deflated(input, level, no_threads) == one);
        }
    }
}

TEST(SegmentedDeflate, ARefusingSinkOrNoMemoryFails) {
    const std::vector<unsigned char> input = mixed_bytes(4 * deflate_segment_size);
    // Takes: the header, four segments, the trailer.
    for (int refuse_at = 1; refuse_at <= 6; ++refuse_at) {
        SCOPED_TRACE(refuse_at);
        scoped_thread_limit many(3);
        memory_file_system mfs;
        collected c;
        c.refuse_at = refuse_at;
        EXPECT_FALSE(scanlist::deflate_in_segments(input.data(), input.size(), 6, mfs.fs(), {&c, &collect}));
        EXPECT_EQ(c.takes, refuse_at) << "nothing taken after the refusal";
        EXPECT_EQ(mfs.outstanding_allocations(), 0u);
    }
    memory_file_system mfs;
    mfs.fail_on(io_call::allocate_zeroed, 1, true);
    collected c;
    EXPECT_FALSE(scanlist::deflate_in_segments(input.data(), input.size(), 6, mfs.fs(), {&c, &collect}));
    EXPECT_EQ(c.takes, 0);
}

}  // namespace
#endif
