// Whole command lines on the in-memory file system: usage errors (status
// 2, nothing read or written), the scan numbers and their clip message,
// standard output, and every read, write, close and allocation failing in
// turn (status 1, a message naming the file, nothing left behind).
#include <string>
#include <utility>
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
    std::string name = {};   // the test's name when label is nullptr
};

std::string case_name(const usage_case& c) { return c.label != nullptr ? c.label : c.name; }
void PrintTo(const usage_case& c, std::ostream* os) { *os << case_name(c); }

// The formats that take the ROS options, as the help names them.
#if SCANLIST_HAVE_BAG
#define MCAP_OPTIONS "mcap, rosbag2, bag: "
#define LAYOUTS "mcap, bag: "
#else
#define MCAP_OPTIONS "mcap, rosbag2: "
#define LAYOUTS "mcap: "
#endif
#define MCAP_LEVELS "mcap, rosbag2: "

// The formats as users type them and the messages list them.
std::string format_names() {
#if SCANLIST_HAVE_BAG
    return "csv|npy|ply|pcd|mcap|rosbag2|bag|scan";
#elif SCANLIST_HAVE_MCAP
    return "csv|npy|ply|pcd|mcap|rosbag2|scan";
#else
    return "csv|npy|ply|pcd|scan";
#endif
}

std::vector<usage_case> usage_cases() {
    return {
        {"NoSubcommand", {}, "scantool: A subcommand is required"},
        {"UnknownSubcommand", {"convert", "in.scan"},
         "scantool: unknown subcommand 'convert' (info, check, export, list, view, recover)"},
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
        {"ViewMaxRangeHex", {"view", "in.scan", "-o", "a.svg", "--max-range", "0x10"},
         "scantool: --max-range: not a raw range value: '0x10' (a whole number from 1 to 32767)"},
        {"ViewMaxRangeSigned", {"view", "in.scan", "-o", "a.svg", "--max-range", "+16"},
         "scantool: --max-range: not a raw range value: '+16' (a whole number from 1 to 32767)"},
        {"ListFromAfterTo", {"list", "in.scan", "-o", "a.txt", "--from", "5", "--to", "1"},
         "scantool: --from 5 is after --to 1: no scans to write"},
        {"ViewFromAfterTo", {"view", "in.scan", "-o", "a.svg", "--from", "5", "--to", "1"},
         "scantool: --from 5 is after --to 1: no scans to write"},
        {"FromTwice", {"export", "in.scan", "-o", "a.csv", "--from", "1", "--from", "2"},
         "scantool: --from: At Most 1 required but received 2"},
        {"ToWithoutValue", {"list", "in.scan", "-o", "a.txt", "--to"},
         "scantool: --to: 1 required M:SCAN missing"},
        {"OutputWithoutValue", {"export", "in.scan", "-o"}, "scantool: --output: 1 required OUT missing"},
        {"ListSeveralInputsToStandardOutput", {"list", "in.scan", "in.scan", "-o", "-"},
         "scantool: several inputs are written into a directory: -o DIR/, not -o -"},
        {"ViewSeveralInputsToStandardOutput", {"view", "in.scan", "in.scan", "-o", "-"},
         "scantool: several inputs are written into a directory: -o DIR/, not -o -"},
        {"SeveralInputsNeedFormat", {"export", "in.scan", "in.scan", "-o", "out"},
         "scantool: several inputs: give --format " + format_names()},
        {"JobsZero", {"export", "in.scan", "-o", "a.csv", "-j", "0"},
         "scantool: --jobs: Value 0 not in range 1 to 4096"},
        {"ViewJobsTooMany", {"view", "in.scan", "-o", "a.svg", "--jobs", "5000"},
         "scantool: --jobs: Value 5000 not in range 1 to 4096"},
        {"OptionBeforeSubcommand", {"--quiet", "list", "in.scan", "-o", "a.txt"},
         "scantool: The following argument was not expected: --quiet"},
        // Each subcommand takes its own options only.
        {"InfoTakesNoOutput", {"info", "in.scan", "-o", "a.txt"},
         "scantool: The following argument was not expected: -o"},
        {"CheckTakesNoOutput", {"check", "in.scan", "-o", "a.txt"},
         "scantool: The following argument was not expected: -o"},
        {"CheckMaxRangeOutOfRange", {"check", "in.scan", "--max-range", "0"},
         "scantool: --max-range: raw range value 0 is out of range (a whole number from 1 to 32767)"},
        {"ListTakesNoPoints", {"list", "in.scan", "-o", "a.txt", "--points"},
         "scantool: The following argument was not expected: --points"},
        {"ViewTakesNoPt", {"view", "in.scan", "-o", "a.svg", "--pt"},
         "scantool: The following argument was not expected: --pt"},
        {"ListTakesNoMaxRange", {"list", "in.scan", "-o", "a.txt", "--max-range", "100"},
         "scantool: The following argument was not expected: --max-range"},
    };
}

