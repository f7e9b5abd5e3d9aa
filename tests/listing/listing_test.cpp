// Both listing writers: the exact bytes of small listings, the run clipping,
// and the messages when the output file cannot be opened, written or closed.
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "listing/listing.h"
#include "listing/listing_writer.h"
#include "scan/beam_table.h"
#include "scan/scan_store.h"
#include "support/memory_file_system.h"
#include "support/scan_fixture.h"
#include "support/thread_limit.h"

namespace {

using scanlist::scan_store;
using scanlist_test::io_call;
using scanlist_test::left_clean;
using scanlist_test::memory_file_system;
using scanlist_test::scan_fixture;

constexpr float inf = std::numeric_limits<float>::infinity();
constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr int32_t int32_max = std::numeric_limits<int32_t>::max();
constexpr int32_t int32_min = std::numeric_limits<int32_t>::min();

using writer = int (*)(const scan_store&, const char*, int32_t, int32_t,
                       const scanlist::file_system&, scanlist::output_outcome*);
constexpr writer rng = scanlist::write_range_listing;
constexpr writer pt = scanlist::write_point_listing;

// A store built by hand: `scans` of `values`, held in a block with a guard
// record on either side whose values would show in any listing that read
// outside the store.
class hand_store {
public:
    hand_store(float range, float resolution, float unit, int point_count,
               const std::vector<std::vector<int16_t>>& scans)
        : record_size_(4 + 2 * static_cast<size_t>(point_count)),
          block_((scans.size() + 2) * record_size_, 0) {
        store.angular_range = range;
        store.angular_resolution = resolution;
        store.unit = unit;
        store.angle_step = static_cast<double>(resolution) * scanlist::degree_factor;
        store.start_angle = (180.0 - static_cast<double>(range)) * scanlist::half_degree_factor;
        store.point_count = static_cast<int16_t>(point_count);
        store.scan_count = static_cast<int32_t>(scans.size());
        store.record_size = record_size_;
        store.slots = block_.data() + record_size_;
        for (size_t k = 0; k < scans.size() + 2; ++k)
            for (int i = 0; i < point_count; ++i) {
                const bool guard = k == 0 || k == scans.size() + 1;
                const auto& values = guard ? std::vector<int16_t>{} : scans[k - 1];
                auto v = static_cast<uint16_t>(
                    guard ? 31337 : (static_cast<size_t>(i) < values.size() ? values[i] : 0));
                unsigned char* at = block_.data() + k * record_size_ + 4 + 2 * i;
                at[0] = static_cast<unsigned char>(v & 0xff);
                at[1] = static_cast<unsigned char>(v >> 8);
            }
    }

    scan_store store;

private:
    size_t record_size_;
    std::vector<unsigned char> block_;
};

// Runs one writer into a fresh memory file system.
struct written {
    int status;
    std::string file;
    bool exists;
    std::string messages;
};

written write(writer w, const scan_store& store, int32_t first, int32_t last) {
    memory_file_system mfs;
    written r{w(store, "out.txt", first, last, mfs.fs(), nullptr), "", false, mfs.messages};
    auto it = mfs.files.find("out.txt");
    r.exists = it != mfs.files.end();
    if (r.exists) r.file = it->second;
    EXPECT_TRUE(left_clean(mfs));
    return r;
}

std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find("\r\n", at);
        if (end == std::string::npos) {
            lines.push_back(text.substr(at) + "<no line end>");
            break;
        }
        lines.push_back(text.substr(at, end - at));
        at = end + 2;
    }
    return lines;
}

// The items of a body line, each without its trailing comma.
std::vector<std::string> point_items(const std::string& line) {
    std::vector<std::string> items;
    size_t at = 0;
    while (at < line.size()) {
        size_t end = line.find("),", at);
        if (end == std::string::npos) break;
        items.push_back(line.substr(at, end + 1 - at));
        at = end + 2;
    }
    return items;
}

const char* const header_180 =
    "Angular Range : 180\r\n"
    "Angular Resolution : 0.50\r\n"
    "Unit : 100\r\n";

