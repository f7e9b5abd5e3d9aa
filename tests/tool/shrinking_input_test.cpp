// An input that changes while scantool reads it, rigged at a chosen read
// of the in-memory file system so that nothing races: one that shrinks
// fails every subcommand with the bytes it lost, writes nothing and keeps
// an existing target; one that grows is used as it was when opened.
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "export/export_format.h"
#include "tool_run.h"
#include "tool_test_support.h"

namespace {

using namespace scantool_test;
using scanlist_test::left_clean;
using scanlist_test::memory_file_system;

constexpr size_t beams = 361;
constexpr size_t record = 4 + 2 * beams;

// 300 scans of 361 beams: about 218 kB, read in 14 reads of 16 kB.
const std::string& recording() {
    static const std::string bytes = scan_file(180, 0.5f, 100, beams, sample_scans(beams, 300, 11));
    return bytes;
}

// Every subcommand that writes a file, each to the file named last (the
// exports one per format, the MCAP one among them where it is built).
std::vector<std::vector<std::string>> writing_commands() {
    std::vector<std::vector<std::string>> commands = {
        {"list", "in.scan", "-o", "out.txt"},
        {"list", "in.scan", "--pt", "-o", "out.txt"},
        {"view", "in.scan", "-o", "out.svg"},
    };
    for (const scanlist::export_format& f : scanlist::export_formats())
        if (!f.extension.empty())  // a folder's format: on the disk, tested on its own
            commands.push_back({"export", "in.scan", "-o", "out" + std::string(f.extension)});
    return commands;
}

std::string label(const std::vector<std::string>& args) {
    std::string text;
    for (const std::string& a : args) text += (text.empty() ? "" : " ") + a;
    return text;
}

// A file system whose in.scan becomes `becomes` just before read `at`.
void rig(memory_file_system& mfs, const std::string& opened, const std::string& becomes, uint64_t at) {
    mfs.files["in.scan"] = opened;
    mfs.read_limit = 16384;
    mfs.before_read = [becomes, at](memory_file_system& m, uint64_t n) {
        if (n != at) return;
        std::lock_guard<std::recursive_mutex> guard(m.lock());
        m.files["in.scan"] = becomes;
    };
}

struct shrink_case {
    const char* label;
    uint64_t at;       // before this read (1: the header's)
    size_t new_size;   // what is left of the file
    uint64_t missing;  // the bytes the message names
};

std::vector<shrink_case> shrink_cases() {
    const size_t size = recording().size();
    return {
        {"to 100 scans", 5, 12 + record * 101, size - (12 + record * 101)},
        {"into a record", 9, 12 + record * 200 + 50, size - (12 + record * 200 + 50)},
        {"by one byte", 14, size - 1, 1},
        {"into its header", 1, 7, size - 7},
    };
}

std::string shrank_message(uint64_t missing) {
    return "scantool: in.scan: shrank by " + std::to_string(missing) +
           (missing == 1 ? " byte" : " bytes") + " while it was read\n";
}

TEST(ShrinkingInput, EveryWritingSubcommandFailsAndWritesNothing) {
    for (const shrink_case& c : shrink_cases()) {
        for (const std::vector<std::string>& args : writing_commands()) {
            for (bool existing : {false, true}) {
                SCOPED_TRACE(testing::Message() << c.label << ": " << label(args)
                                                << (existing ? " over an old file" : ""));
                const std::string target = args.back();
                memory_file_system mfs;
                rig(mfs, recording(), recording().substr(0, c.new_size), c.at);
                if (existing) mfs.files[target] = "the old file";
                const tool_run r = run_tool(mfs, args);
                EXPECT_EQ(r.status, 1);
                EXPECT_EQ(r.err, shrank_message(c.missing));
                EXPECT_EQ(r.out, "");
                if (existing) {
                    EXPECT_EQ(mfs.files[target], "the old file");
                } else {
                    EXPECT_EQ(mfs.files.count(target), 0u);
                }
                EXPECT_TRUE(left_clean(mfs));
            }
        }
    }
}

TEST(ShrinkingInput, StandardOutputInfoAndCheck) {
    const shrink_case c = shrink_cases()[1];
    std::vector<std::vector<std::string>> to_standard_output = {
        {"list", "in.scan", "-o", "-"},
        {"view", "in.scan", "-o", "-"},
        {"info", "in.scan"},
    };
    for (const scanlist::export_format& f : scanlist::export_formats())
        if (!f.extension.empty())  // a folder: never to standard output
            to_standard_output.push_back({"export", "in.scan", "-o", "-", "--format", std::string(f.name)});
    for (const std::vector<std::string>& args : to_standard_output) {
        SCOPED_TRACE(label(args));
        memory_file_system mfs;
        rig(mfs, recording(), recording().substr(0, c.new_size), c.at);
        const tool_run r = run_tool(mfs, args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, shrank_message(c.missing));
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(left_clean(mfs));
    }
    // check gives its verdict on standard output.
    memory_file_system mfs;
    rig(mfs, recording(), recording().substr(0, c.new_size), c.at);
    const tool_run check = run_tool(mfs, {"check", "in.scan"});
    EXPECT_EQ(check.status, 1);
    EXPECT_EQ(check.err, "");
    EXPECT_EQ(check.out, "in.scan: FAIL shrank by " + std::to_string(c.missing) +
                             " bytes while it was read\n");
    EXPECT_TRUE(left_clean(mfs));
}

TEST(ShrinkingInput, AGrowingFileIsUsedAsItWasOpened) {
    // Whole records, and the last record cut short by 6 bytes (padded with
    // zeros, as the size foretells): the bytes that arrive later are never
    // read, so every output is the one made from the file as opened.
    const std::string whole = recording();
    const std::string padded = whole.substr(0, whole.size() - 6);
    const std::string more(record * 3, '\x7f');
    std::vector<std::vector<std::string>> commands = writing_commands();
    commands.push_back({"check", "in.scan"});
    for (const std::string& opened : {whole, padded}) {
        for (const std::vector<std::string>& args : commands) {
            SCOPED_TRACE(testing::Message() << label(args) << (opened.size() < whole.size() ? " (padded)" : ""));
            memory_file_system as_opened;
            as_opened.files["in.scan"] = opened;
            const tool_run reference = run_tool(as_opened, args);
            ASSERT_EQ(reference.status, args[0] == "check" && opened.size() < whole.size() ? 3 : 0)
                << reference.err;

            memory_file_system mfs;
            rig(mfs, opened, opened + more, 5);
            const tool_run r = run_tool(mfs, args);
            EXPECT_EQ(r.status, reference.status) << r.err;
            EXPECT_EQ(r.err, reference.err);
            EXPECT_EQ(r.out, reference.out);
            if (args[0] != "check") {
                EXPECT_TRUE(mfs.files[args.back()] == as_opened.files[args.back()]);
            }
            EXPECT_TRUE(left_clean(mfs));
        }
    }
}

}  // namespace
