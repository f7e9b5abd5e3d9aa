// The progress line: its text, when it is drawn (after the delay, then at
// most once an interval), and that it is erased at the end; on a clock the
// test moves by hand.
#include <string>

#include <gtest/gtest.h>

#include "tool/progress.h"
#include "support/memory_file_system.h"

namespace {

using scanlist::tool::progress_meter;
using scanlist::tool::progress_text;

double now = 0;
double test_clock() { return now; }

std::string text(uint64_t done, uint64_t expected, double elapsed) {
    char line[256];
    return std::string(line, progress_text(line, sizeof line, "out.csv", done, expected, elapsed));
}

TEST(Progress, Text) {
    EXPECT_EQ(text(0, 1000, 0.6), "scantool: out.csv  0%  0.0 MB/s  --:-- left");
    EXPECT_EQ(text(250'000'000, 1'000'000'000, 1.0), "scantool: out.csv  25%  250.0 MB/s  0:03 left");
    EXPECT_EQ(text(1'000'000, 1'000'000'000, 2.0), "scantool: out.csv  0%  0.5 MB/s  33:18 left");
    EXPECT_EQ(text(1'000'000, 10'000'000'000, 2.0), "scantool: out.csv  0%  0.5 MB/s  5:33:18 left");
    // An estimate exceeded: 99% and nothing left, never 100% before the end.
    EXPECT_EQ(text(2000, 1000, 1.0), "scantool: out.csv  99%  0.0 MB/s  0:00 left");
    EXPECT_EQ(text(999, 1000, 1.0), "scantool: out.csv  99%  0.0 MB/s  0:01 left");
}

TEST(Progress, DrawnAfterTheDelayAtMostOnceAnIntervalAndErased) {
    scanlist_test::memory_file_system mfs;
    now = 100;
    {
        progress_meter meter(mfs.fs(), "out.csv", 4'000'000, test_clock, 0.5, 0.25);
        meter.add(1'000'000);
        now = 100.4;
        meter.add(1'000'000);
        EXPECT_EQ(mfs.messages, "") << "drawn before the delay";
        now = 100.5;
        meter.add(1'000'000);
        EXPECT_EQ(mfs.messages, "\rscantool: out.csv  75%  6.0 MB/s  0:01 left");
        now = 100.6;
        meter.add(500'000);
        EXPECT_EQ(mfs.messages.find('\r', 1), std::string::npos) << "redrawn within the interval";
        now = 100.8;
        meter.add(0);
        const std::string second = "\rscantool: out.csv  87%  4.4 MB/s  0:01 left";
        EXPECT_EQ(mfs.messages.substr(mfs.messages.rfind('\r')), second);
        mfs.messages.clear();
    }
    // Blanks over the longest line, the cursor back at its start.
    EXPECT_EQ(mfs.messages, "\r" + std::string(43, ' ') + "\r");
}

TEST(Progress, AShortRunShowsNothing) {
    scanlist_test::memory_file_system mfs;
    now = 5;
    {
        progress_meter meter(mfs.fs(), "x", 100, test_clock);
        meter.add(50);
        now = 5.3;
        meter.add(50);
    }
    EXPECT_EQ(mfs.messages, "");
}

}  // namespace