// --decimals and --max-range in every form but decimal digits, and out of
// range: the forms --from and --to refuse too.
std::vector<usage_case> number_form_cases() {
    std::vector<usage_case> cases;
    const struct {
        const char* option;
        const char* label;
        const char* noun;
        const char* range;
        const char* low;
        const char* high;
        const char* output;
    } options[] = {
        {"--decimals", "Decimals", "number of decimals", "a whole number from 1 to 17", "0", "18", "a.csv"},
        {"--max-range", "MaxRange", "raw range value", "a whole number from 1 to 32767", "0", "32768",
         "a.ply"},
    };
    const struct {
        const char* label;
        const char* text;
    } forms[] = {{"Hex", "0x3"}, {"HexUpper", "0X3"}, {"Plus", "+3"}, {"Minus", "-3"}, {"LeadingBlank", " 3"},
                 {"TrailingBlank", "3 "}, {"Fraction", "3.0"}, {"Exponent", "3e0"}, {"Binary", "0b11"},
                 {"Radix", "0o7"}, {"Word", "three"}, {"Empty", ""}};
    for (const auto& o : options) {
        const std::string prefix = std::string("scantool: ") + o.option + ": ";
        for (const auto& f : forms) {
            cases.push_back({nullptr, {"export", "in.scan", "-o", o.output, o.option, f.text},
                             prefix + "not a " + o.noun + ": '" + f.text + "' (" + o.range + ")"});
            cases.back().name = std::string(o.label) + f.label;
        }
        for (const char* value : {o.low, o.high, "99999999999999999999999"}) {
            cases.push_back({nullptr, {"export", "in.scan", "-o", o.output, o.option, value},
                             prefix + o.noun + " " + value + " is out of range (" + o.range + ")"});
            cases.back().name = std::string(o.label) + "OutOfRange" + value;
        }
    }
    return cases;
}

#if SCANLIST_HAVE_MCAP
// Byte sequences that are not UTF-8: a lone surrogate (U+D800), overlong
// forms, bytes no UTF-8 holds, a lone continuation byte, sequences cut
// short, and a code point above U+10FFFF.
const struct {
    const char* label;
    const char* bytes;
    int bad_byte;  // 1-based, as the message counts
} not_utf8[] = {
    {"LoneSurrogate", "\xED\xA0\x80", 1},   {"HighSurrogateAfterText", "ab\xED\xB0\x80", 3},
    {"OverlongSlash", "\xC0\xAF", 1},       {"OverlongThreeBytes", "\xE0\x80\xAF", 1},
    {"OverlongFourBytes", "\xF0\x80\x80\xAF", 1}, {"FFFE", "\xFF\xFE", 1},
    {"LoneContinuation", "a\x80", 2},        {"CutShortTwo", "ab\xC3", 3},
    {"CutShortThree", "\xE2\x82", 1},        {"CutShortFour", "\xF0\x9F\x93", 1},
    {"AboveLastCodePoint", "\xF4\x90\x80\x80", 1}, {"F5Lead", "\xF5\x80\x80\x80", 1},
};

