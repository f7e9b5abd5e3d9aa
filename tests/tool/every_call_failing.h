// An export of in.scan through standard output, the reference for the
// same export written while the input loads; and a command line that
// writes one file, run with every call of the in-memory file system
// failing in turn, once and from then on.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/memory_file_system.h"
#include "tool/tool_run.h"

namespace scantool_test {

// `export in.scan -o - --format FORMAT OPTIONS...` on a file system that
// holds `input` as in.scan: written only after the load. It must succeed.
inline tool_run after_the_load(const std::string& input, const std::string& format,
                               const std::vector<std::string>& options) {
    scanlist_test::memory_file_system mfs;
    mfs.files["in.scan"] = input;
    std::vector<std::string> args{"export", "in.scan", "-o", "-", "--format", format};
    args.insert(args.end(), options.begin(), options.end());
    const auto r = run_tool(mfs, args);
    EXPECT_EQ(r.status, 0) << r.err;
    return r;
}

// `args` reads in.scan (`input`, in reads of `read_limit` bytes) and
// writes `output`, which holds "the old file" before. Each run either
// succeeds with `reference` as the output, or fails with status 1 and
// one "scantool: " line, the old file kept; none leaves anything behind.
inline void expect_every_call_failing_in_turn(const std::string& input, uint64_t read_limit,
                                              const std::vector<std::string>& args,
                                              const std::string& output, const std::string& reference) {
    using scanlist_test::io_call;
    scanlist_test::memory_file_system plain;
    plain.files["in.scan"] = input;
    plain.read_limit = read_limit;
    ASSERT_EQ(run_tool(plain, args).status, 0);
    const io_call kinds[] = {io_call::open_read, io_call::file_size,       io_call::seek,
                             io_call::read,      io_call::open_write,      io_call::write,
                             io_call::close,     io_call::allocate_zeroed, io_call::start_thread};
    for (io_call kind : kinds) {
        for (uint64_t nth = 1; nth <= plain.calls(kind) + 1; ++nth) {
            for (bool persistent : {false, true}) {
                SCOPED_TRACE(testing::Message() << scanlist_test::io_call_name(kind) << " " << nth
                                                << (persistent ? " on" : ""));
                scanlist_test::memory_file_system mfs;
                mfs.files["in.scan"] = input;
                mfs.files[output] = "the old file";
                mfs.read_limit = read_limit;
                mfs.fail_on(kind, nth, persistent);
                const auto r = run_tool(mfs, args);
                if (r.status == 0) {
                    EXPECT_TRUE(mfs.files[output] == reference);
                } else {
                    EXPECT_EQ(r.status, 1);
                    EXPECT_EQ(mfs.files[output], "the old file");
                    EXPECT_EQ(r.err.rfind("scantool: ", 0), 0u) << r.err;
                    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
                }
                EXPECT_TRUE(scanlist_test::left_clean(mfs));
            }
        }
    }
}

}  // namespace scantool_test
