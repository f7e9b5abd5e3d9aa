// Whole command lines on the in-memory file system: usage errors (status
// 2, nothing read or written), the scan numbers and their clip message,
// standard output, and every read, write, close and allocation failing in
// turn (status 1, a message naming the file, nothing left behind).
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "export/export_format.h"
#include "listing/listing.h"
#include "scan/scan_store.h"
#include "tool_run.h"
#include "tool_test_support.h"

namespace {

using namespace scantool_test;
using scanlist_test::io_call;
using scanlist_test::left_clean;
using scanlist_test::memory_file_system;

struct usage_case {
    const char* label;
    std::vector<std::string> args;
    std::string first_line;  // the first message line, or how it starts
};

// The formats as the messages list them: "csv|npy|ply|pcd" and any more.
std::string format_names() {
    std::string names;
    for (const scanlist::export_format& f : scanlist::export_formats()) {
        if (!names.empty()) names += '|';
        names += f.name;
    }
    return names;
}

std::vector<usage_case> usage_cases() {
    return {
        {"NoSubcommand", {}, "scantool: A subcommand is required"},
        {"UnknownSubcommand", {"convert", "in.scan"},
         "scantool: unknown subcommand 'convert' (info, check, export, list, view)"},
        {"UnknownOption", {"export", "in.scan", "-o", "a.csv", "--fast"},
         "scantool: The following argument was not expected: --fast"},
        {"MissingOutput", {"export", "in.scan"}, "scantool: --output is required"},
        {"ListMissingOutput", {"list", "in.scan", "--pt"}, "scantool: --output is required"},
        {"MissingInput", {"info"}, "scantool: FILE is required"},
        {"FromNotANumber", {"export", "in.scan", "-o", "a.csv", "--from", "x"},
         "scantool: --from: not a scan number: 'x' (a whole number from 0)"},
        {"FromNegative", {"list", "in.scan", "-o", "a.txt", "--from", "-1"}, ""},
        {"ToWithSign", {"view", "in.scan", "-o", "a.svg", "--to", "+2"},
         "scantool: --to: not a scan number: '+2' (a whole number from 0)"},
        {"ToFraction", {"list", "in.scan", "-o", "a.txt", "--to", "1.5"},
         "scantool: --to: not a scan number: '1.5' (a whole number from 0)"},
        {"ToTooLarge", {"list", "in.scan", "-o", "a.txt", "--to", "2147483648"},
         "scantool: --to: scan number 2147483648 is too large (at most 2147483647)"},
        {"FromAfterTo", {"export", "in.scan", "-o", "a.csv", "--from", "2", "--to", "1"},
         "scantool: --from 2 is after --to 1: no scans to write"},
        {"NoFormat", {"export", "in.scan", "-o", "out.txt"},
         "scantool: cannot tell the format of out.txt from its name: give --format " + format_names()},
        {"StandardOutputNeedsFormat", {"export", "in.scan", "-o", "-"},
         "scantool: -o - needs --format " + format_names()},
        {"UnknownFormat", {"export", "in.scan", "-o", "a.csv", "--format", "xls"},
         "scantool: --format: unknown format 'xls' (" + format_names() + ")"},
        {"PointsNotForCsv", {"export", "in.scan", "-o", "a.csv", "--points"},
         "scantool: --points does not apply to csv (only to npy)"},
        {"SkipZeroNotForNpy", {"export", "in.scan", "-o", "a.npy", "--skip-zero"},
         "scantool: --skip-zero does not apply to npy (only to csv, ply, pcd)"},
        {"NoReturnNanNotForNpyRanges", {"export", "in.scan", "-o", "a.npy", "--no-return", "nan"},
         "scantool: --no-return nan applies to npy only with --points (its raw ranges are integers "
         "and write no return as 0)"},
        {"FrameNotForNpyRanges", {"export", "in.scan", "-o", "a.npy", "--frame", "ros"},
         "scantool: --frame applies to npy only with --points"},
        {"RangeMOnlyForCsv", {"export", "in.scan", "-o", "a.ply", "--range-m"},
         "scantool: --range-m does not apply to ply (only to csv)"},
        {"NoReturnNeitherNanNorZero", {"export", "in.scan", "-o", "a.csv", "--no-return", "inf"}, ""},
        {"FrameUnknown", {"export", "in.scan", "-o", "a.csv", "--frame", "map"}, ""},
        {"SkipAndKeepNoReturn", {"export", "in.scan", "-o", "a.csv", "--skip-no-return", "--keep-zero"}, ""},
        {"DecimalsNotForPly", {"export", "in.scan", "-o", "a.ply", "--decimals", "4"},
         "scantool: --decimals does not apply to ply (only to csv)"},
        {"DecimalsOutOfRange", {"export", "in.scan", "-o", "a.csv", "--decimals", "18"}, ""},
        {"MaxRangeNotANumber", {"export", "in.scan", "-o", "a.csv", "--max-range", "far"}, ""},
        {"SkipAndKeepZero", {"export", "in.scan", "-o", "a.csv", "--skip-zero", "--keep-zero"}, ""},
    };
}

class Usage : public testing::TestWithParam<usage_case> {};

TEST_P(Usage, StatusTwoAndNothingTouched) {
    memory_file_system mfs;
    mfs.files["in.scan"] = three_scan_file();
    const tool_run r = run_tool(mfs, GetParam().args);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(r.out, "");
    if (!GetParam().first_line.empty()) {
        // The start of the first line (a format added later may extend a list).
        EXPECT_EQ(split(r.err, '\n')[0].substr(0, GetParam().first_line.size()), GetParam().first_line);
    }
    EXPECT_EQ(r.err.rfind("scantool: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("--help"), std::string::npos) << r.err;
    EXPECT_EQ(mfs.files.size(), 1u) << "an output was made";
    EXPECT_EQ(mfs.calls(io_call::open_read), 0u);
    EXPECT_TRUE(left_clean(mfs));
}

INSTANTIATE_TEST_SUITE_P(Tool, Usage, testing::ValuesIn(usage_cases()),
                         [](const testing::TestParamInfo<usage_case>& info) {
                             return std::string(info.param.label);
                         });

TEST(CommandLine, HelpAndVersionOnStandardOutput) {
    memory_file_system mfs;
    const tool_run version = run_tool(mfs, {"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "scantool " SCANTOOL_TEST_VERSION "\n");
    const tool_run help = run_tool(mfs, {"--help"});
    EXPECT_EQ(help.status, 0);
    for (const char* command : {"info", "check", "export", "list", "view"})
        EXPECT_NE(help.out.find(command), std::string::npos) << command;
    for (const char* command : {"info", "check", "export", "list", "view"}) {
        const tool_run sub = run_tool(mfs, {command, "--help"});
        EXPECT_EQ(sub.status, 0) << command;
        EXPECT_NE(sub.out.find(std::string("scantool ") + command), std::string::npos) << sub.out;
        EXPECT_EQ(sub.err, "");
    }
    EXPECT_NE(run_tool(mfs, {"export", "--help"}).out.find("--max-range"), std::string::npos);
    for (const char* option : {"--no-return nan|zero", "--frame listing|ros", "--range-m",
                               "--skip-zero,--skip-no-return", "--keep-zero,--keep-no-return"})
        EXPECT_NE(run_tool(mfs, {"export", "--help"}).out.find(option), std::string::npos) << option;
    EXPECT_NE(run_tool(mfs, {"view", "--help"}).out.find("--max-range R"), std::string::npos);
}

TEST(CommandLine, ScanNumbersAndTheClipMessage) {
    memory_file_system mfs;
    mfs.files["in.scan"] = three_scan_file();
    const tool_run clipped = run_tool(mfs, {"list", "in.scan", "-o", "-", "--from", "1", "--to", "7"});
    EXPECT_EQ(clipped.status, 0);
    EXPECT_EQ(clipped.err, "scantool: Scan numbers 1 to 7 limited to the 3 scans loaded.\n");
    EXPECT_EQ(clipped.out,
              "Angular Range : 180\r\nAngular Resolution : 90.00\r\nUnit : 100\r\n"
              "Scan #1\r\n-100,-100,-300,\r\nScan #2\r\n32767,-32768,0,\r\n");
    const tool_run leading = run_tool(mfs, {"list", "in.scan", "-o", "-", "--to", "007"});
    EXPECT_EQ(leading.status, 0);
    EXPECT_EQ(leading.err, "scantool: Scan numbers 0 to 7 limited to the 3 scans loaded.\n");
    // --from past the last scan, no --to: said, and nothing written.
    const tool_run beyond = run_tool(mfs, {"export", "in.scan", "-o", "-", "--format", "csv", "--from", "5"});
    EXPECT_EQ(beyond.status, 0);
    EXPECT_EQ(beyond.err, "scantool: Scan numbers 5 to 5 limited to the 3 scans loaded.\n");
    EXPECT_EQ(beyond.out, "scan,beam,angle_deg,range,x,y\n");
    const tool_run exact = run_tool(mfs, {"export", "in.scan", "-o", "-", "--format", "npy", "--from", "2"});
    EXPECT_EQ(exact.err, "");
    EXPECT_NE(exact.out.find("'shape': (1, 3)"), std::string::npos);
}

TEST(CommandLine, ListAndViewAreScanlistsAndScanviewsBytes) {
    memory_file_system mfs;
    mfs.files["in.scan"] = scan_file(180, 0.5f, 16, 361, sample_scans(361, 4, 3));
    const tool_run pt = run_tool(mfs, {"list", "in.scan", "-o", "pt.txt", "--pt"});
    const tool_run rng = run_tool(mfs, {"list", "in.scan", "-o", "rng.txt", "--from", "1"});
    ASSERT_EQ(pt.status + rng.status, 0);
    // The listing's writers themselves, on the same store, through the core.
    scanlist::scan_store store;
    scanlist::reset_scan_store(store);
    ASSERT_EQ(scanlist::load_scan_file(store, "in.scan", mfs.fs()), 1);
    ASSERT_EQ(scanlist::write_point_listing(store, "ref-pt.txt", 0, 3, mfs.fs()), 1);
    ASSERT_EQ(scanlist::write_range_listing(store, "ref-rng.txt", 1, 3, mfs.fs()), 1);
    scanlist::release_scan_store(store, mfs.fs());
    EXPECT_EQ(mfs.files["pt.txt"], mfs.files["ref-pt.txt"]);
    EXPECT_EQ(mfs.files["rng.txt"], mfs.files["ref-rng.txt"]);
    const tool_run view = run_tool(mfs, {"view", "in.scan", "-o", "-"});
    EXPECT_EQ(view.status, 0);
    EXPECT_EQ(view.out.rfind("<?xml", 0), 0u);
    EXPECT_TRUE(left_clean(mfs));
}

// Every subcommand that writes a file, with each write, close and
// allocation failing in turn: status 1 and a message on failure, the old
// file kept, nothing left open; and the run that succeeds writes the same
// bytes as one never rigged.
TEST(CommandLine, EveryOutputFailureInTurn) {
    const std::vector<std::vector<std::string>> commands = {
        {"export", "in.scan", "-o", "out", "--format", "csv"},
        {"export", "in.scan", "-o", "out", "--format", "npy", "--points"},
        {"export", "in.scan", "-o", "out", "--format", "ply"},
        {"export", "in.scan", "-o", "out", "--format", "pcd"},
        {"list", "in.scan", "-o", "out", "--pt"},
        {"list", "in.scan", "-o", "out"},
        {"view", "in.scan", "-o", "out"},
#if SCANLIST_HAVE_HTML
        {"view", "in.scan", "-o", "out", "--format", "html"},
#endif
    };
    const std::string input = scan_file(180, 0.5f, 16, 361, sample_scans(361, 400, 11));
    for (const auto& args : commands) {
        SCOPED_TRACE(testing::PrintToString(args));
        memory_file_system clean;
        clean.files["in.scan"] = input;
        ASSERT_EQ(run_tool(clean, args).status, 0);
        const std::string expected = clean.files["out"];
        const uint64_t writes = clean.calls(io_call::write);
        const uint64_t allocations = clean.calls(io_call::allocate_zeroed);
        for (io_call kind : {io_call::open_write, io_call::write, io_call::close, io_call::allocate_zeroed,
                             io_call::open_read, io_call::read}) {
            const uint64_t last = kind == io_call::write ? writes
                                  : kind == io_call::allocate_zeroed ? allocations
                                                                     : 2;
            for (uint64_t n = 1; n <= last; ++n) {
                SCOPED_TRACE(testing::Message() << scanlist_test::io_call_name(kind) << " #" << n);
                memory_file_system mfs;
                mfs.files["in.scan"] = input;
                mfs.files["out"] = "old";
                mfs.fail_on(kind, n);
                const tool_run r = run_tool(mfs, args);
                EXPECT_TRUE(left_clean(mfs));
                if (mfs.rigged_failures(kind) == 0) continue;  // never reached
                if (r.status == 0) {
                    // A failure the run works around (fewer threads, a
                    // smaller buffer): the same bytes.
                    EXPECT_EQ(mfs.files["out"], expected);
                    continue;
                }
                EXPECT_EQ(r.status, 1);
                EXPECT_EQ(mfs.files["out"], "old");
                EXPECT_EQ(split(r.err, '\n').size(), 2u) << r.err;
                EXPECT_TRUE(r.err.rfind("scantool: out: ", 0) == 0 ||
                            r.err.rfind("scantool: in.scan: ", 0) == 0)
                    << r.err;
            }
        }
    }
}

TEST(CommandLine, OutputFailureMessages) {
    memory_file_system mfs;
    mfs.files["in.scan"] = three_scan_file();
    mfs.fail_on(io_call::open_write, 1);
    tool_run r = run_tool(mfs, {"export", "in.scan", "-o", "a.csv"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("scantool: a.csv: cannot create: ", 0), 0u) << r.err;
    mfs.clear_failures();
    mfs.fail_on(io_call::write, 1, true);
    r = run_tool(mfs, {"export", "in.scan", "-o", "-", "--format", "ply"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("scantool: standard output: cannot write: ", 0), 0u) << r.err;
    r = run_tool(mfs, {"info", "in.scan"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("scantool: standard output: cannot write: ", 0), 0u) << r.err;
    EXPECT_TRUE(left_clean(mfs));
}

TEST(CommandLine, AProgressLineOnlyWhenAllowedAndNotQuiet) {
    // The run is too short for a line: nothing either way, and never a
    // stray erase.
    memory_file_system mfs;
    mfs.files["in.scan"] = three_scan_file();
    EXPECT_EQ(run_tool(mfs, {"export", "in.scan", "-o", "a.csv"}, true).err, "");
    EXPECT_EQ(run_tool(mfs, {"export", "in.scan", "-o", "a.csv", "--quiet"}, true).err, "");
    EXPECT_EQ(run_tool(mfs, {"list", "in.scan", "-o", "a.txt", "-q"}, true).err, "");
}

}  // namespace