TEST(ListingHeader, NumberRules) {
    const struct {
        float range, resolution, unit;
        const char* header;
    } cases[] = {
        {180, 0.5f, 100, header_180},
        {100, 0.25f, 10, "Angular Range : 100\r\nAngular Resolution : 0.25\r\nUnit : 10\r\n"},
        // Truncation toward zero; two decimals with halves away from zero.
        {180.9f, 0.125f, 999.99f,
         "Angular Range : 180\r\nAngular Resolution : 0.13\r\nUnit : 999\r\n"},
        {-180.9f, 1, 0.5f, "Angular Range : -180\r\nAngular Resolution : 1.00\r\nUnit : 0\r\n"},
        {-0.5f, -0.0f, -0.0f, "Angular Range : 0\r\nAngular Resolution : 0.00\r\nUnit : 0\r\n"},
        {-0.0f, -0.125f, -1.5f,
         "Angular Range : 0\r\nAngular Resolution : -0.13\r\nUnit : -1\r\n"},
        // Non-finite values truncate to 0; "%.2f" names them.
        {nan, nan, inf, "Angular Range : 0\r\nAngular Resolution : nan\r\nUnit : 0\r\n"},
        {-inf, inf, -inf, "Angular Range : 0\r\nAngular Resolution : inf\r\nUnit : 0\r\n"},
        {0, -inf, nan, "Angular Range : 0\r\nAngular Resolution : -inf\r\nUnit : 0\r\n"},
        // Integer parts in full, never wrapped to 32 bits.
        {1e10f, 1e10f, -3e9f,
         "Angular Range : 10000000000\r\nAngular Resolution : 10000000000.00\r\n"
         "Unit : -3000000000\r\n"},
        {std::numeric_limits<float>::max(), 0.005f, 2147483648.0f,
         "Angular Range : 340282346638528859811704183484516925440\r\n"
         "Angular Resolution : 0.00\r\nUnit : 2147483648\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.header);
        hand_store h(c.range, c.resolution, c.unit, 1, {{5}});
        // first > last: the header block alone, a success.
        for (writer w : {rng, pt}) {
            auto r = write(w, h.store, 0, -1);
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.file, c.header);
            EXPECT_EQ(r.messages, "");
        }
    }
}

// Each listing form's writer and its two progress estimates: on a sample
// of the loaded scans, and from the header alone while they still load.
using estimate = uint64_t (*)(const scan_store&, scanlist::clipped_run);
const struct {
    writer w;
    estimate sampled, typical;
} estimated_forms[] = {
    {rng, scanlist::estimate_range_listing_size, scanlist::typical_range_listing_size},
    {pt, scanlist::estimate_point_listing_size, scanlist::typical_point_listing_size}};

// A progress meter's estimate: the listing's own text, so exact for a run
// of up to 64 scans (each one measured), whatever the header's numbers.
TEST(ListingEstimate, ExactForRunsOfUpTo64Scans) {
    std::vector<std::vector<int16_t>> scans(64, std::vector<int16_t>(5));
    for (size_t k = 0; k < scans.size(); ++k)
        for (size_t i = 0; i < 5; ++i)
            scans[k][i] = static_cast<int16_t>(static_cast<int>(k * 977 + i * 4099) % 65536 - 32768);
    const struct {
        float range, resolution, unit;
    } headers[] = {{180, 45, 100}, {1e10f, 1e10f, -3e9f}, {std::numeric_limits<float>::max(), nan, inf}};
    for (const auto& h : headers) {
        hand_store store(h.range, h.resolution, h.unit, 5, scans);
        for (const auto& f : estimated_forms) {
            for (const auto& run : {scanlist::clipped_run{0, 63}, scanlist::clipped_run{7, 9},
                                    scanlist::clipped_run{5, 4}}) {
                SCOPED_TRACE(std::to_string(run.from) + " to " + std::to_string(run.to));
                const written r = write(f.w, store.store, static_cast<int32_t>(run.from),
                                        static_cast<int32_t>(run.to));
                ASSERT_EQ(r.status, 1);
                EXPECT_EQ(f.sampled(store.store, run), r.file.size());
            }
        }
    }
}

