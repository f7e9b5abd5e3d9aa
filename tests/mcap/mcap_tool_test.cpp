// scantool export to MCAP on the in-memory file system: the file written
// while the recording still loads must be the one written after the load,
// and every failure, at any call, must end in a message and status 1 with
// nothing left behind, or in that same file.
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mcap_walker.h"
#include "support/memory_file_system.h"
#include "support/scan_fixture.h"
#include "support/thread_limit.h"
#include "tool/every_call_failing.h"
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
    return scantool_test::after_the_load(recording(), "mcap", options);
}

TEST(McapTool, WrittenWhileLoadingIsWrittenAfterTheLoad) {
    for (const std::vector<std::string>& options :
         {std::vector<std::string>{},
          {"--compression", "none", "--from", "7", "--to", "2000"},
          {"--compression", "lz4", "--rate", "37.5", "--start-time", "12.5", "--max-range", "5000"},
          {"--from", "2400", "--to", "2600"}}) {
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

// Written while it loads on 1, 2 and more threads than cores, the file
// is the one written after the load: the recording long enough for a
// chunk (1 MiB of records, some 680 scans of 361 beams) per thread.
TEST(McapTool, TheSameFileOnAnyNumberOfThreads) {
    const unsigned many = scanlist_test::more_threads_than_cores();
    const std::string bytes = scanlist_test::sample_scan_file(
        180, 0.5f, 100, 361, 700 * (static_cast<int>(many) + 2), 12);
    for (const char* method : {"none", "zstd", "lz4"}) {
        memory_file_system piped;
        piped.files["in.scan"] = bytes;
        const auto reference = run_tool(
            piped, {"export", "in.scan", "-o", "-", "--format", "mcap", "--compression", method});
        ASSERT_EQ(reference.status, 0) << reference.err;
        for (unsigned threads : {1u, 2u, many}) {
            SCOPED_TRACE(testing::Message() << method << ", " << threads << " threads");
            const scanlist_test::scoped_thread_limit limit(threads);
            memory_file_system mfs;
            mfs.files["in.scan"] = bytes;
            mfs.read_limit = bytes.size() / 50;
            const auto r =
                run_tool(mfs, {"export", "in.scan", "-o", "out.mcap", "--compression", method});
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.err, reference.err);
            EXPECT_TRUE(mfs.files["out.mcap"] == reference.out);
            // The export's own thread, and every chunk builder asked for;
            // then, past one thread, one more shares the findings' pass over
            // the recording's 4.8 million beams (one a 4 Mi beams).
            EXPECT_EQ(mfs.calls(io_call::start_thread), threads + (threads > 1 ? 1 : 0));
            EXPECT_TRUE(left_clean(mfs));
        }
    }
}

// A run with no scan of the file in it fails the same way whether the
// export would have begun during the load or after it: the message, status
// 1, nothing written and the old file kept.
TEST(McapTool, AnEmptyRunFailsAsAfterTheLoad) {
    const std::string message =
        "scantool: in.scan: no scan in 3000 to 3000: the file holds 2500 scans (0 to 2499)\n";
    memory_file_system piped;
    piped.files["in.scan"] = recording();
    const auto plain = run_tool(piped, {"export", "in.scan", "-o", "-", "--format", "mcap", "--from", "3000"});
    EXPECT_EQ(plain.status, 1);
    EXPECT_EQ(plain.err, message);
    EXPECT_EQ(plain.out, "");
    memory_file_system mfs;
    mfs.files["in.scan"] = recording();
    mfs.files["out.mcap"] = "the old file";
    mfs.read_limit = recording().size() / 9;
    const auto r = run_tool(mfs, {"export", "in.scan", "-o", "out.mcap", "--from", "3000"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, message);
    EXPECT_EQ(mfs.files["out.mcap"], "the old file");
    EXPECT_EQ(mfs.calls(io_call::open_read), 1u);  // said after the one load
    EXPECT_TRUE(left_clean(mfs));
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
    scantool_test::expect_every_call_failing_in_turn(recording(), recording().size() / 9,
                                                     {"export", "in.scan", "-o", "out.mcap"}, "out.mcap",
                                                     after_the_load({}).out);
}

}  // namespace

namespace {

// --compression-level: decimal digits, within the method's levels, and
// never with --compression none or another format; status 2, nothing
// written, the first message line as given.
TEST(McapTool, CompressionLevelsRefused) {
    struct refused {
        std::vector<std::string> options;
        std::string message;
    };
    const refused cases[] = {
        {{"--compression-level", "0"}, "--compression-level: zstd levels are 1 to 19, not 0"},
        {{"--compression-level", "20"}, "--compression-level: zstd levels are 1 to 19, not 20"},
        {{"--compression", "lz4", "--compression-level", "13"},
         "--compression-level: lz4 levels are 1 to 12, not 13"},
        {{"--compression-level", "-1"},
         "--compression-level: the compression level is a whole number, e.g. 3: '-1'"},
        {{"--compression-level", "+3"},
         "--compression-level: the compression level is a whole number, e.g. 3: '+3'"},
        {{"--compression-level", "3.0"},
         "--compression-level: the compression level is a whole number, e.g. 3: '3.0'"},
        {{"--compression-level", " 3"},
         "--compression-level: the compression level is a whole number, e.g. 3: ' 3'"},
        {{"--compression-level", ""},
         "--compression-level: the compression level is a whole number, e.g. 3: ''"},
        {{"--compression-level", "99999999999999999999"},
         "--compression-level: the compression level is a whole number, e.g. 3: "
         "'99999999999999999999'"},
        {{"--compression", "none", "--compression-level", "1"},
         "--compression-level does not apply to --compression none (only to zstd and lz4)"},
    };
    for (const refused& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.options));
        memory_file_system mfs;
        mfs.files["in.scan"] = recording();
        std::vector<std::string> args{"export", "in.scan", "-o", "out.mcap"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const auto r = run_tool(mfs, args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err.substr(0, r.err.find('\n')), "scantool: " + c.message);
        EXPECT_EQ(mfs.files.count("out.mcap"), 0u);
        EXPECT_EQ(mfs.calls(io_call::open_read), 0u);
    }
    memory_file_system mfs;
    mfs.files["in.scan"] = recording();
    const auto csv = run_tool(mfs, {"export", "in.scan", "-o", "a.csv", "--compression-level", "3"});
    EXPECT_EQ(csv.status, 2);
    EXPECT_EQ(csv.err.substr(0, csv.err.find('\n')),
              "scantool: --compression-level does not apply to csv (only to mcap, rosbag2)");
}

// Every level taken is in effect: higher levels give smaller files, LZ4's
// two fast levels the same bytes, zstd's default is level 3 and LZ4's
// level 1, and leading zeros are only digits.
TEST(McapTool, CompressionLevelsTaken) {
    std::map<std::string, std::string> files;
    for (const std::vector<std::string>& options :
         {std::vector<std::string>{}, {"--compression-level", "1"}, {"--compression-level", "3"},
          {"--compression-level", "003"}, {"--compression-level", "19"}, {"--compression", "lz4"},
          {"--compression", "lz4", "--compression-level", "1"},
          {"--compression", "lz4", "--compression-level", "2"},
          {"--compression", "lz4", "--compression-level", "12"}}) {
        const auto r = after_the_load(options);
        mcap_check::contents file;
        ASSERT_EQ(mcap_check::walk(r.out, file), "");
        ASSERT_EQ(file.messages.size(), 2500u);
        files[testing::PrintToString(options)] = r.out;
    }
    auto of = [&](std::vector<std::string> options) { return files.at(testing::PrintToString(options)); };
    EXPECT_TRUE(of({}) == of({"--compression-level", "3"}));
    EXPECT_TRUE(of({"--compression-level", "003"}) == of({"--compression-level", "3"}));
    EXPECT_LT(of({"--compression-level", "3"}).size(), of({"--compression-level", "1"}).size());
    EXPECT_LT(of({"--compression-level", "19"}).size(), of({"--compression-level", "3"}).size());
    EXPECT_TRUE(of({"--compression", "lz4"}) == of({"--compression", "lz4", "--compression-level", "1"}));
    EXPECT_TRUE(of({"--compression", "lz4", "--compression-level", "2"}) ==
                of({"--compression", "lz4", "--compression-level", "1"}));
    EXPECT_LT(of({"--compression", "lz4", "--compression-level", "12"}).size(),
              of({"--compression", "lz4"}).size());
}

}  // namespace
