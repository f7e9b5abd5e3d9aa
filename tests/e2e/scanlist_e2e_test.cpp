// End-to-end tests of the scanlist program: each test runs the built binary
// in a fresh temporary directory, with relative file names, and checks the
// exact bytes of standard error, an empty standard output, the exit status
// (1 on every path) and which files were made.
//
// Tests named LinuxOnly* need Linux itself (FIFOs, devices) and are skipped
// when SCANLIST_RUNNER is set.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "changing_input.h"
#include "child_process.h"
#include "e2e_support.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;

const std::string loaded = "Load LMS data succeeded.\n";
const std::string succeeded = "Succeeded.\n";

std::string usage_tail() {
    return " [infile] [outfile] [-option] [stno] [edno]\n"
           "option : rng/pt, default: rng\n"
           "rng : output the sequence of range values\n"
           "pt : convert each range value to (x,y) coordinates and output the sequence\n"
           "stno : start line no, default: -1, meaning the first line\n"
           "edno : end line no, default: -1, meaning the last line\n";
}

std::string clip_message(long long first, long long last, long long count) {
    return "Scan numbers " + std::to_string(first) + " to " + std::to_string(last) +
           " limited to the " + std::to_string(count) + " scans loaded.\n";
}

std::string open_failure(const std::string& out) {
    return loaded + "Open data file failure : " + out + "Failed in output ascii file : " + out +
           ".\n";
}

std::string invalid_input(const std::string& in) {
    return "Invalid input data file : " + in + ".\n";
}

// The three-scan fixture: 180 degrees in steps of 90, so three beams at 0,
// 90 and 180 degrees, unit 100. Record 0 holds the marker value.
const std::vector<std::vector<int16_t>> three_scans = {
    {100, 200, 300},
    {-100, -100, -300},
    {32767, -32768, 0},
};
const std::string three_header =
    "Angular Range : 180\r\nAngular Resolution : 90.00\r\nUnit : 100\r\n";
const char* const three_rng_blocks[] = {
    "Scan #0\r\n100,200,300,\r\n",
    "Scan #1\r\n-100,-100,-300,\r\n",
    "Scan #2\r\n32767,-32768,0,\r\n",
};
// 90 and 180 degrees are taken with pi as 3.1415926, so cos 90 and sin 180
// are a few 1e-8 away from 0: the sign stays on what rounds to -0.000, while
// an exact zero (a zero value, or a negative value times sin 0) has none.
const char* const three_pt_blocks[] = {
    "Scan #0\r\n(1.000,0.000),(0.000,2.000),(-3.000,0.000),\r\n",
    "Scan #1\r\n(-1.000,0.000),(-0.000,-1.000),(3.000,-0.000),\r\n",
    "Scan #2\r\n(327.670,0.000),(-0.000,-327.680),(0.000,0.000),\r\n",
};

enum class form { rng, pt };

// The listing of scans first..last, clipped to the three that exist.
std::string three_listing(form f, int first, int last) {
    std::string text = three_header;
    for (int s = std::max(first, 0); s <= std::min(last, 2); ++s)
        text += f == form::pt ? three_pt_blocks[s] : three_rng_blocks[s];
    return text;
}

class ScanlistE2E : public testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(dir_.path().empty()) << "no temporary directory"; }

    std::string at(const std::string& name) const { return dir_ / name; }
    void put(const std::string& name, const std::string& bytes) {
        ASSERT_TRUE(write_file(at(name), bytes)) << name;
    }
    std::string get(const std::string& name) const {
        bool ok = false;
        std::string text = read_file(at(name), &ok);
        EXPECT_TRUE(ok) << name << " cannot be read";
        return text;
    }
    bool exists(const std::string& name) const { return path_exists(at(name)); }
    std::vector<std::string> entries() const { return directory_entries(dir_.path()); }

    void put_three_scans(const std::string& name) {
        put(name, scan_file_bytes(180, 90, 100, 3, three_scans));
    }

    // The program and its argument vector: the runner's words, then the
    // binary, then `args`.
    static std::pair<std::string, std::vector<std::string>> command(
        const std::vector<std::string>& args) {
        std::vector<std::string> argv = scanlist_runner();
        argv.push_back(scanlist_binary());
        argv.insert(argv.end(), args.begin(), args.end());
        return {argv[0], argv};
    }

    child_result run(const std::vector<std::string>& args,
                     child_input input = child_input::dev_null,
                     std::chrono::milliseconds timeout = 20s) {
        auto [program, argv] = command(args);
        child_process child(program, argv, dir_.path(), input);
        EXPECT_TRUE(child.started()) << child.start_error();
        if (input == child_input::pipe) child.close_input();
        return child.finish(timeout);
    }

    temp_dir dir_;
};

// Every run ends with status 1 and writes nothing on standard output.
void expect_run(const child_result& r, const std::string& expected_err) {
    EXPECT_TRUE(r.exited && r.exit_status == 1) << describe(r);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, expected_err);
}

// The usage text names the program as invoked. Through a runner that name
// is the runner's business, so only the fixed parts are compared then.
void expect_usage(const child_result& r, const std::string& argv0) {
    EXPECT_TRUE(r.exited && r.exit_status == 1) << describe(r);
    EXPECT_EQ(r.out, "");
    if (!has_runner()) {
        EXPECT_EQ(r.err, "Usage : " + argv0 + usage_tail());
    } else {
        EXPECT_EQ(r.err.rfind("Usage : ", 0), 0u) << r.err;
        EXPECT_TRUE(
            r.err.size() >= usage_tail().size() &&
            r.err.compare(r.err.size() - usage_tail().size(), std::string::npos, usage_tail()) == 0)
            << r.err;
    }
}

// ---------------------------------------------------------------- usage

struct usage_case {
    const char* label;
    std::vector<std::string> args;
    child_input input;
};

void PrintTo(const usage_case& c, std::ostream* os) { *os << c.label; }

class Usage : public ScanlistE2E, public testing::WithParamInterface<usage_case> {};

TEST_P(Usage, PrintsUsageAndExitsAtEndOfInput) {
    put_three_scans("in.scan");
    child_result r = run(GetParam().args, GetParam().input, 10s);
    expect_usage(r, scanlist_binary());
    // Nothing loaded, nothing written.
    EXPECT_EQ(entries(), std::vector<std::string>{"in.scan"});
}

