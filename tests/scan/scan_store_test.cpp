// The loader: header geometry, which records land in which scans, the
// capacity rule with its trailing fragment, and every way a load fails.
#include <cmath>
#include <mutex>
#include <cstdint>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "scan/scan_store.h"
#include "support/memory_file_system.h"
#include "support/scan_fixture.h"

namespace {

using scanlist::derive_geometry;
using scanlist::load_scan_file;
using scanlist::release_scan_store;
using scanlist::scan_store;
using scanlist_test::io_call;
using scanlist_test::left_clean;
using scanlist_test::memory_file_system;
using scanlist_test::scan_fixture;

constexpr float inf = std::numeric_limits<float>::infinity();
constexpr float nan = std::numeric_limits<float>::quiet_NaN();
// The loader reports nothing: its outcome is the front end's to word.
constexpr const char* loaded = "";

// Loads `bytes` as "in.dat" from a fresh memory file system.
struct load_result {
    int status;
    scan_store store;
};

load_result load_bytes(memory_file_system& mfs, const std::string& bytes, bool keep_first_record = false) {
    mfs.files["in.dat"] = bytes;
    load_result r{0, {}};
    scanlist::reset_scan_store(r.store);
    r.status = load_scan_file(r.store, "in.dat", mfs.fs(), nullptr, keep_first_record);
    return r;
}

std::vector<int16_t> ramp(int n, int16_t start) {
    std::vector<int16_t> v(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) v[static_cast<size_t>(i)] = static_cast<int16_t>(start + i);
    return v;
}

struct geometry_case {
    float range;
    float resolution;
    int point_count;
    bool valid;
};

TEST(DeriveGeometry, PointCountFromHeaderInDoublePrecision) {
    const geometry_case cases[] = {
        {180, 0.5f, 361, true},
        {180, 1, 181, true},
        {180, 0.25f, 721, true},
        {100, 0.25f, 401, true},
        // The float nearest 0.1 lies above 0.1: 1000.99998... in double,
        // where single precision would round to 1001.
        {100, 0.1f, 1000, true},
        {180, 0.1f, 1800, false},
        {0, 1, 1, true},                // the smallest usable fan
        {359.75f, 0.25f, 1440, true},   // the largest
        {360, 0.25f, 1441, false},
        {180, 0.125f, 1441, false},
        {-1, 1, 0, false},
        {-3, 1, -2, false},
        {-1.5f, 1, 0, false},           // -0.5 truncates toward zero
        {39999, 1, -25536, false},      // the low 16 bits read as negative
        {65535, 1, 0, false},           // 65536 keeps no low bits
        {65896, 1, 361, true},          // 65536 + 361 wraps to 361
        // Inside the 32-bit range by 2^16 - 1; the low 16 bits give 1.
        {2147418112.0f, 1, 1, true},
        {-2147483648.0f, 1, 1, true},
        {180, std::numeric_limits<float>::infinity(), 1, true},  // 0 + 1 is finite
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.range << " / " << c.resolution);
        auto g = derive_geometry({c.range, c.resolution, 100});
        EXPECT_EQ(g.point_count, c.point_count);
        EXPECT_EQ(g.valid, c.valid);
    }
}

// The beam count's quotient is counted only where a 32-bit integer holds
// it; the reports say "no beam count" otherwise.
TEST(DeriveGeometry, CountedOnlyWhenTheQuotientFits32Bits) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct {
        float range, resolution;
        bool counted;
        int32_t whole_count;
    } cases[] = {
        {180, 0.5f, true, 361},
        {2147418112.0f, 1, true, 2147418113},
        {-2147483648.0f, 1, true, -2147483647},
        {3e9f, 1, false, 0},
        {-3e9f, 1, false, 0},
        {180, 0, false, 0},  // +inf
        {nan, 1, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.range << " / " << c.resolution);
        const auto g = derive_geometry({c.range, c.resolution, 100});
        EXPECT_EQ(g.counted, c.counted);
        if (c.counted) {
            EXPECT_EQ(g.whole_count, c.whole_count);
        } else {
            EXPECT_FALSE(g.valid);
        }
    }
}