// Names and rates the MCAP export refuses, each with the rule it breaks.
std::vector<usage_case> mcap_option_cases() {
    const std::string topic = "scantool: --topic: ";
    const std::string frame = "scantool: --frame-id: ";
    const std::string rate = "scantool: --rate: ";
    const std::string substitution = "a fully qualified ROS 2 topic has no '~' or '{}' substitutions: ";
    const std::string characters = "a ROS 2 topic holds only ASCII letters, digits, '_' and '/': ";
    const std::string digit = "no token of a ROS 2 topic starts with a digit: ";
    const std::string rate_range = " gives stamps a ROS 2 time cannot hold: scans 1/rate s apart need a rate of "
                                   "at least about 4.66e-10";
    const std::string start_time = "scantool: --start-time: the start time is seconds since the epoch, digits "
                                   "with an optional fraction, from 0 to 2147483647.999999999, or an ISO 8601 time with its zone, e.g. 2023-11-14T22:13:20.5Z: ";
    const auto mcap = [](std::vector<std::string> extra) {
        std::vector<std::string> args{"export", "in.scan", "-o", "a.mcap"};
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    };
    std::vector<usage_case> cases = {
        {"TopicEmpty", mcap({"--topic", ""}), topic + "the topic needs a name, e.g. /scan"},
        {"TopicRelative", mcap({"--topic", "scan"}),
         topic + "a topic is a fully qualified ROS 2 name, starting with '/' (e.g. /scan): 'scan'"},
        {"TopicPrivate", mcap({"--topic", "~/scan"}), topic + substitution + "'~/scan'"},
        {"TopicTildeInside", mcap({"--topic", "/a/~"}), topic + substitution + "'/a/~'"},
        {"TopicSubstitution", mcap({"--topic", "/{node}/scan"}), topic + substitution + "'/{node}/scan'"},
        {"TopicTrailingSlash", mcap({"--topic", "/scan/"}), topic + "a ROS 2 topic does not end with '/': '/scan/'"},
        {"TopicRoot", mcap({"--topic", "/"}), topic + "a ROS 2 topic does not end with '/': '/'"},
        {"TopicDoubleSlash", mcap({"--topic", "/robot//scan"}),
         topic + "a ROS 2 topic has no empty token (no '//'): '/robot//scan'"},
        {"TopicLeadingDoubleSlash", mcap({"--topic", "//scan"}),
         topic + "a ROS 2 topic has no empty token (no '//'): '//scan'"},
        {"TopicDigitFirst", mcap({"--topic", "/1scan"}), topic + digit + "'/1scan'"},
        {"TopicLaterTokenDigitFirst", mcap({"--topic", "/robot/2d_scan"}), topic + digit + "'/robot/2d_scan'"},
        {"TopicDash", mcap({"--topic", "/front-scan"}), topic + characters + "'/front-scan'"},
        {"TopicBlank", mcap({"--topic", "/front scan"}), topic + characters + "'/front scan'"},
        {"TopicDot", mcap({"--topic", "/scan.raw"}), topic + characters + "'/scan.raw'"},
        {"TopicNonAscii", mcap({"--topic", "/b\xC3\xBCro"}), topic + characters + "'/b\xC3\xBCro'"},
        {"TopicControlCharacter", mcap({"--topic", "/scan\x1B[2J"}), topic + characters + "'/scan\\x1B[2J'"},
        {"TopicTooLong", mcap({"--topic", "/" + std::string(247, 'a')}),
         topic + "a ROS 2 topic has at most 247 characters; this one has 248"},
        {"FrameIdEmpty", mcap({"--frame-id", ""}), frame + "the frame id needs a name, e.g. laser"},
        {"FrameIdLeadingSlash", mcap({"--frame-id", "/laser"}),
         frame + "a frame id does not start with '/' (tf2 refuses one): '/laser'"},
        {"FrameIdSlash", mcap({"--frame-id", "/"}), frame + "a frame id does not start with '/' (tf2 refuses one): '/'"},
        {"RateSubnormal", mcap({"--rate", "1e-309"}), rate + "a rate of 1e-309" + rate_range},
        {"RateBelowTheStampSpan", mcap({"--rate", "4.6e-10"}), rate + "a rate of 4.6e-10" + rate_range},
        {"RateHalfTheLowest", mcap({"--rate", "2.3e-10"}), rate + "a rate of 2.3e-10" + rate_range},
        {"RateAboveOneNanosecond", mcap({"--rate", "1.000001e9"}), rate + "a rate of 1.000001e9" + rate_range},
        {"RateHuge", mcap({"--rate", "1e308"}), rate + "a rate of 1e308" + rate_range},
        {"RateOverflows", mcap({"--rate", "1e309"}), rate + "the rate is a number of scans per second above 0"},
        {"RateZero", mcap({"--rate", "0"}), rate + "the rate is a number of scans per second above 0"},
        {"RateNegative", mcap({"--rate", "-10"}), rate + "the rate is a number of scans per second above 0"},
        {"StartTimeNegative", mcap({"--start-time", "-1"}), start_time + "'-1'"},
        {"StartTimeTooLate", mcap({"--start-time", "2147483648"}), start_time + "'2147483648'"},
        {"StartTimeWord", mcap({"--start-time", "now"}), start_time + "'now'"},
        // The method names come from the writer's table: only how the message starts.
        {"CompressionUnknown", mcap({"--compression", "gzip"}), "scantool: --compression: compression is "},
    };
    // The MCAP options on another format.
    const struct {
        const char* label;
        const char* option;
        const char* value;
    } mcap_only[] = {{"Rate", "--rate", "10"},        {"StartTime", "--start-time", "1"},
                     {"FrameId", "--frame-id", "laser"}, {"Topic", "--topic", "/scan"},
                     {"Compression", "--compression", "zstd"}};
    for (const auto& m : mcap_only) {
        cases.push_back({nullptr, {"export", "in.scan", "-o", "a.csv", m.option, m.value},
#if SCANLIST_HAVE_BAG
                         std::string("scantool: ") + m.option + " does not apply to csv (only to mcap, rosbag2, bag)"});
#else
                         std::string("scantool: ") + m.option + " does not apply to csv (only to mcap, rosbag2)"});