// The estimate at a load's start, before any scan has arrived: it reads
// none (a store without slots), and for ranges as a laser gives them it is
// near the listing's real size; the header alone for no scan.
TEST(ListingEstimate, FromTheHeaderAloneNearTheRealSize) {
    constexpr int beams = 361;
    std::vector<std::vector<int16_t>> scans(200, std::vector<int16_t>(beams));
    for (size_t k = 0; k < scans.size(); ++k)
        for (size_t i = 0; i < beams; ++i)
            scans[k][i] = static_cast<int16_t>(50 + (k * 131 + i * 977) % 3000);  // 0.5 to 30.5 m
    hand_store loaded(180, 0.5f, 100, beams, scans);
    scan_store early = loaded.store;
    early.slots = nullptr;
    for (const auto& f : estimated_forms) {
        const written whole = write(f.w, loaded.store, 0, 199);
        ASSERT_EQ(whole.status, 1);
        const double ratio = static_cast<double>(f.typical(early, {0, 199})) / static_cast<double>(whole.file.size());
        EXPECT_GT(ratio, 0.8);
        EXPECT_LT(ratio, 1.5);
        const written none = write(f.w, loaded.store, 0, -1);
        EXPECT_EQ(f.typical(early, {0, -1}), none.file.size());
    }
}

TEST(RangeListing, ExactBytes) {
    hand_store h(180, 0.5f, 100, 4, {{230, 229, -1, 0}, {-32768, 32767, 7, -10}, {1, 2, 3, 4}});
    auto r = write(rng, h.store, 0, 2);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.messages, "");
    EXPECT_EQ(r.file, std::string(header_180) +
                          "Scan #0\r\n230,229,-1,0,\r\n"
                          "Scan #1\r\n-32768,32767,7,-10,\r\n"
                          "Scan #2\r\n1,2,3,4,\r\n");
}

TEST(PointListing, ExactBytes) {
    // Three beams of a 180 degree fan at 90 degree steps: along +x, +y, -x.
    // The eight-digit pi leaves cos(90) and sin(180) tiny but not zero.
    hand_store h(180, 90, 100, 3, {{100, 100, 100}, {230, -250, 0}, {0, 0, 0}, {1, 4, -1}});
    auto r = write(pt, h.store, 0, 3);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.messages, "");
    EXPECT_EQ(r.file,
              "Angular Range : 180\r\nAngular Resolution : 90.00\r\nUnit : 100\r\n"
              "Scan #0\r\n(1.000,0.000),(0.000,1.000),(-1.000,0.000),\r\n"
              "Scan #1\r\n(2.300,0.000),(-0.000,-2.500),(0.000,0.000),\r\n"
              "Scan #2\r\n(0.000,0.000),(0.000,0.000),(0.000,0.000),\r\n"
              "Scan #3\r\n(0.010,0.000),(0.000,0.040),(0.010,-0.000),\r\n");
}

TEST(PointListing, BeamDirections) {
    // 180 / 0.5 / 100: the first values 230, 229.
    {
        std::vector<int16_t> v(361, 0);
        v[0] = 230;
        v[1] = 229;
        hand_store h(180, 0.5f, 100, 361, {v});
        auto r = write(pt, h.store, 0, 0);
        auto lines = split_lines(r.file);
        ASSERT_EQ(lines.size(), 5u);
        EXPECT_EQ(lines[4].substr(0, 28), "(2.300,0.000),(2.290,0.020),");
        auto items = point_items(lines[4]);
        ASSERT_EQ(items.size(), 361u);
        for (size_t i = 2; i < 361; ++i) EXPECT_EQ(items[i], "(0.000,0.000)") << i;
    }
    // Value 100 at beams 0, 180 and 360: the unit circle at 0, 90, 180 degrees.
    {
        std::vector<int16_t> v(361, 0);
        v[0] = v[180] = v[360] = 100;
        v[90] = 200;
        hand_store h(180, 0.5f, 100, 361, {v});
        auto items = point_items(split_lines(write(pt, h.store, 0, 0).file)[4]);
        ASSERT_EQ(items.size(), 361u);
        EXPECT_EQ(items[0], "(1.000,0.000)");
        EXPECT_EQ(items[90], "(1.414,1.414)");
        EXPECT_EQ(items[180], "(0.000,1.000)");
        EXPECT_EQ(items[360], "(-1.000,0.000)");
    }
    // 100 / 0.25: the fan from 40 to 140 degrees.
    {
        std::vector<int16_t> v(401, 0);
        v[0] = v[200] = v[400] = 1000;
        hand_store h(100, 0.25f, 100, 401, {v});
        auto items = point_items(split_lines(write(pt, h.store, 0, 0).file)[4]);
        ASSERT_EQ(items.size(), 401u);
        EXPECT_EQ(items[0], "(7.660,6.428)");
        EXPECT_EQ(items[200], "(0.000,10.000)");
        EXPECT_EQ(items[400], "(-7.660,6.428)");
    }
}

