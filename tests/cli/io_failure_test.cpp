// Whole conversions through run_converter on the in-memory file system:
// every I/O call failing in turn, once and persistently, must end in the
// right messages and never in "Succeeded." after a lost byte; then the
// command line's mode word, scan numbers and clipping message.
#include <chrono>
#include <cstdint>
#include <limits>
#include <mutex>
#include <thread>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "cli/run_converter.h"
#include "listing/listing.h"
#include "scan/scan_selection.h"
#include "scan/scan_store.h"
#include "support/memory_file_system.h"
#include "support/scan_fixture.h"
#include "support/thread_limit.h"

namespace {

using scanlist::read_scan_number;
using scanlist::run_converter;
using scanlist_test::io_call;
using scanlist_test::io_call_name;
using scanlist_test::left_clean;
using scanlist_test::memory_file_system;
using scanlist_test::scan_fixture;

constexpr const char* loaded = "Load LMS data succeeded.\n";

int run(memory_file_system& mfs, std::vector<std::string> args) {
    args.insert(args.begin(), "scanlist");
    std::vector<const char*> argv;
    for (const auto& a : args) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    return run_converter(static_cast<int>(args.size()), argv.data(), mfs.fs());
}

struct sample {
    const char* name;
    std::string bytes;
};

// A realistic 361-beam recording, long enough that both listing forms go
// out in several writes, and a short 181-beam one.
const std::vector<sample>& samples() {
    static const std::vector<sample> all = {
        {"361 beams", scanlist_test::sample_scan_file(180, 0.5f, 100, 361, 700, 1)},
        {"181 beams", scanlist_test::sample_scan_file(180, 1, 10, 181, 50, 2)},
    };
    return all;
}

std::string invalid_input(const char* in) {
    return std::string("Invalid input data file : ") + in + ".\n";
}

std::string write_failure(const char* out) {
    return std::string(loaded) + "Write data file failure : " + out +
           "Failed in output ascii file : " + out + ".\n";
}

TEST(IoFailure, EveryCallFailingInTurn) {
    const io_call kinds[] = {io_call::open_read,       io_call::file_size,  io_call::seek,
                             io_call::read,            io_call::allocate_zeroed,
                             io_call::open_write,      io_call::write,      io_call::close,
                             io_call::start_thread};
    for (const sample& s : samples()) {
        for (const char* mode : {"-rng", "-pt"}) {
            SCOPED_TRACE(testing::Message() << s.name << " " << mode);
            memory_file_system plain;
            plain.read_limit = s.bytes.size() / 7;  // several reads of the records
            plain.files["in.dat"] = s.bytes;
            EXPECT_EQ(run(plain, {"in.dat", "out.txt", mode}), 1);
            ASSERT_EQ(plain.messages, std::string(loaded) + "Succeeded.\n");
            const std::string reference = plain.files["out.txt"];
            ASSERT_GT(plain.calls(io_call::read), 2u);
            // The allocations the load makes; every later one belongs to the
            // listing, which must manage without it.
            uint64_t load_allocations = 0;
            {
                memory_file_system load_only;
                load_only.files["in.dat"] = s.bytes;
                scanlist::scan_store store;
                scanlist::reset_scan_store(store);
                ASSERT_EQ(scanlist::load_scan_file(store, "in.dat", load_only.fs()), 1);
                load_allocations = load_only.calls(io_call::allocate_zeroed);
                scanlist::release_scan_store(store, load_only.fs());
            }
            if (s.bytes.size() > 100000) {
                ASSERT_GT(plain.calls(io_call::write), 1u);
            }

            for (io_call kind : kinds) {
                for (bool persistent : {false, true}) {
                    for (uint64_t n = 1;; ++n) {
                        SCOPED_TRACE(testing::Message() << io_call_name(kind) << " #" << n
                                                        << (persistent ? " on" : " once"));
                        memory_file_system mfs;
                        mfs.read_limit = plain.read_limit;
                        mfs.files["in.dat"] = s.bytes;
                        mfs.fail_on(kind, n, persistent);
                        EXPECT_EQ(run(mfs, {"in.dat", "out.txt", mode}), 1);
                        EXPECT_TRUE(left_clean(mfs));
                        EXPECT_EQ(mfs.files["in.dat"], s.bytes);  // the input is never touched
                        const auto out = mfs.files.find("out.txt");

                        if (mfs.rigged_failures(kind) == 0) {
                            // The run completed without reaching call n.
                            EXPECT_EQ(mfs.messages, std::string(loaded) + "Succeeded.\n");
                            ASSERT_NE(out, mfs.files.end());
                            EXPECT_TRUE(out->second == reference);
                            break;
                        }
                        switch (kind) {
                            case io_call::open_read:
                            case io_call::file_size:
                            case io_call::seek:
                            case io_call::read:
                                EXPECT_EQ(mfs.messages, invalid_input("in.dat"));
                                EXPECT_EQ(out, mfs.files.end());
                                break;
                            case io_call::allocate_zeroed:
                            case io_call::start_thread:
                                if (kind == io_call::allocate_zeroed && n <= load_allocations) {
                                    EXPECT_EQ(mfs.messages, invalid_input("in.dat"));
                                    EXPECT_EQ(out, mfs.files.end());
                                    break;
                                }
                                // Short of memory or threads, the listing is
                                // still written whole, on fewer threads.
                                EXPECT_EQ(mfs.messages, std::string(loaded) + "Succeeded.\n");
                                ASSERT_NE(out, mfs.files.end());
                                EXPECT_TRUE(out->second == reference);
                                break;
                            case io_call::open_write:
                                if (!persistent) {
                                    // The output staged for the overlapped
                                    // listing could not be had; it is opened
                                    // again after the load, as a plain run
                                    // would open it.
                                    EXPECT_EQ(mfs.messages, std::string(loaded) + "Succeeded.\n");
                                    ASSERT_NE(out, mfs.files.end());
                                    EXPECT_TRUE(out->second == reference);
                                    break;
                                }
                                EXPECT_EQ(mfs.messages,
                                          std::string(loaded) +
                                              "Open data file failure : out.txt"
                                              "Failed in output ascii file : out.txt.\n");
                                EXPECT_EQ(out, mfs.files.end());
                                break;
                            case io_call::write:
                            case io_call::close: {
                                bool output_lost = kind == io_call::write;
                                for (const auto& path : mfs.failed_close_paths)
                                    if (path == "out.txt") output_lost = true;
                                if (output_lost) {
                                    EXPECT_EQ(mfs.messages, write_failure("out.txt"));
                                    // Nothing of an incomplete listing is left.
                                    EXPECT_EQ(out, mfs.files.end());
                                } else {
                                    // Only the input's close failed, after it was read whole.
                                    EXPECT_EQ(mfs.messages, std::string(loaded) + "Succeeded.\n");
                                    ASSERT_NE(out, mfs.files.end());
                                    EXPECT_TRUE(out->second == reference);
                                }
                                break;
                            }
                        }
                        ASSERT_LT(n, 1000u);  // a runaway loop, not a verdict
                    }
                }
            }
        }
    }
}

TEST(IoFailure, InputAndOutputTheSameFile) {
    // The input is read whole and closed before the listing replaces it.
    for (const char* mode : {"-rng", "-pt"}) {
        const std::string& bytes = samples()[1].bytes;
        memory_file_system plain;
        plain.files["in.dat"] = bytes;
        run(plain, {"in.dat", "out.txt", mode});

        memory_file_system mfs;
        mfs.files["scans.dat"] = bytes;
        EXPECT_EQ(run(mfs, {"scans.dat", "scans.dat", mode}), 1);
        EXPECT_EQ(mfs.messages, std::string(loaded) + "Succeeded.\n");
        ASSERT_EQ(mfs.files.size(), 1u);
        EXPECT_TRUE(mfs.files["scans.dat"] == plain.files["out.txt"]);
        EXPECT_TRUE(left_clean(mfs));
    }
}

TEST(ReadScanNumber, LikeStrtolWrappedTo32Bits) {
    const struct {
        const char* text;
        int32_t value;
    } cases[] = {
        {"0", 0},
        {"12", 12},
        {"-12", -12},
        {"+7", 7},
        {"007", 7},
        {" \t\n\v\f\r42", 42},
        {"  -0", 0},
        {"3x", 3},
        {"1e3", 1},
        {"0x10", 0},
        {"12 34", 12},
        {"-1abc", -1},
        {"", 0},
        {"abc", 0},
        {"+", 0},
        {"-", 0},
        {"+-3", 0},
        {"- 3", 0},
        {"--3", 0},
        {"\xa0" "5", 0},  // only the six ASCII white-space characters are skipped
        {"2147483647", std::numeric_limits<int32_t>::max()},
        {"2147483648", std::numeric_limits<int32_t>::min()},
        {"-2147483648", std::numeric_limits<int32_t>::min()},
        {"-2147483649", std::numeric_limits<int32_t>::max()},
        {"4294967295", -1},
        {"4294967296", 0},
        {"-4294967297", -1},
        {"99999999999999999999", 1661992959},  // 10^20 - 1 modulo 2^32
        {"12345678901234567890", -350287150},
    };
    for (const auto& c : cases) EXPECT_EQ(read_scan_number(c.text), c.value) << '"' << c.text << '"';
}

// Five scans of three beams; scan s holds s, 10 + s, 20 + s.
std::string five_scans() {
    scan_fixture f(180, 90, 100, 3);
    for (int16_t k = 0; k <= 5; ++k)
        f.record({static_cast<int16_t>(k - 1), static_cast<int16_t>(9 + k),
                  static_cast<int16_t>(19 + k)});
    return f.bytes();
}

const char* const header = "Angular Range : 180\r\nAngular Resolution : 90.00\r\nUnit : 100\r\n";

std::string range_listing(const std::vector<int>& scans) {
    std::string text = header;
    for (int s : scans)
        text += "Scan #" + std::to_string(s) + "\r\n" + std::to_string(s) + "," +
                std::to_string(10 + s) + "," + std::to_string(20 + s) + ",\r\n";
    return text;
}

TEST(RunConverter, ModeWord) {
    const struct {
        const char* word;
        bool pt;
    } cases[] = {
        {"-pt", true},  {"-PT", true},  {"-Pts", true},  {"-pt2", true}, {"-pT", true},
        {"pt", false},  {"-p", false},  {"-rng", false}, {"5", false},   {"", false},
        {"--pt", false}, {"-ptx", true}, {" -pt", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.word);
        memory_file_system mfs;
        mfs.files["in.dat"] = five_scans();
        EXPECT_EQ(run(mfs, {"in.dat", "out.txt", c.word}), 1);
        EXPECT_EQ(mfs.messages, std::string(loaded) + "Succeeded.\n");
        const std::string& text = mfs.files["out.txt"];
        if (c.pt) {
            EXPECT_NE(text.find("Scan #4\r\n(0.040,0.000),(0.000,0.140),(-0.240,0.000),\r\n"),
                      std::string::npos);
            EXPECT_EQ(text.rfind(header, 0), 0u);
            EXPECT_EQ(text.find("Scan #5"), std::string::npos);
        } else {
            EXPECT_EQ(text, range_listing({0, 1, 2, 3, 4}));
        }
    }
    // Without a mode word the listing is rng.
    memory_file_system mfs;
    mfs.files["in.dat"] = five_scans();
    run(mfs, {"in.dat", "out.txt"});
    EXPECT_EQ(mfs.files["out.txt"], range_listing({0, 1, 2, 3, 4}));
}

TEST(RunConverter, ScanNumbersDefaultsAndClipping) {
    const std::vector<int> all = {0, 1, 2, 3, 4};
    const struct {
        std::vector<std::string> args;  // after the two file names
        std::vector<int> scans;
        const char* clip;  // the message between load and result, if any
    } cases[] = {
        {{"-rng"}, all, ""},
        {{"-rng", "-1", "-1"}, all, ""},
        {{"x", "-1", "-1"}, all, ""},
        {{"-rng", "2"}, {2, 3, 4}, ""},
        {{"rng", "3", "3"}, {3}, ""},
        {{"-rng", "1", "3"}, {1, 2, 3}, ""},
        {{"-rng", "-1", "4"}, all, ""},
        {{"x", "abc"}, all, ""},
        {{"-rng", "4294967295"}, all, ""},
        {{"-rng", "4", "4294967295"}, {4}, ""},
        {{"-rng", " \t+2"}, {2, 3, 4}, ""},
        {{"-rng", "1", "2", "junk", "9"}, {1, 2}, ""},
        // stno > edno: the header alone and no word about the range.
        {{"-rng", "3", "1"}, {}, ""},
        {{"-rng", "-1", "-2"}, {}, ""},
        {{"-rng", "5", "-1"}, {}, ""},
        {{"5", "9"}, {}, ""},
        {{"-rng", "2147483647", "-2147483648"}, {}, ""},
        {{"-rng", "9", "7"}, {}, ""},
        {{"-rng", "-3", "-5"}, {}, ""},
        // Reaching outside 0 .. 4: said once, then the scans that exist.
        {{"-rng", "2147483648"}, all, "Scan numbers -2147483648 to 4 limited to the 5 scans loaded.\n"},
        {{"-rng", "0", "9"}, all, "Scan numbers 0 to 9 limited to the 5 scans loaded.\n"},
        {{"-rng", "-2", "1"}, {0, 1}, "Scan numbers -2 to 1 limited to the 5 scans loaded.\n"},
        {{"-rng", "-2", "-2"}, {}, "Scan numbers -2 to -2 limited to the 5 scans loaded.\n"},
        {{"-rng", "7", "9"}, {}, "Scan numbers 7 to 9 limited to the 5 scans loaded.\n"},
        {{"-rng", "5"}, {}, ""},
        {{"-rng", "4", "5"}, {4}, "Scan numbers 4 to 5 limited to the 5 scans loaded.\n"},
        {{"-rng", "-2147483648", "2147483647"}, all,
         "Scan numbers -2147483648 to 2147483647 limited to the 5 scans loaded.\n"},
    };
    for (const auto& c : cases) {
        std::string trace;
        for (const auto& a : c.args) trace += "[" + a + "]";
        SCOPED_TRACE(trace);
        memory_file_system mfs;
        mfs.files["in.dat"] = five_scans();
        std::vector<std::string> args = {"in.dat", "out.txt"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        EXPECT_EQ(run(mfs, args), 1);
        EXPECT_EQ(mfs.messages, std::string(loaded) + c.clip + "Succeeded.\n");
        EXPECT_EQ(mfs.files["out.txt"], range_listing(c.scans));
        EXPECT_TRUE(left_clean(mfs));
    }
    // "-pt -1abc": stno reads -1 and takes the default.
    memory_file_system mfs;
    mfs.files["in.dat"] = five_scans();
    run(mfs, {"in.dat", "out.txt", "-pt", "-1abc"});
    EXPECT_EQ(mfs.messages, std::string(loaded) + "Succeeded.\n");
    EXPECT_NE(mfs.files["out.txt"].find("Scan #0\r\n(0.000,0.000),(0.000,0.100),(-0.200,0.000),"),
              std::string::npos);
    EXPECT_NE(mfs.files["out.txt"].find("Scan #4\r\n"), std::string::npos);
}

TEST(RunConverter, StoreWithoutScans) {
    // Header and record 0 only.
    const std::string bytes = scan_fixture(180, 90, 100, 3).record({1, 2, 3}).bytes();
    const struct {
        std::vector<std::string> args;
        const char* clip;
    } cases[] = {
        {{}, ""},
        {{"-pt"}, ""},
        {{"-rng", "0", "3"}, "Scan numbers 0 to 3 limited to the 0 scans loaded.\n"},
        {{"-rng", "0", "0"}, "Scan numbers 0 to 0 limited to the 0 scans loaded.\n"},
    };
    for (const auto& c : cases) {
        memory_file_system mfs;
        mfs.files["in.dat"] = bytes;
        std::vector<std::string> args = {"in.dat", "out.txt"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        run(mfs, args);
        EXPECT_EQ(mfs.messages, std::string(loaded) + c.clip + "Succeeded.\n");
        EXPECT_EQ(mfs.files["out.txt"], header);
        EXPECT_TRUE(left_clean(mfs));
    }
}

TEST(RunConverter, UnusableInputCreatesNoListing) {
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"too short", "12345678901"},
        {"1441 beams", scan_fixture(360, 0.25f, 100, 1441).records(3).bytes()},
        {"no beams", scan_fixture(-1, 1, 100, 0).records(3).bytes()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        memory_file_system mfs;
        mfs.files["in.dat"] = c.bytes;
        run(mfs, {"in.dat", "out.txt", "-pt"});
        EXPECT_EQ(mfs.messages, invalid_input("in.dat"));
        EXPECT_EQ(mfs.files.count("out.txt"), 0u);
        EXPECT_TRUE(left_clean(mfs));
    }
    memory_file_system mfs;
    run(mfs, {"missing.dat", "out.txt"});
    EXPECT_EQ(mfs.messages, invalid_input("missing.dat"));
    EXPECT_TRUE(mfs.files.empty());
}

// With fewer than two file names: the usage text, then one key awaited
// through the file system (no terminal needed), and nothing else touched.
TEST(RunConverter, UsageWaitsForOneKey) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, std::vector<std::string>{"in.dat"}}) {
        memory_file_system mfs;
        EXPECT_EQ(run(mfs, args), 1);
        EXPECT_EQ(mfs.messages.rfind("Usage : scanlist [infile] [outfile] [-option] [stno] [edno]\n", 0),
                  0u);
        EXPECT_EQ(mfs.key_waits, 1);
        EXPECT_EQ(mfs.calls(io_call::open_read), 0u);
        EXPECT_TRUE(mfs.files.empty());
    }
}