#endif
        cases.back().name = std::string(m.label) + "NotForCsv";
    }
    for (const auto& n : not_utf8) {
        const std::string why = " is not valid UTF-8, as MCAP and ROS 2 strings are: byte " +
                                std::to_string(n.bad_byte);
        cases.push_back({nullptr, mcap({"--topic", std::string("/") + n.bytes}),
                         topic + "the topic" + " is not valid UTF-8, as MCAP and ROS 2 strings are: byte " +
                             std::to_string(n.bad_byte + 1)});
        cases.back().name = std::string("TopicNotUtf8") + n.label;
        cases.push_back({nullptr, mcap({"--frame-id", n.bytes}), frame + "the frame id" + why});
        cases.back().name = std::string("FrameIdNotUtf8") + n.label;
    }
    return cases;
}
#endif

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
    // The last line points to the help of the subcommand given, if any.
    std::string command;
    for (const std::string& a : GetParam().args)
        if (a == "info" || a == "check" || a == "export" || a == "list" || a == "view") {
            command = a + " ";
            break;
        }
    const std::string hint = "scantool: see 'scantool " + command + "--help'\n";
    EXPECT_GE(r.err.size(), hint.size());
    EXPECT_EQ(r.err.substr(r.err.size() - std::min(r.err.size(), hint.size())), hint) << r.err;
    EXPECT_EQ(mfs.files.size(), 1u) << "an output was made";
    EXPECT_EQ(mfs.calls(io_call::open_read), 0u);
    EXPECT_TRUE(left_clean(mfs));
}

INSTANTIATE_TEST_SUITE_P(Tool, Usage, testing::ValuesIn(usage_cases()),
                         [](const testing::TestParamInfo<usage_case>& info) {
                             return case_name(info.param);
                         });
INSTANTIATE_TEST_SUITE_P(NumberForms, Usage, testing::ValuesIn(number_form_cases()),
                         [](const testing::TestParamInfo<usage_case>& info) {
                             return case_name(info.param);
                         });
#if SCANLIST_HAVE_MCAP
INSTANTIATE_TEST_SUITE_P(McapOptions, Usage, testing::ValuesIn(mcap_option_cases()),
                         [](const testing::TestParamInfo<usage_case>& info) {
                             return case_name(info.param);
                         });
#endif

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

