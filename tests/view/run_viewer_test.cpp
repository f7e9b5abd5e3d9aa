// Whole scanview runs on the in-memory file system: usage, the messages of
// every outcome, the scan-number defaults and clipping, every failing I/O
// call of the output ending in the failure message, never "Succeeded.",
// and every allocation of a run refused in turn.
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e_support.h"
#include "scan/scan_selection.h"
#include "scan/scan_store.h"
#include "support/memory_file_system.h"
#include "view/run_viewer.h"
#include "view_support.h"

namespace {

using scanlist_test::io_call;
using scanlist_test::left_clean;
using scanlist_test::memory_file_system;

constexpr const char* loaded = "Load LMS data succeeded.\n";
constexpr const char* succeeded = "Succeeded.\n";

int run(memory_file_system& mfs, std::vector<std::string> args) {
    args.insert(args.begin(), "scanview");
    std::vector<const char*> argv;
    for (const auto& a : args) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    return scanlist::view::run_viewer(static_cast<int>(args.size()), argv.data(), mfs.fs());
}

// Three scans of three beams (0, 90 and 180 degrees), unit 100.
std::string three_scans() {
    return e2e::scan_file_bytes(180, 90, 100, 3, {{100, 200, 300}, {-100, 0, 50}, {0, 0, 7}});
}

// The picture a run of scans first..last must write, drawn apart from the run.
std::string picture_of(const std::string& bytes, const char* name, int32_t first, int32_t last) {
    view_test::loaded_store in(bytes);
    EXPECT_TRUE(in.loaded);
    return view_test::picture_svg(in.store, name, first, last);
}

TEST(RunViewer, UsageWithFewerThanTwoFiles) {
    const std::string usage =
        "Usage : scanview [infile] [outfile.svg] [stno] [edno]\n"
        "infile : scan file to draw\n"
        "outfile.svg : SVG picture to write\n"
        "stno : start scan no, default: -1, meaning the first scan\n"
        "edno : end scan no, default: -1, meaning the last scan\n";
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, std::vector<std::string>{"in.scan"}}) {
        memory_file_system mfs;
        mfs.files["in.scan"] = three_scans();
        EXPECT_EQ(run(mfs, args), 1);
        EXPECT_EQ(mfs.messages, usage);
        EXPECT_EQ(mfs.files.size(), 1u);
        EXPECT_EQ(mfs.calls(io_call::open_read), 0u);
    }
}

TEST(RunViewer, ScanNumberDefaultsAndClipping) {
    const std::string bytes = three_scans();
    const struct {
        std::vector<std::string> numbers;
        int32_t first, last;  // the run drawn
        std::string clip;     // the message between load and success, if any
    } cases[] = {
        {{}, 0, 2, ""},
        {{"-1"}, 0, 2, ""},
        {{"-1", "-1"}, 0, 2, ""},
        {{"1"}, 1, 2, ""},
        {{"0", "1"}, 0, 1, ""},
        {{"2", "2"}, 2, 2, ""},
        {{"2", "1"}, 2, 1, ""},  // an empty run: no message, no scans
        {{"-5", "10"}, 0, 2, "Scan numbers -5 to 10 limited to the 3 scans loaded.\n"},
        {{"1", "3"}, 1, 2, "Scan numbers 1 to 3 limited to the 3 scans loaded.\n"},
        {{"-2"}, 0, 2, "Scan numbers -2 to 2 limited to the 3 scans loaded.\n"},
        {{"5", "-1"}, 5, 2, ""},
        // Read as the C library's string-to-integer reading does.
        {{" +1x", "1junk"}, 1, 1, ""},
        {{"abc", ""}, 0, 0, ""},
        {{"4294967297", "4294967298"}, 1, 2, ""},
        {{"4294967295"}, 0, 2, ""},  // wraps to -1: the default
    };
    for (const auto& c : cases) {
        std::string label;
        for (const auto& n : c.numbers) label += "[" + n + "]";
        SCOPED_TRACE(label);
        memory_file_system mfs;
        mfs.files["in.scan"] = bytes;
        std::vector<std::string> args{"in.scan", "out.svg"};
        args.insert(args.end(), c.numbers.begin(), c.numbers.end());
        EXPECT_EQ(run(mfs, args), 1);
        EXPECT_EQ(mfs.messages, loaded + c.clip + succeeded);
        EXPECT_EQ(mfs.files["out.svg"], picture_of(bytes, "in.scan", c.first, c.last));
        EXPECT_TRUE(left_clean(mfs));
    }
}