// The listing is formatted while the recording still loads: a write that
// fails during the load is reported only after the load message; a file
// that shrinks while it is read fails with nothing left of the listing, and
// one that grows gives the bytes of a load followed by a listing of the
// file as it was opened. The run waits, in the middle of the load, for the listing
// to have reached the file.
// Holds the load (called from a read) until the listing has written, or
// tried to write, its first bytes; false when it does not within 5 s.
bool await_first_write(memory_file_system& m) {
    for (int i = 0; i < 5000; ++i) {
        {
            std::lock_guard<std::recursive_mutex> guard(m.lock());
            if (m.calls(io_call::write) > 0) return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

TEST(OverlappedListing, WriteFailureDuringTheLoadIsReportedAfterIt) {
    const std::string bytes = scanlist_test::sample_scan_file(180, 0.5f, 100, 361, 3000, 3);
    for (const char* mode : {"-rng", "-pt"}) {
        SCOPED_TRACE(mode);
        memory_file_system mfs;
        mfs.files["in.dat"] = bytes;
        mfs.read_limit = 32768;
        mfs.fail_on(io_call::write, 1, true);
        bool wrote_during_load = false;
        mfs.before_read = [&](memory_file_system& m, uint64_t n) {
            if (n == 30) wrote_during_load = await_first_write(m);
        };
        EXPECT_EQ(run(mfs, {"in.dat", "out.txt", mode}), 1);
        EXPECT_TRUE(wrote_during_load) << "the listing did not start during the load";
        EXPECT_EQ(mfs.messages, write_failure("out.txt"));
        EXPECT_EQ(mfs.files.count("out.txt"), 0u);
        EXPECT_TRUE(mfs.files["in.dat"] == bytes);
        EXPECT_TRUE(left_clean(mfs));
    }
}

TEST(OverlappedListing, ReadFailureAfterTheListingBeganLeavesNothing) {
    const std::string bytes = scanlist_test::sample_scan_file(180, 0.5f, 100, 361, 3000, 4);
    memory_file_system mfs;
    mfs.files["in.dat"] = bytes;
    mfs.files["out.txt"] = "old";
    mfs.read_limit = 32768;
    mfs.fail_on(io_call::read, 40);
    bool wrote_during_load = false;
    mfs.before_read = [&](memory_file_system& m, uint64_t n) {
        if (n == 39) wrote_during_load = await_first_write(m);
    };
    EXPECT_EQ(run(mfs, {"in.dat", "out.txt", "-pt"}), 1);
    EXPECT_TRUE(wrote_during_load) << "the listing did not start during the load";
    EXPECT_EQ(mfs.messages, invalid_input("in.dat"));
    EXPECT_EQ(mfs.files["out.txt"], "old");
    EXPECT_TRUE(left_clean(mfs));
}

// The plain load and listing of `bytes`, unchanged: messages and listing.
std::pair<std::string, std::string> sequential(const std::string& bytes, const char* mode) {
    memory_file_system plain;
    plain.files["in.dat"] = bytes;
    plain.devices.insert("out.txt");  // no staged output: load, then list
    EXPECT_EQ(run(plain, {"in.dat", "out.txt", mode, "-1", "2000"}), 1);
    return {plain.messages, plain.files["out.txt"]};
}

TEST(OverlappedListing, AFileThatShrinksWhileReadFailsAndLeavesNothing) {
    const int scans = 3000;
    const std::string bytes = scanlist_test::sample_scan_file(180, 0.5f, 100, 361, scans, 5);
    const size_t record = 4 + 2 * 361;
    const struct {
        const char* label;
        std::string becomes;  // the file's contents from the 20th read on
    } cases[] = {
        {"shrinks to 1000 scans", bytes.substr(0, 12 + record * 1001)},
        {"shrinks into a record", bytes.substr(0, 12 + record * 1500 + 100)},
        {"loses its last byte", bytes.substr(0, bytes.size() - 1)},
        {"shrinks to its header", bytes.substr(0, 12)},
    };
    enum class target { none, old_file, device };
    for (const auto& c : cases) {
        for (const char* mode : {"-rng", "-pt"}) {
            for (target t : {target::none, target::old_file, target::device}) {
                SCOPED_TRACE(testing::Message() << c.label << " " << mode << " target "
                                                << static_cast<int>(t));
                memory_file_system mfs;
                mfs.files["in.dat"] = bytes;
                if (t == target::old_file) mfs.files["out.txt"] = "old";
                if (t == target::device) mfs.devices.insert("out.txt");
                mfs.read_limit = 32768;
                bool wrote_during_load = false;
                mfs.before_read = [&](memory_file_system& m, uint64_t n) {
                    // A staged listing has begun to be written when the file shrinks.
                    if (n == 19 && t != target::device) wrote_during_load = await_first_write(m);
                    if (n != 20) return;
                    std::lock_guard<std::recursive_mutex> guard(m.lock());
                    m.files["in.dat"] = c.becomes;
                };
                EXPECT_EQ(run(mfs, {"in.dat", "out.txt", mode, "-1", "2000"}), 1);
                EXPECT_EQ(mfs.messages, invalid_input("in.dat"));
                if (t != target::device) {
                    EXPECT_TRUE(wrote_during_load) << "the listing did not start during the load";
                }
                if (t == target::old_file) {
                    EXPECT_EQ(mfs.files["out.txt"], "old");
                } else {
                    EXPECT_EQ(mfs.files.count("out.txt"), 0u);
                }
                EXPECT_TRUE(left_clean(mfs));
            }
        }
    }
}

TEST(OverlappedListing, AFileThatGrowsWhileReadIsListedAsItWasOpened) {
    const int scans = 3000;
    const std::string whole = scanlist_test::sample_scan_file(180, 0.5f, 100, 361, scans, 6);
    const size_t record = 4 + 2 * 361;
    // The last record cut short by 6 bytes: a scan padded with zeros.
    const std::string padded = whole.substr(0, whole.size() - 6);
    const std::string more = whole.substr(12 + record, record * 10);
    const struct {
        const char* label;
        std::string opened;
        std::string becomes;  // the file's contents from the 20th read on
    } cases[] = {
        {"grows by 10 scans", whole, whole + more},
        {"short last record, unchanged", padded, padded},
        {"short last record, then grows", padded, padded + more},
    };
    for (const auto& c : cases) {
        for (const char* mode : {"-rng", "-pt"}) {
            SCOPED_TRACE(testing::Message() << c.label << " " << mode);
            memory_file_system mfs;
            mfs.files["in.dat"] = c.opened;
            mfs.read_limit = 32768;
            mfs.before_read = [&](memory_file_system& m, uint64_t n) {
                if (n != 20) return;
                std::lock_guard<std::recursive_mutex> guard(m.lock());
                m.files["in.dat"] = c.becomes;
            };
            EXPECT_EQ(run(mfs, {"in.dat", "out.txt", mode, "-1", "2000"}), 1);
            const auto [messages, listing] = sequential(c.opened, mode);
            EXPECT_EQ(mfs.messages, messages);
            EXPECT_EQ(mfs.messages, std::string(loaded) + "Succeeded.\n");
            EXPECT_TRUE(mfs.files["out.txt"] == listing);
            EXPECT_TRUE(left_clean(mfs));
        }
    }
}

// Listed while it loads on 1, 2 and more threads than cores, the listing
// is the one made after the load: the recording long enough for a block of
// points (about 1 MiB, some 180 scans of 361 beams) per thread.
TEST(OverlappedListing, TheSameListingOnAnyNumberOfThreads) {
    const unsigned many = scanlist_test::more_threads_than_cores();
    const int scans = 200 * (static_cast<int>(many) + 2);
    const std::string bytes = scanlist_test::sample_scan_file(180, 0.5f, 100, 361, scans, 8);
    for (const char* mode : {"-rng", "-pt"}) {
        memory_file_system plain;
        plain.files["in.dat"] = bytes;
        plain.devices.insert("out.txt");  // no staged output: load, then list
        ASSERT_EQ(run(plain, {"in.dat", "out.txt", mode}), 1);
        for (unsigned threads : {1u, 2u, many}) {
            SCOPED_TRACE(testing::Message() << mode << ", " << threads << " threads");
            const scanlist_test::scoped_thread_limit limit(threads);
            memory_file_system mfs;
            mfs.files["in.dat"] = bytes;
            mfs.read_limit = bytes.size() / 50;
            EXPECT_EQ(run(mfs, {"in.dat", "out.txt", mode}), 1);
            EXPECT_EQ(mfs.messages, plain.messages);
            EXPECT_TRUE(mfs.files["out.txt"] == plain.files["out.txt"]);
            if (std::string(mode) == "-pt") {
                // The listing's own thread, and every formatting one asked for.
                EXPECT_EQ(mfs.calls(io_call::start_thread), threads);
            }
            EXPECT_TRUE(left_clean(mfs));
        }
    }
}

}  // namespace