// Each subcommand's help: its options in the order they are listed, each
// as it is typed with the words it takes, and what it does.
TEST(CommandLine, EachSubcommandsHelpListsItsOptionsInOrder) {
    const struct {
        const char* command;
        std::vector<std::pair<std::string, std::string>> options;  // spelling, description
    } helps[] = {
        {"info", {{"FILE TEXT ... REQUIRED", "scan files\n"}, {"--json", "one JSON object per file per line"}}},
        {"check",
         {{"FILE TEXT ... REQUIRED", "scan files\n"},
          {"-h,--help", "print this help and exit"},
          {"--max-range R", "raw values at least R (1 to 32767) count as no return, like 0\n"},
          {"--json", "one JSON object per file per line, with every finding"},
          {"--strict", "a NOTE is a WARN (exit 3)"},
          {"-q,--quiet", "print nothing: the exit status says it"}}},
        {"export",
         {{"FILE TEXT ... REQUIRED", "scan files; - for standard input"},
          {"-o,--output OUT REQUIRED", "file to write; - for standard output; DIR/ for one file per input"},
          {"--force", "convert a file whose header no scanner has"},
          {"--strict", "exit 3 when a warning or note about an input was said"},
          {"--format " + format_names(), "output format (default: from OUT's extension)"},
          {"--from N:SCAN", "first scan, 0-based (default: the first)"},
          {"--to M:SCAN", "last scan, inclusive (default: the last)"},
          {"-j,--jobs N:UINT in [1 - 4096]", "several inputs: files converted at once (default: the usable cores)"},
          {"--points", "npy: points (scans, beams, 2) as doubles"},
          {"--skip-zero,--skip-no-return Excludes: --keep-zero", "csv: leave out beams without a return"},
          {"--keep-zero,--keep-no-return Excludes: --skip-zero", "ply, pcd: keep beams without a return"},
          {"--max-range R", "raw values at least R (1 to 32767) count as no return, like 0\n"},
          {"--no-return nan|zero", "x, y of a kept no-return beam: nan (csv: empty; default) or zero"},
          {"--frame listing|ros", "frame of points and angles: listing (default) or ros (as the mcap)"},
          {"--range-m", "csv: a last column range_m, the range in metres"},
          {"--decimals D", "csv: decimals of x and y, 1 to 17 (default 3)"},
          {"-q,--quiet", "no progress line\n"},
#if SCANLIST_HAVE_MCAP
          {"--rate HZ", MCAP_OPTIONS "scans per second, for the stamps (default 10)"},
          {"--start-time T", MCAP_OPTIONS "time of scan 0: seconds since the epoch or ISO 8601 with a zone (default 2000-01-01T00:00:00Z)"},
          {"--frame-id NAME", MCAP_OPTIONS "header.frame_id (default laser)"},
          {"--topic NAME", MCAP_OPTIONS "the topic (default /scan)"},
          {"--compression ", MCAP_OPTIONS "chunk compression (default "},
          {"--compression-level N", MCAP_LEVELS "zstd 1 to 19 (default 3), lz4 1 to 12 (default 1; 3 to 12: LZ4 HC)"},
          {"--parent-frame NAME", MCAP_OPTIONS "the frame /tf_static places the laser in (default base_link)"},
          {"--laser-pose X,Y,Z,ROLL,PITCH,YAW", MCAP_OPTIONS "the laser in the parent frame: metres and radians (default all 0)"},
          {"--no-tf", MCAP_OPTIONS "no /tf_static"},
          {"--stamps FILE", MCAP_OPTIONS "each scan's time, one a line (seconds or ISO 8601; a CSV's first column)"},
          {"--cloud", MCAP_OPTIONS "a sensor_msgs/PointCloud2 beside each scan, as laser_geometry projects it"},
          {"--cloud-topic NAME", MCAP_OPTIONS "the cloud's topic (default /cloud)"},
          {"--layouts", LAYOUTS "NAME.rviz and NAME.foxglove.json beside the output"},
#endif
         }},
        {"list",
         {{"FILE TEXT ... REQUIRED", "scan files; - for standard input"},
          {"-o,--output OUT REQUIRED", "listing to write; - for standard output; DIR/ for NAME.txt per input"},
          {"--force", "convert a file whose header no scanner has"},
          {"--strict", "exit 3 when a warning or note about an input was said"},
          {"--pt", "points (x,y) instead of range values"},
          {"--from N:SCAN", "first scan, 0-based (default: the first)"},
          {"--to M:SCAN", "last scan, inclusive (default: the last)"},
          {"-j,--jobs N:UINT in [1 - 4096]", "several inputs: files converted at once (default: the usable cores)"},
          {"-q,--quiet", "no progress line\n"}}},
        {"view",
         {{"FILE TEXT ... REQUIRED", "scan files; - for standard input"},
#if SCANLIST_HAVE_HTML
          {"-o,--output OUT.svg|OUT.html REQUIRED",
           "SVG picture or HTML page to write; - for standard output; DIR/ for NAME.svg (NAME.html with "
           "--format html) per input"},
#else
          {"-o,--output OUT.svg REQUIRED", "SVG picture to write; - for standard output; DIR/ for NAME.svg per input"},
#endif
          {"--force", "convert a file whose header no scanner has"},
          {"--strict", "exit 3 when a warning or note about an input was said"},
          {"--from N:SCAN", "first scan, 0-based (default: the first)"},
          {"--to M:SCAN", "last scan, inclusive (default: the last)"},
          {"-j,--jobs N:UINT in [1 - 4096]", "several inputs: files converted at once (default: the usable cores)"},
          {"--max-range R", "raw values at least R (1 to 32767) count as no return, like 0 (not drawn)"},
#if SCANLIST_HAVE_HTML
          {"-q,--quiet", "no progress line (a page's; an SVG never shows one)"},
          {"--format svg|html",
           "svg, or html: one offline page that plays the run (default: html for OUT.html and OUT.htm, else svg)"},
          {"--rate HZ", "html: playback speed to start with, scans per second (default 10)"},
#else
          {"-q,--quiet", "no progress line (view never shows one)"},
#endif
         }},
    };
    memory_file_system mfs;
    for (const auto& h : helps) {
        const tool_run help = run_tool(mfs, {h.command, "--help"});
        ASSERT_EQ(help.status, 0) << h.command;
        // The options after "Options:" (FILE before it), each after the last.
        size_t at = 0;
        for (const auto& [spelling, description] : h.options) {
            at = help.out.find("  " + spelling, at);
            ASSERT_NE(at, std::string::npos) << h.command << ": " << spelling << "\n" << help.out;
            at = help.out.find(description, at);
            ASSERT_NE(at, std::string::npos) << h.command << ": " << description << "\n" << help.out;
        }
        // No option but these (and --help).
        size_t listed = 1, options = 0;
        for (const auto& option : h.options)
            if (option.first[0] == '-' && option.first != "-h,--help") ++listed;
        for (const std::string& line : split(help.out, '\n'))
            if (line.rfind("  -", 0) == 0) ++options;
        EXPECT_EQ(options, listed) << h.command << "\n" << help.out;
    }
}

