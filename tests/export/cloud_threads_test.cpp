// The point clouds of a recording long enough that their vertices are
// counted in parts on several threads: the same file on any number of
// threads, its header counting every beam with a return.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/memory_file_system.h"
#include "support/thread_limit.h"
#include "tool/tool_run.h"
#include "tool/tool_test_support.h"

namespace {

using scanlist_test::memory_file_system;
using scantool_test::run_tool;

TEST(CloudThreads, TheSameFileAndVertexCountOnAnyNumberOfThreads) {
    constexpr size_t beams = 181;
    const std::vector<std::vector<int16_t>> scans = scantool_test::sample_scans(beams, 5000, 31);
    const std::string input = scantool_test::scan_file(180, 1, 100, beams, scans);
    uint64_t returns = 0, past_limit = 0;  // returns, and those below 3000
    for (const auto& scan : scans)
        for (const int16_t v : scan) {
            returns += v != 0 ? 1 : 0;
            past_limit += v != 0 && v < 3000 ? 1 : 0;
        }
    const unsigned many = scanlist_test::more_threads_than_cores();
    const struct {
        const char* format;
        std::vector<std::string> options;
        std::string count_line;
    } cases[] = {
        {"ply", {}, "element vertex " + std::to_string(returns) + "\n"},
        {"pcd", {}, "POINTS " + std::to_string(returns) + "\n"},
        {"ply", {"--max-range", "3000"}, "element vertex " + std::to_string(past_limit) + "\n"},
        {"pcd", {"--max-range", "3000", "--from", "100", "--to", "4900"}, ""},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args{"export", "in.scan", "-o", "-", "--format", c.format};
        args.insert(args.end(), c.options.begin(), c.options.end());
        std::string reference;
        for (unsigned threads : {1u, 2u, many}) {
            SCOPED_TRACE(testing::Message() << testing::PrintToString(args) << ", " << threads << " threads");
            const scanlist_test::scoped_thread_limit limit(threads);
            memory_file_system mfs;
            mfs.files["in.scan"] = input;
            const auto r = run_tool(mfs, args);
            ASSERT_EQ(r.status, 0) << r.err;
            if (reference.empty()) {
                reference = r.out;
                EXPECT_NE(reference.find(c.count_line), std::string::npos);
            }
            EXPECT_TRUE(r.out == reference);
        }
    }
}

}  // namespace
