// The beam-table cache: what build_beam_table hands out is bit for bit the
// table compute_beam_table builds afresh, for every geometry, however the
// geometries follow one another, evict each other or are asked for from
// several threads at once; and a second recording of one geometry costs no
// second table.
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "listing/listing.h"
#include "scan/beam_table.h"
#include "scan/scan_store.h"
#include "support/memory_file_system.h"
#include "support/scan_fixture.h"

namespace {

using scanlist::beam_table;
using scanlist::build_beam_table;
using scanlist::compute_beam_table;

struct geometry {
    double step, start;
};

scanlist::scan_store store_of(geometry g) {
    scanlist::scan_store store;
    store.angle_step = g.step;
    store.start_angle = g.start;
    return store;
}

geometry from_header(float range, float resolution) {
    const scanlist::scan_geometry g = scanlist::derive_geometry({range, resolution, 100});
    return {g.angle_step, g.start_angle};
}

double next_up(double v) { return std::bit_cast<double>(std::bit_cast<uint64_t>(v) + 1); }

bool same_bits(const beam_table& a, const beam_table& b) {
    return std::memcmp(a.sine.data(), b.sine.data(), sizeof a.sine) == 0 &&
           std::memcmp(a.cosine.data(), b.cosine.data(), sizeof a.cosine) == 0;
}

std::unique_ptr<beam_table> fresh(geometry g) {
    auto table = std::make_unique<beam_table>();
    compute_beam_table(*table, store_of(g));
    return table;
}

// Geometries that differ in one bit, in sign only, or by the two doubles
// trading places: any key that merged two of them would hand out the other's
// table. The scanners' own fans, a huge-angle one (the slow path), and NaN.
std::vector<geometry> neighbours() {
    const geometry base = from_header(180, 0.5f);
    return {
        base,
        {next_up(base.step), base.start},
        {base.step, next_up(base.start)},
        {base.start, base.step},
        from_header(180, 0.25f),
        from_header(270, 0.25f),
        from_header(360, 0.25f),
        from_header(190, 0.1667f),
        {0.0, 0.0},
        {-0.0, 0.0},
        {0.0, -0.0},
        {0.25, 1e30},
        {std::numeric_limits<double>::quiet_NaN(), 0.0},
    };
}

TEST(BeamTableCache, EveryGeometryGetsItsOwnFreshTableBitForBit) {
    const std::vector<geometry> all = neighbours();
    std::vector<std::unique_ptr<beam_table>> want;
    for (const geometry& g : all) want.push_back(fresh(g));
    beam_table got;
    // Twice over: the first ask builds (or finds), the second finds.
    for (int round = 0; round < 2; ++round)
        for (size_t k = 0; k < all.size(); ++k) {
            build_beam_table(got, store_of(all[k]));
            EXPECT_TRUE(same_bits(got, *want[k])) << "geometry " << k << ", round " << round;
        }
    // The tables really differ from each other (so the checks above could
    // catch a mix-up), apart from the signs of zero: i * -0 + 0 is +0.
    EXPECT_FALSE(same_bits(*want[0], *want[1]));
    EXPECT_FALSE(same_bits(*want[0], *want[2]));
    EXPECT_FALSE(same_bits(*want[0], *want[3]));
}

TEST(BeamTableCache, BothFramesOfOneRecordingGetTheirOwnTables) {
    // The listing's frame and ROS's share angle_step but not the start: each
    // is its own fresh table, asked for in turn and again.
    for (const float range : {180.0f, 270.0f, 96.5f}) {
        const scanlist::scan_geometry g = scanlist::derive_geometry({range, 0.25f, 100});
        scanlist::scan_store store;
        store.angular_range = range;
        store.angle_step = g.angle_step;
        store.start_angle = g.start_angle;
        const auto listing = fresh({g.angle_step, g.start_angle});
        auto ros = std::make_unique<beam_table>();
        compute_beam_table(*ros, store, scanlist::beam_frame::ros);
        ASSERT_FALSE(same_bits(*listing, *ros)) << range;
        beam_table got;
        for (int round = 0; round < 2; ++round) {
            build_beam_table(got, store, scanlist::beam_frame::ros);
            EXPECT_TRUE(same_bits(got, *ros)) << range << ", round " << round;
            build_beam_table(got, store, scanlist::beam_frame::listing);
            EXPECT_TRUE(same_bits(got, *listing)) << range << ", round " << round;
            build_beam_table(got, store);
            EXPECT_TRUE(same_bits(got, *listing)) << range << ", round " << round;
        }
    }
}

TEST(BeamTableCache, AGeometryAskedForAgainIsNotComputedAgain) {
    const geometry g = from_header(123.25f, 0.125f);
    beam_table got;
    build_beam_table(got, store_of(g));
    const uint64_t before = scanlist::beam_tables_computed();
    build_beam_table(got, store_of(g));
    EXPECT_EQ(scanlist::beam_tables_computed(), before);
    EXPECT_TRUE(same_bits(got, *fresh(g)));
}

TEST(BeamTableCache, EvictedGeometriesAreComputedAgainAndStillRight) {
    // Three times as many geometries as the cache holds, asked for in an
    // order that keeps evicting: each answer must still be its own table.
    std::vector<geometry> all;
    for (int k = 0; k < 3 * scanlist::cached_beam_geometries; ++k)
        all.push_back(from_header(100.0f + static_cast<float>(k), 0.25f));
    std::vector<std::unique_ptr<beam_table>> want;
    for (const geometry& g : all) want.push_back(fresh(g));
    beam_table got;
    for (int round = 0; round < 3; ++round)
        for (size_t k = 0; k < all.size(); ++k) {
            const size_t at = (k * 7 + static_cast<size_t>(round)) % all.size();
            build_beam_table(got, store_of(all[at]));
            ASSERT_TRUE(same_bits(got, *want[at])) << "geometry " << at << ", round " << round;
        }
    // The most recently used stay: the last cached_beam_geometries asked for
    // are found without computing.
    const uint64_t before = scanlist::beam_tables_computed();
    for (size_t k = all.size() - scanlist::cached_beam_geometries; k < all.size(); ++k)
        build_beam_table(got, store_of(all[(k * 7 + 2) % all.size()]));
    EXPECT_EQ(scanlist::beam_tables_computed(), before);
}

TEST(BeamTableCache, ThreadsAskingForSharedAndOwnGeometriesGetTheirTables) {
    // Eight threads over more geometries than the cache holds: some every
    // thread asks for, some one thread alone, so lookups, builds and
    // evictions overlap. Run under ThreadSanitizer by scripts/tsan.sh.
    constexpr int threads = 8;
    constexpr int shared = 6;
    constexpr int own = 3;
    std::vector<geometry> all;
    for (int k = 0; k < shared + threads * own; ++k)
        all.push_back(from_header(90.0f + 3.5f * static_cast<float>(k), 0.5f));
    std::vector<std::unique_ptr<beam_table>> want;
    for (const geometry& g : all) want.push_back(fresh(g));

    std::vector<int> wrong(threads, 0);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            auto got = std::make_unique<beam_table>();
            for (int n = 0; n < 40; ++n) {
                const auto at = static_cast<size_t>(n % 2 == 0 ? (n / 2 + t) % shared
                                                               : shared + t * own + (n / 2) % own);
                build_beam_table(*got, store_of(all[at]));
                if (!same_bits(*got, *want[at])) ++wrong[static_cast<size_t>(t)];
            }
        });
    for (std::thread& w : workers) w.join();
    for (int t = 0; t < threads; ++t) EXPECT_EQ(wrong[static_cast<size_t>(t)], 0) << "thread " << t;
}