// Help and version text that standard output does not take: the message
// and status 1, as for any other output.
TEST(CommandLine, HelpAndVersionThatCannotBeWrittenFail) {
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"--help"}, {"-h"}, {"--version"}, {"export", "--help"}, {"view", "-h"}, {"info", "--help"}}) {
        for (io_call kind : {io_call::open_write, io_call::write, io_call::close}) {
            SCOPED_TRACE(testing::PrintToString(args) + " " + scanlist_test::io_call_name(kind));
            memory_file_system mfs;
            mfs.fail_on(kind, 1, true);
            const tool_run r = run_tool(mfs, args);
            EXPECT_EQ(r.status, 1);
            const std::string what = kind == io_call::open_write ? "cannot open: " : "cannot write: ";
            EXPECT_EQ(r.err.rfind("scantool: standard output: " + what, 0), 0u) << r.err;
            EXPECT_EQ(split(r.err, '\n').size(), 2u) << r.err;
            EXPECT_TRUE(left_clean(mfs));
        }
    }
}

// 010 is ten, as --from 010 is scan ten: the decimals of a CSV, the
// no-return bound of a PLY.
TEST(CommandLine, LeadingZerosAreDecimal) {
    memory_file_system mfs;
    mfs.files["in.scan"] = three_scan_file();
    const tool_run csv = run_tool(mfs, {"export", "in.scan", "-o", "-", "--format", "csv", "--decimals", "010"});
    ASSERT_EQ(csv.status, 0) << csv.err;
    // Scan 0, beam 0: raw 100 at 0 degrees, unit 100.
    EXPECT_NE(csv.out.find("\n0,0,0,100,1.0000000000,0.0000000000\n"), std::string::npos) << csv.out;
    // Raw 9, 10 and 11: with --max-range 10, 9 is a point and 10 and 11
    // are no return; with 8 (010 in octal) none is a point.
    mfs.files["in.scan"] = scan_file(180, 90, 100, 3, {{9, 10, 11}});
    const tool_run reference = run_tool(mfs, {"export", "in.scan", "-o", "-", "--format", "ply", "--max-range", "10"});
    const tool_run ply = run_tool(mfs, {"export", "in.scan", "-o", "-", "--format", "ply", "--max-range", "010"});
    ASSERT_EQ(ply.status, 0) << ply.err;
    EXPECT_TRUE(ply.out == reference.out);
    EXPECT_NE(ply.out.find("element vertex 1\n"), std::string::npos) << ply.out;
}