TEST(PointListing, RoundingAndNonFiniteCoordinates) {
    // unit 16: 1 / 16 = 0.0625 exactly at beam 0, whose cosine is exactly 1.
    {
        hand_store h(180, 90, 16, 3, {{1, -1, 3}});
        auto lines = split_lines(write(pt, h.store, 0, 0).file);
        ASSERT_EQ(lines.size(), 5u);
        // Where sin and cos fall just short of 1 the halves are not reached.
        EXPECT_EQ(lines[4], "(0.063,0.000),(-0.000,-0.062),(-0.187,0.000),");
    }
    // 23 / 2000 is the double just below 0.0115; its 17 digits are a tie.
    {
        hand_store h(180, 90, 2000, 3, {{23, 0, -23}});
        auto lines = split_lines(write(pt, h.store, 0, 0).file);
        ASSERT_EQ(lines.size(), 5u);
        EXPECT_EQ(lines[4], "(0.012,0.000),(0.000,0.000),(0.011,-0.000),");
    }
    // r is the quotient v / unit rounded once: 3 / 80 is the double just
    // below 0.0375 (0.037), where 3 * (1 / 80) lands just above it (0.038).
    {
        hand_store h(180, 90, 80, 3, {{3, 7, -7}});
        auto lines = split_lines(write(pt, h.store, 0, 0).file);
        ASSERT_EQ(lines.size(), 5u);
        EXPECT_EQ(lines[4], "(0.037,0.000),(0.000,0.087),(0.087,-0.000),");
    }
    // unit 0: infinities and NaN come out as words, nothing breaks.
    {
        hand_store h(180, 90, 0, 3, {{100, -100, 0}, {0, 5, -5}});
        auto r = write(pt, h.store, 0, 1);
        EXPECT_EQ(r.status, 1);
        auto lines = split_lines(r.file);
        ASSERT_EQ(lines.size(), 7u);
        EXPECT_EQ(lines[2], "Unit : 0");
        EXPECT_EQ(lines[4], "(inf,nan),(-inf,-inf),(nan,nan),");
        EXPECT_EQ(lines[6], "(nan,nan),(inf,inf),(inf,-inf),");
    }
}

TEST(Listing, ScanRunIsClippedToTheStore) {
    hand_store h(180, 90, 100, 3, {{10, 11, 12}, {20, 21, 22}, {30, 31, 32}});
    const std::string rng_line[] = {"10,11,12,", "20,21,22,", "30,31,32,"};
    const std::string pt_line[] = {"(0.100,0.000),(0.000,0.110),(-0.120,0.000),",
                                   "(0.200,0.000),(0.000,0.210),(-0.220,0.000),",
                                   "(0.300,0.000),(0.000,0.310),(-0.320,0.000),"};
    const std::string header = "Angular Range : 180\r\nAngular Resolution : 90.00\r\nUnit : 100\r\n";
    const struct {
        int32_t first, last;
        std::vector<int> scans;
    } cases[] = {
        {0, 2, {0, 1, 2}},
        {1, 1, {1}},
        {2, 1, {}},
        {-5, 1000, {0, 1, 2}},
        {-1, 0, {0}},
        {2, 3, {2}},
        {3, 3, {}},
        {-3, -1, {}},
        {int32_min, int32_max, {0, 1, 2}},
        {int32_max, int32_max, {}},
        {int32_min, int32_min, {}},
        {int32_max, int32_min, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.first << " .. " << c.last);
        for (writer w : {rng, pt}) {
            std::string expected = header;
            for (int s : c.scans)
                expected += "Scan #" + std::to_string(s) + "\r\n" +
                            (w == rng ? rng_line : pt_line)[s] + "\r\n";
            auto r = write(w, h.store, c.first, c.last);
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.messages, "");
            EXPECT_EQ(r.file, expected);  // the guard value 31337 never shows
        }
    }
}

