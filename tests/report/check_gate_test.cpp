// check as a gate: FAIL, WARN and NOTE and their statuses over several
// files, --json's findings, -q's silence, and a file with no scan judged
// as export judges it.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tool_run.h"
#include "tool_test_support.h"

namespace {

using namespace scantool_test;
using scanlist_test::memory_file_system;

// 361 beams with a no-echo pile: 60 beams at 8191 a scan, walls below 4000.
std::vector<std::vector<int16_t>> piled_scans() {
    // The pile sits at i = 1, 7, up to 355, so the two scans hold 8191 in 120 beams together. The
    // walls peak at 100 + 10 * 299 = 3090, and 8191 is more than twice that, which is what brings
    // the no-echo note; walls above half of 8191 would lose it.
    std::vector<std::vector<int16_t>> scans(2, std::vector<int16_t>(361));
    for (auto& scan : scans)
        for (size_t i = 0; i < scan.size(); ++i)
            scan[i] = static_cast<int16_t>(i % 6 == 1 && i < 360 ? 8191 : 100 + 10 * (i % 300));
    return scans;
}

// One file for each level: OK, NOTE, WARN and FAIL. note.scan must be stored before warn.scan,
// which is built from its bytes.
void put_files(memory_file_system& mfs) {
    mfs.files["ok.scan"] = three_scan_file();
    mfs.files["note.scan"] = scan_file(180, 0.5f, 100, 361, piled_scans());
    // A record of 361 beams takes 4 + 2 * 361 = 726 bytes, so these 20 lack 706, far more than the
    // 12 that may be missing. They are therefore ignored and not padded into a scan, and the pile
    // still earns its NOTE beside the WARN.
    mfs.files["warn.scan"] = mfs.files["note.scan"] + std::string(20, 'x');
    mfs.files["fail.scan"] = header_bytes(180, 90, 100);  // no scan
}

// The worst level is not the greatest number: FAIL's 1 outranks WARN's 3, wherever the failing
// file stands among the arguments. With --max-range 8191 the note is answered, so --strict has
// nothing left to raise.
TEST(CheckGate, TheWorstLevelIsTheStatusAndStrictMakesANoteAWarning) {
    memory_file_system mfs;
    put_files(mfs);
    const struct {
        std::vector<std::string> args;
        int status;
    } cases[] = {
        {{"ok.scan"}, 0},
        {{"ok.scan", "note.scan"}, 0},
        {{"--strict", "ok.scan", "note.scan"}, 3},
        {{"note.scan", "warn.scan", "ok.scan"}, 3},
        {{"warn.scan", "fail.scan", "note.scan"}, 1},
        {{"--max-range", "8191", "--strict", "note.scan"}, 0},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args{"check"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(testing::PrintToString(args));
        const tool_run r = run_tool(mfs, args);
        EXPECT_EQ(r.status, c.status) << r.out;
        EXPECT_EQ(r.err, "");
        // The same run again with -q: only the output may change, so a script can rely on the
        // status alone.
        args.push_back("-q");
        const tool_run quiet = run_tool(mfs, args);
        EXPECT_EQ(quiet.status, c.status);
        EXPECT_EQ(quiet.out, "");
        EXPECT_EQ(quiet.err, "");
    }
    const tool_run lines = run_tool(mfs, {"check", "warn.scan"});
    // rfind(text, 0) == 0 asks for a prefix, so the advice that ends the note is left open here.
    // The WARN comes before the NOTE on the file's one line.
    EXPECT_EQ(lines.out.rfind("warn.scan: WARN 20 bytes after the last whole record are ignored; NOTE the "
                              "greatest reading 8191 is held by 120 beams",
                              0),
              0u)
        << lines.out;
}

TEST(CheckGate, JsonGivesEveryFindingWithItsPlace) {
    memory_file_system mfs;
    put_files(mfs);
    const tool_run r = run_tool(mfs, {"check", "--json", "warn.scan", "ok.scan", "missing.scan"});
    EXPECT_EQ(r.status, 1);
    const std::vector<std::string> lines = split(r.out, '\n');
    // Three files give three lines; the fourth piece is the empty one after the last newline.
    ASSERT_EQ(lines.size(), 4u) << r.out;
    const nlohmann::json warn = nlohmann::json::parse(lines[0]);
    EXPECT_EQ(warn["file"], "warn.scan");
    EXPECT_EQ(warn["level"], "WARN");
    ASSERT_EQ(warn["findings"].size(), 2u);
    const nlohmann::json& tail = warn["findings"][0];
    EXPECT_EQ(tail["level"], "WARN");
    EXPECT_EQ(tail["kind"], "trailing_bytes");
    // 12 + 3 * 726 = 2190, the size of note.scan, is where the added bytes begin. They belong to
    // no scan, hence the null below.
    EXPECT_EQ(tail["offset"], 12 + 3 * 726);  // header, record 0, two scans
    EXPECT_EQ(tail["size"], 20);
    EXPECT_TRUE(tail["scan"].is_null());
    EXPECT_EQ(warn["findings"][1]["level"], "NOTE");
    EXPECT_EQ(warn["findings"][1]["kind"], "no_echo");
    EXPECT_EQ(nlohmann::json::parse(lines[1]),
              nlohmann::json::parse(R"({"file":"ok.scan","level":"OK","findings":[]})"));
    const nlohmann::json missing = nlohmann::json::parse(lines[2]);
    EXPECT_EQ(missing["level"], "FAIL");
    EXPECT_EQ(missing["findings"][0]["kind"], "unusable");
}

// A header and no scan: check FAILs it with the reason export gives.
TEST(CheckGate, AFileWithNoScanFailsAsExportFailsIt) {
    memory_file_system mfs;
    put_files(mfs);
    const tool_run exported = run_tool(mfs, {"export", "fail.scan", "-o", "-", "--format", "csv"});
    EXPECT_EQ(exported.status, 1);
    const std::string said = "scantool: fail.scan: ";
    // This has to hold before the substr below, which cuts the prefix off and keeps the reason
    // with its newline.
    ASSERT_EQ(exported.err.rfind(said, 0), 0u);
    const tool_run checked = run_tool(mfs, {"check", "fail.scan"});
    EXPECT_EQ(checked.status, 1);
    EXPECT_EQ(checked.out, "fail.scan: FAIL " + exported.err.substr(said.size()));
}

// Every conversion says what check finds of its input, one line each,
// after it succeeded: exit 0, or 3 with --strict; a failed one says only
// its failure, and --max-range answers the note.
TEST(ConversionWarnings, OneLineEachAfterTheOutputAndStrictExitsThree) {
    memory_file_system mfs;
    put_files(mfs);
    const std::string note =
        "scantool: warn.scan: note: the greatest reading 8191 is held by 120 beams and is at least twice "
        "the next greatest, 3090: it looks like the sensor's no-echo value; --max-range 8191 sets it aside\n";
    const std::string warning = "scantool: warn.scan: warning: 20 bytes after the last whole record are ignored\n";
    // Unlike check, a conversion exits 0 on a warning unless --strict is given. The output path
    // must stay the fourth argument of each case, since the loop finds it by index.
    const struct {
        std::vector<std::string> args;
        int status;
        std::string err;
    } cases[] = {
        {{"export", "warn.scan", "-o", "out.csv"}, 0, warning + note},
        {{"export", "warn.scan", "-o", "out.csv", "--strict"}, 3, warning + note},
        {{"export", "warn.scan", "-o", "out.csv", "--max-range", "8191"}, 0, warning},
        {{"export", "warn.scan", "-o", "out.mcap", "--max-range", "8191", "--strict"}, 3, warning},
        {{"list", "warn.scan", "-o", "out.txt", "--strict"}, 3, warning + note},
        {{"view", "warn.scan", "-o", "out.svg", "--max-range", "8191"}, 0, warning},
        {{"export", "ok.scan", "-o", "out.npy", "--strict"}, 0, ""},
        {{"export", "warn.scan", "-o", "out.csv", "--from", "5", "--strict"}, 1,
         "scantool: warn.scan: no scan in 5 to 5: the file holds 2 scans (0 to 1)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        // Several cases share an output name; a file left by an earlier case would pass for this
        // one's output.
        mfs.files.erase(c.args[3]);
        const tool_run r = run_tool(mfs, c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.err);
        // Status 3 still leaves the output in place; only the failed run leaves none.
        EXPECT_EQ(mfs.files.count(c.args[3]), c.status == 1 ? 0u : 1u);
    }
    // Several inputs: the worst status, each file's lines named.
    const tool_run both = run_tool(mfs, {"export", "ok.scan", "warn.scan", "-o", "dir/", "--format", "csv",
                                         "--strict", "-j", "1"});
    // ok.scan adds no line of its own, so the two lines of warn.scan are all of stderr.
    EXPECT_EQ(both.status, 3);
    EXPECT_EQ(both.err, warning + note);
}

}  // namespace