TEST(RunViewer, LoadFailureWritesNothing) {
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"short header", std::string(11, '\0')},
        {"negative beam count", e2e::header_bytes(-5, 1, 100)},
        {"no resolution", e2e::header_bytes(180, 0, 100)},
        {"too many beams", e2e::header_bytes(1440, 0.5f, 100)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        memory_file_system mfs;
        mfs.files["bad.scan"] = c.bytes;
        EXPECT_EQ(run(mfs, {"bad.scan", "out.svg"}), 1);
        EXPECT_EQ(mfs.messages, "Invalid input data file : bad.scan.\n");
        EXPECT_EQ(mfs.files.count("out.svg"), 0u);
        EXPECT_TRUE(left_clean(mfs));
    }
    memory_file_system mfs;
    EXPECT_EQ(run(mfs, {"missing.scan", "out.svg", "0", "1"}), 1);
    EXPECT_EQ(mfs.messages, "Invalid input data file : missing.scan.\n");
    EXPECT_EQ(mfs.files.count("out.svg"), 0u);
}

// A file that shrinks at a chosen read is an invalid input: no picture,
// an old one kept. One that grows is drawn as it was when opened.
TEST(RunViewer, AFileThatShrinksWhileReadWritesNothing) {
    std::vector<std::vector<int16_t>> scans;
    for (int k = 0; k < 40; ++k) scans.push_back({static_cast<int16_t>(k + 1), 200, 300});
    const std::string bytes = e2e::scan_file_bytes(180, 90, 100, 3, scans);
    for (bool grows : {false, true}) {
        for (bool existing : {false, true}) {
            SCOPED_TRACE(testing::Message() << (grows ? "grows" : "shrinks")
                                            << (existing ? " over an old picture" : ""));
            memory_file_system mfs;
            mfs.files["in.scan"] = bytes;
            if (existing) mfs.files["out.svg"] = "old";
            mfs.read_limit = 100;
            mfs.before_read = [&](memory_file_system& m, uint64_t n) {
                if (n != 3) return;
                std::lock_guard<std::recursive_mutex> guard(m.lock());
                m.files["in.scan"] = grows ? bytes + bytes.substr(12) : bytes.substr(0, 12 + 10 * 10);
            };
            EXPECT_EQ(run(mfs, {"in.scan", "out.svg"}), 1);
            if (grows) {
                EXPECT_EQ(mfs.messages, std::string(loaded) + succeeded);
                EXPECT_EQ(mfs.files["out.svg"], picture_of(bytes, "in.scan", 0, 39));
            } else {
                EXPECT_EQ(mfs.messages, "Invalid input data file : in.scan.\n");
                if (existing) {
                    EXPECT_EQ(mfs.files["out.svg"], "old");
                } else {
                    EXPECT_EQ(mfs.files.count("out.svg"), 0u);
                }
            }
            EXPECT_TRUE(left_clean(mfs));
        }
    }
}

TEST(RunViewer, OutputFailuresAreReportedAndNeverSucceed) {
    const std::string open_failure = std::string(loaded) + "Open data file failure : out.svg\n" +
                                     "Failed in output svg file : out.svg.\n";
    const std::string write_failure = std::string(loaded) + "Write data file failure : out.svg\n" +
                                      "Failed in output svg file : out.svg.\n";
    const struct {
        io_call kind;
        std::string messages;
    } cases[] = {
        {io_call::open_write, open_failure},
        {io_call::write, write_failure},
        // The input's close comes first: its failure loses nothing.
        {io_call::close, std::string(loaded) + succeeded},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(scanlist_test::io_call_name(c.kind));
        memory_file_system mfs;
        mfs.files["in.scan"] = three_scans();
        mfs.fail_on(c.kind, 1);
        EXPECT_EQ(run(mfs, {"in.scan", "out.svg"}), 1);
        EXPECT_EQ(mfs.messages, c.messages);
        EXPECT_TRUE(left_clean(mfs));
    }
    // The output's close, the second close of the run.
    memory_file_system mfs;
    mfs.files["in.scan"] = three_scans();
    mfs.fail_on(io_call::close, 2);
    EXPECT_EQ(run(mfs, {"in.scan", "out.svg"}), 1);
    EXPECT_EQ(mfs.messages, write_failure);
    EXPECT_EQ(mfs.failed_close_paths, std::vector<std::string>{"out.svg"});
    EXPECT_TRUE(left_clean(mfs));
}

