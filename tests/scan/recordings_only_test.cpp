// Only recordings convert: a header no scanner has is refused by export,
// list and view (nothing written, the value and why said), converted with
// --force, and still described by info.
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "scan/plausible_header.h"
#include "tool_run.h"
#include "tool_test_support.h"

namespace {

using namespace scantool_test;
using scanlist::header_fault;
using scanlist_test::left_clean;
using scanlist_test::memory_file_system;

constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

// Real scanners' headers pass; each bound is broken once, just past it.
TEST(PlausibleHeader, RealScannersPassAndEachBoundFails) {
    const struct {
        float range, resolution, unit;
        header_fault fault;
    } cases[] = {
        {180, 0.5f, 100, header_fault::none},          // SICK LMS200
        {100, 0.25f, 1000, header_fault::none},        // LMS200's 100-degree fan
        {270, 0.25f, 1000, header_fault::none},        // Hokuyo UTM-30LX
        {190, 1.0f / 6, 1000, header_fault::none},     // SICK LMS5xx
        {359.75f, 0.25f, 16, header_fault::none},      // 1440 beams
        {360, 1, 1, header_fault::none},               // a full turn
        {100, 0.1f, 100, header_fault::none},          // 0.1 as a float: near enough
        {180, 0.01f, 100, header_fault::none},         // the finest step taken
        {nan, 0.5f, 100, header_fault::not_finite},
        {180, inf, 100, header_fault::not_finite},
        {180, 0.5f, -inf, header_fault::not_finite},
        {0, 1, 100, header_fault::range_outside},
        {-180, 1, 100, header_fault::range_outside},
        {360.0001f, 1, 100, header_fault::range_outside},
        {180, 0.0099f, 100, header_fault::resolution_too_fine},
        {180, 0, 100, header_fault::resolution_too_fine},
        {180, -0.5f, 100, header_fault::resolution_too_fine},
        {180, 0.7f, 100, header_fault::not_whole_steps},
        {180, 181, 100, header_fault::not_whole_steps},  // more than the fan
        {180, 0.5f, 0, header_fault::unit_not_positive},
        {180, 0.5f, -100, header_fault::unit_not_positive},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.range << " " << c.resolution << " " << c.unit);
        EXPECT_EQ(scanlist::judge_header({c.range, c.resolution, c.unit}).fault, c.fault);
    }
}

// Bytes that are no recording, and why each is refused.
struct foreign_input {
    const char* what;
    std::string bytes;
    const char* reason;  // a part of the message
};

std::vector<foreign_input> foreign_inputs(memory_file_system& mfs) {
    // Files scantool itself writes, from a good recording.
    mfs.files["good.scan"] = scan_file(180, 0.5f, 100, 361, sample_scans(361, 4, 3));
    std::vector<foreign_input> inputs;
    for (const char* format : {"npy", "ply", "mcap"}) {
        const tool_run r = run_tool(mfs, {"export", "good.scan", "-o", "-", "--format", format});
        EXPECT_EQ(r.status, 0) << r.err;
        inputs.push_back({format, r.out, "not a scan file"});
    }
    std::string random(5000, '\0');
    std::mt19937 bits(27);
    for (char& c : random) c = static_cast<char>(bits());
    // A NaN range or step gives no beam count; a NaN unit does, and loads.
    std::string nan_floats = header_bytes(180, 0.5f, nan) + std::string(2000, '\x11');
    inputs.push_back({"text", "These are my notes about the run\nline two\nline three\n",
                      "not a scan file: angular_range"});
    // What the loader refuses keeps its reason.
    inputs.push_back({"zeros", std::string(4096, '\0'), "the header gives no beam count"});
    inputs.push_back({"random", random, "a scan has 1 to 1440"});
    inputs.push_back({"header only", header_bytes(180, 0.5f, 100), "no scan"});
    inputs.push_back({"NaN floats", nan_floats, "not a scan file: the header's unit is nan"});
    inputs.push_back({"odd step", scan_file(180, 0.7f, 100, 258, sample_scans(258, 3, 1)),
                      "angular_resolution 0.7 does not divide the range into whole steps"});
    return inputs;
}

TEST(RecordingsOnly, ExportListAndViewRefuseWhatIsNoRecordingAndWriteNothing) {
    memory_file_system mfs;
    for (const foreign_input& in : foreign_inputs(mfs)) {
        mfs.files["in.bin"] = in.bytes;
        const std::vector<std::vector<std::string>> commands = {
            {"export", "in.bin", "-o", "out.csv"},
            {"export", "in.bin", "-o", "out.npy"},
            {"list", "in.bin", "-o", "out.txt"},
            {"view", "in.bin", "-o", "out.svg"},
        };
        for (const auto& args : commands) {
            SCOPED_TRACE(std::string(in.what) + ": " + args[0] + " " + args[3]);
            const tool_run r = run_tool(mfs, args);
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err.rfind("scantool: in.bin: ", 0), 0u) << r.err;
            EXPECT_NE(r.err.find(in.reason), std::string::npos) << r.err;
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(mfs.files.count(args[3]), 0u);
            EXPECT_TRUE(left_clean(mfs));
        }
    }
}

TEST(RecordingsOnly, ForceConvertsAHeaderNoScannerHasAndInfoDescribesIt) {
    memory_file_system mfs;
    // A fan of 400 degrees in steps of 100: 5 beams, 3 scans.
    mfs.files["odd.scan"] = scan_file(400, 100, 10, 5, {{1, 2, 3, 4, 5}, {6, 7, 8, 9, 10}, {0, 0, 0, 0, 1}});
    const tool_run refused = run_tool(mfs, {"export", "odd.scan", "-o", "-", "--format", "csv"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err,
              "scantool: odd.scan: not a scan file: angular_range 400 is outside 0 to 360 degrees; "
              "--force converts it anyway\n");
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"export", "odd.scan", "--force", "-o", "-", "--format", "csv"},
          {"list", "odd.scan", "--force", "-o", "-"},
          {"view", "odd.scan", "--force", "-o", "-"}}) {
        SCOPED_TRACE(args[0]);
        const tool_run r = run_tool(mfs, args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_FALSE(r.out.empty());
    }
    const tool_run listed = run_tool(mfs, {"list", "odd.scan", "--force", "-o", "-"});
    EXPECT_NE(listed.out.find("Scan #2\r\n0,0,0,0,1,\r\n"), std::string::npos) << listed.out;
    const tool_run info = run_tool(mfs, {"info", "odd.scan"});
    EXPECT_EQ(info.status, 0) << info.err;
    EXPECT_NE(info.out.find("scan_count: 3\n"), std::string::npos);
}

}  // namespace