TEST(Listing, EmptyStore) {
    hand_store h(180, 0.5f, 100, 361, {});
    for (writer w : {rng, pt}) {
        for (int32_t last : {-1, 0, 5}) {
            auto r = write(w, h.store, 0, last);
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.file, header_180);
        }
    }
}

TEST(Listing, OpenFailureCreatesNothing) {
    hand_store h(180, 0.5f, 100, 2, {{1, 2}});
    for (writer w : {rng, pt}) {
        memory_file_system mfs;
        mfs.fail_on(io_call::open_write, 1);
        mfs.rigged_error = EACCES;
        scanlist::output_outcome outcome;
        EXPECT_EQ(w(h.store, "dir/out.txt", 0, 0, mfs.fs(), &outcome), 0);
        EXPECT_EQ(outcome.step, scanlist::output_step::open);
        EXPECT_EQ(outcome.error, EACCES);
        EXPECT_EQ(mfs.messages, "");
        EXPECT_TRUE(mfs.files.empty());
        EXPECT_EQ(mfs.calls(io_call::write), 0u);
        EXPECT_TRUE(left_clean(mfs));
    }
}

TEST(Listing, OpeningReplacesAnExistingFile) {
    hand_store h(180, 0.5f, 100, 2, {{1, 2}});
    memory_file_system mfs;
    mfs.files["out.txt"] = std::string(5000, 'x');
    EXPECT_EQ(rng(h.store, "out.txt", 0, 0, mfs.fs(), nullptr), 1);
    EXPECT_EQ(mfs.files["out.txt"], std::string(header_180) + "Scan #0\r\n1,2,\r\n");
}

// A store large enough that the listing goes out in several writes.
std::vector<std::vector<int16_t>> many_scans(int scans, int points) {
    std::vector<std::vector<int16_t>> out(static_cast<size_t>(scans));
    uint32_t state = 12345;
    for (auto& scan : out) {
        scan.resize(static_cast<size_t>(points));
        for (auto& v : scan) {
            state = state * 1664525u + 1013904223u;
            v = static_cast<int16_t>(state >> 16);
        }
    }
    return out;
}

TEST(Listing, WriteOrCloseFailureIsReported) {
    hand_store small(180, 0.5f, 100, 2, {{1, 2}, {3, 4}});
    hand_store large(359.75f, 0.25f, 100, 1440, many_scans(120, 1440));
    for (writer w : {rng, pt}) {
        for (const scan_store* store : {&small.store, &large.store}) {
            memory_file_system plain;
            ASSERT_EQ(w(*store, "out.txt", 0, int32_max, plain.fs(), nullptr), 1);
            const std::string complete = plain.files["out.txt"];
            const uint64_t writes = plain.calls(io_call::write);
            ASSERT_GE(writes, 1u);
            if (store == &large.store) {
                EXPECT_GE(writes, 2u);
            }
            for (io_call kind : {io_call::write, io_call::close}) {
                const uint64_t calls = kind == io_call::write ? writes : 1;
                for (uint64_t n = 1; n <= calls; ++n) {
                    for (bool persistent : {false, true}) {
                        SCOPED_TRACE(testing::Message()
                                     << scanlist_test::io_call_name(kind) << " #" << n
                                     << (persistent ? " on" : " once"));
                        memory_file_system mfs;
                        mfs.fail_on(kind, n, persistent);
                        mfs.rigged_error = kind == io_call::write ? ENOSPC : EIO;
                        scanlist::output_outcome outcome;
                        EXPECT_EQ(w(*store, "out.txt", 0, int32_max, mfs.fs(), &outcome), 0);
                        EXPECT_EQ(outcome.step, kind == io_call::write ? scanlist::output_step::write
                                                                       : scanlist::output_step::close);
                        EXPECT_EQ(outcome.error, mfs.rigged_error);
                        EXPECT_EQ(mfs.messages, "");
                        EXPECT_TRUE(left_clean(mfs));
                        // What did reach the file is the listing's start, no gap.
                        const std::string& got = mfs.files["out.txt"];
                        EXPECT_LT(got.size(), complete.size() + (kind == io_call::close));
                        EXPECT_EQ(complete.compare(0, got.size(), got), 0);
                    }
                }
            }
        }
    }
}