// The file's byte order and every binary export's, on any host.
TEST(LittleEndian, ValuesAndFieldsByTheirBytes) {
    const struct {
        unsigned char bytes[2];
        int16_t value;
    } values[] = {{{0x00, 0x80}, -32768}, {{0xff, 0x7f}, 32767}, {{0xfe, 0xff}, -2}, {{0x34, 0x12}, 0x1234}};
    for (const auto& v : values) EXPECT_EQ(scanlist::le_int16(v.bytes), v.value);
    const unsigned char scan[] = {0x01, 0x00, 0xff, 0xff, 0x00, 0x01};
    EXPECT_EQ(scanlist::value_at(scan, 0), 1);
    EXPECT_EQ(scanlist::value_at(scan, 1), -1);
    EXPECT_EQ(scanlist::value_at(scan, 2), 256);

    unsigned char out[8] = {};
    EXPECT_EQ(scanlist::put_le(out, uint32_t{0x01020304}), out + 4);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 4), std::string("\x04\x03\x02\x01", 4));
    scanlist::put_le(out, 1.0f);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 4), std::string("\x00\x00\x80\x3f", 4));
    EXPECT_EQ(scanlist::le_float(out), 1.0f);
    char text[8];
    EXPECT_EQ(scanlist::put_le(text, uint64_t{0x0102030405060708}), text + 8);
    EXPECT_EQ(std::string(text, 8), "\x08\x07\x06\x05\x04\x03\x02\x01");
    scanlist::put_le(text, int16_t{-2});
    EXPECT_EQ(std::string(text, 2), "\xfe\xff");
}

TEST(DeriveGeometry, AnglesUseTheEightDigitPi) {
    auto g = derive_geometry({100, 0.25f, 10});
    EXPECT_EQ(g.angle_step, 0.25 * 0.017453292222222222);
    EXPECT_EQ(g.start_angle, 80.0 * 0.008726646111111111);
    // 40 degrees with pi taken as 3.1415926, not with a better pi.
    EXPECT_NEAR(g.start_angle, 40 * 3.1415926 / 180, 1e-15);
    EXPECT_NE(g.start_angle, 40 * std::numbers::pi / 180);

    auto tenth = derive_geometry({180, 0.1f, 1});
    // The float 0.1f widened exactly, not the double 0.1.
    EXPECT_EQ(tenth.angle_step, static_cast<double>(0.1f) * 0.017453292222222222);
    EXPECT_NE(tenth.angle_step, 0.1 * 0.017453292222222222);
    EXPECT_EQ(tenth.start_angle, 0.0);
}

TEST(LoadScanFile, RecordSizeFollowsPointCount) {
    const geometry_case cases[] = {
        {180, 0.5f, 361, true}, {180, 1, 181, true},    {100, 0.25f, 401, true},
        {100, 0.1f, 1000, true}, {65896, 1, 361, true}, {2147418112.0f, 1, 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.range << " / " << c.resolution);
        memory_file_system mfs;
        scan_fixture f(c.range, c.resolution, 7, c.point_count);
        f.records(3, ramp(c.point_count, -5));
        auto r = load_bytes(mfs, f.bytes());
        ASSERT_EQ(r.status, 1);
        EXPECT_EQ(r.store.point_count, c.point_count);
        EXPECT_EQ(r.store.record_size, f.record_size());
        EXPECT_EQ(r.store.scan_count, 2);
        EXPECT_EQ(r.store.angular_range, c.range);
        EXPECT_EQ(r.store.angular_resolution, c.resolution);
        EXPECT_EQ(r.store.unit, 7.0f);
        EXPECT_EQ(r.store.range_value(1, c.point_count - 1), c.point_count - 6);
        EXPECT_EQ(mfs.messages, loaded);
        release_scan_store(r.store, mfs.fs());
        EXPECT_TRUE(left_clean(mfs));
    }
}

