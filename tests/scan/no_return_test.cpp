// The one no-return rule and the no-echo pile, on their own: which raw
// values are no return, and where the pile's thresholds lie.
#include "scan/no_return.h"

#include <gtest/gtest.h>

namespace {

using scanlist::greatest_reading;
using scanlist::looks_like_no_echo;
using scanlist::no_return_rule;

TEST(NoReturnRule, ZeroAndWithALimitEverythingFromIt) {
    const struct {
        int32_t max_range;
        int16_t raw;
        bool none;
    } cases[] = {
        {0, 0, true},         {0, 1, false},         {0, 32767, false},    {0, -1, false},
        {0, -32768, false},   {8191, 8190, false},   {8191, 8191, true},   {8191, 32767, true},
        {8191, -8191, false},  // negatives are never no return
        {1, 1, true},         {1, -5, false},        {32767, 32766, false}, {32767, 32767, true},
        {-4, 5, false},       // no limit below 1
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.max_range) + " " + std::to_string(c.raw));
        EXPECT_EQ(no_return_rule(c.max_range)(c.raw), c.none);
    }
    EXPECT_EQ(no_return_rule().max_range(), 0);
    EXPECT_EQ(no_return_rule(8191).max_range(), 8191);
    EXPECT_EQ(no_return_rule(0).max_range(), 0);
}

greatest_reading reading(uint64_t beams, int16_t greatest, uint64_t count, int16_t next) {
    greatest_reading r;
    r.beams = beams;
    r.any = count > 0;
    r.greatest = greatest;
    r.greatest_beams = count;
    r.has_next = next > 0;
    r.next = next;
    return r;
}

TEST(NoEchoPile, AtLeastFiftyBeamsOrOnePercentAndTwiceTheNext) {
    const struct {
        const char* what;
        greatest_reading r;
        bool pile;
    } cases[] = {
        {"the bundled example", reading(300 * 361, 8191, 104, 3485), true},
        {"50 beams of many", reading(1000000, 8191, 50, 100), true},
        {"49 beams, under 1%", reading(1000000, 8191, 49, 100), false},
        {"1% of the beams", reading(1000, 8191, 10, 100), true},
        {"just under 1%", reading(1001, 8191, 10, 100), false},
        {"2 beams of 100", reading(100, 8191, 2, 100), true},
        {"a single beam, though all of 1", reading(50, 8191, 1, 100), false},
        {"exactly twice", reading(1000, 8000, 60, 4000), true},
        {"just under twice", reading(1000, 7999, 60, 4000), false},
        {"nothing below it", reading(1000, 8191, 60, 0), false},
        {"no returns", reading(1000, 0, 0, 0), false},
        {"a negative greatest", reading(1000, -5, 60, 0), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(looks_like_no_echo(c.r), c.pile);
    }
}

}  // namespace