INSTANTIATE_TEST_SUITE_P(
    E2E, Usage,
    testing::Values(usage_case{"NoArgumentsStdinDevNull", {}, child_input::dev_null},
                    usage_case{"NoArgumentsStdinClosed", {}, child_input::closed},
                    usage_case{"NoArgumentsStdinPipeAtEof", {}, child_input::pipe},
                    usage_case{"InputOnlyStdinDevNull", {"in.scan"}, child_input::dev_null},
                    usage_case{"InputOnlyStdinClosed", {"in.scan"}, child_input::closed},
                    usage_case{"InputOnlyNamedLikeOutput", {"out.txt"}, child_input::dev_null}),
    [](const testing::TestParamInfo<usage_case>& info) { return std::string(info.param.label); });

TEST_F(ScanlistE2E, UsageWaitsForOneCharacterOnAnOpenPipe) {
    auto [program, argv] = command({});
    child_process child(program, argv, dir_.path(), child_input::pipe);
    ASSERT_TRUE(child.started()) << child.start_error();
    // The usage is on standard error before the wait begins.
    std::string expected_prefix = has_runner() ? "Usage : " : "Usage : " + scanlist_binary();
    EXPECT_TRUE(child.wait_for_stderr(expected_prefix.size() + usage_tail().size(), 10s));
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(child.running()) << "ended without waiting for input";
    EXPECT_TRUE(child.write_input("x"));
    child_result r = child.finish(10s);
    expect_usage(r, scanlist_binary());
}

TEST_F(ScanlistE2E, LinuxOnlyUsageNamesTheProgramAsInvoked) {
    if (has_runner()) GTEST_SKIP() << "needs Linux: sets argv[0] directly";
    for (const std::string name : {"my scanlist", "./sl", "Büro-π"}) {
        SCOPED_TRACE(name);
        child_process child(scanlist_binary(), {name}, dir_.path(), child_input::dev_null);
        ASSERT_TRUE(child.started()) << child.start_error();
        expect_usage(child.finish(10s), name);
    }
}

// ------------------------------------------ listing forms and scan numbers

struct option_case {
    const char* label;
    std::vector<std::string> options;  // after "in.scan out.txt"
    form listing_form;
    std::string message;  // between the load and success messages
    int first, last;      // scans listed; none when first > last
};

void PrintTo(const option_case& c, std::ostream* os) { *os << c.label; }

class Options : public ScanlistE2E, public testing::WithParamInterface<option_case> {};