TEST(LoadScanFile, RecordZeroIsSkippedAndPrefixNeverRead) {
    memory_file_system mfs;
    scan_fixture f(180, 0.5f, 100, 361);
    for (int k = 0; k < 5; ++k) {
        std::vector<int16_t> v = ramp(361, static_cast<int16_t>(1000 * k));
        v[7] = static_cast<int16_t>(-1 - k);  // negative values stay negative
        v[8] = -32768;
        // A prefix of all ones would read as -1 if it leaked into beam 0.
        f.record(v, k == 0 ? 0xDEADBEEF : 0xFFFFFFFF);
    }
    ASSERT_EQ(f.bytes().size(), 12u + 726u * 5u);
    auto r = load_bytes(mfs, f.bytes());
    ASSERT_EQ(r.status, 1);
    EXPECT_EQ(r.store.point_count, 361);
    EXPECT_EQ(r.store.record_size, 726u);
    ASSERT_EQ(r.store.scan_count, 4);
    for (int k = 0; k < 4; ++k) {
        SCOPED_TRACE(k);
        const int record = k + 1;
        EXPECT_EQ(r.store.range_value(k, 0), 1000 * record);
        EXPECT_EQ(r.store.range_value(k, 360), 1000 * record + 360);
        EXPECT_EQ(r.store.range_value(k, 7), -1 - record);
        EXPECT_EQ(r.store.range_value(k, 8), -32768);
        // The prefix is copied into the slot ahead of the values.
        const unsigned char* slot = r.store.slots + static_cast<size_t>(k) * r.store.record_size;
        for (int b = 0; b < 4; ++b) EXPECT_EQ(slot[b], 0xFF);
        EXPECT_EQ(r.store.scan_values(k), slot + 4);
    }
    release_scan_store(r.store, mfs.fs());
    EXPECT_TRUE(left_clean(mfs));
}

struct capacity_case {
    const char* what;
    float range;  // resolution 1
    int point_count;
    int whole_records;  // after the header, record 0 included
    size_t fragment;
    int scans;
};

