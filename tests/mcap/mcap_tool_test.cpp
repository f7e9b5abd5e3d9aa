// scantool export to MCAP on the in-memory file system: the file written
// while the recording still loads must be the one written after the load,
// and every failure, at any call, must end in a message and status 1 with
// nothing left behind, or in that same file.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mcap_walker.h"
#include "support/memory_file_system.h"
#include "support/scan_fixture.h"
#include "tool/tool_run.h"

namespace {

using scanlist_test::io_call;
using scanlist_test::left_clean;
using scanlist_test::memory_file_system;
using scantool_test::run_tool;

const std::string& recording() {
    // Long enough for several reads of the load and several chunks.
    static const std::string bytes = scanlist_test::sample_scan_file(180, 0.5f, 100, 361, 2500, 11);
    return bytes;
}

// The export through standard output, which is written only after the
// load: the reference for every other way, its bytes and its messages.
scantool_test::tool_run after_the_load(const std::vector<std::string>& options) {
    memory_file_system mfs;
    mfs.files["in.scan"] = recording();
    std::vector<std::string> args{"export", "in.scan", "-o", "-", "--format", "mcap"};
    args.insert(args.end(), options.begin(), options.end());
    const auto r = run_tool(mfs, args);
    EXPECT_EQ(r.status, 0) << r.err;
    return r;
}

TEST(McapTool, WrittenWhileLoadingIsWrittenAfterTheLoad) {
    for (const std::vector<std::string>& options :
         {std::vector<std::string>{},
          {"--compression", "none", "--from", "7", "--to", "2000"},
          {"--compression", "lz4", "--rate", "37.5", "--start-time", "12.5", "--max-range", "5000"},
          {"--from", "2400", "--to", "2600"},
          {"--from", "3000"}}) {
        const auto plain = after_the_load(options);
        const std::string& reference = plain.out;
        mcap_check::contents file;
        ASSERT_EQ(mcap_check::walk(reference, file), "");
        memory_file_system mfs;
        mfs.files["in.scan"] = recording();
        mfs.read_limit = recording().size() / 9;  // the load in several reads
        std::vector<std::string> args{"export", "in.scan", "-o", "out.mcap"};
        args.insert(args.end(), options.begin(), options.end());
        const auto r = run_tool(mfs, args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, plain.err);  // a clip message, if any, the same
        EXPECT_TRUE(mfs.files["out.mcap"] == reference);
        EXPECT_EQ(mfs.calls(io_call::open_read), 1u);  // one load, the export beside it
        EXPECT_TRUE(left_clean(mfs));
    }
}

TEST(McapTool, AFileNotAsLargeAsItsSizeSaysFailsOneLargerIsReadAsTold) {
    for (int64_t change : {-3000, 5000}) {
        SCOPED_TRACE(change);
        // The size told is not the size read. Told less, the export holds
        // what the size promised, as the same export to standard output
        // does; told more, the reads end early: the file shrank.
        auto setup = [&](memory_file_system& mfs) {
            mfs.files["in.scan"] = recording();
            mfs.files["out.mcap"] = "the old file";
            mfs.reported_sizes["in.scan"] = recording().size() + static_cast<uint64_t>(change);
            mfs.read_limit = recording().size() / 9;
        };
        memory_file_system piped;
        setup(piped);
        const auto reference =
            run_tool(piped, {"export", "in.scan", "-o", "-", "--format", "mcap"});
        memory_file_system mfs;
        setup(mfs);
        const auto r = run_tool(mfs, {"export", "in.scan", "-o", "out.mcap"});
        EXPECT_EQ(mfs.calls(io_call::open_read), 1u);  // one load, the export beside it
        EXPECT_TRUE(left_clean(mfs));
        if (change > 0) {
            const std::string shrank = "scantool: in.scan: shrank by 5000 bytes while it was read\n";
            EXPECT_EQ(reference.status, 1);
            EXPECT_EQ(reference.err, shrank);
            EXPECT_EQ(reference.out, "");
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err, shrank);
            EXPECT_EQ(mfs.files["out.mcap"], "the old file");
            continue;
        }
        ASSERT_EQ(reference.status, 0) << reference.err;
        mcap_check::contents file;
        ASSERT_EQ(mcap_check::walk(reference.out, file), "");
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, reference.err);
        EXPECT_TRUE(mfs.files["out.mcap"] == reference.out);
    }
}

TEST(McapTool, EveryCallFailingInTurn) {
    const std::string reference = after_the_load({}).out;
    memory_file_system plain;
    plain.files["in.scan"] = recording();
    plain.read_limit = recording().size() / 9;
    ASSERT_EQ(run_tool(plain, {"export", "in.scan", "-o", "out.mcap"}).status, 0);
    const io_call kinds[] = {io_call::open_read, io_call::file_size,       io_call::seek,
                             io_call::read,      io_call::open_write,      io_call::write,
                             io_call::close,     io_call::allocate_zeroed, io_call::start_thread};
    for (io_call kind : kinds) {
        for (uint64_t nth = 1; nth <= plain.calls(kind) + 1; ++nth) {
            for (bool persistent : {false, true}) {
                SCOPED_TRACE(testing::Message() << scanlist_test::io_call_name(kind) << " " << nth
                                                << (persistent ? " on" : ""));
                memory_file_system mfs;
                mfs.files["in.scan"] = recording();
                mfs.files["out.mcap"] = "the old file";
                mfs.read_limit = recording().size() / 9;
                mfs.fail_on(kind, nth, persistent);
                const auto r = run_tool(mfs, {"export", "in.scan", "-o", "out.mcap"});
                if (r.status == 0) {
                    EXPECT_TRUE(mfs.files["out.mcap"] == reference);
                } else {
                    EXPECT_EQ(r.status, 1);
                    EXPECT_EQ(mfs.files["out.mcap"], "the old file");
                    EXPECT_EQ(r.err.rfind("scantool: ", 0), 0u) << r.err;
                    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
                }
                EXPECT_TRUE(left_clean(mfs));
            }
        }
    }
}

}  // namespace