// How many blocks loading `path` of `source`'s files takes.
uint64_t load_allocations(const memory_file_system& source, const char* path) {
    memory_file_system mfs;
    mfs.files = source.files;
    scanlist::scan_store store;
    scanlist::reset_scan_store(store);
    EXPECT_EQ(scanlist::load_scan_file(store, path, mfs.fs()), 1);
    scanlist::release_scan_store(store, mfs.fs());
    return mfs.calls(io_call::allocate_zeroed);
}

// What scanview says of loading `bytes` with allocation `nth` refused (and
// every later one when `persistent`), from the loader's outcome alone.
std::string load_messages(const std::string& bytes, uint64_t nth, bool persistent) {
    memory_file_system mfs;
    mfs.files["in.scan"] = bytes;
    mfs.fail_on(io_call::allocate_zeroed, nth, persistent);
    scanlist::scan_store store;
    scanlist::reset_scan_store(store);
    const bool loaded_ok = scanlist::load_scan_file(store, "in.scan", mfs.fs()) == 1;
    scanlist::release_scan_store(store, mfs.fs());
    EXPECT_EQ(mfs.messages, "");
    return loaded_ok ? loaded : "Invalid input data file : in.scan.\n";
}

TEST(RunViewer, EveryAllocationFailingInTurn) {
    // A few points, some 14000 in many colour bands, and points that are
    // not finite (unit 0, no fan).
    std::vector<std::vector<int16_t>> many(40, std::vector<int16_t>(361));
    for (size_t s = 0; s < many.size(); ++s)
        for (size_t i = 0; i < many[s].size(); ++i)
            many[s][i] = static_cast<int16_t>((s * 31 + i * 7) % 900);
    const struct {
        const char* what;
        std::string bytes;
    } inputs[] = {
        {"three scans", three_scans()},
        {"forty scans", e2e::scan_file_bytes(180, 0.5f, 100, 361, many)},
        {"unit 0", view_test::tiny_fixture(0)},
    };
    const std::string memory_failure = std::string(loaded) +
                                       "Not enough memory for data file : out.svg\n" +
                                       "Failed in output svg file : out.svg.\n";
    for (const auto& input : inputs) {
        SCOPED_TRACE(input.what);
        memory_file_system plain;
        plain.files["in.scan"] = input.bytes;
        ASSERT_EQ(run(plain, {"in.scan", "out.svg"}), 1);
        ASSERT_EQ(plain.messages, std::string(loaded) + succeeded);
        const std::string picture = plain.files["out.svg"];
        const uint64_t allocations = plain.calls(io_call::allocate_zeroed);
        const uint64_t loading = load_allocations(plain, "in.scan");
        // The store, then the picture's blocks.
        ASSERT_GT(allocations, loading);
        int refused = 0;
        for (uint64_t n = 1; n <= allocations + 1; ++n) {
            for (bool persistent : {false, true}) {
                SCOPED_TRACE(testing::Message()
                             << "allocation #" << n << (persistent ? " on" : " once"));
                memory_file_system mfs;
                mfs.files["in.scan"] = input.bytes;
                mfs.fail_on(io_call::allocate_zeroed, n, persistent);
                EXPECT_EQ(run(mfs, {"in.scan", "out.svg"}), 1);
                if (n <= loading) {
                    // The load's own: its message, as loading alone gives it.
                    EXPECT_EQ(mfs.messages, load_messages(input.bytes, n, persistent));
                    EXPECT_EQ(mfs.files.count("out.svg"), 0u);
                } else if (mfs.messages == memory_failure) {
                    EXPECT_EQ(mfs.files.count("out.svg"), 0u);
                    ++refused;
                } else {
                    EXPECT_EQ(mfs.messages, std::string(loaded) + succeeded);
                    EXPECT_EQ(mfs.files["out.svg"], picture);
                }
                EXPECT_TRUE(left_clean(mfs));
            }
        }
        // The picture's blocks come from the file system: refusing them
        // is seen, once and from then on.
        EXPECT_GE(refused, 2);
    }
}

}  // namespace