TEST_P(Options, ListsTheChosenScansInTheChosenForm) {
    const option_case& c = GetParam();
    put_three_scans("in.scan");
    std::vector<std::string> args = {"in.scan", "out.txt"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    expect_run(run(args), loaded + c.message + succeeded);
    EXPECT_EQ(get("out.txt"), three_listing(c.listing_form, c.first, c.last));
}

const std::string forty_digits_giving_2 = "10000000000000000000000000000000000000002";  // 10^40 + 2

INSTANTIATE_TEST_SUITE_P(
    E2E, Options,
    testing::Values(
        // Mode words: "-pt" in any case as the first three characters.
        option_case{"NoOptions", {}, form::rng, "", 0, 2},
        option_case{"Rng", {"-rng"}, form::rng, "", 0, 2},
        option_case{"Pt", {"-pt"}, form::pt, "", 0, 2},
        option_case{"PtUpper", {"-PT"}, form::pt, "", 0, 2},
        option_case{"PtMixedCase", {"-pT"}, form::pt, "", 0, 2},
        option_case{"PtWithTail", {"-Pts"}, form::pt, "", 0, 2},
        option_case{"PtWithoutDash", {"pt"}, form::rng, "", 0, 2},
        option_case{"DashPOnly", {"-p"}, form::rng, "", 0, 2},
        option_case{"DashUpperPOnly", {"-P"}, form::rng, "", 0, 2},
        option_case{"EmptyMode", {""}, form::rng, "", 0, 2},
        option_case{"NumberInModePlace", {"5"}, form::rng, "", 0, 2},
        option_case{"UnknownModeWord", {"x"}, form::rng, "", 0, 2},
        // Scan numbers within the store.
        option_case{"StartOnly", {"-pt", "1"}, form::pt, "", 1, 2},
        option_case{"OneScan", {"-rng", "1", "1"}, form::rng, "", 1, 1},
        option_case{"LastScan", {"-pt", "2", "2"}, form::pt, "", 2, 2},
        option_case{"ExplicitDefaults", {"-rng", "-1", "-1"}, form::rng, "", 0, 2},
        option_case{"ZeroToDefault", {"-rng", "0", "-1"}, form::rng, "", 0, 2},
        option_case{"ExtraArgumentsIgnored", {"-rng", "1", "2", "9", "x"}, form::rng, "", 1, 2},
        // Outside the store: said so and clipped.
        option_case{"BothOutside", {"-rng", "-5", "10"}, form::rng, clip_message(-5, 10, 3), 0, 2},
        option_case{"BothOutsidePt", {"-pt", "-5", "10"}, form::pt, clip_message(-5, 10, 3), 0, 2},
        option_case{"BeyondTheEnd", {"-rng", "7", "9"}, form::rng, clip_message(7, 9, 3), 7, 9},
        option_case{"JustPastTheEnd", {"-rng", "3", "3"}, form::rng, clip_message(3, 3, 3), 3, 3},
        option_case{"EndOutside", {"-rng", "1", "5"}, form::rng, clip_message(1, 5, 3), 1, 2},
        option_case{
            "StartBelowDefaultEnd", {"-rng", "-2"}, form::rng, clip_message(-2, 2, 3), 0, 2},
        option_case{"StartMinimum",
                    {"-rng", "-2147483648", "0"},
                    form::rng,
                    clip_message(-2147483648LL, 0, 3),
                    0,
                    0},
        option_case{"EndMaximum",
                    {"-rng", "0", "2147483647"},
                    form::rng,
                    clip_message(0, 2147483647, 3),
                    0,
                    2},
        // Start after end: nothing listed and nothing said.
        option_case{"StartAfterEnd", {"-rng", "2", "1"}, form::rng, "", 2, 1},
        option_case{"ExtremesReversed", {"-rng", "2147483647", "-2147483648"}, form::rng, "", 1, 0},
        option_case{"StartMaximum", {"-rng", "2147483647"}, form::rng, "", 1, 0},
        option_case{"ReversedBeyondTheEnd", {"-rng", "9", "7"}, form::rng, "", 9, 7},
        option_case{"ReversedBelowZero", {"-pt", "-2", "-5"}, form::pt, "", -2, -5},
        // Numbers read as the C library does, wrapping modulo 2^32.
        option_case{"AllOnesIsDefault", {"-rng", "4294967295", "4294967295"}, form::rng, "", 0, 2},
        option_case{"WrapsToTwo", {"-rng", "4294967298", "4294967298"}, form::rng, "", 2, 2},
        option_case{"TwoToThe64PlusOne",
                    {"-rng", "18446744073709551617", "18446744073709551617"},
                    form::rng,
                    "",
                    1,
                    1},
        option_case{"FortyDigits", {"-rng", forty_digits_giving_2}, form::rng, "", 2, 2},
        option_case{"NegativeWrapsToDefault", {"-rng", "-4294967297"}, form::rng, "", 0, 2},
        option_case{"NoDigits", {"x", "abc"}, form::rng, "", 0, 2},
        option_case{"DigitsThenLetters", {"-pt", "-1abc"}, form::pt, "", 0, 2},
        option_case{"TrailingLetters", {"-rng", "1abc", "1xyz"}, form::rng, "", 1, 1},
        option_case{"LettersThenZero", {"-rng", "abc", "0"}, form::rng, "", 0, 0},
        option_case{"SpaceAndSign", {"-rng", " +1", "\t1"}, form::rng, "", 1, 1}),
    [](const testing::TestParamInfo<option_case>& info) { return std::string(info.param.label); });

TEST_F(ScanlistE2E, FilesWithoutScansListTheHeaderAlone) {
    const std::string header_0_5 =
        "Angular Range : 180\r\nAngular Resolution : 0.50\r\nUnit : 100\r\n";
    struct {
        const char* label;
        std::string bytes;
    } files[] = {
        {"header only", header_bytes(180, 0.5f, 100)},
        {"record 0 only", header_bytes(180, 0.5f, 100) + record_bytes(0, {1, 2, 3}, 361)},
    };
    for (const auto& f : files) {
        SCOPED_TRACE(f.label);
        put("in.scan", f.bytes);
        expect_run(run({"in.scan", "out.txt"}), loaded + succeeded);
        EXPECT_EQ(get("out.txt"), header_0_5);
        expect_run(run({"in.scan", "pt.txt", "-pt", "0", "0"}),
                   loaded + clip_message(0, 0, 0) + succeeded);
        EXPECT_EQ(get("pt.txt"), header_0_5);
    }
}

TEST_F(ScanlistE2E, PointsOfTheHalfDegreeFan) {
    // 361 beams from 0 to 180 degrees. Scan 0 starts 230, 229; scan 1 has
    // 100 at 0, 90 and 180 degrees and zeros elsewhere.
    std::vector<int16_t> first(361, 0), second(361, 0);
    first[0] = 230;
    first[1] = 229;
    second[0] = second[180] = second[360] = 100;
    put("in.scan", scan_file_bytes(180, 0.5f, 100, 361, {first, second}));
    expect_run(run({"in.scan", "out.txt", "-pt"}), loaded + succeeded);

    bool complete = false;
    std::vector<std::string> lines = split_crlf_lines(get("out.txt"), &complete);
    EXPECT_TRUE(complete);
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[0], "Angular Range : 180");
    EXPECT_EQ(lines[1], "Angular Resolution : 0.50");
    EXPECT_EQ(lines[2], "Unit : 100");
    EXPECT_EQ(lines[3], "Scan #0");
    EXPECT_EQ(lines[5], "Scan #1");

    std::string zero_items;
    for (int i = 0; i < 359; ++i) zero_items += "(0.000,0.000),";
    EXPECT_EQ(lines[4], "(2.300,0.000),(2.290,0.020)," + zero_items);
    std::string expected_second = "(1.000,0.000),";
    for (int i = 1; i < 360; ++i) expected_second += i == 180 ? "(0.000,1.000)," : "(0.000,0.000),";
    expected_second += "(-1.000,0.000),";
    EXPECT_EQ(lines[6], expected_second);
}

TEST_F(ScanlistE2E, PointHalvesRoundAwayFromZero) {
    // 1 / 16 = 0.0625 exactly at 0 degrees: a tie, rounded up to 0.063. At
    // 180 degrees -1 / 16 comes out just below 0.0625, so 0.062.
    put("in.scan", scan_file_bytes(180, 90, 16, 3, {{1, 0, -1}}));
    expect_run(run({"in.scan", "out.txt", "-pt"}), loaded + succeeded);
    EXPECT_EQ(get("out.txt"),
              "Angular Range : 180\r\nAngular Resolution : 90.00\r\nUnit : 16\r\n"
              "Scan #0\r\n(0.063,0.000),(0.000,0.000),(0.062,-0.000),\r\n");
}

TEST_F(ScanlistE2E, BeamCountFromAFloatResolution) {
    // 100 / 0.1f + 1 is just below 1001: 1000 beams, so records of 2004
    // bytes. A count of 1001 would misalign the second scan.
    std::vector<int16_t> a(1000), b(1000);
    for (int i = 0; i < 1000; ++i) {
        a[static_cast<size_t>(i)] = static_cast<int16_t>(i);
        b[static_cast<size_t>(i)] = static_cast<int16_t>(-i - 1);
    }
    put("in.scan", scan_file_bytes(100, 0.1f, 10, 1000, {a, b}));
    expect_run(run({"in.scan", "out.txt"}), loaded + succeeded);
    EXPECT_EQ(get("out.txt"),
              "Angular Range : 100\r\nAngular Resolution : 0.10\r\nUnit : 10\r\n"
              "Scan #0\r\n" +
                  range_items(a) + "\r\nScan #1\r\n" + range_items(b) + "\r\n");
}