TEST(LoadScanFile, CapacityAndTrailingFragment) {
    // R = 726 and 14 exceed the header; R = 12 equals it and R = 6 is smaller,
    // where the header's 12 bytes make every fragment reach a whole record.
    const capacity_case cases[] = {
        {"header alone", 360, 361, 0, 0, 0},
        {"record 0 only", 360, 361, 1, 0, 0},
        {"record 0 and fragment below R - 12", 360, 361, 1, 713, 0},
        {"record 0 and fragment of R - 12", 360, 361, 1, 714, 1},
        {"five records", 360, 361, 5, 0, 4},
        {"five records, fragment too short", 360, 361, 5, 713, 4},
        {"five records, fragment of R - 12", 360, 361, 5, 714, 5},
        {"five records, fragment of R - 1", 360, 361, 5, 725, 5},
        {"R 14, header alone", 4, 5, 0, 0, 0},
        {"R 14, fragment 1", 4, 5, 2, 1, 1},
        {"R 14, fragment 2", 4, 5, 2, 2, 2},
        {"R 14, fragment 13", 4, 5, 3, 13, 3},
        {"R 12, fragment 1", 3, 4, 2, 1, 2},
        {"R 6, header alone", 0, 1, 0, 0, 0},
        {"R 6, record 0 only", 0, 1, 1, 0, 0},
        {"R 6, fragment of record 0", 0, 1, 0, 3, 0},
        {"R 6, record 0 and fragment 1", 0, 1, 1, 1, 1},
        {"R 6, three records", 0, 1, 3, 0, 2},
        {"R 6, three records and fragment 4", 0, 1, 3, 4, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        memory_file_system mfs;
        scan_fixture f(c.range, 1, 100, c.point_count);
        for (int k = 0; k < c.whole_records; ++k)
            f.record(std::vector<int16_t>(static_cast<size_t>(c.point_count),
                                          static_cast<int16_t>(k + 1)));
        // A fragment carries nonzero values so the zeros after it show.
        f.fragment(c.fragment, std::vector<int16_t>(static_cast<size_t>(c.point_count), 77));
        const uint64_t size = f.bytes().size();
        const uint64_t record_size = f.record_size();
        auto r = load_bytes(mfs, f.bytes());
        ASSERT_EQ(r.status, 1);
        EXPECT_EQ(mfs.messages, loaded);
        EXPECT_EQ(r.store.scan_count, c.scans);
        ASSERT_EQ(r.store.point_count, c.point_count);

        // One block of capacity = floor(S / R) - 1 slots, none when that is 0.
        const uint64_t capacity = size / record_size == 0 ? 0 : size / record_size - 1;
        if (capacity == 0) {
            EXPECT_TRUE(mfs.allocation_requests.empty());
        } else {
            ASSERT_EQ(mfs.allocation_requests.size(), 1u);
            EXPECT_EQ(mfs.allocation_requests[0], capacity * record_size);
        }

        for (int k = 0; k < r.store.scan_count; ++k) {
            SCOPED_TRACE(k);
            const bool is_fragment = k + 1 == c.whole_records;
            if (!is_fragment) {
                EXPECT_EQ(r.store.range_value(k, 0), k + 2);
                EXPECT_EQ(r.store.range_value(k, c.point_count - 1), k + 2);
                continue;
            }
            // The fragment's whole values come through, the rest are 0.
            const size_t whole_values = c.fragment < 4 ? 0 : (c.fragment - 4) / 2;
            for (int i = 0; i < c.point_count; ++i) {
                if (static_cast<size_t>(i) < whole_values) {
                    EXPECT_EQ(r.store.range_value(k, i), 77) << i;
                } else if (static_cast<size_t>(i) > whole_values) {
                    EXPECT_EQ(r.store.range_value(k, i), 0) << i;
                }
            }
        }
        release_scan_store(r.store, mfs.fs());
        EXPECT_TRUE(left_clean(mfs));
    }
}

TEST(LoadScanFile, ShortReadsLoadTheSame) {
    scan_fixture f(180, 1, 10, 181);
    for (int k = 0; k < 6; ++k) f.record(ramp(181, static_cast<int16_t>(-100 * k)), k);
    f.fragment(360, ramp(181, 9));  // 12 + 360 >= 366: one more scan
    for (size_t limit : {1, 3, 362, 1000}) {
        SCOPED_TRACE(limit);
        memory_file_system mfs;
        mfs.read_limit = limit;
        auto r = load_bytes(mfs, f.bytes());
        ASSERT_EQ(r.status, 1);
        ASSERT_EQ(r.store.scan_count, 6);
        EXPECT_EQ(r.store.unit, 10.0f);
        for (int k = 0; k < 5; ++k) EXPECT_EQ(r.store.range_value(k, 180), -100 * (k + 1) + 180);
        EXPECT_EQ(r.store.range_value(5, 177), 9 + 177);
        EXPECT_EQ(r.store.range_value(5, 178), 0);
        release_scan_store(r.store, mfs.fs());
        EXPECT_TRUE(left_clean(mfs));
    }
}

// A failed load says nothing, leaves the store empty and nothing behind.
void expect_failed_load(memory_file_system& mfs, load_result& r) {
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(mfs.messages, "");
    EXPECT_EQ(r.store.scan_count, 0);
    EXPECT_EQ(r.store.slots, nullptr);
    EXPECT_TRUE(left_clean(mfs));
}

TEST(LoadScanFile, MissingOrIrregularFileFails) {
    {
        memory_file_system mfs;
        scan_store store;
        scanlist::reset_scan_store(store);
        load_result r{load_scan_file(store, "missing.dat", mfs.fs()), store};
        expect_failed_load(mfs, r);
    }
    {
        memory_file_system mfs;
        mfs.not_regular.insert("in.dat");
        auto r = load_bytes(mfs, scan_fixture(180, 0.5f, 100, 361).records(3).bytes());
        expect_failed_load(mfs, r);
    }
}

TEST(LoadScanFile, FileShorterThanHeaderFails) {
    const std::string header = scan_fixture::header(180, 0.5f, 100);
    for (size_t size = 0; size < 12; ++size) {
        SCOPED_TRACE(size);
        memory_file_system mfs;
        auto r = load_bytes(mfs, header.substr(0, size));
        expect_failed_load(mfs, r);
    }
    // A size that promises more than the data holds: the header read decides.
    memory_file_system mfs;
    mfs.reported_sizes["in.dat"] = 12 + 726 * 3;
    auto r = load_bytes(mfs, header.substr(0, 11));
    expect_failed_load(mfs, r);
}

TEST(LoadScanFile, HeaderWithoutUsablePointCountFails) {
    const struct {
        float range, resolution;
    } cases[] = {
        {180, 0},     {180, -0.0f},  {0, 0},       {180, nan},   {nan, 1},
        {inf, 1},     {-inf, 1},     {inf, inf},   {3e9f, 1},    {-3e9f, 1},
        // Outside the 32-bit range although the low 16 bits would give 1.
        {2147483648.0f, 1},          {-2147549184.0f, 1},
        {-1, 1},      {-3, 1},       {39999, 1},   {65535, 1},
        {360, 0.25f}, {180, 0.125f}, {180, 0.1f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.range << " / " << c.resolution);
        memory_file_system mfs;
        scan_fixture f(c.range, c.resolution, 100, 361);
        f.records(4);
        auto r = load_bytes(mfs, f.bytes());
        expect_failed_load(mfs, r);
        EXPECT_TRUE(mfs.allocation_requests.empty());
    }
}

TEST(LoadScanFile, AnyRiggedIoFailureFailsTheLoad) {
    scan_fixture f(180, 1, 10, 181);
    f.records(8, ramp(181, 1)).fragment(354);
    // Short reads make several reads of the header and of the records.
    for (io_call kind : {io_call::open_read, io_call::file_size, io_call::read, io_call::seek,
                         io_call::allocate_zeroed}) {
        for (bool persistent : {false, true}) {
            for (uint64_t n = 1;; ++n) {
                SCOPED_TRACE(testing::Message() << scanlist_test::io_call_name(kind) << " #"
                                                << n << (persistent ? " on" : " once"));
                memory_file_system mfs;
                mfs.read_limit = 500;
                mfs.fail_on(kind, n, persistent);
                auto r = load_bytes(mfs, f.bytes());
                if (mfs.rigged_failures(kind) == 0) {
                    // The load got through without reaching call n.
                    EXPECT_EQ(r.status, 1);
                    EXPECT_EQ(r.store.scan_count, 8);  // 7 records and the fragment
                    release_scan_store(r.store, mfs.fs());
                    EXPECT_TRUE(left_clean(mfs));
                    EXPECT_GT(n, 1u);
                    break;
                }
                expect_failed_load(mfs, r);
            }
        }
    }
}

// Where asked, record 0 is read into the store as the file has it (as
// much of it as there is); the scans are the same, and a failed read of
// it fails the load.
TEST(LoadScanFile, RecordZeroKeptWhereAsked) {
    scan_fixture f(180, 1, 10, 181);
    f.record(ramp(181, -90), 0xDEADBEEF).records(3, ramp(181, 5));
    const std::string record_0 = f.bytes().substr(12, 366);
    for (const size_t size : {f.bytes().size(), size_t{12 + 100}, size_t{12}}) {
        SCOPED_TRACE(size);
        memory_file_system mfs;
        mfs.read_limit = 100;
        auto r = load_bytes(mfs, f.bytes().substr(0, size), true);
        ASSERT_EQ(r.status, 1);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.store.first_record), r.store.first_record_size),
                  record_0.substr(0, size - 12));
        EXPECT_EQ(r.store.scan_count, size == f.bytes().size() ? 3 : 0);
        release_scan_store(r.store, mfs.fs());
        EXPECT_EQ(r.store.first_record_size, 0u);
    }
    memory_file_system plain;
    auto skipped = load_bytes(plain, f.bytes());
    EXPECT_EQ(skipped.store.first_record_size, 0u);
    EXPECT_EQ(plain.calls(io_call::read), 2u);  // the header and the records: record 0 unread
    release_scan_store(skipped.store, plain.fs());
    for (uint64_t n = 1; n <= 3; ++n) {
        SCOPED_TRACE(n);
        memory_file_system mfs;
        mfs.fail_on(io_call::read, n);
        auto r = load_bytes(mfs, f.bytes(), true);
        expect_failed_load(mfs, r);
    }
}

