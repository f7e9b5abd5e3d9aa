// The library's writer: recording::save and write_recording against the
// files' own bytes, prefix(), prefixes() and first_record() against a
// reading of those bytes done here, and the refusals, which write nothing.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "file_bytes.h"
#include "scanlist/scanlist.h"

namespace {

namespace api = scanlist::api;
namespace fs = std::filesystem;
using api_test::as_bytes;
using api_test::read_bytes;

// Reads four bytes at `at`, least significant first, so 07 00 00 00 gives 7. The cast to unsigned
// char matters: a byte such as F0 in a signed char would be sign-extended and set all the bits
// above it. The caller must make sure that `at + 4` lies within the string.
uint32_t u32(const std::string& b, size_t at) {
    uint32_t v = 0;
    for (int k = 3; k >= 0; --k) v = v << 8 | static_cast<unsigned char>(b[at + static_cast<size_t>(k)]);
    return v;
}

// The inverse of u32: low byte first, whatever the byte order of the machine running the test.
void put_u32(std::string& b, uint32_t v) {
    for (int k = 0; k < 4; ++k) b += static_cast<char>(v >> (8 * k) & 0xFF);
}

// Copies the bit pattern instead of converting the value, so parse gets back exactly the same
// float.
void put_float(std::string& b, float f) {
    uint32_t v;
    std::memcpy(&v, &f, 4);
    put_u32(b, v);
}

// A file read here: the header's floats, record 0, each scan's prefix
// and values.
struct parsed {
    float header[3];
    size_t record_size;
    // Record 0 whole, its four prefix bytes included.
    std::string first;
    std::vector<uint32_t> prefixes;
    // All scans end to end: beam i of scan s is at s * beams + i.
    std::vector<int16_t> ranges;
};

// The beam count comes from the caller and is not worked out from the header, so the check does
// not depend on the library's own derivation. The string must hold at least the 12 header bytes,
// or substr throws.
parsed parse(const std::string& b, int beams) {
    parsed p{};
    for (int k = 0; k < 3; ++k) {
        const uint32_t v = u32(b, 4 * static_cast<size_t>(k));
        std::memcpy(&p.header[k], &v, 4);
    }
    // A four-byte prefix and two bytes a beam: 181 beams make 366 bytes.
    p.record_size = 4 + 2 * static_cast<size_t>(beams);
    p.first = b.substr(12, p.record_size);
    // Scans start after record 0, at byte 378 for 181 beams. A partial record at the end is left
    // out.
    for (size_t at = 12 + p.record_size; at + p.record_size <= b.size(); at += p.record_size) {
        p.prefixes.push_back(u32(b, at));
        for (int i = 0; i < beams; ++i) {
            const size_t v = at + 4 + 2 * static_cast<size_t>(i);
            // Low byte first, then narrowed to get the sign back: F9 FF is 0xFFF9, which is -7.
            p.ranges.push_back(static_cast<int16_t>(static_cast<unsigned char>(b[v]) |
                                                    static_cast<unsigned char>(b[v + 1]) << 8));
        }
    }
    return p;
}

// A recording of `beams` beams (fan 180 degrees) and `scans` scans: a
// counter from `start`, random values, and a record 0 of its own.
std::string generated(int beams, int scans, uint32_t start) {
    // Seeded from `start`, so each run produces the same bytes.
    std::mt19937 random(start);
    std::string b;
    // The fan is picked to give even steps: 359.75 / 1439 is 0.25 degrees, 180 / 360 is 0.5 and
    // 180 / 180 is 1.
    const float fan = beams == 1440 ? 359.75f : 180;
    put_float(b, fan);
    put_float(b, fan / static_cast<float>(beams - 1));
    put_float(b, 100);
    // One turn more than `scans`, because the first record written is record 0. Scan 0 therefore
    // carries the prefix start + 1.
    for (int k = 0; k <= scans; ++k) {
        put_u32(b, start + static_cast<uint32_t>(k));
        for (int i = 0; i < 2 * beams; ++i) b += static_cast<char>(random() & 0xFF);
    }
    return b;
}

struct source {
    const char* name;
    std::string bytes;
    int beams;
};

std::vector<source> sources() {
    // The starts cover small prefixes and ones with the top bit set, up to 0xFFFFFFF9 in the
    // 1440-beam file, so a prefix treated as signed or cut short would show.
    return {{"181 beams", generated(181, 30, 7), 181},
            {"361 beams", generated(361, 20, 1u << 31), 361},
            {"1440 beams", generated(1440, 9, 0xFFFFFFF0u), 1440},
            {"example", read_bytes(SCANLIST_EXAMPLE_SCAN), 361}};
}

class WriterTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // Test name and process id keep tests running side by side out of each other's
        // directories.
        dir_ = fs::temp_directory_path() / ("scanlist_writer_" + std::string(info->name()) + "_" +
                                            std::to_string(::getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path dir_;
};

// Collects the chunks in the order they arrive, so the result does not depend on how the writer
// splits them. The check is an EXPECT because gtest's ASSERT macros cannot be used in a function
// that returns a value.
std::string saved_to_sink(const api::recording& r, api::scan_range scans = {}) {
    std::string out;
    const api::outcome done = r.save([&out](const char* at, size_t size) {
        out.append(at, size);
        return true;
    }, scans);
    EXPECT_TRUE(done) << api::to_string(done);
    return out;
}

TEST_F(WriterTest, EveryRecordingSavedAndWrittenIsItsBytes) {
    for (const source& s : sources()) {
        SCOPED_TRACE(s.name);
        const fs::path in = dir_ / "in.scan";
        // The temporary stream closes at the end of this statement, so the bytes are in the file
        // before open reads it.
        std::ofstream(in, std::ios::binary) << s.bytes;
        const parsed p = parse(s.bytes, s.beams);
        // Declared inside the loop, so they are gone before the next source overwrites in.scan.
        api::recording opened, loaded, viewed;
        ASSERT_TRUE(opened.open(in.string()));
        ASSERT_TRUE(loaded.load(as_bytes(s.bytes)));
        ASSERT_TRUE(viewed.view(as_bytes(s.bytes)));
        for (const api::recording* r : {&opened, &loaded, &viewed}) {
            EXPECT_EQ(saved_to_sink(*r), s.bytes);
            const std::span<const std::byte> first = r->first_record();
            // Built with an explicit size, since the record may contain zero bytes.
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(first.data()), first.size()), p.first);
            std::vector<uint32_t> prefixes(p.prefixes.size());
            ASSERT_TRUE(r->prefixes(prefixes));
            EXPECT_EQ(prefixes, p.prefixes);
            EXPECT_EQ(r->prefix(0), p.prefixes.front());
            // scan_count() is one past the last scan, the first index that must give no prefix.
            EXPECT_FALSE(r->prefix(r->scan_count()));
        }
        const fs::path out = dir_ / "saved.scan";
        ASSERT_TRUE(opened.save(out.string()));
        EXPECT_EQ(read_bytes(out), s.bytes);
        // From the arrays read here.
        api::recording_data data;
        data.angular_range = p.header[0];
        data.angular_resolution = p.header[1];
        data.unit = p.header[2];
        data.ranges = p.ranges;
        data.prefixes = p.prefixes;
        data.first_record = as_bytes(p.first);
        const fs::path written = dir_ / "written.scan";
        ASSERT_TRUE(api::write_recording(written.string(), data));
        // Equality here also shows that the header floats pass through the writer bit for bit.
        EXPECT_EQ(read_bytes(written), s.bytes);
        // A cut: the source's bytes from the record before its first scan.
        EXPECT_EQ(saved_to_sink(opened, {3, 6}),
                  s.bytes.substr(0, 12) + s.bytes.substr(12 + 3 * p.record_size, 5 * p.record_size));
    }
}