#if SCANLIST_HAVE_MCAP
// Names ROS 2 takes, and rates at the ends of the range: exported, the
// names as given (uncompressed, so they stand in the file's bytes).
TEST(CommandLine, ValidNamesAndRatesAreTaken) {
    memory_file_system mfs;
    mfs.files["in.scan"] = three_scan_file();
    const std::vector<std::string> topics = {"/scan", "/_private/thing", "/public_namespace/_private/thing",
                                             "/Robot1/front_scan_2", "/a/b/c", "/" + std::string(246, 'a')};
    for (const std::string& topic : topics) {
        SCOPED_TRACE(topic);
        const tool_run r = run_tool(mfs, {"export", "in.scan", "-o", "-", "--format", "mcap", "--compression",
                                          "none", "--topic", topic});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find(topic), std::string::npos);
    }
    // Well-formed UTF-8 at the edges of the table: U+0080, U+07FF, U+0800,
    // U+D7FF (below the surrogates), U+E000, U+FFFF, U+10000, U+10FFFF.
    const std::vector<std::string> frames = {"laser", "base_laser_link", "robot/laser", "l",
                                             "l\xC2\x80\xDF\xBF", "\xE0\xA0\x80", "\xED\x9F\xBF",
                                             "\xEE\x80\x80\xEF\xBF\xBF", "\xF0\x90\x80\x80",
                                             "\xF4\x8F\xBF\xBF", "L\xC3\xAF" "DAR \xF0\x9F\x93\xA1"};
    for (const std::string& frame : frames) {
        SCOPED_TRACE(testing::PrintToString(frame));
        const tool_run r = run_tool(mfs, {"export", "in.scan", "-o", "-", "--format", "mcap", "--compression",
                                          "none", "--frame-id", frame});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find(frame), std::string::npos);
    }
    // The lowest rates stamp scan 1 within a ROS 2 time from start 0, not
    // scan 2: the export's own per-run check (status 1) says so then.
    for (const char* rate : {"4.66e-10", "1e-9", "1e9", "999999999.5", "0.001", "37.5"}) {
        SCOPED_TRACE(rate);
        const tool_run r =
            run_tool(mfs, {"export", "in.scan", "-o", "-", "--format", "mcap", "--rate", rate, "--to", "1",
                           "--start-time", "0"});
        EXPECT_EQ(r.status, 0) << r.err;
    }
    const tool_run late = run_tool(mfs, {"export", "in.scan", "-o", "-", "--format", "mcap", "--rate", "4.66e-10",
                                         "--start-time", "0"});
    EXPECT_EQ(late.status, 1);
    EXPECT_NE(late.err.find("scantool: standard output: scan 2 would be stamped"), std::string::npos) << late.err;
    EXPECT_EQ(late.out, "");
}
#endif