TEST(LoadScanFile, FailingCloseOfTheReadFileLosesNothing) {
    memory_file_system mfs;
    mfs.fail_on(io_call::close, 1, true);
    auto r = load_bytes(mfs, scan_fixture(180, 1, 10, 181).records(3, ramp(181, 4)).bytes());
    EXPECT_EQ(mfs.rigged_failures(io_call::close), 1u);
    ASSERT_EQ(r.status, 1);
    EXPECT_EQ(r.store.scan_count, 2);
    EXPECT_EQ(r.store.range_value(1, 180), 184);
    EXPECT_EQ(mfs.messages, loaded);
    release_scan_store(r.store, mfs.fs());
    EXPECT_TRUE(left_clean(mfs));
}

TEST(LoadScanFile, ScanCountBeyondInt32Fails) {
    // R = 6 (one beam); the file claims to be huge. INT32_MAX slots are still
    // accepted (then the allocation is refused); one slot more is not tried.
    const std::string bytes = scan_fixture(0, 1, 1, 1).records(3).bytes();
    const uint64_t max_slots = std::numeric_limits<int32_t>::max();
    {
        memory_file_system mfs;
        mfs.reported_sizes["in.dat"] = 6 * (max_slots + 1);
        auto r = load_bytes(mfs, bytes);
        expect_failed_load(mfs, r);
        if (sizeof(size_t) < 8) {
            // A 32-bit build cannot even ask for those 12 GiB.
            EXPECT_TRUE(mfs.allocation_requests.empty());
        } else {
            ASSERT_EQ(mfs.allocation_requests.size(), 1u);
            EXPECT_EQ(mfs.allocation_requests[0], 6 * max_slots);
        }
    }
    for (uint64_t size : {6 * (max_slots + 2), 6 * (max_slots + 2) + 5, uint64_t{1} << 40,
                          std::numeric_limits<uint64_t>::max()}) {
        SCOPED_TRACE(size);
        memory_file_system mfs;
        mfs.reported_sizes["in.dat"] = size;
        auto r = load_bytes(mfs, bytes);
        expect_failed_load(mfs, r);
        EXPECT_TRUE(mfs.allocation_requests.empty());
    }
}

