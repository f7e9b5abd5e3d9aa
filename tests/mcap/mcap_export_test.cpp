// The MCAP export on the in-memory file system, every file read back by the
// tests' own walker (mcap_walker.h) and every message decoded by the CDR
// reader below, against values worked out here from the scan file's bytes.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "export/laser_scan_cdr.h"
#include "export/mcap_export.h"
#include "mcap_walker.h"
#include "output/output_file.h"
#include "scan/scan_selection.h"
#include "scan/scan_store.h"
#include "support/memory_file_system.h"
#include "support/scan_fixture.h"
#include "support/thread_limit.h"
#include "tool/tool_run.h"

namespace {

using scanlist::laser_scan_recording;
using scanlist::mcap::compression;
using scanlist::mcap::write_result;
using scanlist_test::io_call;
using scanlist_test::left_clean;
using scanlist_test::memory_file_system;
using scanlist_test::scan_fixture;

// --- A CDR reader of LaserScan, from the encoding's rules alone ----------

struct laser_scan {
    // Signed here, but decode reads it as an unsigned word like every other integer and converts
    // it afterwards.
    int32_t sec = 0;
    uint32_t nanosec = 0;
    std::string frame_id;
    float angle_min = 0, angle_max = 0, angle_increment = 0, time_increment = 0, scan_time = 0,
          range_min = 0, range_max = 0;
    // Each sequence comes as a 32-bit count followed by that many floats. Intensities are expected
    // empty, so for them the count is 0 and the message ends there.
    std::vector<float> ranges, intensities;
};

// Little-endian CDR after the 4-byte encapsulation header 00 01 00 00:
// every primitive aligned to its size from the end of that header.
bool decode(const std::string& data, laser_scan& m) {
    // The length 4 given to std::string is needed because the literal holds zero bytes; without it
    // the string would stop at the first one and the header would compare unequal. Checking the
    // size first also keeps `at - 4` below from wrapping.
    if (data.size() < 4 || data.compare(0, 4, std::string("\0\1\0\0", 4)) != 0) return false;
    size_t at = 4;
    auto u32 = [&](uint32_t& v) {
        // The offset is rounded up to a multiple of four counted from the end of the header. With
        // `at` 22 the offset is 18, (18 + 3) & ~3 is 20, and reading goes on at 24.
        at = 4 + ((at - 4 + 3) & ~size_t{3});
        // Checked after the alignment, since the padding itself can carry `at` past the end of the
        // data.
        if (at + 4 > data.size()) return false;
        v = 0;
        // Taking the highest byte first builds the value by shifts alone, so the result does not
        // depend on the byte order of the machine running the test.
        for (int i = 3; i >= 0; --i)
            v = v << 8 | static_cast<unsigned char>(data[at + static_cast<size_t>(i)]);
        at += 4;
        return true;
    };
    auto f32 = [&](float& f) {
        uint32_t bits = 0;
        if (!u32(bits)) return false;
        // Copying the bits keeps infinities, NaNs and the sign of zero as they were written, which
        // same_float later relies on.
        std::memcpy(&f, &bits, 4);
        return true;
    };
    auto floats = [&](std::vector<float>& v) {
        uint32_t n = 0;
        // A damaged count could ask for gigabytes, so it is bounded by the size of the data before
        // the resize. The bound is loose; a sequence that is merely too long still fails in f32 at
        // the first missing element.
        if (!u32(n) || n > data.size()) return false;
        v.resize(n);
        for (float& f : v)
            if (!f32(f)) return false;
        return true;
    };
    uint32_t sec = 0, length = 0;
    // The string's length counts its terminating zero, so 0 is not a valid length. Testing for it
    // before the last byte is looked at keeps `at + length - 1` inside the string. The order of
    // the operands is the order of the fields, as each call moves `at` on.
    if (!u32(sec) || !u32(m.nanosec) || !u32(length) || length == 0 || at + length > data.size() ||
        data[at + length - 1] != '\0')
        return false;
    m.sec = static_cast<int32_t>(sec);
    // The terminator is left out: "laser" is stored with length 6 and comes back as five
    // characters.
    m.frame_id = data.substr(at, length - 1);
    // This may leave `at` off the four-byte grid; the next f32 aligns it. After "laser" the text
    // runs from 16 to 22, and angle_min is read at 24.
    at += length;
    // && reads the fields strictly from left to right, so this order must stay that of the
    // message. The last comparison refuses a message with bytes left over after the intensities.
    return f32(m.angle_min) && f32(m.angle_max) && f32(m.angle_increment) &&
           f32(m.time_increment) && f32(m.scan_time) && f32(m.range_min) && f32(m.range_max) &&
           floats(m.ranges) && floats(m.intensities) && at == data.size();
}

// --- Expectations from the scan file's bytes -----------------------------

float le_float(const std::string& b, size_t at) {
    // No bounds check is made: the caller must have four bytes at `at`.
    uint32_t bits = 0;
    for (int i = 3; i >= 0; --i)
        bits = bits << 8 | static_cast<unsigned char>(b[at + static_cast<size_t>(i)]);
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

// What the scan file itself says, kept apart from the exporter's own types so that the expected
// values do not pass through the code under test.
struct scan_file {
    // Range and resolution are in degrees; a raw value divided by unit is the distance in the
    // message.
    float range, resolution, unit;
    int beams;
    std::vector<std::vector<int16_t>> scans;  // record 0 left out, the cut-short one padded
};

// The scans as docs/formats.md counts them: record 0 skipped; the file size
// gives the slots (the 12 header bytes count towards the records); a last
// record cut short by at most 12 bytes is a scan with zeros for the rest.
scan_file read_scan_file(const std::string& b, int beams) {
    // The three floats of the header are read unconditionally, so `b` must hold at least its 12
    // bytes.
    scan_file f{le_float(b, 0), le_float(b, 4), le_float(b, 8), beams, {}};
    // Four bytes stand ahead of the values in each record, then two per beam: 361 beams make 726
    // bytes.
    const size_t record = 4 + 2 * static_cast<size_t>(beams);
    // One slot is taken off for record 0, and the condition keeps the unsigned subtraction from
    // wrapping when the file is shorter than a record. With 361 beams and 301 records the size is
    // 218538, which holds 301 records of 726 bytes and so gives 300 slots.
    const size_t slots = b.size() / record >= 1 ? b.size() / record - 1 : 0;
    const size_t start = 12 + record;
    const size_t available = b.size() > start ? b.size() - start : 0;
    // The two differ when the last record is cut short. With 5 beams a record is 14 bytes; four
    // records less 12 bytes make a 56-byte file, which still gives 3 slots (42 bytes) while only
    // 30 are available after record 0.
    const size_t loaded = std::min(slots * record, available);
    // The loop runs as long as a record begins inside the loaded bytes, so a cut-short last one
    // gets its turn too. In the 56-byte example records start at 26, 40 and 54, and the third has
    // just two bytes, so its values are all zero.
    for (size_t at = start; at < start + loaded; at += record) {
        std::vector<int16_t> values(static_cast<size_t>(beams), 0);
        // Bytes past the end read as zeros, a value's high byte too.
        auto byte = [&](size_t v) -> unsigned {
            // The limit is the loaded part and not the end of `b`, so trailing bytes that belong
            // to no slot are never read as values.
            return v < start + loaded ? static_cast<unsigned char>(b[v]) : 0u;
        };
        for (int i = 0; i < beams; ++i) {
            const size_t v = at + 4 + 2 * static_cast<size_t>(i);
            // The low byte comes first. Going through uint16_t gives the sign its meaning: the
            // bytes CE FF make 0xFFCE, which is -50.
            values[static_cast<size_t>(i)] =
                static_cast<int16_t>(static_cast<uint16_t>(byte(v) | byte(v + 1) << 8));
        }
        f.scans.push_back(values);
    }
    return f;
}

bool same_float(float a, float b) {
    // Stricter than == for zeros and looser for NaNs. A fan of 0 degrees has an angle_min of -0.0,
    // which must not pass as 0.0, while two NaNs match whatever their bits.
    return std::memcmp(&a, &b, 4) == 0 || (std::isnan(a) && std::isnan(b));
}

// pi as 3.1415926, as the listing has always had it.
constexpr double pi_listing = 3.1415926;

// /scan's QoS, written out here as rosbag2 writes a profile: reliable (1),
// volatile (2), keep last (1) 10, every duration unspecified (0, 0).
constexpr const char* scan_qos_yaml =
    "- history: 1\n  depth: 10\n  reliability: 1\n  durability: 2\n"
    "  deadline:\n    sec: 0\n    nsec: 0\n  lifespan:\n    sec: 0\n    nsec: 0\n"
    "  liveliness: 1\n  liveliness_lease_duration:\n    sec: 0\n    nsec: 0\n"
    "  avoid_ros_namespace_conventions: false";

struct export_case {
    scan_fixture* fixture = nullptr;
    std::string bytes;
    int beams = 0;
    int32_t from = -1, to = -1;
    laser_scan_recording recording;
};

// Checks every message of a walked file against the scan file.
void check_messages(const mcap_check::contents& file, const std::string& scan_bytes, int beams,
                    int64_t first_scan, const laser_scan_recording& r) {
    // Parsed again from the raw bytes and not taken from a scan_store, so a mistake in loading
    // cannot appear on both sides of the comparison.
    const scan_file f = read_scan_file(scan_bytes, beams);
    EXPECT_EQ(file.profile, "ros2");
    EXPECT_EQ(file.schema_name, "sensor_msgs/msg/LaserScan");
    EXPECT_EQ(file.schema_encoding, "ros2msg");
    EXPECT_EQ(file.message_encoding, "cdr");
    EXPECT_EQ(file.topic, r.topic);
    // rosbag2's form (rosbag2_transport's qos.cpp): every key, integers.
    EXPECT_EQ(file.channel_metadata,
              (std::map<std::string, std::string>{{"offered_qos_profiles", scan_qos_yaml}}));
    // Angles stay in double and are rounded to float only where they are compared. Rounding the
    // step first would change the last bits of angle_max, as the error is multiplied by the number
    // of beams.
    const double step = static_cast<double>(f.resolution) * (pi_listing / 180);
    const double angle_min = -static_cast<double>(f.range) / 2 * (pi_listing / 180);
    for (size_t k = 0; k < file.messages.size(); ++k) {
        SCOPED_TRACE(testing::Message() << "message " << k);
        const mcap_check::message& m = file.messages[k];
        // Times, sequence numbers and expected ranges all go by the scan's number in the file, not
        // by the message's place in the export. A run that starts at scan 100 has n = 100 for
        // message 0.
        const int64_t n = first_scan + static_cast<int64_t>(k);
        // Guards the indexing of f.scans further down; a failed ASSERT leaves the whole function,
        // so no later line sees an n out of range.
        ASSERT_LT(static_cast<size_t>(n), f.scans.size());
        // The time: start + n / rate, to the nanosecond.
        const uint64_t expected_time =
            r.start_time +
            static_cast<uint64_t>(std::llround(static_cast<double>(n) * 1e9 / r.rate));
        EXPECT_EQ(m.log_time, expected_time);
        EXPECT_EQ(m.publish_time, expected_time);
        // The sequence continues the file's numbering, so an export of a later run does not
        // restart at 0.
        EXPECT_EQ(m.sequence, static_cast<uint32_t>(n));
        laser_scan s;
        ASSERT_TRUE(decode(m.data, s));
        EXPECT_EQ(static_cast<uint64_t>(s.sec) * 1000000000u + s.nanosec, expected_time);
        // The sum above would also accept a stamp with a second too few and a billion nanoseconds
        // too many; this bound rules that split out.
        EXPECT_LT(s.nanosec, 1000000000u);
        EXPECT_EQ(s.frame_id, r.frame_id);
        EXPECT_TRUE(same_float(s.angle_min, static_cast<float>(angle_min)));
        EXPECT_TRUE(same_float(s.angle_increment, static_cast<float>(step)));
        // Reached by counting steps from angle_min, so it is the angle of the last beam: 361 beams
        // of half a degree from -90 end at +90.
        EXPECT_TRUE(same_float(s.angle_max, static_cast<float>(angle_min + (beams - 1) * step)));
        EXPECT_EQ(s.time_increment, 0.0f);
        EXPECT_TRUE(same_float(s.scan_time, static_cast<float>(1 / r.rate)));
        // One raw unit is the smallest range and 32767, the largest int16_t, the other limit: at
        // 100 units these are 0.01 and 327.67. A unit of 0 makes both infinite, and the export is
        // expected to write just that.
        EXPECT_TRUE(same_float(s.range_min, static_cast<float>(1 / static_cast<double>(f.unit))));
        EXPECT_TRUE(
            same_float(s.range_max, static_cast<float>(32767 / static_cast<double>(f.unit))));
        ASSERT_EQ(s.ranges.size(), static_cast<size_t>(beams));
        EXPECT_TRUE(s.intensities.empty());
        for (int i = 0; i < beams; ++i) {
            // Both indices hold because of the assertions above: n is below the number of scans,
            // and the message has as many ranges as the file has beams.
            const int16_t raw = f.scans[static_cast<size_t>(n)][static_cast<size_t>(i)];
            // The limit counts only when it is above 0, and a raw value equal to it is already no
            // return. Negative values stay below any such limit and are divided like the others.
            // The division is in double with one rounding to float, so the comparison can be
            // exact: 1234 at 1000 units is 1.234f.
            const float expected = raw == 0 || (r.no_return.max_range() > 0 && raw >= r.no_return.max_range())
                                       ? std::numeric_limits<float>::infinity()
                                       : static_cast<float>(raw / static_cast<double>(f.unit));
            if (!same_float(s.ranges[static_cast<size_t>(i)], expected)) {
                ADD_FAILURE() << "beam " << i << " raw " << raw << ": "
                              << s.ranges[static_cast<size_t>(i)] << " instead of " << expected;
                // One wrong beam ends the check of the whole file; a fault in the conversion would
                // otherwise report every beam of every scan.
                return;
            }
        }
    }
}

// The outcome of one export. `finished` is true only when the writer returned ok and the output's
// finish() succeeded as well, and `bytes` stays empty when no out.mcap was left behind.
struct exported {
    write_result result;
    bool finished;
    std::string bytes;
};

// Loads `scan_bytes` and exports run from..to on `mfs`.
exported export_on(memory_file_system& mfs, const std::string& scan_bytes, int32_t from, int32_t to,
                   const laser_scan_recording& r) {
    mfs.files["in.scan"] = scan_bytes;
    scanlist::scan_store store;
    scanlist::reset_scan_store(store);
    // no_memory is the answer when loading or opening fails before the writer runs.
    // MemoryRunningShortFailsCleanly counts on this, since the allocation that fails may be one of
    // those.
    exported e{write_result::no_memory, false, {}};
    if (scanlist::load_scan_file(store, "in.scan", mfs.fs()) != 1) return e;
    // Negative ends stand for the first and the last scan. Without any scans the last is 0 - 1, so
    // the request becomes {0, -1}, the empty run.
    const scanlist::clipped_run run =
        scanlist::clip_scan_run({from < 0 ? 0 : from, to < 0 ? store.scan_count - 1 : to}, store);
    scanlist::file_handle* file = mfs.fs().outputs.open_write(mfs.fs().outputs.context, "out.mcap");
    if (file != nullptr) {
        // The output lives only in this block, so it is destroyed before the store is released and
        // before the file's bytes are looked up below.
        scanlist::output_file out(mfs.fs(), file, 4096);
        e.result = scanlist::write_laser_scan_mcap(out, store, run, r);
        // finish() can still fail after a successful write, so both must succeed; && also skips it
        // when the writer has already failed.
        e.finished = e.result == write_result::ok && out.finish();
    }
    scanlist::release_scan_store(store, mfs.fs());
    auto it = mfs.files.find("out.mcap");
    if (it != mfs.files.end()) e.bytes = it->second;
    // Taking the output away once it is copied leaves the file system without it when a caller
    // goes on to ask left_clean.
    mfs.files.erase("out.mcap");
    return e;
}

std::string example_bytes() {
    // 300 scans of 361 beams, made by the project's tests' generator.
    return scanlist_test::sample_scan_file(180, 0.5f, 100, 361, 300, 7);
}

// Each method at its standard level (0) and at the ends of its range;
// LZ4 at 3 too, its first high-compression level.
struct method_level {
    compression method;
    int level;
};
constexpr method_level method_levels[] = {
    {compression::none, 0}, {compression::zstd, 0}, {compression::zstd, 1},
    {compression::zstd, 19}, {compression::lz4, 0}, {compression::lz4, 1},
    {compression::lz4, 3},  {compression::lz4, 12},
};

// Writes the same 300 scans with every method and level of the table. What must not depend on the
// compression (messages, schema, statistics, order of the summary) is compared with the same
// expectations each time; only the name in the chunks varies.
TEST(McapExport, EveryCompressionReadsBackScanForScan) {
    const std::string scans = example_bytes();
    for (const auto [method, level] : method_levels) {
        SCOPED_TRACE(testing::Message() << scanlist::mcap::compression_name(method) << " " << level);
        laser_scan_recording r;
        r.method = method;
        r.level = level;
        r.library = "scantool test";
        memory_file_system mfs;
        const exported e = export_on(mfs, scans, -1, -1, r);
        // ASSERT, because the walk and the comparisons after it would only repeat the failure on a
        // missing file.
        ASSERT_EQ(e.result, write_result::ok);
        ASSERT_TRUE(e.finished);
        mcap_check::contents file;
        ASSERT_EQ(mcap_check::walk(e.bytes, file), "");
        EXPECT_EQ(file.library, "scantool test");
        EXPECT_EQ(file.messages.size(), 300u);
        EXPECT_EQ(file.stats.message_count, 300u);
        EXPECT_EQ(file.schema_data, scanlist::laser_scan_definition());
        for (const std::string& c : file.chunk_compressions)
            EXPECT_EQ(c, std::string(scanlist::mcap::compression_name(method)));
        // Record opcodes of the MCAP format in the order their groups stand in the summary:
        // schemas, channels, statistics, chunk indexes. The order is part of the check.
        EXPECT_EQ((std::vector<uint8_t>{0x03, 0x04, 0x0B, 0x08}), file.summary_groups);
        check_messages(file, scans, 361, 0, r);
        EXPECT_TRUE(left_clean(mfs));
    }
}

TEST(McapExport, ScanTransformAndCloudAreThreeChannels) {
    const std::string scans = example_bytes();
    // The recording keeps just a pointer to the transform, so this object has to outlive the
    // export.
    const scanlist::static_transform laser{};
    laser_scan_recording r;
    r.tf = &laser;
    r.cloud = true;
    memory_file_system mfs;
    // Both ends belong to the run: 10 to 59 is 50 scans, hence 50 messages on the scan's topic and
    // 50 on the cloud's.
    const exported e = export_on(mfs, scans, 10, 59, r);
    ASSERT_EQ(e.result, write_result::ok);
    mcap_check::contents file;
    ASSERT_EQ(mcap_check::walk(e.bytes, file), "");
    EXPECT_EQ(file.topic, "/scan");
    EXPECT_EQ(file.messages.size(), 50u);
    EXPECT_EQ(file.second_topic, "/tf_static");
    // The walker puts the first two channels in fields of their own, so the cloud, as the third,
    // is the only entry here.
    ASSERT_EQ(file.further.size(), 1u);
    EXPECT_EQ(file.further[0].topic, "/cloud");
    EXPECT_EQ(file.further[0].schema_name, "sensor_msgs/msg/PointCloud2");
    EXPECT_EQ(file.further[0].message_encoding, "cdr");
    ASSERT_EQ(file.further[0].messages.size(), 50u);
    // Each cloud has its scan's time.
    for (size_t i = 0; i < 50; ++i)
        EXPECT_EQ(file.further[0].messages[i].log_time, file.messages[i].log_time) << i;
    EXPECT_EQ(file.stats.channel_count, 3u);
    // The added channels must leave the scan messages as they are without them; numbering starts
    // at scan 10.
    check_messages(file, scans, 361, 10, r);
}

TEST(McapExport, ChunksHoldAboutAMegabyteOfRecords) {
    // 1440 beams: 5.8 kB a message, so a megabyte is 180 of them.
    scan_fixture f(359.75f, 0.25f, 1000, 1440);
    // Record 0 is not exported, so 401 records are 400 scans.
    f.records(401, std::vector<int16_t>(1440, 1234));
    laser_scan_recording r;
    memory_file_system mfs;
    const exported e = export_on(mfs, f.bytes(), -1, -1, r);
    mcap_check::contents file;
    ASSERT_EQ(mcap_check::walk(e.bytes, file), "");
    // 31 bytes of an MCAP message record are not the message: opcode 1, length 8, channel 2,
    // sequence 4 and two times of 8. By the layout decode reads, a name of five letters and 1440
    // ranges take 5820 bytes, so a record is 5851.
    const size_t record = 31 + scanlist::laser_scan_layout_of(5, 1440).size;
    const uint64_t per_chunk = (size_t{1} << 20) / record;
    // Division rounded up. With 5851-byte records 179 fit in a chunk, and 400 scans need 3 chunks:
    // 179, 179 and 42.
    ASSERT_EQ(file.chunk_message_counts.size(), (400 + per_chunk - 1) / per_chunk);
    // The last chunk is left out of the loop, as it holds only what remains.
    for (size_t c = 0; c + 1 < file.chunk_message_counts.size(); ++c)
        EXPECT_EQ(file.chunk_message_counts[c], per_chunk);
    check_messages(file, f.bytes(), 1440, 0, r);
}

TEST(McapExport, StampsCountFromScanZeroOfTheFile) {
    const std::string scans = example_bytes();
    laser_scan_recording r;
    r.rate = 40;
    r.start_time = 1700000000123456789ull;
    r.frame_id = "base_laser_link";
    r.topic = "/robot/scan";
    // The same rule is read back by check_messages through r, so raw values from 4000 up are
    // expected as infinity.
    r.no_return = scanlist::no_return_rule(4000);
    memory_file_system mfs;
    const exported e = export_on(mfs, scans, 100, 149, r);
    mcap_check::contents file;
    ASSERT_EQ(mcap_check::walk(e.bytes, file), "");
    ASSERT_EQ(file.messages.size(), 50u);
    // Scan 100 at 100 / 40 = 2.5 s after the start.
    EXPECT_EQ(file.messages[0].log_time, 1700000002623456789ull);
    EXPECT_EQ(file.stats.message_start_time, 1700000002623456789ull);
    // The last of 50 messages is 49 steps after the first, each 1/40 s or 25000000 ns.
    EXPECT_EQ(file.stats.message_end_time, 1700000002623456789ull + 49 * 25000000ull);
    check_messages(file, scans, 361, 100, r);
}

TEST(McapExport, AnEmptyRunIsAFileWithoutMessages) {
    scan_fixture f(180, 1, 100, 181);  // a header and record 0: no scans
    // The one record is record 0, which is never exported.
    f.records(1);
    laser_scan_recording r;
    memory_file_system mfs;
    const exported e = export_on(mfs, f.bytes(), -1, -1, r);
    ASSERT_TRUE(e.finished);
    mcap_check::contents file;
    ASSERT_EQ(mcap_check::walk(e.bytes, file), "");
    EXPECT_TRUE(file.messages.empty());
    // No chunk at all, not one chunk without messages.
    EXPECT_EQ(file.stats.chunk_count, 0u);
    // Without chunks there is nothing to index, so the chunk index group (0x08) is absent from the
    // summary.
    EXPECT_EQ((std::vector<uint8_t>{0x03, 0x04, 0x0B}), file.summary_groups);
    // The size can be computed here whatever the compression, because there is no chunk to
    // compress.
    EXPECT_EQ(e.bytes.size(), scanlist::laser_scan_mcap_size({}, {0, -1}, r));
}

TEST(McapExport, TheSizeIsKnownBeforehandWithoutCompression) {
    const std::string scans = example_bytes();
    laser_scan_recording r;
    r.method = compression::none;
    r.frame_id = "l";
    memory_file_system mfs;
    // Scans 3 to 250 with both ends, 248 messages. Starting away from 0 would show a size worked
    // out from the last scan's number instead of the count.
    const exported e = export_on(mfs, scans, 3, 250, r);
    scanlist::scan_store store;
    // No file is loaded into this store. The number of beams is all that is set, so the size has
    // to come from it, the run and the recording, not from the scans' values.
    store.point_count = 361;
    EXPECT_EQ(e.bytes.size(), scanlist::laser_scan_mcap_size(store, {3, 250}, r));
}

// 1, 2, 5, 16 threads and more than the machine has cores, with more
// chunks than threads: the same file, and every thread asked for started.
TEST(McapExport, TheSameBytesOnAnyNumberOfThreads) {
    const std::string scans = scanlist_test::sample_scan_file(100, 0.25f, 50, 401, 500, 3);
    const unsigned many = scanlist_test::more_threads_than_cores();
    for (const auto [method, level] : method_levels) {
        laser_scan_recording r;
        r.method = method;
        r.level = level;
        r.chunk_bytes = 6000;  // three messages a chunk: more chunks than threads
        std::string first;
        for (unsigned threads : {1u, 2u, 5u, 16u, many}) {
            SCOPED_TRACE(testing::Message() << scanlist::mcap::compression_name(method) << " "
                                            << level << ", " << threads << " threads");
            // Has to be in place before export_on, and goes at the end of each round so the next
            // count starts afresh.
            const scanlist_test::scoped_thread_limit limit(threads);
            memory_file_system mfs;
            const exported e = export_on(mfs, scans, -1, -1, r);
            ASSERT_TRUE(e.finished);
            // The calling thread does a share of the work itself, so one fewer is started: none
            // for 1 and 15 for 16.
            EXPECT_EQ(mfs.calls(io_call::start_thread), threads - 1);
            // The single-threaded file comes first and becomes the reference. It is walked once;
            // the others need only equal it byte for byte.
            if (first.empty()) {
                first = e.bytes;
                mcap_check::contents file;
                ASSERT_EQ(mcap_check::walk(e.bytes, file), "");
                // Guards the test's own setup: with fewer chunks than threads some threads would
                // have nothing to build and the comparison would show less.
                EXPECT_GT(file.chunk_message_counts.size(), size_t{scanlist::max_threads});
            } else {
                // EXPECT_TRUE on ==, since EXPECT_EQ would print both binary files on a failure.
                EXPECT_TRUE(e.bytes == first);
            }
        }
    }
}

// Random recordings and options: every file must walk cleanly and hold
// exactly the scans asked for.
TEST(McapExport, AnyLoadableInputGivesAValidFile) {
    // The fixed seed repeats the same rounds on each run, so the round named in a failure can be
    // replayed. Adding or removing a draw anywhere in the loop changes all that follow.
    std::mt19937 random(20240611);
    // Zero, negative and tiny units are in the table on purpose. They give infinite, negative or
    // huge ranges, and the export must write them as plain arithmetic has them, not refuse the
    // file.
    const float units[] = {100, 1000, 1, 0.5f, 50, 0, -100, 3e-5f, 7.25f};
    const struct {
        float range, resolution;
        int beams;
    } geometries[] = {{180, 1, 181}, {180, 0.5f, 361}, {100, 0.25f, 401}, {359.75f, 0.25f, 1440},
                      {0, 1, 1},     {90, 45, 3},      {270, 0.5f, 541},  {1, 0.5f, 3}};
    for (int round = 0; round < 150; ++round) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        const auto& g = geometries[random() % std::size(geometries)];
        const float unit = units[random() % std::size(units)];
        // 0 to 39, so some files have no scan beyond record 0.
        const int scans = static_cast<int>(random() % 40);
        scan_fixture f(g.range, g.resolution, unit, g.beams);
        f.records(1);
        std::vector<int16_t> values(static_cast<size_t>(g.beams));
        for (int s = 0; s < scans; ++s) {
            for (auto& v : values) {
                // About one value in ten is 0, one in ten is any 16-bit pattern, negative ones
                // included, and the rest lie in 0 to 5999.
                const uint32_t pick = random() % 10;
                v = pick == 0   ? 0
                    : pick == 1 ? static_cast<int16_t>(random())
                                : static_cast<int16_t>(random() % 6000);
            }
            f.record(values, static_cast<uint32_t>(random()));
        }
        if (scans > 0 && random() % 3 == 0) f.fragment(f.record_size() - random() % 13, values);

        laser_scan_recording r;
        r.method = static_cast<compression>(random() % 3);
        // The mantissa runs from 1 to 10.99 and the exponent from -4 to 7, so rates lie between
        // 0.0625 and about 1407 scans a second.
        r.rate = std::ldexp(1.0 + (random() % 1000) / 100.0, static_cast<int>(random() % 12) - 4);
        // The second form stays near 2^52 ns, some 52 days. Even 40 scans at the slowest rate add
        // only about 640 s, so every time fits and write_result::ok can be demanded of each round.
        r.start_time = random() % 2 == 0 ? 0 : (uint64_t{random()} << 20) + random();
        // Different lengths move the end of the text against the four-byte grid and so change the
        // padding before angle_min: "l" with its terminator takes 2 bytes and needs 2 more, "abc"
        // takes 4 and needs none.
        static const std::string names[] = {"", "l", "ab", "abc", "laser", "a_frame_of_nine"};
        r.frame_id = names[random() % std::size(names)];
        r.topic = names[random() % std::size(names)];
        // Limits from 1 to 32767; at 1 every positive value is already no return.
        if (random() % 2 == 0) r.no_return = scanlist::no_return_rule(1 + static_cast<int32_t>(random() % 32767));
        // Half the rounds take a limit of 1 to 30000 bytes, often less than a single message,
        // which must still be written.
        r.chunk_bytes = random() % 2 == 0 ? size_t{1} << 20 : 1 + random() % 30000;
        const scanlist_test::scoped_thread_limit limit(static_cast<unsigned>(1 + random() % 6));
        int32_t from = -1, to = -1;
        // `from` is below the number of scans and `to` lies between it and the last one, so a
        // chosen run is never empty and never reaches past the file.
        if (scans > 2 && random() % 2 == 0) {
            from = static_cast<int32_t>(random() % static_cast<uint32_t>(scans));
            to = from + static_cast<int32_t>(random() % static_cast<uint32_t>(scans - from));
        }

        memory_file_system mfs;
        const exported e = export_on(mfs, f.bytes(), from, to, r);
        ASSERT_EQ(e.result, write_result::ok);
        ASSERT_TRUE(e.finished);
        mcap_check::contents file;
        ASSERT_EQ(mcap_check::walk(e.bytes, file), "");
        const scan_file expected = read_scan_file(f.bytes(), g.beams);
        const size_t first = from < 0 ? 0 : static_cast<size_t>(from);
        // Taken from the parsed file and not from `scans`, because a fragment at the end can count
        // as one more. With no scans the subtraction wraps, but the next line then uses 0 and not
        // `last`.
        const size_t last = to < 0 ? expected.scans.size() - 1 : static_cast<size_t>(to);
        ASSERT_EQ(file.messages.size(), expected.scans.empty() ? 0 : last - first + 1);
        check_messages(file, f.bytes(), g.beams, static_cast<int64_t>(first), r);
        // Only without compression is the size known from the shape of the data alone.
        if (r.method == compression::none) {
            scanlist::scan_store shape;
            shape.point_count = static_cast<int16_t>(g.beams);
            // The run is rebuilt from the messages found; for an empty file it comes out as {0,
            // -1}.
            const auto count = static_cast<int64_t>(file.messages.size());
            const auto from_scan = static_cast<int64_t>(first);
            EXPECT_EQ(e.bytes.size(),
                      scanlist::laser_scan_mcap_size(shape, {from_scan, from_scan + count - 1}, r));
        }
        EXPECT_TRUE(left_clean(mfs));
    }
}

// The walker itself: a change of any one byte of a file is found, by a
// CRC, a length, a magic or an offset.
TEST(McapWalker, CrcOfTheCheckStringAndOfEveryLength) {
    // The standard check value, then lengths 0 .. 40 (every split into
    // eight-byte steps and single bytes) against the bitwise definition.
    EXPECT_EQ(mcap_check::crc32_reference("123456789"), 0xCBF43926u);
    // Grows by one byte at the end of each round, so in round n it holds exactly n bytes, starting
    // with none.
    std::string bytes;
    for (int n = 0; n <= 40; ++n) {
        uint32_t crc = ~0u;
        for (unsigned char byte : bytes) {
            crc ^= byte;
            // 0u - (crc & 1u) is all ones when the low bit is set and 0 otherwise, so the
            // polynomial is mixed in only when a one is shifted out.
            for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
        // The register starts as all ones and is inverted at the end, which makes the CRC of no
        // bytes 0.
        EXPECT_EQ(mcap_check::crc32_reference(bytes), ~crc) << n << " bytes";
        if (n >= 3) {  // continued from the CRC of a first part
            // Splitting after three bytes starts the second part off any eight-byte step, and the
            // finished CRC of the head is what the walker takes to continue.
            const uint32_t head = mcap_check::crc32_reference(bytes.substr(0, 3));
            EXPECT_EQ(mcap_check::crc32_reference(bytes.substr(3), head), ~crc) << n << " bytes";
        }
        // 37 is odd, so no two of these 41 bytes are equal modulo 256 and a skipped or swapped
        // byte changes the sum.
        bytes.push_back(static_cast<char>(n * 37 + 11));
    }
}

TEST(McapWalker, EveryChangedByteIsFound) {
    scan_fixture f(180, 45, 100, 5);
    // The first record is record 0, so three scans are exported. The file is kept this small
    // because it is walked once for each of its bytes.
    f.record({}).record({100, 0, 300, 32767, -5}).record({1, 2, 3, 4, 5}).record({9, 9, 9, 9, 9});
    for (compression method : {compression::none, compression::zstd, compression::lz4}) {
        SCOPED_TRACE(std::string(scanlist::mcap::compression_name(method)));
        laser_scan_recording r;
        r.method = method;
        r.chunk_bytes = 250;  // two messages a chunk
        memory_file_system mfs;
        const exported e = export_on(mfs, f.bytes(), -1, -1, r);
        mcap_check::contents file;
        // The unchanged file has to pass first; otherwise a complaint about a changed one would
        // prove nothing.
        ASSERT_EQ(mcap_check::walk(e.bytes, file), "");
        // Three messages at two a chunk give two chunks, so the changes also reach a second chunk
        // and its index.
        ASSERT_EQ(file.chunk_message_counts.size(), 2u);
        for (size_t at = 0; at < e.bytes.size(); ++at) {
            std::string changed = e.bytes;
            // XOR with a single bit always alters the byte, whatever its value.
            changed[at] = static_cast<char>(changed[at] ^ 0x10);
            EXPECT_NE(mcap_check::walk(changed, file), "")
                << "byte " << at << " of " << e.bytes.size();
        }
    }
}

TEST(McapExport, MemoryRunningShortFailsCleanly) {
    const std::string scans = scanlist_test::sample_scan_file(180, 0.5f, 100, 361, 400, 5);
    for (compression method : {compression::none, compression::zstd, compression::lz4}) {
        laser_scan_recording r;
        r.method = method;
        // Set once for the reference and all failing runs, as the number of allocations may depend
        // on the number of threads.
        const scanlist_test::scoped_thread_limit limit(3);
        r.chunk_bytes = 100000;
        memory_file_system plain;
        const exported reference = export_on(plain, scans, -1, -1, r);
        ASSERT_TRUE(reference.finished);
        // The undisturbed run tells how many allocations there are, and each is then made to fail
        // in turn.
        const uint64_t allocations = plain.calls(io_call::allocate_zeroed);
        for (uint64_t nth = 2; nth <= allocations; ++nth) {  // the first is the store's
            // Once with only the nth allocation failing, so that later ones succeed, and once with
            // every one from the nth on failing.
            for (bool persistent : {false, true}) {
                SCOPED_TRACE(testing::Message()
                             << scanlist::mcap::compression_name(method) << ": allocation " << nth
                             << (persistent ? " on" : ""));
                memory_file_system mfs;
                mfs.fail_on(io_call::allocate_zeroed, nth, persistent);
                const exported e = export_on(mfs, scans, -1, -1, r);
                // Fewer threads or a failure; never a damaged file.
                if (e.result == write_result::ok) {
                    // An export that reports ok after losing an allocation must still give the
                    // complete file, not merely a readable one.
                    EXPECT_TRUE(e.bytes == reference.bytes);
                } else {
                    EXPECT_EQ(e.result, write_result::no_memory);
                    // A failed export leaves no partial out.mcap.
                    EXPECT_TRUE(e.bytes.empty());
                }
                EXPECT_TRUE(left_clean(mfs));
            }
        }
    }
}

// Every compressor takes its memory before the first chunk: a file of many
// chunks asks for no more than one of a few (LZ4 1.9.4 asks for a new frame
// buffer in every frame; the writer hands it the one it released).
TEST(McapExport, TheChunksAskForNoMemory) {
    const std::string scans = scanlist_test::sample_scan_file(180, 0.5f, 100, 361, 400, 5);
    // One thread, so that the counts can differ only through the number of chunks.
    const scanlist_test::scoped_thread_limit limit(1);
    for (const method_level& m : method_levels) {
        SCOPED_TRACE(testing::Message()
                     << scanlist::mcap::compression_name(m.method) << " at " << m.level);
        uint64_t allocations[2] = {};
        const size_t chunk_bytes[2] = {100000, 4000};  // 6 chunks, 200
        for (int k = 0; k < 2; ++k) {
            laser_scan_recording r;
            r.method = m.method;
            r.level = m.level;
            r.chunk_bytes = chunk_bytes[k];
            memory_file_system mfs;
            ASSERT_TRUE(export_on(mfs, scans, -1, -1, r).finished);
            allocations[k] = mfs.calls(io_call::allocate_zeroed);
        }
        // If each chunk took memory, the run with the smaller chunks would show many more
        // allocations.
        EXPECT_EQ(allocations[1], allocations[0]);
    }
}

TEST(McapExport, AFailedWriteLeavesNothing) {
    const std::string scans = scanlist_test::sample_scan_file(180, 0.5f, 100, 361, 400, 5);
    laser_scan_recording r;
    r.chunk_bytes = 50000;
    memory_file_system plain;
    const exported reference = export_on(plain, scans, -1, -1, r);
    const uint64_t writes = plain.calls(io_call::write);
    // Makes sure the file really goes out in several pieces, so the loop below meets failures at
    // its start, middle and end.
    ASSERT_GT(writes, 5u);
    for (uint64_t nth = 1; nth <= writes; ++nth) {
        SCOPED_TRACE(testing::Message() << "write " << nth);
        memory_file_system mfs;
        mfs.fail_on(io_call::write, nth);
        const exported e = export_on(mfs, scans, -1, -1, r);
        // `finished` is checked rather than the result, because a failing write may come to light
        // only in finish(), after the writer has returned ok.
        EXPECT_FALSE(e.finished);
        EXPECT_TRUE(e.bytes.empty());
        EXPECT_TRUE(left_clean(mfs));
    }
    // No thread may start: the same file, built on this one.
    memory_file_system alone;
    // Every attempt from the first on fails, so no helper thread ever runs.
    alone.fail_on(io_call::start_thread, 1, true);
    EXPECT_TRUE(export_on(alone, scans, -1, -1, r).bytes == reference.bytes);
}

// --- Times -----------------------------------------------------------------

TEST(McapTimes, StartTimesAreReadExactly) {
    const struct {
        const char* text;
        bool ok;
        uint64_t ns;
    } cases[] = {
        {"0", true, 0},
        {"1700000000", true, 1700000000000000000ull},
        {"1700000000.25", true, 1700000000250000000ull},
        {"1700000000.123456789", true, 1700000000123456789ull},
        {".5", true, 500000000},
        {"7.", true, 7000000000ull},
        {"0.0000000004", true, 0},              // below half a nanosecond
        {"0.0000000005", true, 1},              // a half: away from zero
        {"1.9999999995", true, 2000000000ull},  // the carry reaches the seconds
        {"2147483647.999999999", true, 2147483647999999999ull},
        {"2147483647.9999999995", false, 0},  // rounds past the last stamp
        {"2147483648", false, 0},
        {"99999999999999999999", false, 0},
        {"", false, 0},
        {".", false, 0},
        {"-1", false, 0},
        {"+1", false, 0},
        {"1e9", false, 0},
        {" 1", false, 0},
        {"1 ", false, 0},
        {"1.2.3", false, 0},
        {"0x10", false, 0},
    };
    for (const auto& c : cases) {
        // A value that no case expects, so a parser that returns true without storing a time is
        // noticed.
        uint64_t ns = 12345;
        EXPECT_EQ(scanlist::parse_start_time(c.text, &ns), c.ok) << c.text;
        // After a refusal the value is not looked at; nothing is promised about it here.
        if (c.ok) {
            EXPECT_EQ(ns, c.ns) << c.text;
        }
    }
}

TEST(McapTimes, ScanTimesAreRoundedToTheNanosecond) {
    const struct {
        double rate;
        uint64_t start;
        int64_t n;
        bool ok;
        uint64_t ns;
    } cases[] = {
        {10, 0, 0, true, 0},
        {10, 0, 37, true, 3700000000ull},
        {3, 0, 1, true, 333333333},  // 333333333.33
        {3, 0, 2, true, 666666667},  // 666666666.67
        {1.5, 0, 1, true, 666666667},
        {2e9, 0, 1, true, 1},  // exactly half a nanosecond: away from zero
        {4e9, 0, 1, true, 0},  // a quarter
        {0.001, 0, 2147483, true, 2147483000000000000ull},
        {0.001, 0, 2147484, false, 0},  // past 2^31 seconds
        {1, 2147483647000000000ull, 0, true, 2147483647000000000ull},
        {1e9, 2147483647999999999ull, 1, false, 0},
        {10, 1700000000000000000ull, 2147483647, true,
         1700000000000000000ull + 214748364700000000ull},
    };
    for (const auto& c : cases) {
        laser_scan_recording r;
        r.rate = c.rate;
        r.start_time = c.start;
        uint64_t ns = 0;
        EXPECT_EQ(scanlist::scan_time(r, c.n, &ns), c.ok) << c.rate << " " << c.n;
        if (c.ok) {
            EXPECT_EQ(ns, c.ns) << c.rate << " " << c.n;
        }
    }
    laser_scan_recording r;
    // One scan every 1000 s: scan 2147483 falls at 2147483000 s, still below 2^31, and the next at
    // 2147484000 s, past it. The run as a whole fits or fails by its last scan.
    r.rate = 0.001;
    EXPECT_TRUE(scanlist::laser_scan_times_fit(r, {0, 2147483}));
    EXPECT_FALSE(scanlist::laser_scan_times_fit(r, {0, 2147484}));
    EXPECT_TRUE(scanlist::laser_scan_times_fit(r, {5, 4}));  // no scans
}

TEST(LaserScan, TheDefinitionParsesAsRos2Writes) {
    const std::string d(scanlist::laser_scan_definition());
    // The separator between the message definitions is a line of 80 equals signs; searching with
    // the newlines around it pins its exact length.
    const std::string rule(80, '=');
    EXPECT_NE(d.find("\n" + rule + "\nMSG: std_msgs/Header\n"), std::string::npos);
    EXPECT_NE(d.find("\n" + rule + "\nMSG: builtin_interfaces/Time\n"), std::string::npos);
    // rfind with position 0 can match only at the very start, so this asks whether the text begins
    // with the header field.
    EXPECT_EQ(d.rfind("std_msgs/Header header\n", 0), 0u);
}

// The no-return table through scantool's mcap export: a raw 0, and with
// --max-range every raw value of at least it (the no-echo pile at the
// value check names, or a lower limit), is +Inf, as REP 117 has no
// object within range; a negative value stays negative, below range_min.
TEST(McapNoReturn, InfinityExactlyWhereTheRuleSaysNoReturn) {
    scan_fixture file(180, 0.5f, 100, 361);
    // An empty record 0, which is skipped; the two scans follow it.
    file.record({});
    std::vector<std::vector<int16_t>> scans(2, std::vector<int16_t>(361));
    for (size_t s = 0; s < 2; ++s) {
        for (size_t i = 0; i < 361; ++i) {
            // Ordinary values lie between 100 and 2999, so the limit of 2000 cuts some of them
            // while 8191 cuts only the pile.
            int16_t v = static_cast<int16_t>(100 + (i * 37 + s * 11) % 2900);
            if (i % 50 == 7) v = 0;
            // Runs after the zeros and wins where both apply: beam 7 becomes 8191, while beam 57
            // stays 0. Each scan gets 30 such beams, 60 over the two.
            if (i % 6 == 1 && i < 180) v = 8191;  // 60 beams: the pile
            scans[s][i] = v;
        }
        // Beam 3 is in neither pattern. At 100 units it reads -0.5, the negative case checked at
        // the end of the loop.
        scans[s][3] = -50;
        file.record(scans[s]);
    }
    memory_file_system mfs;
    mfs.files["in.scan"] = file.bytes();
    const auto checked = scantool_test::run_tool(mfs, {"check", "in.scan"});
    ASSERT_EQ(checked.status, 0);  // a NOTE
    // 12 is the length of "--max-range " with its blank; the four characters after it are the
    // limit the tool proposes.
    const std::string named = checked.out.substr(checked.out.find("--max-range ") + 12, 4);
    ASSERT_EQ(named, "8191");
    // 0 leaves the option out, 2000 is a limit among ordinary values, and 8191 is passed on in the
    // tool's own words.
    for (int32_t cut : {0, 2000, 8191}) {
        SCOPED_TRACE(cut);
        std::vector<std::string> args{"export", "in.scan", "-o", "-", "--format", "mcap"};
        if (cut > 0) args.insert(args.end(), {"--max-range", cut == 8191 ? named : std::to_string(cut)});
        const auto r = scantool_test::run_tool(mfs, args);
        ASSERT_EQ(r.status, 0) << r.err;
        mcap_check::contents walked;
        ASSERT_EQ(mcap_check::walk(r.out, walked), "");
        ASSERT_EQ(walked.messages.size(), 2u);
        for (size_t s = 0; s < 2; ++s) {
            laser_scan m;
            ASSERT_TRUE(decode(walked.messages[s].data, m));
            ASSERT_EQ(m.ranges.size(), 361u);
            for (size_t i = 0; i < 361; ++i) {
                const int16_t v = scans[s][i];
                // Written out again from the raw values instead of calling no_return_rule, so the
                // rule itself is under test.
                const bool none = v == 0 || (cut > 0 && v >= cut);
                if (none) {
                    EXPECT_EQ(m.ranges[i], std::numeric_limits<float>::infinity()) << i;
                } else {
                    EXPECT_EQ(m.ranges[i], static_cast<float>(v / 100.0)) << i;
                    if (v < 0) {
                        // range_min is 0.01 here, so a reader that honours the limits drops the
                        // negative value.
                        EXPECT_LT(m.ranges[i], m.range_min);
                    }
                }
            }
        }
    }
    // mcap has no points: how they are written does not apply.
    EXPECT_EQ(scantool_test::run_tool(mfs, {"export", "in.scan", "-o", "-", "--format", "mcap",
                                            "--no-return", "zero"}).status,
              2);
}

}  // namespace
