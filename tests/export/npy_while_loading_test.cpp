// scantool export to NPY on the in-memory file system, written while the
// recording still loads: the file must be the one written after the load
// (to standard output, which waits for it), on any number of threads, and
// every failure, at any call, must end in a message and status 1 with
// nothing left behind, or in that same file.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/memory_file_system.h"
#include "support/thread_limit.h"
#include "tool/every_call_failing.h"
#include "tool/tool_run.h"
#include "tool/tool_test_support.h"

namespace {

using scanlist_test::io_call;
using scanlist_test::left_clean;
using scanlist_test::memory_file_system;
using scantool_test::run_tool;

const std::string& recording() {
    // Several reads of the load, and several megabyte blocks of points.
    static const std::string bytes =
        scantool_test::scan_file(180, 0.5f, 100, 361, scantool_test::sample_scans(361, 2500, 23));
    return bytes;
}

scantool_test::tool_run after_the_load(const std::vector<std::string>& options) {
    return scantool_test::after_the_load(recording(), "npy", options);
}

std::vector<std::string> export_args(const std::vector<std::string>& options) {
    std::vector<std::string> args{"export", "in.scan", "-o", "out.npy"};
    args.insert(args.end(), options.begin(), options.end());
    return args;
}

// The raw values as stored, with a limit, the points (no return NaN or
// zero), and a run inside the file.
const std::vector<std::vector<std::string>> option_cases = {
    {},
    {"--max-range", "5000"},
    {"--points"},
    {"--points", "--no-return", "zero", "--max-range", "3000"},
    {"--points", "--from", "7", "--to", "2000"},
    {"--from", "2400", "--to", "2499"},
};

TEST(NpyWhileLoading, TheFileWrittenAfterTheLoadOnAnyNumberOfThreads) {
    const unsigned many = scanlist_test::more_threads_than_cores();
    for (const std::vector<std::string>& options : option_cases) {
        const auto plain = after_the_load(options);
        ASSERT_GT(plain.out.size(), 128u);
        for (unsigned threads : {1u, 2u, many}) {
            SCOPED_TRACE(testing::Message() << testing::PrintToString(options) << ", " << threads << " threads");
            const scanlist_test::scoped_thread_limit limit(threads);
            memory_file_system mfs;
            mfs.files["in.scan"] = recording();
            mfs.read_limit = recording().size() / 9;  // the load in several reads
            const auto r = run_tool(mfs, export_args(options));
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.err, plain.err);
            EXPECT_TRUE(mfs.files["out.npy"] == plain.out);
            EXPECT_EQ(mfs.calls(io_call::open_read), 1u);  // one load, the export beside it
            EXPECT_TRUE(left_clean(mfs));
        }
    }
}

TEST(NpyWhileLoading, EveryCallFailingInTurn) {
    for (const std::vector<std::string>& options : {std::vector<std::string>{}, {"--points"}}) {
        SCOPED_TRACE(testing::PrintToString(options));
        scantool_test::expect_every_call_failing_in_turn(recording(), recording().size() / 9,
                                                         export_args(options), "out.npy",
                                                         after_the_load(options).out);
    }
}

}  // namespace