// A run of --from and --to with no scan of the file in it: every
// subcommand that writes fails with the reason, and writes nothing.
TEST(CommandLine, EmptySelection) {
    const std::string three = "the file holds 3 scans (0 to 2)";
    const struct {
        std::vector<std::string> choice;
        std::string reason;
        bool empty_file;
    } runs[] = {
        {{"--from", "3"}, "no scan in 3 to 3: " + three, false},
        {{"--from", "400"}, "no scan in 400 to 400: " + three, false},
        {{"--from", "5", "--to", "9"}, "no scan in 5 to 9: " + three, false},
        {{"--from", "2147483647"}, "no scan in 2147483647 to 2147483647: " + three, false},
        {{}, "no scan to use: the file holds 0 scans", true},
        {{"--to", "4"}, "no scan in 0 to 4: the file holds 0 scans", true},
        {{"--from", "1"}, "no scan in 1 to 1: the file holds 0 scans", true},
    };
    std::vector<std::vector<std::string>> commands;
    for (const scanlist::export_format& f : scanlist::export_formats())
        if (!f.extension.empty())  // a folder's format: on the disk, tested on its own
            commands.push_back({"export", "in.scan", "-o", "out", "--format", std::string(f.name)});
    commands.push_back({"export", "in.scan", "-o", "out", "--format", "npy", "--points"});
    commands.push_back({"list", "in.scan", "-o", "out"});
    commands.push_back({"list", "in.scan", "-o", "out", "--pt"});
    commands.push_back({"view", "in.scan", "-o", "out"});
    for (const auto& run : runs) {
        for (std::vector<std::string> args : commands) {
            args.insert(args.end(), run.choice.begin(), run.choice.end());
            for (const char* out : {"out", "-"}) {
                args[3] = out;
                SCOPED_TRACE(testing::PrintToString(args) + (run.empty_file ? " on an empty file" : ""));
                memory_file_system mfs;
                mfs.files["in.scan"] =
                    run.empty_file ? scan_file(180, 90, 100, 3, {}) : three_scan_file();
                mfs.files["out"] = "old";
                const tool_run r = run_tool(mfs, args);
                EXPECT_EQ(r.status, 1);
                EXPECT_EQ(r.err, "scantool: in.scan: " + run.reason + "\n");
                EXPECT_EQ(r.out, "");
                EXPECT_EQ(mfs.files["out"], "old");
                EXPECT_EQ(mfs.files.size(), 2u);
                EXPECT_TRUE(left_clean(mfs));
            }
        }
    }
    // One scan inside is enough: the clip message, and success.
    memory_file_system mfs;
    mfs.files["in.scan"] = three_scan_file();
    const tool_run r = run_tool(mfs, {"list", "in.scan", "-o", "-", "--from", "2", "--to", "400"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "scantool: Scan numbers 2 to 400 limited to the 3 scans loaded.\n");
    EXPECT_NE(r.out.find("Scan #2\r\n"), std::string::npos);
}

// Standard output a terminal: binary formats are refused before anything
// is read (status 2); text goes there, and files are written as ever.
TEST(CommandLine, NoBinaryToATerminal) {
    memory_file_system mfs;
    mfs.files["in.scan"] = three_scan_file();
    for (const scanlist::export_format& f : scanlist::export_formats()) {
        if (f.extension.empty()) continue;  // a folder: never to standard output
        const std::string name(f.name);
        SCOPED_TRACE(name);
        const tool_run to_terminal = run_tool(mfs, {"export", "in.scan", "-o", "-", "--format", name}, false, true);
        const tool_run to_file = run_tool(mfs, {"export", "in.scan", "-o", "out." + name}, false, true);
        EXPECT_EQ(to_file.status, 0) << to_file.err;
        if (name == "csv") {
            EXPECT_EQ(to_terminal.status, 0) << to_terminal.err;
            EXPECT_TRUE(to_terminal.out == mfs.files["out.csv"]);
            continue;
        }
        EXPECT_EQ(to_terminal.status, 2);
        EXPECT_EQ(to_terminal.out, "");
        EXPECT_EQ(to_terminal.err, "scantool: -o -: " + name + " is binary and standard output is a terminal: "
                                   "redirect it (> out." + name + ") or give -o FILE\n"
                                   "scantool: see 'scantool export --help'\n");
        // Not a terminal: the same bytes as the file.
        const tool_run piped = run_tool(mfs, {"export", "in.scan", "-o", "-", "--format", name});
        EXPECT_EQ(piped.status, 0);
        EXPECT_TRUE(piped.out == mfs.files["out." + name]);
    }
    for (const char* command : {"list", "view"}) {
        const tool_run r = run_tool(mfs, {command, "in.scan", "-o", "-"}, false, true);
        EXPECT_EQ(r.status, 0) << command;
        EXPECT_NE(r.out, "") << command;
    }
    EXPECT_TRUE(left_clean(mfs));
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
    // --from past the last scan, no --to: no scan in the run, a failure
    // with nothing written (EmptySelection has them all).
    const tool_run beyond = run_tool(mfs, {"export", "in.scan", "-o", "-", "--format", "csv", "--from", "5"});
    EXPECT_EQ(beyond.status, 1);
    EXPECT_EQ(beyond.err, "scantool: in.scan: no scan in 5 to 5: the file holds 3 scans (0 to 2)\n");
    EXPECT_EQ(beyond.out, "");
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
        // Rows three times the size a block is cut by: its memory grows.
        {"export", "in.scan", "-o", "out", "--format", "csv", "--decimals", "17", "--range-m"},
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
    // An SVG has no progress line; view takes --quiet as the others do.
    for (const char* quiet : {"-q", "--quiet"}) {
        const tool_run view = run_tool(mfs, {"view", "in.scan", "-o", "a.svg", quiet}, true);
        EXPECT_EQ(view.status, 0) << view.err;
        EXPECT_EQ(view.err, "");
    }
    EXPECT_TRUE(mfs.files["a.svg"] == run_tool(mfs, {"view", "in.scan", "-o", "-"}).out);
}

}  // namespace
