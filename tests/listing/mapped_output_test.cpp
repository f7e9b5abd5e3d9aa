// Blocks written in parallel through a mapped output (listing/
// block_pipeline.h with staged_outputs::map_output): the same bytes as one
// thread's, whatever the blocks' sizes against the room the text promised,
// and whatever call fails, the output whole or not there at all. Then the
// system's own mapping, where this machine gives one.
#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>

#include "listing/block_pipeline.h"
#include "output/output_file.h"
#include "platform/file_system.h"
#include "support/memory_file_system.h"
#include "support/thread_limit.h"

namespace {

using scanlist::block_buffer;
using scanlist::block_job;
using scanlist::output_file;
using scanlist_test::io_call;
using scanlist_test::memory_file_system;

// Scan s's text: `bytes` of a pattern that tells scans and places apart.
struct scan_text {
    size_t bytes;
    int64_t abandon_from = -1;  // blocks from this scan on are abandoned

    size_t size_of(int64_t s) const { return bytes + static_cast<size_t>(s % 7) * 3; }
    template <class Sink>
    void put(Sink& out, int64_t s) const {
        size_t left = size_of(s);
        while (left > 0) {
            const size_t n = std::min<size_t>(left, output_file::max_reserve);
            char* at = out.reserve(n);
            for (size_t i = 0; i < n; ++i) at[i] = static_cast<char>('a' + (s + i + left) % 26);
            out.commit(at + n);
            left -= n;
        }
    }
    std::string reference(int64_t scans) const {
        struct string_sink {
            std::string text;
            std::string chunk = std::string(output_file::max_reserve, '\0');
            char* reserve(size_t) { return chunk.data(); }
            void commit(char* end) { text.append(chunk.data(), static_cast<size_t>(end - chunk.data())); }
        } sink;
        sink.text = "head";
        for (int64_t s = 0; s < scans; ++s) put(sink, s);
        return sink.text + "tail";
    }
};

// "head", scans 0..scans-1 in blocks of `per_block` (the pipeline takes a
// scan's text as about 1 MiB / per_block), the rest on this thread,
// "tail"; whether the output was put in place.
bool write_all(const scanlist::file_system& fs, const scan_text& text, int64_t scans,
               int64_t per_block) {
    output_file out(fs, fs.outputs.open_write(fs.outputs.context, "out.bin"), 0);
    out.put("head", 4);
    auto format = [](const void* context, block_buffer& block, int64_t a, int64_t b) {
        const auto& t = *static_cast<const scan_text*>(context);
        if (t.abandon_from >= 0 && b >= t.abandon_from) {
            block.abandon();
            return;
        }
        for (int64_t s = a; s <= b; ++s) t.put(block, s);
    };
    const int64_t next =
        scanlist::write_blocks_in_parallel(out, 0, scans - 1, per_block, block_job{&text, format});
    for (int64_t s = next; s < scans && !out.failed(); ++s) text.put(out, s);
    out.put("tail", 4);
    return out.finish();
}

// More text than the room promised takes more rounds (a scan's text
// four times its estimate); less takes one; an abandoned block is listed
// again on this thread; any number of threads gives the same bytes.
TEST(MappedOutput, TheSameBytesWhateverTheRoom) {
    struct example {
        const char* what;
        size_t bytes;
        int64_t per_block, scans, abandon_from;
        int least_mappings;
    };
    const example examples[] = {
        {"text as promised", (size_t{1} << 20) / 256, 256, 1200, -1, 1},
        {"four times the text promised", size_t{1} << 16, 64, 200, -1, 2},
        {"a block abandoned", (size_t{1} << 20) / 256, 256, 1200, 700, 1},
        {"scans larger than a reserve", 40000, 1, 100, -1, 1},
    };
    for (const example& e : examples) {
        for (unsigned threads : {1u, 4u, scanlist_test::more_threads_than_cores() + 4}) {
            SCOPED_TRACE(testing::Message() << e.what << ", " << threads << " threads");
            const scanlist_test::scoped_thread_limit limit(threads);
            memory_file_system mfs;
            mfs.mappable = true;
            const scan_text text{e.bytes, e.abandon_from};
            ASSERT_TRUE(write_all(mfs.fs(), text, e.scans, e.per_block));
            EXPECT_TRUE(mfs.files["out.bin"] == text.reference(e.scans));
            if (threads >= 4) {
                EXPECT_GE(mfs.mappings, e.least_mappings);
            } else {
                EXPECT_EQ(mfs.mappings, 0);  // a mapping pays only with threads to fill it
            }
            EXPECT_EQ(mfs.protocol_errors(), 0);
            EXPECT_EQ(mfs.open_handles(), 0);
            EXPECT_EQ(mfs.outstanding_allocations(), 0u);
        }
    }
}

// Every map, unmap, write, allocation and thread start failing in turn:
// the output is whole, or not there at all.
TEST(MappedOutput, EveryCallFailingInTurn) {
    const scanlist_test::scoped_thread_limit limit(6);
    const scan_text text{size_t{1} << 17, -1};
    const std::string whole = text.reference(24);
    for (io_call kind : {io_call::write, io_call::allocate_zeroed, io_call::start_thread}) {
        for (uint64_t nth = 1;; ++nth) {
            SCOPED_TRACE(testing::Message() << scanlist_test::io_call_name(kind) << " #" << nth);
            memory_file_system mfs;
            mfs.mappable = true;
            mfs.fail_on(kind, nth);
            const bool kept = write_all(mfs.fs(), text, 24, 4);
            if (kept) {
                EXPECT_TRUE(mfs.files["out.bin"] == whole);
            } else {
                EXPECT_EQ(mfs.files.count("out.bin"), 0u);
            }
            EXPECT_EQ(mfs.protocol_errors(), 0);
            EXPECT_EQ(mfs.open_handles(), 0);
            EXPECT_EQ(mfs.outstanding_allocations(), 0u);
            if (mfs.rigged_failures(kind) == 0) break;
        }
    }
}

// The system's mapping, where this machine and its file system give one:
// the bytes stored, the file cut to them, nothing past them.
TEST(MappedOutput, TheSystemsMappingIsCutToItsBytes) {
    const scanlist::file_system& fs = scanlist::system_file_system();
    const std::string path = testing::TempDir() + "mapped_output_" + std::to_string(::getpid());
    scanlist::file_handle* file = fs.outputs.open_write(fs.outputs.context, path.c_str());
    ASSERT_NE(file, nullptr);
    ASSERT_TRUE(fs.outputs.write(fs.outputs.context, file, "head", 4));
    char* room = fs.outputs.map_output != nullptr ? fs.outputs.map_output(fs.outputs.context, file, 3 << 20) : nullptr;
    if (room == nullptr) {
        fs.outputs.close_write(fs.outputs.context, file, false);
        GTEST_SKIP() << "no mapped output here (fewer than 4 cores, or another file system)";
    }
    std::string body(size_t{1} << 20, 'x');
    for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + i % 26);
    fs.outputs.prepare_room(fs.outputs.context, file, 0, body.size());
    std::copy(body.begin(), body.end(), room);
    fs.outputs.settle_room(fs.outputs.context, file, body.size());
    ASSERT_TRUE(fs.outputs.unmap_output(fs.outputs.context, file, body.size()));
    ASSERT_TRUE(fs.outputs.write(fs.outputs.context, file, "tail", 4));
    ASSERT_TRUE(fs.outputs.close_write(fs.outputs.context, file, true));
    std::FILE* f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    std::string read(body.size() + 100, '\0');
    read.resize(std::fread(read.data(), 1, read.size(), f));
    std::fclose(f);
    std::remove(path.c_str());
    EXPECT_TRUE(read == "head" + body + "tail");
}

}  // namespace