TEST_F(WriterTest, WhatWriteRecordingPutsWhereNothingIsGiven) {
    const std::vector<int16_t> ranges(3 * 181, -7);
    api::recording_data data;
    data.angular_range = 180;
    data.angular_resolution = 1;
    data.unit = 100;
    data.ranges = ranges;
    std::string out;
    ASSERT_TRUE(api::write_recording([&out](const char* at, size_t size) {
        out.append(at, size);
        return true;
    }, data));
    const parsed p = parse(out, 181);
    // Three scans and record 0: 12 + 4 * 366 = 1476 bytes.
    EXPECT_EQ(out.size(), 12 + 4 * p.record_size);
    EXPECT_EQ(p.first, std::string(p.record_size, '\0'));
    // Without prefixes the scans are numbered from 1, and record 0 is all zeros.
    EXPECT_EQ(p.prefixes, (std::vector<uint32_t>{1, 2, 3}));
    EXPECT_EQ(p.ranges, ranges);
}

TEST_F(WriterTest, RefusalsWriteNothing) {
    const std::vector<int16_t> two_scans(2 * 181, 0), ragged(181 + 5, 0);
    const std::vector<uint32_t> three{1, 2, 3};
    const std::string short_record(10, '\0');
    struct refusal {
        const char* what;
        float range, resolution, unit;
        std::span<const int16_t> ranges;
        std::span<const uint32_t> prefixes;
        std::span<const std::byte> first;
        api::error code;
        const char* words;
    };
    // Each row spoils one thing and leaves the rest valid; an empty prefixes or first span counts
    // as not given. With a resolution of 0.001 the error is the header's, not a mismatch with the
    // values.
    const refusal cases[] = {
        {"no scan", 180, 1, 100, {}, {}, {}, api::error::bad_recording_data, "ranges: holds no scan"},
        {"values no whole scans", 180, 1, 100, ragged, {}, {}, api::error::bad_recording_data,
         "ranges: 186 values are no whole number of scans of 181 beams"},
        {"prefixes of another count", 180, 1, 100, two_scans, three, {}, api::error::bad_recording_data,
         "prefixes: 3 prefixes for 2 scans"},
        {"first record of another size", 180, 1, 100, two_scans, {}, as_bytes(short_record),
         api::error::bad_recording_data, "first_record: 10 bytes, not a record of 366"},
        {"no beam count", 180, 0.001f, 100, two_scans, {}, {}, api::error::no_beam_count, "beam count"},
        {"no scanner's header", 180, 1, 0, two_scans, {}, {}, api::error::implausible_header, "unit 0"},
    };
    const fs::path target = dir_ / "out.scan";
    for (const refusal& c : cases) {
        SCOPED_TRACE(c.what);
        api::recording_data data{c.range, c.resolution, c.unit, c.ranges, c.prefixes, c.first};
        const api::outcome r = api::write_recording(target.string(), data);
        EXPECT_EQ(r.code, c.code);
        EXPECT_NE(api::to_string(r).find(c.words), std::string::npos) << api::to_string(r);
        // Not even an empty file may be left. The target is shared by all rows, so this must run
        // before the successful write below.
        EXPECT_FALSE(fs::exists(target));
    }
    // A header no scanner has is written where the caller asks for it.
    api::recording_data odd{180, 1, 0, two_scans, {}, {}};
    // The same header as the last row, accepted once the option is false.
    EXPECT_TRUE(api::write_recording(target.string(), odd, {false}));

    // Never onto the recording's own file, by any name.
    const std::string bytes = generated(181, 4, 1);
    const fs::path in = dir_ / "in.scan";
    std::ofstream(in, std::ios::binary) << bytes;
    // A second path to the same file, which comparing path strings would not notice.
    fs::create_hard_link(in, dir_ / "link.scan");
    api::recording r;
    ASSERT_TRUE(r.open(in.string()));
    for (const fs::path& onto : {in, dir_ / "link.scan"}) {
        const api::outcome done = r.save(onto.string());
        EXPECT_EQ(done.code, api::error::output_is_input);
    }
    // Both refusals must come before the output is opened for truncation, or the source would be
    // lost.
    EXPECT_EQ(read_bytes(in), bytes);
    // One place short of the four scans.
    std::vector<uint32_t> small(3);
    EXPECT_EQ(r.prefixes(small).code, api::error::buffer_too_small);
    EXPECT_EQ(r.save(dir_.string()).code, api::error::cannot_open_output);
    api::recording empty;
    EXPECT_EQ(empty.save((dir_ / "none.scan").string()).code, api::error::not_loaded);
    EXPECT_TRUE(empty.first_record().empty());
}

}  // namespace