TEST(Listing, LongListingsAcrossBufferBoundaries) {
    // Over 1 MiB of text in both forms: every byte placed right across the
    // writes, checked against values formatted independently here.
    const auto scans = many_scans(120, 1440);
    hand_store h(359.75f, 0.25f, 100, 1440, scans);
    std::string expected = "Angular Range : 359\r\nAngular Resolution : 0.25\r\nUnit : 100\r\n";
    for (size_t s = 0; s < scans.size(); ++s) {
        expected += "Scan #" + std::to_string(s) + "\r\n";
        for (int16_t v : scans[s]) expected += std::to_string(v) + ",";
        expected += "\r\n";
    }
    memory_file_system mfs;
    ASSERT_EQ(rng(h.store, "out.txt", 0, int32_max, mfs.fs(), nullptr), 1);
    EXPECT_GT(mfs.calls(io_call::write), 1u);
    EXPECT_TRUE(mfs.files["out.txt"] == expected);
    EXPECT_EQ(mfs.files["out.txt"].size(), expected.size());

    // The pt form of identical scans: every body line the same.
    hand_store same(359.75f, 0.25f, 100, 1440,
                    std::vector<std::vector<int16_t>>(400, scans[0]));
    memory_file_system ptfs;
    ASSERT_EQ(pt(same.store, "out.txt", 0, int32_max, ptfs.fs(), nullptr), 1);
    EXPECT_GT(ptfs.calls(io_call::write), 1u);
    auto lines = split_lines(ptfs.files["out.txt"]);
    ASSERT_EQ(lines.size(), 3u + 2u * 400u);
    size_t characters = 0;
    for (const auto& line : lines) {
        characters += line.size();
        EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos);
    }
    EXPECT_EQ(ptfs.files["out.txt"].size(), characters + 2 * lines.size());
    EXPECT_EQ(point_items(lines[4]).size(), 1440u);
    for (size_t s = 0; s < 400; ++s) {
        EXPECT_EQ(lines[3 + 2 * s], "Scan #" + std::to_string(s));
        EXPECT_TRUE(lines[4 + 2 * s] == lines[4]) << "scan " << s;
    }
}

}  // namespace

namespace {

// The threaded and the one-thread paths write the same bytes, and a write
// failing midway is reported by both, on 1, 2, 5 and more threads than the
// machine has cores: each listing long enough for a block of about 1 MiB
// per thread (a 361-beam scan is about 1.8 kB of ranges, 5.8 kB of points).
TEST(Listing, ThreadCountChangesNoByte) {
    const unsigned many = scanlist_test::more_threads_than_cores();
    const int blocks = static_cast<int>(many) + 2;
    const hand_store range_scans(180, 0.5f, 100, 361, many_scans(600 * blocks, 361));
    const hand_store point_scans(180, 0.5f, 100, 361, many_scans(200 * blocks, 361));
    std::string expected[2];
    for (unsigned threads : {1u, 2u, 5u, many}) {
        const scanlist_test::scoped_thread_limit limit(threads);
        for (int form = 0; form < 2; ++form) {
            SCOPED_TRACE(testing::Message() << (form == 0 ? "rng" : "pt") << ", " << threads
                                            << " threads");
            auto writer = form == 0 ? rng : pt;
            const scan_store& store = form == 0 ? range_scans.store : point_scans.store;
            memory_file_system mfs;
            ASSERT_EQ(writer(store, "out.txt", 0, int32_max, mfs.fs(), nullptr), 1);
            // Every thread asked for was started, none with one alone.
            EXPECT_EQ(mfs.calls(io_call::start_thread), threads - 1);
            if (threads == 1) expected[form] = mfs.files["out.txt"];
            EXPECT_TRUE(mfs.files["out.txt"] == expected[form]);

            memory_file_system failing;
            failing.fail_on(io_call::write, 2);
            scanlist::output_outcome outcome;
            EXPECT_EQ(writer(store, "out.txt", 0, int32_max, failing.fs(), &outcome), 0);
            EXPECT_EQ(outcome.step, scanlist::output_step::write);
            EXPECT_EQ(failing.messages, "");
            EXPECT_TRUE(left_clean(failing));
        }
    }
}

}  // namespace