// Enough scans that the listing is formatted in many blocks: the listing
// must still hold every scan once, in order, and a run of one scan must
// give the same line as the full listing.
class ManyScans : public ScanlistE2E {
protected:
    static constexpr int scans = 3000;
    static constexpr size_t beams = 361;

    static std::vector<int16_t> values(int s) {
        std::vector<int16_t> v(beams);
        for (size_t i = 0; i < beams; ++i)
            v[i] = static_cast<int16_t>((s * 31 + static_cast<int>(i) * 7) % 30000 - 15000);
        return v;
    }
    void SetUp() override {
        ScanlistE2E::SetUp();
        std::vector<std::vector<int16_t>> all;
        for (int s = 0; s < scans; ++s) all.push_back(values(s));
        put("many.scan", scan_file_bytes(180, 0.5f, 100, beams, all));
    }
public:
    std::string path_of(const std::string& name) const { return at(name); }
    const std::string& directory() const { return dir_.path(); }
    static std::string range_listing(int first, int last) {
        std::string text = "Angular Range : 180\r\nAngular Resolution : 0.50\r\nUnit : 100\r\n";
        for (int s = first; s <= last; ++s)
            text += "Scan #" + std::to_string(s) + "\r\n" + range_items(values(s)) + "\r\n";
        return text;
    }
};

// ------------------------------------- an input that changes while read

// many.scan put anew, then listed by scanlist with the file made `size`
// bytes long just before its read number `at`. `changed` says whether it
// was: a sanitizer build's own read() may be beyond the interposer's reach.
child_result run_changing(ManyScans& t, const std::string& bytes, const std::vector<std::string>& args,
                          uint64_t at, uint64_t size, bool* changed) {
    temp_dir marks;
    const input_change change{t.path_of("many.scan"), at, size, marks / "changed"};
    EXPECT_TRUE(write_file(change.file, bytes));
    std::vector<std::string> argv = {scanlist_binary()};
    argv.insert(argv.end(), args.begin(), args.end());
    argv = changing_input_command(argv, change);
    child_process child(argv[0], argv, t.directory(), child_input::dev_null);
    EXPECT_TRUE(child.started()) << child.start_error();
    child_result r = child.finish(20s);
    *changed = path_exists(change.mark);
    return r;
}

#define SKIP_UNLESS_CHANGED(changed)                                                \
    do {                                                                            \
        if (!(changed) && change_may_be_missed())                                   \
            GTEST_SKIP() << "this build's read() is beyond the interposer's reach"; \
        ASSERT_TRUE(changed) << "the input was not changed";                        \
    } while (0)

TEST_F(ManyScans, AFileThatShrinksWhileReadIsAnInvalidInput) {
    if (has_runner()) GTEST_SKIP() << "the interposer needs the program run natively";
    const std::string bytes = get("many.scan");
    const struct {
        const char* label;
        uint64_t at;  // 1: the header's read, 2: the first of the records
        uint64_t size;
    } cases[] = {
        {"into a record, before the records are read", 2, 12 + 726 * 1500 + 100},
        {"after the first MiB of records was read", 3, 12 + 726 + (1 << 20) + 5000},
        {"by its last byte", 3, bytes.size() - 1},
        {"to its header", 2, 12},
    };
    for (const auto& c : cases) {
        for (const char* mode : {"-rng", "-pt"}) {
            for (bool existing : {false, true}) {
                SCOPED_TRACE(testing::Message() << c.label << " " << mode
                                                << (existing ? " over an old file" : ""));
                if (existing) put("out.txt", "keep me\n");
                bool changed = false;
                const child_result r =
                    run_changing(*this, bytes, {"many.scan", "out.txt", mode}, c.at, c.size, &changed);
                SKIP_UNLESS_CHANGED(changed);
                expect_run(r, invalid_input("many.scan"));
                if (existing) {
                    EXPECT_EQ(get("out.txt"), "keep me\n");
                    EXPECT_EQ(entries(), (std::vector<std::string>{"many.scan", "out.txt"}));
                    ASSERT_EQ(::unlink(at("out.txt").c_str()), 0);
                } else {
                    EXPECT_EQ(entries(), std::vector<std::string>{"many.scan"});  // no staged file left
                }
            }
        }
    }
}

TEST_F(ManyScans, AFileThatGrowsWhileReadIsListedAsItWasOpened) {
    if (has_runner()) GTEST_SKIP() << "the interposer needs the program run natively";
    const std::string whole = get("many.scan");
    // The last record cut short by 6 bytes: its last 3 values are zeros,
    // and the bytes that arrive later (0x7f) must not fill them.
    const std::string padded = whole.substr(0, whole.size() - 6);
    std::vector<int16_t> last = values(scans - 1);
    last[beams - 3] = last[beams - 2] = last[beams - 1] = 0;
    const std::string padded_listing = range_listing(0, scans - 2) + "Scan #" +
                                       std::to_string(scans - 1) + "\r\n" + range_items(last) +
                                       "\r\n";
    for (uint64_t at : {2, 3}) {
        for (bool is_padded : {false, true}) {
            SCOPED_TRACE(testing::Message() << "before read " << at << (is_padded ? ", padded" : ""));
            const std::string& opened = is_padded ? padded : whole;
            bool changed = false;
            const child_result r = run_changing(*this, opened, {"many.scan", "out.txt"}, at,
                                                opened.size() + 7 * 726 + 3, &changed);
            SKIP_UNLESS_CHANGED(changed);
            expect_run(r, loaded + succeeded);
            EXPECT_TRUE(get("out.txt") == (is_padded ? padded_listing : range_listing(0, scans - 1)))
                << "the listing is not the file's as it was opened";
        }
    }
}

TEST_F(ManyScans, RangeListingInOrder) {
    expect_run(run({"many.scan", "all.txt"}), loaded + succeeded);
    EXPECT_TRUE(get("all.txt") == range_listing(0, scans - 1)) << "the full listing differs";
    expect_run(run({"many.scan", "subrange.txt", "-rng", "5", "2500"}), loaded + succeeded);
    EXPECT_TRUE(get("subrange.txt") == range_listing(5, 2500)) << "the listing of 5..2500 differs";
}