TEST(LoadScanFile, FileSmallerThanItsReportedSizeFailsAsShrunk) {
    // The size promised 10 records, the reads found 4: not a record cut
    // short in the file, which the size would have foretold.
    memory_file_system mfs;
    mfs.reported_sizes["in.dat"] = 12 + 726 * 10;
    scan_store store;
    scanlist::reset_scan_store(store);
    mfs.files["in.dat"] = scan_fixture(180, 0.5f, 100, 361).records(4, ramp(361, 1)).bytes();
    scanlist::scan_file_facts facts;
    load_result r{load_scan_file(store, "in.dat", mfs.fs(), &facts), store};
    expect_failed_load(mfs, r);
    EXPECT_EQ(facts.problem, scanlist::scan_file_problem::shrank);
    EXPECT_EQ(facts.missing_bytes, 726u * 6);
}

// The file changes before read number `at` (read 1 is the header's, the
// records follow in reads of at most one record): it loses bytes the size
// promised, or bytes the loader never reads, or grows.
struct changed_file {
    const char* label;
    uint64_t at;
    std::string becomes;
    bool loads;
    uint64_t missing;  // when it does not
};

// What an observed load was told.
struct observed_calls {
    int started = 0, failed = 0;
    uint64_t last_filled = 0;
};

int load_changing(memory_file_system& mfs, const std::string& bytes, const changed_file& c,
                  bool observed, scan_store& store, scanlist::scan_file_facts& facts,
                  observed_calls& calls) {
    mfs.files["in.dat"] = bytes;
    mfs.read_limit = 366;
    mfs.before_read = [&c](memory_file_system& m, uint64_t n) {
        if (n != c.at) return;
        std::lock_guard<std::recursive_mutex> guard(m.lock());
        m.files["in.dat"] = c.becomes;
    };
    scanlist::reset_scan_store(store);
    if (!observed) return load_scan_file(store, "in.dat", mfs.fs(), &facts);
    const scanlist::load_observer observer{
        &calls,
        [](void* context, const scan_store&, int32_t) { ++static_cast<observed_calls*>(context)->started; },
        [](void* context, uint64_t filled) { static_cast<observed_calls*>(context)->last_filled = filled; },
        [](void* context) { ++static_cast<observed_calls*>(context)->failed; }};
    return scanlist::load_scan_file_observed(store, "in.dat", mfs.fs(), observer, &facts);
}