TEST(BeamTableCache, ABatchOfRecordingsOfOneScannerBuildsOneTable) {
    // Two recordings of one geometry (a fan no other test uses), listed one
    // after the other as a batch conversion does: the second computes no
    // sines. A third of another geometry does.
    scanlist_test::memory_file_system files;
    files.files["a.scan"] = scanlist_test::sample_scan_file(211.5f, 0.375f, 100, 565, 20, 1);
    files.files["b.scan"] = scanlist_test::sample_scan_file(211.5f, 0.375f, 100, 565, 30, 2);
    files.files["c.scan"] = scanlist_test::sample_scan_file(212.5f, 0.375f, 100, 567, 10, 3);
    auto list = [&](const char* name) {
        scanlist::scan_store store;
        scanlist::reset_scan_store(store);
        ASSERT_EQ(scanlist::load_scan_file(store, name, files.fs()), 1) << name;
        ASSERT_EQ(scanlist::write_point_listing(store, "out.txt", 0, 1000, files.fs()), 1) << name;
        scanlist::release_scan_store(store, files.fs());
    };
    list("a.scan");
    const uint64_t after_first = scanlist::beam_tables_computed();
    list("b.scan");
    EXPECT_EQ(scanlist::beam_tables_computed(), after_first);
    list("c.scan");
    EXPECT_EQ(scanlist::beam_tables_computed(), after_first + 1);
}

}  // namespace