TEST_F(ManyScans, PointListingInOrder) {
    expect_run(run({"many.scan", "all.txt", "-pt"}), loaded + succeeded);
    bool complete = false;
    std::vector<std::string> lines = split_crlf_lines(get("all.txt"), &complete);
    EXPECT_TRUE(complete);
    ASSERT_EQ(lines.size(), 3u + 2u * scans);
    for (int s = 0; s < scans; ++s) {
        const std::string& body = lines[4 + 2 * static_cast<size_t>(s)];
        ASSERT_EQ(lines[3 + 2 * static_cast<size_t>(s)], "Scan #" + std::to_string(s));
        ASSERT_EQ(std::count(body.begin(), body.end(), '('), static_cast<long>(beams)) << s;
    }
    for (int s : {0, 1234, scans - 1}) {
        SCOPED_TRACE(s);
        expect_run(run({"many.scan", "one.txt", "-pt", std::to_string(s), std::to_string(s)}),
                   loaded + succeeded);
        bool one_complete = false;
        std::vector<std::string> one = split_crlf_lines(get("one.txt"), &one_complete);
        ASSERT_EQ(one.size(), 5u);
        EXPECT_EQ(one[4], lines[4 + 2 * static_cast<size_t>(s)]);
    }
}

TEST_F(ManyScans, LinuxOnlyOutputToAFullDevice) {
    if (has_runner()) GTEST_SKIP() << "needs Linux: /dev/full";
    if (!path_exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    for (const char* mode : {"-rng", "-pt"}) {
        SCOPED_TRACE(mode);
        expect_run(run({"many.scan", "/dev/full", mode}),
                   loaded +
                       "Write data file failure : /dev/fullFailed in output ascii file : "
                       "/dev/full.\n");
    }
}

// ------------------------------------------------------------ file names

TEST_F(ScanlistE2E, NamesWithSpacesAndNonAsciiCharacters) {
    put_three_scans("Büro scans.dat");
    expect_run(run({"Büro scans.dat", "Messung-π.txt", "-pt"}), loaded + succeeded);
    EXPECT_EQ(get("Messung-π.txt"), three_listing(form::pt, 0, 2));

    expect_run(run({"Fehlt ganz-π.dat", "Messung 2.txt"}), invalid_input("Fehlt ganz-π.dat"));
    EXPECT_FALSE(exists("Messung 2.txt"));

    expect_run(run({"Büro scans.dat", "kein Ordner/Messung-π.txt"}),
               open_failure("kein Ordner/Messung-π.txt"));
    EXPECT_FALSE(exists("kein Ordner"));
}

TEST_F(ScanlistE2E, SamePathForInputAndOutputReplacesTheInput) {
    // The whole input is read before the listing is opened over it.
    for (form f : {form::rng, form::pt}) {
        put_three_scans("both.scan");
        std::vector<std::string> args = {"both.scan", "both.scan"};
        if (f == form::pt) args.push_back("-pt");
        expect_run(run(args), loaded + succeeded);
        EXPECT_EQ(get("both.scan"), three_listing(f, 0, 2));
        EXPECT_EQ(entries(), std::vector<std::string>{"both.scan"});
    }
}

// --------------------------------------------------------- load failures

struct load_failure_case {
    const char* label;
    std::string input;  // as named on the command line
    std::function<void(const std::string& dir)> make;
    bool linux_only;
};

void PrintTo(const load_failure_case& c, std::ostream* os) { *os << c.label; }

class LoadFailure : public ScanlistE2E, public testing::WithParamInterface<load_failure_case> {};

TEST_P(LoadFailure, ReportsTheInputAndWritesNothing) {
    const load_failure_case& c = GetParam();
    if (c.linux_only && has_runner()) GTEST_SKIP() << "needs Linux";
    if (c.make) c.make(dir_.path());
    std::vector<std::string> before = entries();
    // A hang (a FIFO opened for reading waits for a writer) fails quickly.
    expect_run(run({c.input, "out.txt", "-pt"}, child_input::dev_null, 5s), invalid_input(c.input));
    EXPECT_FALSE(exists("out.txt"));
    EXPECT_EQ(entries(), before);
}

void make_file(const std::string& dir, const std::string& name, const std::string& bytes) {
    ASSERT_TRUE(write_file(dir + "/" + name, bytes));
}

std::string records(size_t beams, int count) {
    std::string out;
    for (int k = 0; k < count; ++k)
        out += record_bytes(static_cast<uint32_t>(k), {100, 200}, beams);
    return out;
}

INSTANTIATE_TEST_SUITE_P(
    E2E, LoadFailure,
    testing::Values(
        load_failure_case{"Missing", "missing.scan", nullptr, false},
        load_failure_case{"MissingWithSpaceAndNonAscii", "Büro scans.dat", nullptr, false},
        load_failure_case{"InMissingDirectory", "nodir/in.scan", nullptr, false},
        load_failure_case{"Directory", "adir",
                          [](const std::string& d) { ::mkdir((d + "/adir").c_str(), 0755); },
                          false},
        load_failure_case{"EmptyFile", "in.scan",
                          [](const std::string& d) { make_file(d, "in.scan", ""); }, false},
        load_failure_case{"ElevenBytes", "in.scan",
                          [](const std::string& d) {
                              make_file(d, "in.scan", header_bytes(180, 0.5f, 100).substr(0, 11));
                          },
                          false},
        load_failure_case{"ResolutionZero", "in.scan",
                          [](const std::string& d) {
                              make_file(d, "in.scan", header_bytes(180, 0, 100) + records(361, 3));
                          },
                          false},
        load_failure_case{"NegativeResolution", "in.scan",
                          [](const std::string& d) {
                              make_file(d, "in.scan",
                                        header_bytes(180, -0.5f, 100) + records(361, 3));
                          },
                          false},
        load_failure_case{"RangeNotANumber", "in.scan",
                          [](const std::string& d) {
                              make_file(d, "in.scan",
                                        header_bytes(std::nanf(""), 0.5f, 100) + records(361, 3));
                          },
                          false},
        load_failure_case{"TooManyBeams", "in.scan",
                          [](const std::string& d) {  // 360 / 0.25 + 1 = 1441
                              make_file(d, "in.scan",
                                        header_bytes(360, 0.25f, 100) + records(1441, 3));
                          },
                          false},
        load_failure_case{"LinuxOnlyFifo", "fifo",
                          [](const std::string& d) { ::mkfifo((d + "/fifo").c_str(), 0644); },
                          true},
        load_failure_case{"LinuxOnlyDevNull", "/dev/null", nullptr, true}),
    [](const testing::TestParamInfo<load_failure_case>& info) {
        return std::string(info.param.label);
    });

TEST_F(ScanlistE2E, LoadFailureLeavesAnExistingOutputAlone) {
    put("in.scan", header_bytes(180, 0, 100) + records(361, 3));
    put("out.txt", "keep me\n");
    expect_run(run({"in.scan", "out.txt"}), invalid_input("in.scan"));
    EXPECT_EQ(get("out.txt"), "keep me\n");
}

// ------------------------------------------------------- output failures

TEST_F(ScanlistE2E, OutputInAMissingDirectory) {
    put_three_scans("in.scan");
    for (const char* mode : {"-rng", "-pt"}) {
        SCOPED_TRACE(mode);
        expect_run(run({"in.scan", "nodir/out.txt", mode}), open_failure("nodir/out.txt"));
        EXPECT_FALSE(exists("nodir"));
    }
}

TEST_F(ScanlistE2E, OutputOntoAnExistingDirectory) {
    put_three_scans("in.scan");
    ASSERT_EQ(::mkdir(at("adir").c_str(), 0755), 0);
    for (const char* mode : {"-rng", "-pt"}) {
        SCOPED_TRACE(mode);
        expect_run(run({"in.scan", "adir", mode}), open_failure("adir"));
        EXPECT_TRUE(is_directory(at("adir")));
        EXPECT_TRUE(directory_entries(at("adir")).empty());
    }
}

TEST_F(ScanlistE2E, LinuxOnlyOutputToAFullDevice) {
    if (has_runner()) GTEST_SKIP() << "needs Linux: /dev/full";
    if (!path_exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    put_three_scans("in.scan");
    for (const char* mode : {"-rng", "-pt"}) {
        SCOPED_TRACE(mode);
        expect_run(run({"in.scan", "/dev/full", mode}),
                   loaded +
                       "Write data file failure : /dev/fullFailed in output ascii file : "
                       "/dev/full.\n");
    }
}

// ------------------------------------------------------ bundled example

class BundledExample : public ScanlistE2E {
protected:
    static constexpr size_t beams = 361;
    static constexpr size_t record_size = 4 + 2 * beams;
    static constexpr int scans = 300;

    void SetUp() override {
        ScanlistE2E::SetUp();
        bool ok = false;
        bytes_ = read_file(SCANLIST_EXAMPLE_SCAN, &ok);
        ASSERT_TRUE(ok) << SCANLIST_EXAMPLE_SCAN;
        ASSERT_EQ(bytes_.size(), 12 + 301 * record_size);
        put("freiburg-079.scan", bytes_);
    }

    // Range value of beam i of scan k, read straight from the file's bytes.
    int16_t value(int k, size_t i) const {
        size_t at = 12 + static_cast<size_t>(k + 1) * record_size + 4 + 2 * i;
        auto lo = static_cast<unsigned char>(bytes_[at]);
        auto hi = static_cast<unsigned char>(bytes_[at + 1]);
        return static_cast<int16_t>(static_cast<uint16_t>(lo | hi << 8));
    }
    std::vector<int16_t> values(int k) const {
        std::vector<int16_t> v;
        for (size_t i = 0; i < beams; ++i) v.push_back(value(k, i));
        return v;
    }

    // Runs the conversion and checks the listing's shape: three header
    // lines, a title and a body line per scan, every line ending in CR LF.
    std::vector<std::string> convert(const char* mode) {
        expect_run(run({"freiburg-079.scan", "out.txt", mode}), loaded + succeeded);
        bool complete = false;
        std::vector<std::string> lines = split_crlf_lines(get("out.txt"), &complete);
        EXPECT_TRUE(complete) << "the last line does not end in CR LF";
        EXPECT_EQ(lines.size(), 3u + 2u * scans);
        for (const std::string& line : lines)
            EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << "a bare CR or LF";
        if (lines.size() >= 3) {
            EXPECT_EQ(lines[0], "Angular Range : 180");
            EXPECT_EQ(lines[1], "Angular Resolution : 0.50");
            EXPECT_EQ(lines[2], "Unit : 100");
        }
        for (size_t s = 0; 3 + 2 * s < lines.size(); ++s)
            EXPECT_EQ(lines[3 + 2 * s], "Scan #" + std::to_string(s));
        return lines;
    }

    std::string bytes_;
};

TEST_F(BundledExample, RangeListing) {
    std::vector<std::string> lines = convert("-rng");
    ASSERT_EQ(lines.size(), 3u + 2u * scans);
    for (int s = 0; s < scans; ++s) {
        const std::string& body = lines[4 + 2 * static_cast<size_t>(s)];
        EXPECT_EQ(std::count(body.begin(), body.end(), ','), static_cast<long>(beams)) << s;
    }
    for (int s : {0, 1, 150, 298, 299})
        EXPECT_EQ(lines[4 + 2 * static_cast<size_t>(s)], range_items(values(s))) << s;
}

TEST_F(BundledExample, PointListing) {
    std::vector<std::string> lines = convert("-pt");
    ASSERT_EQ(lines.size(), 3u + 2u * scans);
    for (int s = 0; s < scans; ++s) {
        const std::string& body = lines[4 + 2 * static_cast<size_t>(s)];
        EXPECT_EQ(std::count(body.begin(), body.end(), '('), static_cast<long>(beams)) << s;
    }
    // Each printed point within half a unit of the last decimal of r (cos, sin).
    for (int s : {0, 150, 299}) {
        SCOPED_TRACE(s);
        const std::string& body = lines[4 + 2 * static_cast<size_t>(s)];
        const char* at = body.c_str();
        for (size_t i = 0; i < beams; ++i) {
            double x = 0, y = 0;
            int used = 0;
            ASSERT_EQ(std::sscanf(at, "(%lf,%lf),%n", &x, &y, &used), 2) << "item " << i;
            ASSERT_GT(used, 0);
            at += used;
            double r = value(s, i) / 100.0;
            double angle = static_cast<double>(i) * 0.5 * M_PI / 180.0;
            EXPECT_NEAR(x, r * std::cos(angle), 0.0005 + 1e-6) << "item " << i;
            EXPECT_NEAR(y, r * std::sin(angle), 0.0005 + 1e-6) << "item " << i;
        }
        EXPECT_EQ(*at, '\0');
    }
}

// ------------------------------------------------------------ huge input

// A sparse file of more than 4 GiB: 180 / 0.5 / 100, records of 726 bytes,
// real records only at the start and the end. It must load whole (about
// 4.3 GB of memory) and count its scans right past 32-bit byte offsets.
TEST_F(ScanlistE2E, HugeSparseInputBeyondFourGiB) {
    if (std::getenv("SCANLIST_SKIP_HUGE") != nullptr) GTEST_SKIP() << "SCANLIST_SKIP_HUGE is set";
    const long pages = ::sysconf(_SC_PHYS_PAGES), page_size = ::sysconf(_SC_PAGESIZE);
    if (pages > 0 && page_size > 0 &&
        static_cast<double>(pages) * static_cast<double>(page_size) < 8e9)
        GTEST_SKIP() << "less than 8 GB of memory";

    constexpr size_t beams = 361, record_size = 726;
    constexpr int64_t records_in_file = 5'920'000;  // record 0 and the scans
    constexpr int64_t scan_count = records_in_file - 1;
    constexpr int64_t last = scan_count - 1;
    constexpr int64_t file_size = 12 + records_in_file * static_cast<int64_t>(record_size);
    static_assert(file_size > (int64_t{1} << 32));

    auto scan_values = [](int64_t s) {
        std::vector<int16_t> v(beams);
        for (size_t i = 0; i < beams; ++i)
            v[i] = static_cast<int16_t>((s * 7 + static_cast<int64_t>(i) * 13) % 20000 - 10000);
        return v;
    };

    {
        int fd = ::open(at("huge.scan").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        auto write_at = [&](int64_t offset, const std::string& bytes) {
            return ::pwrite(fd, bytes.data(), bytes.size(), offset) ==
                   static_cast<ssize_t>(bytes.size());
        };
        bool ok = ::ftruncate(fd, file_size) == 0;
        ok = ok && write_at(0, header_bytes(180, 0.5f, 100) + record_bytes(0, {}, beams));
        for (int64_t s : {int64_t{0}, int64_t{1}, last - 1, last})
            ok = ok && write_at(12 + (s + 1) * static_cast<int64_t>(record_size),
                                record_bytes(static_cast<uint32_t>(s + 1), scan_values(s), beams));
        struct stat info {};
        ok = ok && ::fstat(fd, &info) == 0;
        ::close(fd);
        if (!ok) GTEST_SKIP() << "cannot make a " << file_size << "-byte file here";
        if (static_cast<int64_t>(info.st_blocks) * 512 > file_size / 2)
            GTEST_SKIP() << "the file system does not keep sparse files";
    }

    const std::string header = "Angular Range : 180\r\nAngular Resolution : 0.50\r\nUnit : 100\r\n";
    auto scan_block = [&](int64_t s) {
        return "Scan #" + std::to_string(s) + "\r\n" + range_items(scan_values(s)) + "\r\n";
    };

    expect_run(run({"huge.scan", "last.txt", "-rng", std::to_string(last), std::to_string(last)},
                   child_input::dev_null, 300s),
               loaded + succeeded);
    EXPECT_EQ(get("last.txt"), header + scan_block(last));

    expect_run(run({"huge.scan", "past.txt", "-rng", std::to_string(scan_count),
                    std::to_string(scan_count)},
                   child_input::dev_null, 300s),
               loaded + clip_message(scan_count, scan_count, scan_count) + succeeded);
    EXPECT_EQ(get("past.txt"), header);

    expect_run(run({"huge.scan", "first.txt", "-rng", "0", "1"}, child_input::dev_null, 300s),
               loaded + succeeded);
    EXPECT_EQ(get("first.txt"), header + scan_block(0) + scan_block(1));
}

// ------------------------------------------------------- hostile input

// Every header class: too short, beam counts outside 1..1440 (zero,
// negative, 1441, or no 32-bit quotient at all) fail the load; a count that
// wraps in 16 bits into range loads with its wrapped count.
struct header_case {
    const char* label;
    std::string bytes;
    bool loads;
};

void PrintTo(const header_case& c, std::ostream* os) { *os << c.label; }

std::vector<header_case> header_cases() {
    std::vector<header_case> cases;
    static const char* const sizes[] = {"Bytes0", "Bytes1", "Bytes2",  "Bytes3",
                                        "Bytes4", "Bytes5", "Bytes6",  "Bytes7",
                                        "Bytes8", "Bytes9", "Bytes10", "Bytes11"};
    for (size_t n = 0; n < 12; ++n)
        cases.push_back({sizes[n], header_bytes(180, 0.5f, 100).substr(0, n), false});
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    auto with_records = [](float range, float resolution, float unit) {
        return header_bytes(range, resolution, unit) + std::string(3 * 726, '\x01');
    };
    cases.push_back({"CountZero", with_records(-1, 1, 100), false});        // -1 / 1 + 1
    cases.push_back({"CountNegative", with_records(-10, 1, 100), false});   // -9
    cases.push_back({"Count1441", with_records(360, 0.25f, 100), false});
    cases.push_back({"Count65536", with_records(65535, 1, 100), false});    // wraps to 0
    cases.push_back({"QuotientPast32Bits", with_records(1e10f, 1, 100), false});
    cases.push_back({"RangeInfinite", with_records(inf, 0.5f, 100), false});
    cases.push_back({"RangeNaN", with_records(nan, 0.5f, 100), false});
    cases.push_back({"ResolutionNaN", with_records(180, nan, 100), false});
    cases.push_back({"ResolutionZero", with_records(180, 0, 100), false});
    cases.push_back({"BothZero", with_records(0, 0, 100), false});          // 0 / 0
    cases.push_back({"Count65897WrapsTo361", with_records(65896, 1, 100), true});
    cases.push_back({"UnitZero", with_records(180, 0.5f, 0), true});
    return cases;
}

class HeaderClass : public ScanlistE2E, public testing::WithParamInterface<header_case> {};

TEST_P(HeaderClass, LoadsOrFailsCleanly) {
    const header_case& c = GetParam();
    put("in.scan", c.bytes);
    for (const char* mode : {"-rng", "-pt"}) {
        SCOPED_TRACE(mode);
        child_result r = run({"in.scan", "out.txt", mode});
        if (!c.loads) {
            expect_run(r, invalid_input("in.scan"));
            EXPECT_FALSE(exists("out.txt"));
        } else {
            expect_run(r, loaded + succeeded);
            EXPECT_TRUE(exists("out.txt"));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(E2E, HeaderClass, testing::ValuesIn(header_cases()),
                         [](const testing::TestParamInfo<header_case>& info) {
                             return std::string(info.param.label);
                         });

// An infinite resolution gives 180 / inf + 1 = exactly one beam: it loads.
TEST_F(ScanlistE2E, InfiniteResolutionIsOneBeam) {
    put("in.scan", header_bytes(180, std::numeric_limits<float>::infinity(), 100) +
                       record_bytes(0, {9}, 1) + record_bytes(1, {250}, 1) +
                       record_bytes(2, {-3}, 1));
    expect_run(run({"in.scan", "out.txt"}), loaded + succeeded);
    EXPECT_EQ(get("out.txt"),
              "Angular Range : 180\r\nAngular Resolution : inf\r\nUnit : 100\r\n"
              "Scan #0\r\n250,\r\nScan #1\r\n-3,\r\n");
}

// 65896 / 1 + 1 = 65897 keeps its low 16 bits: 361 beams, as 180 / 0.5.
TEST_F(ScanlistE2E, WrappedBeamCountListsItsScans) {
    std::vector<int16_t> v(361);
    for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<int16_t>(i * 3 - 500);
    put("in.scan", header_bytes(65896, 1, 100) + record_bytes(0, {}, 361) +
                       record_bytes(1, v, 361));
    expect_run(run({"in.scan", "out.txt"}), loaded + succeeded);
    EXPECT_EQ(get("out.txt"), "Angular Range : 65896\r\nAngular Resolution : 1.00\r\nUnit : 100\r\n"
                              "Scan #0\r\n" + range_items(v) + "\r\n");
}

// A unit of 0 divides by zero: the points become inf, -inf and nan text.
// Beam 0 lies along +x (sin 0 = 0, and inf * 0 is nan); beam 1 a little
// short of +y, so both its coordinates keep the sign of -inf.
TEST_F(ScanlistE2E, UnitZeroWritesNonFinitePoints) {
    put("in.scan", header_bytes(180, 90, 0) + record_bytes(0, {}, 3) +
                       record_bytes(1, {100, -100, 0}, 3));
    expect_run(run({"in.scan", "out.txt", "-pt"}), loaded + succeeded);
    EXPECT_EQ(get("out.txt"),
              "Angular Range : 180\r\nAngular Resolution : 90.00\r\nUnit : 0\r\n"
              "Scan #0\r\n(inf,nan),(-inf,-inf),(nan,nan),\r\n");
}

// A name of 255 characters, the longest a file system takes, is a listing
// like any other, new or replacing a file: a temporary name made longer
// than the target's would be refused. (This one also runs under Wine;
// tests/tool tries every program and the O_TMPFILE staging of Linux.)
TEST_F(ScanlistE2E, NamesOf255CharactersAreListings) {
    put_three_scans("in.scan");
    std::string name(251, 'n');
    name.append(".txt");
    for (bool existing : {false, true}) {
        SCOPED_TRACE(existing ? "over a file" : "a new file");
        if (existing) put(name, "the old listing\r\n");
        expect_run(run({"in.scan", name, "-pt"}), loaded + succeeded);
        EXPECT_EQ(get(name), three_listing(form::pt, 0, 2));
        std::vector<std::string> left{"in.scan", name};
        std::sort(left.begin(), left.end());
        EXPECT_EQ(entries(), left);
    }
}

TEST_F(ScanlistE2E, LinuxOnlyDevicesAreNoScanFiles) {
    if (has_runner()) GTEST_SKIP() << "needs Linux devices";
    for (const char* device : {"/dev/zero", "/dev/urandom"}) {
        SCOPED_TRACE(device);
        expect_run(run({device, "out.txt"}, child_input::dev_null, 5s), invalid_input(device));
        EXPECT_FALSE(exists("out.txt"));
    }
}

// Read permission is only enforced for users other than root.
TEST_F(ScanlistE2E, LinuxOnlyUnreadableInput) {
    if (has_runner()) GTEST_SKIP() << "needs Linux permissions";
    if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
    put_three_scans("in.scan");
    ASSERT_EQ(::chmod(at("in.scan").c_str(), 0), 0);
    expect_run(run({"in.scan", "out.txt"}), invalid_input("in.scan"));
    EXPECT_FALSE(exists("out.txt"));
}

// With the address space limited, the store of a 1 GiB file cannot be had:
// a load failure like any other, not a crash. (The sanitizers reserve more
// address space than the limit allows, so their builds skip this.)
TEST_F(ScanlistE2E, LinuxOnlyStoreBeyondTheAddressSpaceLimit) {
    if (has_runner()) GTEST_SKIP() << "needs ulimit";
    if (std::getenv("ASAN_OPTIONS") != nullptr) GTEST_SKIP() << "sanitizer build";
    {
        int fd = ::open(at("big.scan").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        std::string header = header_bytes(180, 0.5f, 100);
        bool ok = ::write(fd, header.data(), header.size()) == 12 &&
                  ::ftruncate(fd, int64_t{1} << 30) == 0;
        ::close(fd);
        ASSERT_TRUE(ok);
    }
    const std::string command =
        "ulimit -v 262144 && exec \"$0\" big.scan out.txt -rng 0 0";  // 256 MiB
    child_process child("/bin/sh", {"/bin/sh", "-c", command, scanlist_binary()}, dir_.path(),
                        child_input::dev_null);
    ASSERT_TRUE(child.started()) << child.start_error();
    expect_run(child.finish(30s), invalid_input("big.scan"));
    EXPECT_FALSE(exists("out.txt"));
}

}  // namespace
}  // namespace e2e