TEST(LoadScanFile, AFileThatShrinksWhileReadFailsOneThatGrowsIsReadAsOpened) {
    // 181 beams (366-byte records): record 0, five scans, and a sixth cut
    // short by 6 bytes, which the loader pads with zeros.
    scan_fixture f(180, 1, 10, 181);
    for (int k = 0; k < 6; ++k) f.record(ramp(181, static_cast<int16_t>(100 * k + 1)));
    f.fragment(360, ramp(181, 601));
    const std::string bytes = f.bytes();
    const uint64_t size = bytes.size();
    ASSERT_EQ(size, 12u + 6 * 366 + 360);
    // A file whose last 100 bytes are a fragment the loader ignores.
    scan_fixture g(180, 1, 10, 181);
    g.records(4, ramp(181, 7)).fragment(100, ramp(181, 9));
    const std::string ignored_tail = g.bytes();

    const std::string more(2 * 366, '\x55');
    const changed_file cases[] = {
        {"unchanged", 3, bytes, true, 0},
        {"cut at a record's end", 3, bytes.substr(0, 12 + 3 * 366), false, size - (12 + 3 * 366)},
        {"cut inside a record", 4, bytes.substr(0, 12 + 4 * 366 + 100), false, size - (12 + 4 * 366 + 100)},
        {"loses the short last record", 7, bytes.substr(0, 12 + 6 * 366), false, 360},
        {"loses one byte", 7, bytes.substr(0, size - 1), false, 1},
        {"cut inside the header", 1, bytes.substr(0, 5), false, size - 5},
        {"emptied before the header", 1, "", false, size},
        // Record 0 is skipped unread: the end is found where scan 0 begins.
        {"cut inside record 0", 2, bytes.substr(0, 12 + 100), false, size - (12 + 366)},
        {"emptied before the records", 2, "", false, size - (12 + 366)},
        // Grown, it is read as it was: the short record stays padded.
        {"grows", 3, bytes + more, true, 0},
    };
    for (bool observed : {false, true}) {
        for (const changed_file& c : cases) {
            SCOPED_TRACE(testing::Message() << c.label << (observed ? " (observed)" : ""));
            memory_file_system mfs;
            scan_store store;
            scanlist::scan_file_facts facts;
            observed_calls calls;
            const int status = load_changing(mfs, bytes, c, observed, store, facts, calls);
            if (!c.loads) {
                load_result r{status, store};
                expect_failed_load(mfs, r);
                EXPECT_EQ(facts.problem, scanlist::scan_file_problem::shrank);
                EXPECT_EQ(facts.missing_bytes, c.missing);
                EXPECT_EQ(facts.file_size, size);
                EXPECT_EQ(calls.failed, calls.started);  // told of the end of a load it saw begin
                continue;
            }
            ASSERT_EQ(status, 1);
            EXPECT_EQ(mfs.messages, loaded);
            ASSERT_EQ(store.scan_count, 6);
            for (int k = 0; k < 5; ++k) EXPECT_EQ(store.range_value(k, 180), 100 * (k + 1) + 1 + 180);
            EXPECT_EQ(store.range_value(5, 177), 601 + 177);
            for (int i = 178; i < 181; ++i) EXPECT_EQ(store.range_value(5, i), 0) << i;
            if (observed) {
                EXPECT_EQ(calls.last_filled, 5u * 366 + 360);
            }
            release_scan_store(store, mfs.fs());
            EXPECT_TRUE(left_clean(mfs));
        }
        // Losing only the fragment after the last whole record, which the
        // loader never reads, changes nothing it loads.
        memory_file_system mfs;
        scan_store store;
        scanlist::scan_file_facts facts;
        observed_calls calls;
        const changed_file tail{"loses the ignored tail", 2, ignored_tail.substr(0, ignored_tail.size() - 100), true, 0};
        ASSERT_EQ(load_changing(mfs, ignored_tail, tail, observed, store, facts, calls), 1);
        EXPECT_EQ(store.scan_count, 3);
        EXPECT_EQ(store.range_value(2, 180), 7 + 180);
        release_scan_store(store, mfs.fs());
        EXPECT_TRUE(left_clean(mfs));
    }
}

TEST(ReleaseScanStore, FreesTheBlockAndEmptiesTheStore) {
    memory_file_system mfs;
    auto r = load_bytes(mfs, scan_fixture(180, 0.5f, 100, 361).records(4).bytes());
    ASSERT_EQ(r.status, 1);
    EXPECT_EQ(mfs.outstanding_allocations(), 1u);
    release_scan_store(r.store, mfs.fs());
    EXPECT_EQ(r.store.slots, nullptr);
    EXPECT_EQ(r.store.scan_count, 0);
    EXPECT_TRUE(left_clean(mfs));
    // Releasing an empty store again touches nothing.
    release_scan_store(r.store, mfs.fs());
    EXPECT_TRUE(left_clean(mfs));
}

}  // namespace
