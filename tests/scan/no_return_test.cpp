// The one no-return rule and the no-echo pile, on their own: which raw
// values are no return, and where the pile's thresholds lie.
#include "scan/no_return.h"

#include <algorithm>
#include <vector>

#include <gtest/gtest.h>

#include "scan/scan_store.h"
#include "support/memory_file_system.h"
#include "support/scan_fixture.h"
#include "support/thread_limit.h"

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

// The greatest reading of a run by a plain walk over every beam.
greatest_reading plain_walk(const scanlist::scan_store& store, scanlist::clipped_run run, no_return_rule rule) {
    greatest_reading want;
    want.beams = static_cast<uint64_t>(run.to - run.from + 1) * static_cast<uint64_t>(store.point_count);
    int greatest = -40000, next = 0;
    uint64_t count = 0;
    for (int64_t s = run.from; s <= run.to; ++s)
        for (int i = 0; i < store.point_count; ++i) {
            const int16_t v = store.range_value(static_cast<int32_t>(s), i);
            if (rule(v)) continue;
            if (v > greatest) count = 0;
            greatest = std::max<int>(greatest, v);
            count += v == greatest ? 1 : 0;
        }
    for (int64_t s = run.from; s <= run.to; ++s)
        for (int i = 0; i < store.point_count; ++i) {
            const int16_t v = store.range_value(static_cast<int32_t>(s), i);
            if (!rule(v) && v < greatest) next = std::max<int>(next, v);
        }
    want.any = count > 0;
    if (count > 0) {
        want.greatest = static_cast<int16_t>(greatest);
        want.greatest_beams = count;
        want.has_next = next > 0;
        want.next = static_cast<int16_t>(next);
    }
    return want;
}

void expect_same(const greatest_reading& got, const greatest_reading& want) {
    EXPECT_EQ(got.beams, want.beams);
    EXPECT_EQ(got.any, want.any);
    if (want.any) {
        EXPECT_EQ(got.greatest, want.greatest);
        EXPECT_EQ(got.greatest_beams, want.greatest_beams);
        EXPECT_EQ(got.has_next, want.has_next);
        EXPECT_EQ(got.next, want.next);
    }
}

// The greatest reading against a plain walk over every beam, for rules
// that take none, the top values or nearly all aside, and for runs that
// start and end anywhere (values spread over the int16 range).
TEST(GreatestReading, AsAPlainWalkFindsIt) {
    scanlist_test::memory_file_system mfs;
    mfs.files["in.dat"] = scanlist_test::sample_scan_file(180, 1, 100, 181, 300, 5);
    scanlist::scan_store store;
    scanlist::reset_scan_store(store);
    ASSERT_EQ(scanlist::load_scan_file(store, "in.dat", mfs.fs()), 1);
    for (const int32_t limit : {0, 1, 2, 100, 8191, 30000}) {
        const no_return_rule rule = limit == 0 ? no_return_rule{} : no_return_rule(limit);
        for (const auto run : {scanlist::clipped_run{0, store.scan_count - 1},
                               scanlist::clipped_run{17, 18}, scanlist::clipped_run{250, 250}}) {
            SCOPED_TRACE(testing::Message() << "limit " << limit << ", scans " << run.from << ".." << run.to);
            expect_same(scanlist::find_greatest_reading(store, run, rule), plain_walk(store, run, rule));
        }
    }
    scanlist::release_scan_store(store, mfs.fs());
}

// Shared out over threads, a recording long enough for four stretches
// reads as the plain walk does: its greatest value held in two stretches,
// the next greatest alone in a third, or, with that value set aside, in
// none of them; on one thread, more than the cores, and where no thread
// may start.
TEST(GreatestReading, SharedOutOverThreadsAsAPlainWalk) {
    constexpr int beams = 181;
    constexpr int scans = 70000;  // 12.7 million beams
    scanlist_test::memory_file_system mfs;
    mfs.files["in.dat"] = scanlist_test::sample_scan_file(180, 1, 100, beams, scans, 5);
    scanlist::scan_store store;
    scanlist::reset_scan_store(store);
    ASSERT_EQ(scanlist::load_scan_file(store, "in.dat", mfs.fs()), 1);
    const auto put = [&](int32_t s, int i, int16_t v) {
        unsigned char* at = store.slots + static_cast<size_t>(s) * store.record_size + 4 + 2 * static_cast<size_t>(i);
        at[0] = static_cast<unsigned char>(static_cast<uint16_t>(v) & 0xff);
        at[1] = static_cast<unsigned char>(static_cast<uint16_t>(v) >> 8);
    };
    for (int32_t s = 0; s < scans; ++s)
        for (int i = 0; i < beams; ++i) put(s, i, static_cast<int16_t>((s * 7 + i * 13) % 1000));
    put(100, 3, 5000);
    put(69000, 9, 5000);
    put(40000, 0, 4000);
    const scanlist::clipped_run whole{0, scans - 1};
    for (const int32_t limit : {0, 4500, 4000}) {
        const no_return_rule rule = limit == 0 ? no_return_rule{} : no_return_rule(limit);
        const greatest_reading want = plain_walk(store, whole, rule);
        for (const unsigned threads : {1u, 2u, scanlist_test::more_threads_than_cores()}) {
            for (const bool refused : {false, true}) {
                SCOPED_TRACE(testing::Message() << "limit " << limit << ", " << threads << " threads"
                                                << (refused ? ", none may start" : ""));
                const scanlist_test::scoped_thread_limit limited(threads);
                scanlist_test::memory_file_system leave;
                if (refused) leave.fail_on(scanlist_test::io_call::start_thread, 1, true);
                expect_same(scanlist::find_greatest_reading(store, whole, rule, &leave.fs().threads), want);
            }
        }
    }
    scanlist::release_scan_store(store, mfs.fs());
}

// Piles shared by several scans, as a no-echo value is: scans whose
// greatest return ties the greatest so far, rises above it, falls below
// it, or is none at all, in every order, with what lies below the pile
// found in scans of either kind.
TEST(GreatestReading, PilesAcrossScansAsAPlainWalkFindsThem) {
    const std::vector<std::vector<int16_t>> scans = {
        {0, 0, 0},          {-7, -3, 0},       {40, 8191, 8191}, {8191, 900, 0},
        {1200, 30, 5},      {8191, 8191, -2},  {9000, 0, 1},     {9000, 8191, 4000},
        {0, 0, 0},          {9000, 4500, 9000}, {-32768, 0, 0},  {3, 2, 1},
    };
    scanlist_test::scan_fixture file(180, 90, 100, 3);
    file.record({});  // record 0, no scan
    for (const auto& values : scans) file.record(values);
    scanlist_test::memory_file_system mfs;
    mfs.files["in.dat"] = file.bytes();
    scanlist::scan_store store;
    scanlist::reset_scan_store(store);
    ASSERT_EQ(scanlist::load_scan_file(store, "in.dat", mfs.fs()), 1);
    for (const int32_t limit : {0, 8191, 9000, 9001})
        for (int64_t from = 0; from < store.scan_count; ++from)
            for (int64_t to = from; to < store.scan_count; ++to) {
                SCOPED_TRACE(testing::Message() << "limit " << limit << ", scans " << from << ".." << to);
                const no_return_rule rule = limit == 0 ? no_return_rule{} : no_return_rule(limit);
                expect_same(scanlist::find_greatest_reading(store, {from, to}, rule), plain_walk(store, {from, to}, rule));
            }
    scanlist::release_scan_store(store, mfs.fs());
}

}  // namespace
