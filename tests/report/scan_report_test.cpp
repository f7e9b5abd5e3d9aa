// info and check: the loader's layout against the file format's rule, the
// verdicts of files with every kind of oddity, the reasons of the header
// failures, and info's text and JSON of a known file.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "report/scan_report.h"
#include "scan/scan_store.h"
#include "tool_run.h"
#include "tool_test_support.h"

namespace {

using namespace scantool_test;
using scanlist_test::left_clean;
using scanlist_test::memory_file_system;

// The two reach different checks. As the resolution, inf still gives a beam count, 180 / inf + 1 =
// 1, so the file loads and the header is judged afterwards; nan as the range gives no count at
// all.
constexpr float inf = std::numeric_limits<float>::infinity();
constexpr float nan = std::numeric_limits<float>::quiet_NaN();

// The rule as the file format states it, apart from the loader: after the
// 12 header bytes come whole records, record 0 first and never a scan; a
// last record with at most 12 of its bytes missing is a scan padded with
// zeros, any other fragment is ignored.
TEST(ScanLayout, FollowsTheFormatsRuleAndTheLoader) {
    // Up to 4 beams a record has at most 12 bytes, so any fragment after a whole record is padded.
    // With 5 beams it has 14, and the rule first splits: a fragment of 1 byte lacks 13 and is
    // ignored, one of 2 lacks 12 and is padded.
    for (int beams : {1, 2, 3, 4, 5, 6, 7, 181, 361}) {
        const uint64_t r = 4 + 2 * static_cast<uint64_t>(beams);
        // From a bare header to five whole records and one byte, so every possible fragment length
        // is met after no record, after record 0 alone and after scans.
        for (uint64_t size = 12; size <= 12 + 5 * r + 1; ++size) {
            SCOPED_TRACE(testing::Message() << beams << " beams, " << size << " bytes");
            const uint64_t whole = (size - 12) / r, trailing = (size - 12) % r;
            // Without a whole record the fragment is a piece of record 0, which is never a scan,
            // so it is not padded however little is missing.
            const bool padded = trailing > 0 && r - trailing <= 12 && whole >= 1;
            // With 3 beams and 53 bytes: r = 10, whole = 4, trailing = 1. Record 0 is taken off,
            // leaving 3 scans, and the fragment lacks 9 bytes, so a padded one makes 4.
            const uint64_t scans = (whole >= 1 ? whole - 1 : 0) + (padded ? 1 : 0);
            const scanlist::scan_layout layout = scanlist::layout_of(size, static_cast<int16_t>(beams));
            EXPECT_EQ(layout.record_size, r);
            EXPECT_EQ(layout.trailing_bytes, trailing);
            EXPECT_EQ(layout.padded, padded);
            EXPECT_EQ(layout.scan_count, scans);

            memory_file_system mfs;
            // A range of beams - 1 in steps of 1 gives back the wanted beam count, as both ends of
            // the fan carry a beam.
            mfs.files["in.scan"] = header_bytes(static_cast<float>(beams - 1), 1, 100) +
                                   std::string(size - 12, '\x01');
            scanlist::scan_store store;
            scanlist::reset_scan_store(store);
            scanlist::scan_file_facts facts;
            // Loading succeeds even when the file holds no scan; an empty store is a result here,
            // and it is check and export that refuse it.
            ASSERT_EQ(scanlist::load_scan_file(store, "in.scan", mfs.fs(), &facts), 1);
            EXPECT_EQ(static_cast<uint64_t>(store.scan_count), scans);
            EXPECT_EQ(facts.problem, scanlist::scan_file_problem::none);
            EXPECT_EQ(facts.file_size, size);
            // The store is given back to the same file system it was loaded through, and before
            // left_clean looks at that file system.
            scanlist::release_scan_store(store, mfs.fs());
            EXPECT_TRUE(left_clean(mfs));
        }
    }
}

// One file and the full verdict line it must give. The status goes with the worst finding in the
// verdict: 0 for OK, 3 for WARN, 1 once a FAIL is among them.
struct check_case {
    const char* label;
    std::string bytes;
    std::string verdict;  // after "in.scan: "
    int status;
};

// The failures come in three sorts: headers that load but describe no possible scanner ("not a
// scan file"), files known by their first bytes as another format, and files that cannot be
// loaded, being too short or without a usable beam count. A case of the first sort needs records
// that fit the count its header gives, or a finding about the tail would join the verdict.
std::vector<check_case> check_cases() {
    // 52 bytes: the header, record 0 and three scans of 3 beams, 10 bytes a record.
    const std::string three = three_scan_file();
    // 726 bytes, with one reading of 5 and the other beams 0. Cut to 700 bytes it lacks 26 and is
    // ignored, where a 10-byte record cut to 4 lacks only 6 and is padded.
    const std::string r361 = record_bytes(1, {5}, 361);
    // The beam count is range / resolution + 1, cut to a whole number and wrapped to 16 bits.
    // 65896 / 1 + 1 = 65897 wraps to 361, so those records fit and only the range is at fault;
    // 65535 gives 65536, which wraps to 0 and cannot load. 10 / 0.009 + 1 gives 1112, and -180 /
    // -0.5 + 1 gives 361. Where the header and the tail are both at fault, the verdict joins them
    // with "; ", the header's first.
    return {
        {"Clean", three, "OK", 0},
        // As export refuses it.
        {"HeaderOnly", header_bytes(180, 90, 100), "FAIL no scan to use: the file holds 0 scans", 1},
        {"PaddedScan", three + record_bytes(9, {1, 2, 3}, 3).substr(0, 4),
         "WARN the last scan is a record cut short by 6 bytes, padded with zeros", 3},
        {"IgnoredFragment", header_bytes(180, 0.5f, 100) + r361 + r361 + r361.substr(0, 700),
         "WARN 700 bytes after the last whole record are ignored", 3},
        // Headers no scanner has load, and FAIL as export refuses them.
        {"WrappedCount", header_bytes(65896, 1, 100) + r361 + r361,
         "FAIL not a scan file: angular_range 65896 is outside 0 to 360 degrees", 1},
        {"InfiniteResolution", header_bytes(180, inf, 100) + record_bytes(0, {}, 1) + record_bytes(1, {7}, 1),
         "FAIL not a scan file: the header's angular_resolution is inf", 1},
        {"NaNUnit", header_bytes(180, 90, nan) + record_bytes(0, {}, 3) + record_bytes(1, {}, 3),
         "FAIL not a scan file: the header's unit is nan", 1},
        {"UnitZero", header_bytes(180, 90, 0) + record_bytes(0, {}, 3) + record_bytes(1, {}, 3),
         "FAIL not a scan file: unit 0 is not above 0", 1},
        {"FailAndWarn", header_bytes(180, 90, -inf) + record_bytes(0, {}, 3) + "\x01\x02",
         "FAIL not a scan file: the header's unit is -inf; WARN the last scan is a record cut short by 8 "
         "bytes, padded with zeros",
         1},
        {"FanWiderThanACircle", header_bytes(400, 1, 100) + record_bytes(0, {}, 401) + record_bytes(1, {7}, 401),
         "FAIL not a scan file: angular_range 400 is outside 0 to 360 degrees", 1},
        {"ResolutionAboveRange", header_bytes(0.5f, 1, 100) + record_bytes(0, {}, 1) + record_bytes(1, {7}, 1),
         "FAIL not a scan file: angular_resolution 1 does not divide the range into whole steps (0.5 steps)", 1},
        {"ResolutionBelowAHundredth", header_bytes(10, 0.009f, 100) + record_bytes(0, {}, 1112) +
                                          record_bytes(1, {}, 1112),
         "FAIL not a scan file: angular_resolution 0.009 is not a step of 0.01 degrees or more", 1},
        {"HeaderAndNoScans", header_bytes(0.0005f, 1, 100) + record_bytes(0, {}, 1),
         "FAIL not a scan file: angular_resolution 1 does not divide the range into whole steps (0.0005 "
         "steps); no scan to use: the file holds 0 scans",
         1},
        {"NegativeFan", header_bytes(-180, -0.5f, 100) + r361 + r361,
         "FAIL not a scan file: angular_range -180 is outside 0 to 360 degrees", 1},
        // The first bytes of a format scantool writes: no scan file, loading or not.
        {"NpyLoadsAsAHeader", std::string("\x93NUMPY\x01\x00v\x00", 10) + std::string(2, '\0') + r361,
         "FAIL this is a NPY file, not a scan file", 1},
        {"PlyAsciiLineEnd", "ply\r\nformat ascii 1.0\r\n" + r361, "FAIL this is a PLY file, not a scan file", 1},
        {"CsvHeaderRow", "scan,beam,angle_deg,range,x,y\n" + r361, "FAIL this is a CSV file, not a scan file", 1},
        {"Empty", "", "FAIL 0 bytes: shorter than the 12-byte header", 1},
        {"ElevenBytes", header_bytes(180, 0.5f, 100).substr(0, 11),
         "FAIL 11 bytes: shorter than the 12-byte header", 1},
        {"TooManyBeams", header_bytes(360, 0.25f, 100) + r361,
         "FAIL the header gives 1441 beams (range 360, resolution 0.25); a scan has 1 to 1440", 1},
        {"CountZeroAfterWrap", header_bytes(65535, 1, 100) + r361,
         "FAIL the header gives 0 beams (65536 before the 16-bit wrap) (range 65535, resolution 1); "
         "a scan has 1 to 1440",
         1},
        {"NegativeResolution", header_bytes(180, -0.5f, 100) + r361,
         "FAIL the header gives -359 beams (range 180, resolution -0.5); a scan has 1 to 1440", 1},
        {"ResolutionZero", header_bytes(180, 0, 100) + r361,
         "FAIL the header gives no beam count (range 180, resolution 0); a scan has 1 to 1440 beams", 1},
        {"RangeNaN", header_bytes(nan, 0.5f, 100) + r361,
         "FAIL the header gives no beam count (range nan, resolution 0.5); a scan has 1 to 1440 beams", 1},
    };
}

class Check : public testing::TestWithParam<check_case> {};

// The whole output is compared, so a second line or a missing newline fails too. Even a FAIL goes
// to stdout and leaves stderr empty, as the verdict is what check was asked for.
TEST_P(Check, OneVerdictLineAndItsStatus) {
    memory_file_system mfs;
    mfs.files["in.scan"] = GetParam().bytes;
    const tool_run r = run_tool(mfs, {"check", "in.scan"});
    EXPECT_EQ(r.out, "in.scan: " + GetParam().verdict + "\n");
    EXPECT_EQ(r.status, GetParam().status);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(left_clean(mfs));
}

INSTANTIATE_TEST_SUITE_P(Tool, Check, testing::ValuesIn(check_cases()),
                         [](const testing::TestParamInfo<check_case>& info) {
                             // The label becomes part of the test's name, so each must be unique
                             // and made of letters, digits and underscores only; googletest
                             // refuses others.
                             return std::string(info.param.label);
                         });

// This plain TEST can share the name Check with the fixture above because the instantiated suite
// is called Tool/Check; googletest does not let one suite mix two fixtures.
TEST(Check, TheWorstVerdictIsTheStatus) {
    memory_file_system mfs;
    mfs.files["ok.scan"] = three_scan_file();
    // The reading 5 stands in a single beam, so no no-echo note joins the warning.
    mfs.files["warn.scan"] = header_bytes(180, 0.5f, 100) + record_bytes(0, {}, 361) +
                             record_bytes(1, {5}, 361) + std::string(20, 'x');
    const tool_run warn = run_tool(mfs, {"check", "ok.scan", "warn.scan", "ok.scan"});
    EXPECT_EQ(warn.status, 3);
    // ok.scan is named twice and reported twice: the lines follow the arguments one for one.
    EXPECT_EQ(warn.out,
              "ok.scan: OK\nwarn.scan: WARN 20 bytes after the last whole record are ignored\nok.scan: OK\n");
    // A file that cannot be opened does not stop the run: ok.scan behind it still gets its line,
    // and the FAIL decides the status over the earlier WARN.
    const tool_run fail = run_tool(mfs, {"check", "warn.scan", "missing.scan", "ok.scan"});
    EXPECT_EQ(fail.status, 1);
    EXPECT_EQ(split(fail.out, '\n').size(), 4u);
    // Only the start is compared, which leaves the reason for the failed open free.
    EXPECT_EQ(split(fail.out, '\n')[1].rfind("missing.scan: FAIL cannot open: ", 0), 0u) << fail.out;
}

// Beside the e2e test against ls -b: UTF-8 letters stay as they are where
// a control character is escaped, a lone 0xc2 or one before no C1 control
// is no control, and the in-memory file system's names go through check.
TEST(PrintableName, EscapesControlsAndKeepsTheRest) {
    using scanlist::tool::printable_name;
    // A backslash is doubled only in a name that also has a control character to escape; in a\b
    // c.scan it stays single. C1 controls are 0xc2 followed by 0x80 to 0x9f, so 0xc2 0xa0 falls
    // just outside and is kept. The name with a NUL needs its length of 5 given, or the string
    // would end at the NUL.
    const std::pair<std::string, std::string> cases[] = {
        {"plain.scan", "plain.scan"},
        {"a\\b c.scan", "a\\b c.scan"},
        {"u\xc3\xbc\x01", "u\xc3\xbc\\001"},
        {"\xc2\xa0\x1b\\", "\xc2\xa0\\033\\\\"},
        {"end\xc2", "end\xc2"},
        {std::string("nul\0x", 5), "nul\\000x"},
    };
    for (const auto& [name, shown] : cases) EXPECT_EQ(printable_name(name), shown) << name;
    memory_file_system mfs;
    mfs.files["bad\nname"] = three_scan_file();
    const tool_run r = run_tool(mfs, {"check", "bad\nname"});
    // A newline has its short escape, not the octal form other controls get, and the verdict stays
    // on one line.
    EXPECT_EQ(r.out, "bad\\nname: OK\n");
}

TEST(Info, TextOfTheThreeScans) {
    memory_file_system mfs;
    // One byte more: a record short of 9 bytes, so a scan of zeros.
    mfs.files["in.scan"] = three_scan_file() + "\x05";
    const tool_run r = run_tool(mfs, {"info", "in.scan"});
    // info describes and does not judge: the warning about the padded scan leaves the status at 0,
    // where check would give 3.
    EXPECT_EQ(r.status, 0) << r.err;
    // 53 bytes are 12 + 4 * 10 + 1. Three of the four zero ranges come from the padded scan. 32767
    // is far above the next reading, 300, but a single beam holds it, so it is not taken for a
    // no-echo value.
    EXPECT_EQ(r.out,
              "file: in.scan\n"
              "file_size: 53\n"
              "angular_range: 180\n"
              "angular_resolution: 90\n"
              "unit: 100\n"
              "point_count: 3\n"
              "record_size: 10\n"
              "scan_count: 4\n"
              "trailing_bytes: 1\n"
              "padded_scan: yes\n"
              "first_angle_deg: 0\n"
              "last_angle_deg: 180\n"
              "zero_ranges: 4\n"
              "min_range: -32768\n"
              "max_range: 32767\n"
              "max_range_beams: 1\n"
              "next_range: 300\n"
              "no_echo_range: none\n"
              "warning: the last scan is a record cut short by 9 bytes, padded with zeros\n"
              "prefix_pattern: increasing\n");
}

TEST(Info, JsonOneObjectPerFileAndTheErrorOfOneThatFails) {
    memory_file_system mfs;
    // 100 / 0.25 + 1 = 401 beams make records of 806 bytes. The last is cut to 800, so 6 are
    // missing and it counts as a padded scan.
    mfs.files["a.scan"] = header_bytes(100, 0.25f, 16) + record_bytes(0, {}, 401) +
                          record_bytes(1, {0, 0, 7, -3}, 401) + record_bytes(2, {}, 401).substr(0, 800);
    mfs.files["short.scan"] = "abc";
    const tool_run r = run_tool(mfs, {"info", "--json", "a.scan", "short.scan", "none.scan"});
    EXPECT_EQ(r.status, 1);
    const std::vector<std::string> lines = split(r.out, '\n');
    // One line for each file, failed ones included, and the empty piece after the last newline.
    ASSERT_EQ(lines.size(), 4u) << r.out;
    const nlohmann::json a = nlohmann::json::parse(lines[0]);
    EXPECT_EQ(a["file"], "a.scan");
    EXPECT_EQ(a["file_size"], 12 + 806 * 2 + 800);
    EXPECT_EQ(a["angular_range"], 100.0);
    EXPECT_EQ(a["angular_resolution"], 0.25);
    EXPECT_EQ(a["unit"], 16.0);
    EXPECT_EQ(a["point_count"], 401);
    EXPECT_EQ(a["record_size"], 806);
    EXPECT_EQ(a["scan_count"], 2);  // the padded one included
    EXPECT_EQ(a["trailing_bytes"], 800);
    EXPECT_EQ(a["padded_scan"], true);
    // The fan is centred on 90 degrees: (180 - 100) / 2 = 40 to 40 + 100 = 140.
    EXPECT_EQ(a["first_angle_deg"], 40.0);
    EXPECT_EQ(a["last_angle_deg"], 140.0);
    // Two scans of 401 beams, less the readings 7 and -3. The zeros of record 0 are not counted,
    // or there would be 401 more.
    EXPECT_EQ(a["zero_ranges"], 2 * 401 - 2);
    EXPECT_EQ(a["min_range"], -3);
    EXPECT_EQ(a["max_range"], 7);
    EXPECT_EQ(a["warnings"].size(), 1u);
    const nlohmann::json s = nlohmann::json::parse(lines[1]);
    EXPECT_EQ(s["file"], "short.scan");
    // A file that was opened but is too short still has a size to report; none.scan, never opened,
    // has none.
    EXPECT_EQ(s["file_size"], 3);
    EXPECT_EQ(s["error"], "3 bytes: shorter than the 12-byte header");
    const nlohmann::json n = nlohmann::json::parse(lines[2]);
    EXPECT_EQ(n["file"], "none.scan");
    EXPECT_TRUE(n.contains("error"));
    EXPECT_FALSE(n.contains("file_size"));
    // Errors appear both in the JSON and on stderr, with the same text. The warning of a.scan is
    // in its object only, so stderr has nothing about that file.
    EXPECT_EQ(r.err,
              "scantool: short.scan: 3 bytes: shorter than the 12-byte header\n"
              "scantool: none.scan: " + n["error"].get<std::string>() + "\n");
}

// 180 / inf + 1 is one beam, so this bare header loads and info exits 0, though check fails such a
// header.
TEST(Info, JsonOfAFileWithoutScansOrFiniteHeader) {
    memory_file_system mfs;
    mfs.files["h.scan"] = header_bytes(180, inf, nan);
    const tool_run r = run_tool(mfs, {"info", "--json", "h.scan"});
    EXPECT_EQ(r.status, 0);
    const nlohmann::json j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j["scan_count"], 0);
    // JSON has no way to write inf or nan, so such values come out as null.
    EXPECT_TRUE(j["angular_resolution"].is_null());
    EXPECT_TRUE(j["unit"].is_null());
    // With no scan there is no reading to be least or greatest, hence null, while zero_ranges is a
    // count and is simply 0.
    EXPECT_TRUE(j["min_range"].is_null());
    EXPECT_TRUE(j["max_range"].is_null());
    EXPECT_TRUE(j["first_angle_deg"].is_null());  // 0 * inf
    EXPECT_EQ(j["zero_ranges"], 0);
}

}  // namespace
