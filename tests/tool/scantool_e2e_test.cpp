// End-to-end tests of the scantool program: the built binary (or
// SCANTOOL_BINARY through SCANTOOL_RUNNER, e.g. scantool.exe under wine)
// run in a fresh temporary directory. Every load-failure class given to
// every subcommand, output failures, standard output, list and view
// against scanlist's and scanview's own files, exit statuses, and the
// progress line on a terminal (a pseudo-terminal here) and nowhere else.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "changing_input.h"
#include "child_process.h"
#include "e2e_support.h"
#include "tool_test_support.h"

namespace {

using namespace std::chrono_literals;
using e2e::child_input;
using e2e::child_process;
using e2e::child_result;

// A program: the environment variable when set, else the one built.
std::string program_from_environment(const char* variable, const char* built) {
    // An environment variable that is set but empty counts as unset, so the built program is used
    // in both cases.
    const char* env = std::getenv(variable);
    std::string path = env != nullptr && *env != '\0' ? env : built;
    // The children run in a temporary directory, so a relative path would be looked up there and
    // fail. It is joined to the directory the tests were started in: with /build as that
    // directory, bin/scantool becomes /build/bin/scantool. A bare name is joined too, so PATH is
    // not searched for it. An empty path stays empty.
    if (!path.empty() && path[0] != '/') path = std::filesystem::current_path().string() + "/" + path;
    return path;
}

const std::string& scantool_binary() {
    // Worked out once, on the first call, and shared by reference after that. Changing the
    // environment or the current directory later in the test process has no effect on it.
    static const std::string binary = program_from_environment("SCANTOOL_BINARY", SCANTOOL_DEFAULT_BINARY);
    return binary;
}
// SCANTOOL_RUNNER's words, split on spaces.
const std::vector<std::string>& scantool_runner() {
    // Split once and kept for the whole test process. There is no quoting, so a runner whose path
    // holds a space cannot be given. Unlike the binary's path, the words are used as they stand
    // and not made absolute.
    static const std::vector<std::string> runner = [] {
        std::vector<std::string> words;
        const char* env = std::getenv("SCANTOOL_RUNNER");
        std::string word;
        // The loop has no end condition because the closing NUL must pass through the same branch
        // as a space: that is where the last word is pushed, before the break. An unset variable
        // walks the empty string and gives no words, which means no runner.
        for (const char* c = env != nullptr ? env : ""; ; ++c) {
            if (*c == ' ' || *c == '\0') {
                // Spaces at the start, at the end or in a row would otherwise yield empty words,
                // and each of those would become an empty argument of the runner.
                if (!word.empty()) words.push_back(word);
                word.clear();
                if (*c == '\0') break;
            } else {
                word += *c;
            }
        }
        return words;
    }();
    return runner;
}
// Tests that start the binary through a shell or a pseudo-terminal bypass the runner, so they skip
// when there is one. Others use this to relax only the checks that depend on the platform.
bool has_runner() { return !scantool_runner().empty(); }

// googletest builds a new fixture object for each test, so each test gets its own dir_, and file
// names such as in.scan or out.csv can be used again without clashes. Cases looped over inside one
// test do share the directory, so such a loop must overwrite or remove what an earlier round left.
class ScantoolE2E : public testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running, so no test goes on to write files
    // or start programs with an empty directory path.
    void SetUp() override { ASSERT_FALSE(dir_.path().empty()); }

    std::string at(const std::string& name) const { return dir_ / name; }
    // ASSERT_TRUE returns from this helper and not from the test that called it. After a failed
    // write the test goes on, already marked as failed, and its later checks may fail as a
    // consequence.
    void put(const std::string& name, const std::string& bytes) {
        ASSERT_TRUE(e2e::write_file(at(name), bytes)) << name;
    }
    // An unreadable file is recorded as a failure here, so a comparison of two get() results
    // cannot pass unnoticed when neither file exists. EXPECT is used since googletest's ASSERT
    // macros need a function that returns void.
    std::string get(const std::string& name) const {
        bool ok = false;
        std::string text = e2e::read_file(at(name), &ok);
        EXPECT_TRUE(ok) << name << " cannot be read";
        return text;
    }
    bool exists(const std::string& name) const { return e2e::path_exists(at(name)); }
    // The tests compare this with lists written in sorted order, and with an earlier snapshot of
    // the same directory, to show that a run left no output and no temporary file behind.
    std::vector<std::string> entries() const { return e2e::directory_entries(dir_.path()); }

    // Runs a program in the test's directory; scantool itself through the runner.
    child_result run_program(std::vector<std::string> argv, std::chrono::milliseconds timeout = 30s) {
        // argv[0] is both the program to start and the first argument it sees. Standard input is
        // /dev/null, so a program that reads it meets the end of input at once and does not wait
        // on the terminal of whoever runs the tests.
        child_process child(argv[0], argv, dir_.path(), child_input::dev_null);
        EXPECT_TRUE(child.started()) << child.start_error();
        return child.finish(timeout);
    }
    child_result run(const std::vector<std::string>& args, std::chrono::milliseconds timeout = 30s) {
        // The command is the runner's words, then the binary, then the arguments. With a runner of
        // "wine" the call run({"info", "a"}) starts wine with the binary's path, info and a.
        // Without one the binary itself is argv[0], which is why run_program needs nothing special
        // for either case.
        std::vector<std::string> argv = scantool_runner();
        argv.push_back(scantool_binary());
        argv.insert(argv.end(), args.begin(), args.end());
        return run_program(argv, timeout);
    }
    void put_example(const std::string& name) {
        bool ok = false;
        const std::string bytes = e2e::read_file(SCANTOOL_EXAMPLE_SCAN, &ok);
        ASSERT_TRUE(ok);
        put(name, bytes);
    }

    e2e::temp_dir dir_;
};

void expect_status(const child_result& r, int status) {
    // The exit status counts only together with r.exited, so a run that did not end by exiting
    // fails here whatever number its exit_status holds. The program's standard error goes into the
    // failure text, as it usually names the reason.
    EXPECT_TRUE(r.exited && r.exit_status == status) << e2e::describe(r) << "\nstderr: " << r.err;
}

// --------------------------------------------------------- load failures

struct load_failure_case {
    // The label becomes the last part of the test's name, so it has to be unique in the table and
    // made of letters, digits and underscores, as googletest demands.
    const char* label;
    std::string input;
    // Creates the input inside the test's directory before the runs. It is null where there is
    // nothing to create: the missing files and the device.
    std::function<void(const std::string& dir)> make;
    std::string reason;  // after "scantool: INPUT: "
    bool linux_only;
};

// googletest finds this by argument-dependent lookup when it prints a parameter. Without it the
// failure text would hold a dump of the struct's raw bytes.
void PrintTo(const load_failure_case& c, std::ostream* os) { *os << c.label; }

void make_file(const std::string& dir, const std::string& name, const std::string& bytes) {
    ASSERT_TRUE(e2e::write_file(dir + "/" + name, bytes));
}

// Gives record bytes without a header, numbered from 0. The cases below put them after a bad
// header, so that what is refused is the header and not a file that is too short to hold scans.
std::string records(size_t beams, int count) {
    std::string out;
    for (int k = 0; k < count; ++k) out += scantool_test::record_bytes(static_cast<uint32_t>(k), {100, 200}, beams);
    return out;
}

using scantool_test::header_bytes;

std::vector<load_failure_case> load_failure_cases() {
    const std::string missing = "cannot open: No such file or directory";
    const std::string no_count = "; a scan has 1 to 1440 beams";
    return {
        {"Missing", "missing.scan", nullptr, missing, false},
        {"MissingWithSpaceAndNonAscii", "Büro scans.dat", nullptr, missing, false},
        {"InMissingDirectory", "nodir/in.scan", nullptr, missing, false},
        {"Directory", "adir", [](const std::string& d) { ::mkdir((d + "/adir").c_str(), 0755); },
         "cannot open: Is a directory", false},
        {"EmptyFile", "in.scan", [](const std::string& d) { make_file(d, "in.scan", ""); },
         "0 bytes: shorter than the 12-byte header", false},
        {"ElevenBytes", "in.scan",
         [](const std::string& d) { make_file(d, "in.scan", header_bytes(180, 0.5f, 100).substr(0, 11)); },
         "11 bytes: shorter than the 12-byte header", false},
        {"ResolutionZero", "in.scan",
         [](const std::string& d) { make_file(d, "in.scan", header_bytes(180, 0, 100) + records(361, 3)); },
         "the header gives no beam count (range 180, resolution 0)" + no_count, false},
        {"NegativeResolution", "in.scan",
         [](const std::string& d) { make_file(d, "in.scan", header_bytes(180, -0.5f, 100) + records(361, 3)); },
         "the header gives -359 beams (range 180, resolution -0.5); a scan has 1 to 1440", false},
        {"RangeNotANumber", "in.scan",
         [](const std::string& d) {
             make_file(d, "in.scan", header_bytes(std::nanf(""), 0.5f, 100) + records(361, 3));
         },
         "the header gives no beam count (range nan, resolution 0.5)" + no_count, false},
        {"RangeInfinite", "in.scan",
         [](const std::string& d) { make_file(d, "in.scan", header_bytes(INFINITY, 0.5f, 100) + records(361, 3)); },
         "the header gives no beam count (range inf, resolution 0.5)" + no_count, false},
        {"TooManyBeams", "in.scan",
         [](const std::string& d) { make_file(d, "in.scan", header_bytes(360, 0.25f, 100) + records(1441, 3)); },
         "the header gives 1441 beams (range 360, resolution 0.25); a scan has 1 to 1440", false},
        {"CountWrapsToZero", "in.scan",
         [](const std::string& d) { make_file(d, "in.scan", header_bytes(65535, 1, 100) + records(361, 3)); },
         "the header gives 0 beams (65536 before the 16-bit wrap) (range 65535, resolution 1); a scan has "
         "1 to 1440",
         false},
        // A device is read whole (FIFOs: the stream tests below).
        {"LinuxOnlyDevNull", "/dev/null", nullptr, "0 bytes: shorter than the 12-byte header", true},
    };
}

class LoadFailure : public ScantoolE2E, public testing::WithParamInterface<load_failure_case> {
protected:
    // Every subcommand: its reason and status 1, nothing written.
    void expect_every_subcommand_fails(const std::string& input, const std::string& reason) {
        // Taken after the input was made and before the first run, so the input itself is part of
        // the snapshot and any other difference later is something a subcommand left behind.
        const std::vector<std::string> before = entries();
        const std::string message = "scantool: " + input + ": " + reason + "\n";
        // The subcommands that load one input in order to describe or convert it, with varied
        // outputs: files, standard output, and info with and without JSON. They share one message
        // on standard error. check is left out because it reports in another way and is run on its
        // own below.
        const std::vector<std::vector<std::string>> commands = {
            {"info", input},
            {"info", "--json", input},
            {"export", input, "-o", "out.csv"},
            {"export", input, "-o", "out.npy", "--points"},
            {"export", input, "-o", "out.ply"},
            {"export", input, "-o", "-", "--format", "pcd"},
            {"list", input, "-o", "out.txt", "--pt"},
            {"list", input, "-o", "-"},
            {"view", input, "-o", "out.svg"},
        };
        for (const auto& args : commands) {
            SCOPED_TRACE(testing::PrintToString(args));
            const child_result r = run(args, 10s);
            expect_status(r, 1);
            EXPECT_EQ(r.err, message);
            // With --json a failing info still prints an object that holds an "error" member, so a
            // reader of its output gets something to parse. The other commands must leave standard
            // output empty, which matters most for those given "-o -".
            if (args[1] == "--json") {
                EXPECT_NE(r.out.find("\"error\":"), std::string::npos) << r.out;
            } else {
                EXPECT_EQ(r.out, "");
            }
            EXPECT_EQ(entries(), before);
        }
        // For check the verdict is the result asked for, not an error of the run. The reason
        // therefore goes to standard output after FAIL and standard error stays empty, though the
        // status is 1 as for the others.
        const child_result r = run({"check", input}, 10s);
        expect_status(r, 1);
        EXPECT_EQ(r.out, input + ": FAIL " + reason + "\n");
        EXPECT_EQ(r.err, "");
    }
};

TEST_P(LoadFailure, EverySubcommandGivesTheReasonAndStatusOne) {
    const load_failure_case& c = GetParam();
    if (c.linux_only && has_runner()) GTEST_SKIP() << "needs Linux";
    if (c.make) c.make(dir_.path());
    expect_every_subcommand_fails(c.input, c.reason);
}

// The generator turns each label into the test's suffix, as in
// Tool/LoadFailure.EverySubcommandGivesTheReasonAndStatusOne/EmptyFile. With the default naming
// the suffix would be an index that shifts whenever a case is inserted.
INSTANTIATE_TEST_SUITE_P(Tool, LoadFailure, testing::ValuesIn(load_failure_cases()),
                         [](const testing::TestParamInfo<load_failure_case>& info) {
                             return std::string(info.param.label);
                         });

// A plain TEST_F on the parameterised fixture, to borrow expect_every_subcommand_fails. It must
// not call GetParam(), which has a value only inside a TEST_P.
TEST_F(LoadFailure, LinuxOnlyUnreadableInput) {
    if (has_runner()) GTEST_SKIP() << "needs Linux permissions";
    // Permission bits do not stop root from reading, so as root the open would succeed and the
    // expected failure would not come.
    if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
    put("in.scan", scantool_test::three_scan_file());
    ASSERT_EQ(::chmod(at("in.scan").c_str(), 0), 0);
    expect_every_subcommand_fails("in.scan", "cannot open: Permission denied");
}

// With the address space limited, the store of a 1 GiB file cannot be had.
TEST_F(ScantoolE2E, LinuxOnlyStoreBeyondTheAddressSpaceLimit) {
    if (has_runner()) GTEST_SKIP() << "needs ulimit";
    if (std::getenv("ASAN_OPTIONS") != nullptr) GTEST_SKIP() << "sanitizer build";
    {
        const int fd = ::open(at("big.scan").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        const std::string header = header_bytes(180, 0.5f, 100);
        // Only the 12 header bytes are written. ftruncate then extends the file to 1 GiB without
        // writing data, so on a file system that supports holes it takes almost no disk space, and
        // its records read as zeros.
        const bool ok = ::write(fd, header.data(), header.size()) == 12 && ::ftruncate(fd, int64_t{1} << 30) == 0;
        ::close(fd);
        ASSERT_TRUE(ok);
    }
    // A record of 361 beams is 4 + 2 * 361 = 726 bytes. 2^30 / 726 is 1478983 in whole records,
    // and the first record is not part of the store, which leaves 1478982 * 726 = 1073740932
    // bytes. Integer division drops the incomplete record at the end, and the 12-byte header does
    // not change the count.
    const uint64_t store = ((uint64_t{1} << 30) / 726 - 1) * 726;
    for (const char* command : {"info", "export"}) {
        SCOPED_TRACE(command);
        // ulimit -v counts KiB, so 262144 is 256 MiB: room for the program but not for a store of
        // about 1 GiB. exec replaces the shell, so the status and standard error are scantool's
        // own. The binary's path arrives as $0, the word after the script, and so needs no quoting
        // inside it.
        const std::string script = std::string("ulimit -v 262144 && exec \"$0\" ") + command + " big.scan" +
                                   (std::string(command) == "export" ? " -o out.csv" : "");
        const child_result r = run_program({"/bin/sh", "-c", script, scantool_binary()});
        expect_status(r, 1);
        EXPECT_EQ(r.err, "scantool: big.scan: not enough memory for its " + std::to_string(store) +
                             "-byte store\n");
        // The output must not exist even though it was named: the failure to get the memory has to
        // come before anything is created, or what was created has to be gone again.
        EXPECT_FALSE(exists("out.csv"));
    }
}

// ------------------------------------------------------- output failures

TEST_F(ScantoolE2E, OutputsThatCannotBeMade) {
    put("in.scan", scantool_test::three_scan_file());
    ASSERT_EQ(::mkdir(at("adir").c_str(), 0755), 0);
    // Two ways for the output to be impossible: its directory is missing, or its name belongs to a
    // directory. "adir" has no extension to tell the format from, so export is given --format in
    // both cases.
    for (const char* out : {"nodir/out.csv", "adir"}) {
        for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
                 {"export", "in.scan", "-o", out, "--format", "csv"},
                 {"list", "in.scan", "-o", out},
                 {"view", "in.scan", "-o", out}}) {
            SCOPED_TRACE(testing::PrintToString(args));
            const child_result r = run(args);
            expect_status(r, 1);
            const std::string prefix = "scantool: " + std::string(out) + ": cannot create: ";
            EXPECT_EQ(r.err.rfind(prefix, 0), 0u) << r.err;
            // The text after "cannot create: " is the operating system's, so it is compared word
            // for word only when the program runs natively. Under a runner the prefix alone has to
            // match.
            if (!has_runner()) {
                EXPECT_EQ(r.err, prefix + (std::string(out) == "adir" ? "Is a directory" : "No such file or directory") + "\n");
            }
        }
    }
    // Neither a partial output nor a temporary file may remain, in the test's directory or inside
    // adir, where an output might have been staged.
    EXPECT_EQ(entries(), (std::vector<std::string>{"adir", "in.scan"}));
    EXPECT_TRUE(e2e::directory_entries(at("adir")).empty());
}

// A name longer than the file system takes (256 bytes) is refused before
// the input is read, by every command that writes a file, alone and in a
// batch: here the input is a FIFO no one writes to, which a load would
// wait on for ever. Nothing is left in the folder.
TEST_F(ScantoolE2E, LinuxOnlyANameTooLongIsRefusedBeforeTheInputIsRead) {
    if (has_runner()) GTEST_SKIP() << "needs Linux: FIFOs, a 255-byte name limit";
    ASSERT_EQ(::mkfifo(at("silent").c_str(), 0644), 0);
    ASSERT_EQ(::mkdir(at("out").c_str(), 0755), 0);
    const std::string name = std::string(252, 'n');
    const std::string input = "silent";
    const std::string batch_input = "b/" + std::string(252, 'n') + ".scan";  // out/NAME.csv is 256 bytes
    std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"export", input, "-o", name + ".csv"}, name + ".csv"},
        {{"list", input, "-o", name + ".txt"}, name + ".txt"},
        {{"view", input, "-o", name + ".svg"}, name + ".svg"},
        {{"export", batch_input, input, "-o", "out/", "--format", "csv"}, "out/" + name + ".csv"}};
    // The export that starts while its input loads.
    if (SCANTOOL_E2E_HAVE_MCAP) cases.push_back({{"export", input, "-o", name + ".mcap"}, name + ".mcap"});
    for (const auto& [args, out] : cases) {
        SCOPED_TRACE(testing::PrintToString(args));
        const child_result r = run(args);
        expect_status(r, 1);
        EXPECT_EQ(r.err, "scantool: " + out + ": cannot create: File name too long\n");
        EXPECT_EQ(entries(), (std::vector<std::string>{"out", "silent"}));
        EXPECT_TRUE(e2e::directory_entries(at("out")).empty());
    }
}

TEST_F(ScantoolE2E, LinuxOnlyAFullDevice) {
    if (has_runner()) GTEST_SKIP() << "needs Linux: /dev/full";
    if (!e2e::path_exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    put_example("in.scan");
    // /dev/full can be opened, but every write to it fails with ENOSPC. The failure therefore
    // comes after the output was opened, and the message says "cannot write" where the test above
    // expects "cannot create". The name has no extension, so export needs --format here as well.
    for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
             {"export", "in.scan", "-o", "/dev/full", "--format", "csv"},
             {"export", "in.scan", "-o", "/dev/full", "--format", "npy"},
             {"list", "in.scan", "-o", "/dev/full", "--pt"},
             {"view", "in.scan", "-o", "/dev/full"}}) {
        SCOPED_TRACE(testing::PrintToString(args));
        const child_result r = run(args);
        expect_status(r, 1);
        EXPECT_EQ(r.err, "scantool: /dev/full: cannot write: No space left on device\n");
    }
    // info has no -o, so its standard output is redirected by the shell. The message then has to
    // name "standard output", as the program was given no path for it.
    const child_result r = run_program({"/bin/sh", "-c", "exec \"$0\" info in.scan >/dev/full", scantool_binary()});
    expect_status(r, 1);
    EXPECT_EQ(r.err, "scantool: standard output: cannot write: No space left on device\n");
}

// Help and version text that standard output does not take: status 1 and
// the message, as for info.
TEST_F(ScantoolE2E, LinuxOnlyHelpAndVersionToAFullOrClosedOutput) {
    if (has_runner()) GTEST_SKIP() << "needs Linux: /dev/full and /bin/sh";
    if (!e2e::path_exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    // The two redirections fail at different points. /dev/full is open and refuses the bytes,
    // while >&- starts the program with descriptor 1 closed, which gives "cannot open" and the
    // text for EBADF.
    const struct {
        const char* redirection;
        const char* message;
    } outputs[] = {
        {">/dev/full", "scantool: standard output: cannot write: No space left on device\n"},
        {">&-", "scantool: standard output: cannot open: Bad file descriptor\n"},
    };
    for (const auto& output : outputs) {
        for (const char* words : {"--help", "-h", "--version", "export --help", "list -h", "view --help"}) {
            SCOPED_TRACE(std::string(words) + " " + output.redirection);
            // The words go into the script without quotes so that the shell splits them: "export
            // --help" reaches scantool as two arguments. A quoted word would arrive as one unknown
            // subcommand.
            const child_result r = run_program(
                {"/bin/sh", "-c", std::string("exec \"$0\" ") + words + " " + output.redirection, scantool_binary()});
            expect_status(r, 1);
            EXPECT_EQ(r.err, output.message);
        }
    }
    // The counterpart with an output that does take the text: the same help exits with 0, so the
    // failures above come from the redirection and not from the option.
    expect_status(run({"--help"}), 0);
}

// Whether this scantool has the mcap format (a build without its
// compression libraries has not), from what `export --help` printed.
bool has_mcap(const child_result& export_help) {
    // Looks for --topic because that option belongs to the mcap format alone. The caller passes
    // the result of an export --help run, which asks the binary under test itself and so holds for
    // one given by SCANTOOL_BINARY too.
    return export_help.out.find("--topic") != std::string::npos;
}

// Option values refused as usage errors (status 2) before anything is
// read: number forms other than decimal digits, names that are not UTF-8
// or break ROS 2's rules, rates whose stamps a ROS 2 time cannot hold.
TEST_F(ScantoolE2E, OptionValuesRefused) {
    put("in.scan", scantool_test::three_scan_file());
    struct refused {
        std::vector<std::string> args;
        std::string message;  // the first line
    };
    // The refusals come in two kinds. 0x3, +3 and " 3" are not plain decimal digits, so they are
    // no number at all. 018 is one, since leading zeros are allowed and do not mean octal: it
    // reads as 18 and is refused for being above 17.
    std::vector<refused> cases = {
        {{"-o", "out.csv", "--decimals", "0x3"},
         "--decimals: not a number of decimals: '0x3' (a whole number from 1 to 17)"},
        {{"-o", "out.csv", "--decimals", "+3"},
         "--decimals: not a number of decimals: '+3' (a whole number from 1 to 17)"},
        {{"-o", "out.csv", "--decimals", " 3"},
         "--decimals: not a number of decimals: ' 3' (a whole number from 1 to 17)"},
        {{"-o", "out.csv", "--decimals", "018"}, "--decimals: number of decimals 018 is out of range (a whole number from 1 to 17)"},
        {{"-o", "out.ply", "--max-range", "0x10"},
         "--max-range: not a raw range value: '0x10' (a whole number from 1 to 32767)"},
        {{"-o", "out.ply", "--max-range", "-1"},
         "--max-range: not a raw range value: '-1' (a whole number from 1 to 32767)"},
    };
    const bool mcap = has_mcap(run({"export", "--help"}));
    // Bytes that are no UTF-8 reach the program as they are only on Linux
    // (a runner such as Wine turns them into UTF-16 first).
    if (mcap && !has_runner()) {
        const std::string not_utf8 = " is not valid UTF-8, as MCAP and ROS 2 strings are: byte ";
        // Byte positions count from 1. "/scan" is five bytes, so the 0xED after it is byte 6. The
        // values cover different faults of UTF-8: ED A0 80 would encode a surrogate, C0 AF is an
        // overlong form of '/', FF can begin nothing, and E2 82 is a three-byte character that
        // lacks its last byte.
        cases.insert(cases.end(), {
            {{"-o", "out.mcap", "--topic", "/scan\xED\xA0\x80"}, "--topic: the topic" + not_utf8 + "6 (0xED) begins no well-formed character"},
            {{"-o", "out.mcap", "--frame-id", "\xC0\xAF"}, "--frame-id: the frame id" + not_utf8 + "1 (0xC0) begins no well-formed character"},
            {{"-o", "out.mcap", "--frame-id", "laser\xFF\xFE"}, "--frame-id: the frame id" + not_utf8 + "6 (0xFF) begins no well-formed character"},
            {{"-o", "out.mcap", "--frame-id", "\xE2\x82"}, "--frame-id: the frame id" + not_utf8 + "1 (0xE2) begins no well-formed character"},
        });
    }
    if (mcap) {
        // The rate is refused for its stamps, not for its form. The limits in the message follow
        // from a ROS 2 time, whose seconds are a signed 32-bit number: 2^31 s is about 68 years,
        // and 1 / 2^31 is about 4.66e-10. For 1e-309 the step 1 / rate is not even finite in a
        // double.
        cases.insert(cases.end(), {
            {{"-o", "out.mcap", "--frame-id", "/laser"}, "--frame-id: a frame id does not start with '/' (tf2 refuses one): '/laser'"},
            {{"-o", "out.mcap", "--topic", "scan"}, "--topic: a topic is a fully qualified ROS 2 name, starting with '/' (e.g. /scan): 'scan'"},
            {{"-o", "out.mcap", "--topic", "/robot//scan"}, "--topic: a ROS 2 topic has no empty token (no '//'): '/robot//scan'"},
            {{"-o", "out.mcap", "--topic", "~/scan"}, "--topic: a fully qualified ROS 2 topic has no '~' or '{}' substitutions: '~/scan'"},
            {{"-o", "out.mcap", "--rate", "1e-309"}, "--rate: a rate of 1e-309 gives stamps a ROS 2 time cannot hold: scans 1/rate s apart need a rate of at least about 4.66e-10 (68 years apart: all a stamp spans) and at most 1e9 (1 ns apart: a stamp's step)"},
        });
    }
    for (const refused& c : cases) {
        std::vector<std::string> args{"export", "in.scan"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(testing::PrintToString(args));
        const child_result r = run(args);
        expect_status(r, 2);
        // Only the first line is compared, since a pointer to the usage may follow it. When there
        // is no line end, find gives npos and substr takes the whole text.
        EXPECT_EQ(r.err.substr(0, r.err.find('\n')), "scantool: " + c.message);
        // A refused option must leave the directory with the input alone, which shows that the
        // values are checked before the output is created.
        EXPECT_EQ(entries(), std::vector<std::string>{"in.scan"});
    }
    // 010 is ten decimals, not eight.
    const child_result ten = run({"export", "in.scan", "-o", "-", "--format", "csv", "--decimals", "010"});
    expect_status(ten, 0);
    // The columns are scan, beam, angle, range, x and y. The point at range 100 has x = 1 and y =
    // 0, each printed with exactly ten decimals. If 010 were read as octal there would be eight,
    // and this line would not be found.
    EXPECT_NE(ten.out.find("\n0,0,0,100,1.0000000000,0.0000000000\n"), std::string::npos) << ten.out;
}

// A run with no scan of the file in it: status 1, the reason, and
// nothing written by any subcommand, to a file or to standard output.
TEST_F(ScantoolE2E, EmptySelectionWritesNothing) {
    put_example("in.scan");
    // Known contents under the output's name, so that a run which truncates or replaces the file
    // before it notices the empty selection is caught when the bytes are compared below.
    put("old.out", "old");
    std::vector<std::string> formats = {"csv", "npy", "ply", "pcd"};
    if (has_mcap(run({"export", "--help"}))) formats.push_back("mcap");
    std::vector<std::vector<std::string>> commands;
    // The output name has to be the fourth word of every command in this list, because the loop
    // below swaps it by writing to args[3]. A command added here must keep "-o" and its value in
    // that place.
    for (const std::string& f : formats) commands.push_back({"export", "in.scan", "-o", "old.out", "--format", f});
    commands.push_back({"export", "in.scan", "-o", "old.out", "--format", "npy", "--points"});
    commands.push_back({"list", "in.scan", "-o", "old.out"});
    commands.push_back({"list", "in.scan", "-o", "old.out", "--pt"});
    commands.push_back({"view", "in.scan", "-o", "old.out"});
    const std::string holds = ": the file holds 300 scans (0 to 299)\n";
    // Over an existing file and to standard output, then to a new file
    // (few runs: each is a program start, slow under a runner).
    const struct {
        // A lone --from selects a single scan, which is why the first message says "400 to 400".
        // The second range starts at 300, one past the last scan 299, and ends at the greatest
        // signed 32-bit number, so a count worked out as to - from + 1 must not overflow into
        // something that looks valid.
        std::vector<std::string> choice;
        std::string message;
        std::vector<const char*> outputs;
    } runs[] = {
        {{"--from", "400"}, "scantool: in.scan: no scan in 400 to 400" + holds, {"old.out", "-"}},
        {{"--from", "300", "--to", "2147483647"}, "scantool: in.scan: no scan in 300 to 2147483647" + holds,
         {"new.out"}},
    };
    for (const auto& choice : runs) {
        for (std::vector<std::string> args : commands) {
            args.insert(args.end(), choice.choice.begin(), choice.choice.end());
            for (const char* out : choice.outputs) {
                args[3] = out;
                SCOPED_TRACE(testing::PrintToString(args));
                const child_result r = run(args);
                expect_status(r, 1);
                EXPECT_EQ(r.err, choice.message);
                EXPECT_EQ(r.out, "");
                // The same two names for every choice of output: "new.out" must not have appeared,
                // and no temporary file may lie beside "old.out".
                EXPECT_EQ(entries(), (std::vector<std::string>{"in.scan", "old.out"}));
                EXPECT_EQ(get("old.out"), "old");
            }
        }
    }
    // scanlist keeps its own way: a listing of the header alone.
    const child_result s = run_program({e2e::scanlist_binary(), "in.scan", "ref.txt", "-rng", "400"});
    // scanlist treats the same selection as a success. The three header lines with CR LF ends are
    // pinned here, so the difference between the two programs is a tested fact and not an accident
    // of this run.
    EXPECT_EQ(s.err, "Load LMS data succeeded.\nSucceeded.\n");
    EXPECT_EQ(get("ref.txt"), "Angular Range : 180\r\nAngular Resolution : 0.50\r\nUnit : 100\r\n");
}

// -------------------------------------------- the same bytes as scanlist

TEST_F(ScantoolE2E, ListIsScanlistsListingAndViewScanviewsPicture) {
    put_example("in.scan");
    struct {
        std::vector<std::string> tool, scanlist;
        std::string message;
    } const cases[] = {
        {{"--pt"}, {"-pt"}, ""},
        {{}, {"-rng"}, ""},
        {{"--pt", "--from", "100", "--to", "149"}, {"-pt", "100", "149"}, ""},
        {{"--from", "290", "--to", "400"}, {"-rng", "290", "400"},
         "Scan numbers 290 to 400 limited to the 300 scans loaded.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.tool));
        std::vector<std::string> args{"list", "in.scan", "-o", "tool.txt"};
        args.insert(args.end(), c.tool.begin(), c.tool.end());
        const child_result r = run(args);
        expect_status(r, 0);
        EXPECT_EQ(r.err, (c.message.empty() ? "" : "scantool: " + c.message) +
                             scantool_test::example_note("in.scan"));
        std::vector<std::string> reference{e2e::scanlist_binary(), "in.scan", "ref.txt"};
        reference.insert(reference.end(), c.scanlist.begin(), c.scanlist.end());
        const child_result s = run_program(reference);
        ASSERT_NE(s.err.find("Succeeded."), std::string::npos) << s.err;
        EXPECT_TRUE(get("tool.txt") == get("ref.txt")) << "the listings differ";
        args[3] = "-";
        const child_result to_stdout = run(args);
        expect_status(to_stdout, 0);
        EXPECT_TRUE(to_stdout.out == get("ref.txt")) << "standard output differs";
    }
    const std::string scanview = program_from_environment("SCANVIEW_BINARY", SCANVIEW_DEFAULT_BINARY);
    for (const std::vector<std::string>& numbers :
         std::vector<std::vector<std::string>>{{}, {"10", "20"}}) {
        std::vector<std::string> args{"view", "in.scan", "-o", "tool.svg"};
        if (!numbers.empty()) args.insert(args.end(), {"--from", numbers[0], "--to", numbers[1]});
        expect_status(run(args), 0);
        std::vector<std::string> reference{scanview, "in.scan", "ref.svg"};
        reference.insert(reference.end(), numbers.begin(), numbers.end());
        const child_result s = run_program(reference);
        ASSERT_NE(s.err.find("Succeeded."), std::string::npos) << s.err;
        EXPECT_TRUE(get("tool.svg") == get("ref.svg")) << "the pictures differ";
    }
}

TEST_F(ScantoolE2E, ExportToStandardOutputIsTheFilesBytes) {
    put_example("in.scan");
    for (const char* format : {"csv", "npy", "ply", "pcd"}) {
        SCOPED_TRACE(format);
        const std::string file = std::string("out.") + format;
        const child_result to_file = run({"export", "in.scan", "-o", file});
        expect_status(to_file, 0);
        EXPECT_EQ(to_file.out, "");
        EXPECT_EQ(to_file.err, scantool_test::example_note("in.scan"));
        const child_result to_stdout = run({"export", "in.scan", "-o", "-", "--format", format});
        expect_status(to_stdout, 0);
        EXPECT_TRUE(to_stdout.out == get(file)) << "differs";
    }
    // CSV lines end in LF alone, on every platform.
    const std::string csv = get("out.csv");
    EXPECT_EQ(csv.find('\r'), std::string::npos);
    EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 1 + 300 * 361);
}

// File names with control characters in them are shown by check and info
// as `ls -b` shows them (its escapes, the independent reference here), so
// a name cannot end a line and forge the next one, nor drive the terminal;
// names without any are shown as they are, spaces and backslashes kept.
TEST_F(ScantoolE2E, LinuxOnlyCheckAndInfoShowControlCharactersInNamesEscaped) {
    if (has_runner()) GTEST_SKIP() << "needs Linux: any byte in a name";
    const std::vector<std::string> escaped = {
        "n\nl.scan", "e\033[31m.scan", "cr\r\a\b\f\v\t.scan", "c1\xc2\x9b.scan", "b\\s\n1.scan",
        "del\x7f.scan", "x.scan:OK\nforged.scan"};  // no space: ls -b escapes those too
    const std::vector<std::string> plain = {"a b.scan", "plain\\back.scan", "u\xc3\xbc.scan"};
    for (const std::vector<std::string>* names : {&escaped, &plain}) {
        for (const std::string& name : *names) {
            SCOPED_TRACE(testing::PrintToString(name));
            ASSERT_EQ(::mkdir(at("one").c_str(), 0755), 0);
            put("one/" + name, scantool_test::three_scan_file());
            const child_result ls = run_program({"/usr/bin/env", "LC_ALL=C", "ls", "-b", "one"});
            ASSERT_TRUE(ls.exited && ls.exit_status == 0) << e2e::describe(ls);
            const std::string shown = names == &escaped ? ls.out.substr(0, ls.out.size() - 1) : name;
            if (names == &escaped) {
                ASSERT_EQ(ls.out.find('\n'), ls.out.size() - 1) << ls.out;
            }
            const child_result check = run({"check", "one/" + name});
            expect_status(check, 0);
            EXPECT_EQ(check.out, "one/" + shown + ": OK\n");
            const child_result info = run({"info", "one/" + name});
            expect_status(info, 0);
            EXPECT_EQ(info.out.substr(0, info.out.find("\nfile_size:")), "file: one/" + shown);
            const child_result missing = run({"check", "one/" + name + ".gone"});
            EXPECT_EQ(missing.out.rfind("one/" + shown + ".gone: FAIL ", 0), 0u) << missing.out;
            EXPECT_EQ(std::count(missing.out.begin(), missing.out.end(), '\n'), 1);
            ::unlink(at("one/" + name).c_str());
            ::rmdir(at("one").c_str());
        }
    }
}

TEST_F(ScantoolE2E, StatusesOfInfoCheckAndUsage) {
    put_example("ok.scan");
    put("warn.scan", scantool_test::three_scan_file() + "x");
    put("fine.scan", scantool_test::three_scan_file());
    child_result r = run({"info", "ok.scan"});
    expect_status(r, 0);
    EXPECT_NE(r.out.find("scan_count: 300\n"), std::string::npos) << r.out;
    // The example's 104 beams at 8191, next greatest 3485: the no-echo pile.
    const std::string no_echo =
        "NOTE the greatest reading 8191 is held by 104 beams and is at least twice the next "
        "greatest, 3485: it looks like the sensor's no-echo value; --max-range 8191 sets it aside\n";
    EXPECT_NE(r.out.find("max_range: 8191\nmax_range_beams: 104\nnext_range: 3485\n"
                         "no_echo_range: 8191\nwarning: " + no_echo.substr(5)),
              std::string::npos) << r.out;
    r = run({"check", "fine.scan", "ok.scan"});
    expect_status(r, 0);  // a NOTE is advice
    EXPECT_EQ(r.out, "fine.scan: OK\nok.scan: " + no_echo);
    r = run({"check", "ok.scan", "warn.scan"});
    expect_status(r, 3);
    EXPECT_EQ(r.out, "ok.scan: " + no_echo +
                         "warn.scan: WARN the last scan is a record cut short by 9 bytes, padded with zeros\n");
    r = run({"info", "--json", "ok.scan"});
    expect_status(r, 0);
    const nlohmann::json j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j["max_range_beams"], 104);
    EXPECT_EQ(j["next_range"], 3485);
    EXPECT_EQ(j["no_echo_range"], 8191);
    ASSERT_EQ(j["warnings"].size(), 1u);
    EXPECT_EQ(j["warnings"][0], no_echo.substr(5, no_echo.size() - 6));
    r = run({"--version"});
    expect_status(r, 0);
    EXPECT_EQ(r.out.rfind("scantool ", 0), 0u);
    for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
             {}, {"frobnicate"}, {"export", "ok.scan"}, {"list", "ok.scan", "-o", "x", "--from", "one"},
             {"export", "ok.scan", "-o", "x.csv", "--bogus"}}) {
        SCOPED_TRACE(testing::PrintToString(args));
        r = run(args);
        expect_status(r, 2);
        EXPECT_EQ(r.err.rfind("scantool: ", 0), 0u);
    }
    EXPECT_EQ(entries(), (std::vector<std::string>{"fine.scan", "ok.scan", "warn.scan"}));
}

// -------------------------------------------------------- progress line

// Runs scantool with descriptor `terminal_fd` (standard error, or standard
// output) on a pseudo-terminal and the other of the two into a pipe nobody
// reads for `stall` (so the run takes at least that long), then drains
// both. Returns what the terminal showed; `out` is what the pipe took.
std::string run_on_terminal(const std::string& dir, const std::vector<std::string>& args,
                            std::chrono::milliseconds stall, std::string& out, int& status,
                            int terminal_fd = 2) {
    int master = -1, slave = -1;
    // A failure to set up is returned in place of the terminal's text. It matches none of the
    // texts the tests look for, and status keeps the caller's initial value.
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return "openpty failed";
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) return "pipe failed";
    // argv owns the strings and raw points into them, so argv must not change once raw is filled.
    // Both are built before the fork, which leaves the child nothing to allocate: between fork and
    // exec only async-signal-safe calls may be relied on.
    std::vector<std::string> argv{scantool_binary()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> raw;
    for (std::string& a : argv) raw.push_back(a.data());
    // execv finds the end of the argument list by this null pointer.
    raw.push_back(nullptr);
    const pid_t pid = ::fork();
    // In the child, the pipe takes whichever of descriptors 1 and 2 the terminal does not, so
    // terminal_fd 2 puts standard output on the pipe and terminal_fd 1 puts standard error there.
    // Every failure leaves through _exit(127), so the copy of the test process neither runs exit
    // handlers nor flushes buffered test output a second time.
    if (pid == 0) {
        ::dup2(pipe_fds[1], terminal_fd == 2 ? 1 : 2);
        ::dup2(slave, terminal_fd);
        // Standard input must not be the terminal of whoever runs the tests, nor the
        // pseudo-terminal: with /dev/null the only terminal the program can see on descriptors 0
        // to 2 is the one under test.
        const int null = ::open("/dev/null", O_RDONLY);
        ::dup2(null, 0);
        ::close(master);
        ::close(pipe_fds[0]);
        if (::chdir(dir.c_str()) != 0) ::_exit(127);
        ::execv(raw[0], raw.data());
        ::_exit(127);
    }
    ::close(slave);
    ::close(pipe_fds[1]);
    // The parent has closed its own copies of the slave and of the pipe's write end by now. Kept
    // open, they would hold both streams open after the child's exit, and the reads below would
    // not see the end. During the sleep a child that writes more than the pipe holds is blocked,
    // which is what stretches the run.
    std::this_thread::sleep_for(stall);
    std::string terminal;
    bool out_open = true, terminal_open = true;
    char buffer[65536];
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while ((out_open || terminal_open) && std::chrono::steady_clock::now() < deadline) {
        // Both ends are watched together. Draining one to its end first could leave the child
        // blocked on the other. The timeout of 200 ms brings the loop back to its deadline check
        // when nothing arrives.
        pollfd fds[2] = {{pipe_fds[0], POLLIN, 0}, {master, POLLIN, 0}};
        if (::poll(fds, 2, 200) < 0) break;
        // A hang-up has to count as readable: once the writer is gone and the pipe is empty, poll
        // reports POLLHUP without POLLIN, and only the read that then returns 0 tells the loop
        // that this side is done. Data still in the pipe is returned by the reads before that.
        if (out_open && (fds[0].revents & (POLLIN | POLLHUP)) != 0) {
            const ssize_t n = ::read(pipe_fds[0], buffer, sizeof buffer);
            if (n > 0) out.append(buffer, static_cast<size_t>(n));
            else out_open = false;
        }
        if (terminal_open && (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            const ssize_t n = ::read(master, buffer, sizeof buffer);
            if (n > 0) terminal.append(buffer, static_cast<size_t>(n));
            else terminal_open = false;  // EIO: the child closed its end
        }
    }
    int wait_status = 0;
    ::waitpid(pid, &wait_status, 0);
    // A child that was killed by a signal gives -1, which no expected status equals, so it cannot
    // be taken for a normal exit.
    status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
    ::close(master);
    ::close(pipe_fds[0]);
    return terminal;
}

TEST_F(ScantoolE2E, ProgressLineOnATerminalErasedAtTheEnd) {
    if (has_runner()) GTEST_SKIP() << "needs a pseudo-terminal for the program itself";
    put_example("in.scan");
    expect_status(run({"export", "in.scan", "-o", "ref.csv", "--max-range", "8191"}), 0);
    std::string out;
    int status = -1;
    // --max-range sets the example's pile aside: no note after the line.
    const std::string shown = run_on_terminal(
        dir_.path(), {"export", "in.scan", "-o", "-", "--format", "csv", "--max-range", "8191"}, 1500ms, out,
        status);
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(out == get("ref.csv")) << "standard output differs";
    ASSERT_EQ(shown.rfind("\rscantool: standard output  ", 0), 0u) << shown;
    EXPECT_NE(shown.find("% "), std::string::npos) << shown;
    EXPECT_NE(shown.find(" MB/s  "), std::string::npos) << shown;
    EXPECT_NE(shown.find(" left"), std::string::npos) << shown;
    // Erased: the last thing shown is blanks between two carriage returns.
    const size_t last = shown.rfind('\r', shown.size() - 2);
    ASSERT_NE(last, std::string::npos);
    EXPECT_EQ(shown.back(), '\r');
    EXPECT_EQ(shown.substr(last + 1, shown.size() - last - 2).find_first_not_of(' '), std::string::npos) << shown;
    EXPECT_EQ(shown.find('\n'), std::string::npos) << "a line end on the terminal";

    // --quiet: nothing; a short run: nothing.
    out.clear();
    EXPECT_EQ(run_on_terminal(dir_.path(),
                              {"export", "in.scan", "-o", "-", "--format", "csv", "--quiet", "--max-range", "8191"},
                              1500ms, out, status),
              "");
    EXPECT_EQ(status, 0);
    out.clear();
    EXPECT_EQ(run_on_terminal(dir_.path(), {"export", "in.scan", "-o", "short.npy", "--max-range", "8191"}, 0ms,
                              out, status),
              "");
}

// The page shows the line too, for its values as they are compressed and
// written (here held up by the pipe); an SVG never does.
TEST_F(ScantoolE2E, APageShowsTheProgressLine) {
    if (has_runner()) GTEST_SKIP() << "needs a pseudo-terminal for the program itself";
    if (run({"view", "--help"}).out.find("--rate") == std::string::npos) GTEST_SKIP() << "no html view";
    put_example("in.scan");
    expect_status(run({"view", "in.scan", "-o", "ref.html", "--max-range", "8191"}), 0);
    std::string out;
    int status = -1;
    const std::string shown =
        run_on_terminal(dir_.path(), {"view", "in.scan", "-o", "-", "--format", "html", "--max-range", "8191"},
                        1500ms, out, status);
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(out == get("ref.html")) << "standard output differs";
    ASSERT_EQ(shown.rfind("\rscantool: standard output  ", 0), 0u) << shown;
    EXPECT_NE(shown.find(" MB/s  "), std::string::npos) << shown;
    EXPECT_EQ(shown.back(), '\r') << "erased at the end";
    out.clear();
    EXPECT_EQ(run_on_terminal(dir_.path(),
                              {"view", "in.scan", "-o", "-", "--format", "html", "-q", "--max-range", "8191"}, 1500ms,
                              out, status),
              "");
    out.clear();
    EXPECT_EQ(run_on_terminal(dir_.path(), {"view", "in.scan", "-o", "-", "--max-range", "8191"}, 1500ms, out, status),
              "");
    EXPECT_EQ(status, 0);
}

// Runs scantool with standard output on a pseudo-terminal and standard
// error into a pipe; returns what the terminal showed.
std::string run_with_output_on_terminal(const std::string& dir, const std::vector<std::string>& args,
                                        std::string& err, int& status) {
    // The roles are swapped against the progress tests: terminal_fd 1 puts standard output on the
    // terminal, and the pipe's text, run_on_terminal's `out`, is then standard error.
    return run_on_terminal(dir, args, std::chrono::milliseconds(0), err, status, 1);
}

// Binary formats are not written to a terminal (status 2, nothing shown);
// CSV, listings and pictures are text and are.
TEST_F(ScantoolE2E, NoBinaryToATerminal) {
    if (has_runner()) GTEST_SKIP() << "needs a pseudo-terminal for the program itself";
    put_example("in.scan");
    std::vector<std::string> binary = {"npy", "ply", "pcd"};
    if (has_mcap(run({"export", "--help"}))) binary.push_back("mcap");
    for (const std::string& format : binary) {
        SCOPED_TRACE(format);
        std::string err;
        int status = -1;
        const std::string shown =
            run_with_output_on_terminal(dir_.path(), {"export", "in.scan", "-o", "-", "--format", format}, err, status);
        EXPECT_EQ(status, 2);
        EXPECT_EQ(shown, "");
        EXPECT_EQ(err, "scantool: -o -: " + format + " is binary and standard output is a terminal: redirect it "
                       "(> out." + format + ") or give -o FILE\nscantool: see 'scantool export --help'\n");
        // A file is written as ever, standard output on the terminal or not.
        err.clear();
        run_with_output_on_terminal(dir_.path(), {"export", "in.scan", "-o", "out." + format, "--to", "9"}, err,
                                    status);
        EXPECT_EQ(status, 0) << err;
        EXPECT_TRUE(exists("out." + format));
    }
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"export", "in.scan", "-o", "-", "--format", "csv", "--to", "0"},
             {"list", "in.scan", "-o", "-", "--to", "0"},
             {"view", "in.scan", "-o", "-", "--to", "0"}}) {
        SCOPED_TRACE(testing::PrintToString(args));
        std::string err;
        int status = -1;
        const std::string shown = run_with_output_on_terminal(dir_.path(), args, err, status);
        EXPECT_EQ(status, 0) << err;
        EXPECT_EQ(err, scantool_test::example_note("in.scan"));
        EXPECT_FALSE(shown.empty());
    }
}

TEST_F(ScantoolE2E, NoProgressLineWhenStandardErrorIsNoTerminal) {
    if (has_runner()) GTEST_SKIP() << "needs /bin/sh for the slow reader";
    put_example("in.scan");
    const child_result r = run_program(
        {"/bin/sh", "-c", "\"$0\" export in.scan -o - --format csv | (sleep 1.5; cat >slow.csv)", scantool_binary()});
    expect_status(r, 0);
    EXPECT_EQ(r.err, scantool_test::example_note("in.scan"));
    expect_status(run({"export", "in.scan", "-o", "ref.csv"}), 0);
    EXPECT_TRUE(get("slow.csv") == get("ref.csv"));
}

// ------------------------------------------- inputs: never over one, streams, batches

class ScantoolInputs : public ScantoolE2E {
protected:
    // scantool with `input` on a pipe to its standard input.
    child_result run_with_input(const std::vector<std::string>& args, const std::string& input) {
        std::vector<std::string> argv = scantool_runner();
        argv.push_back(scantool_binary());
        argv.insert(argv.end(), args.begin(), args.end());
        child_process child(argv[0], argv, dir_.path(), child_input::pipe);
        EXPECT_TRUE(child.started()) << child.start_error();
        // Closing the input after this is what gives the program its end of file. With the write
        // end left open, a program that reads to the end would wait for more bytes until the
        // timeout.
        EXPECT_TRUE(child.write_input(input));
        child.close_input();
        return child.finish(30s);
    }
    // A scan file of its own for each seed, so no two batch outputs agree.
    static std::string sample_file(uint32_t seed) {
        // 180 / 1 + 1 = 181 beams, so a record is 4 + 2 * 181 = 366 bytes. The batch test below
        // cuts these files up with that size written out as a number, so the two have to be
        // changed together.
        return scantool_test::scan_file(180, 1, 100, 181, scantool_test::sample_scans(181, 7, seed));
    }
};

struct input_is_output_case {
    const char* label;
    std::vector<std::string> inputs;
    std::string output;  // for export; list and view the same with .txt and .svg
    std::string named;   // the input the message names
};

// Every spelling of the input as the output, for export, list and view: exit
// 1, "OUT: is the input IN; nothing written", the input's bytes and the
// folder as they were.
TEST_F(ScantoolInputs, AnOutputThatIsTheInputIsRefusedWhateverItsSpelling) {
    // The last part of the temporary directory's path. It lets a case leave the directory with
    // ".." and come back by name, which gives a spelling that no comparison of the text alone
    // would match.
    const std::string here = std::filesystem::path(dir_.path()).filename().string();
    ASSERT_EQ(::mkdir(at("d").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(at("o").c_str(), 0755), 0);
    put_example("d/copy.scan");
    put_example("a.scan");
    const std::string original = get("d/copy.scan");
    // The target of a symbolic link is resolved from the link's own directory, so "copy.scan" here
    // means d/copy.scan. The hard link on the next line has no target to resolve: it is a second
    // name for the same file.
    ASSERT_EQ(::symlink("copy.scan", at("d/link.scan").c_str()), 0);
    ASSERT_EQ(::link(at("d/copy.scan").c_str(), at("d/hard.scan").c_str()), 0);
    // In a batch, the output o/a.EXT is a hard link to another input.
    for (const char* ext : {".csv", ".txt", ".svg"})
        ASSERT_EQ(::link(at("d/copy.scan").c_str(), at(std::string("o/a") + ext).c_str()), 0);
    // In the last case no output is named directly. The output for a.scan in o/ is o/a.EXT, which
    // the links above made another name of d/copy.scan, the second input. So each output has to be
    // compared with every input, not just with its own.
    const std::vector<input_is_output_case> cases = {
        {"SamePath", {"d/copy.scan"}, "d/copy.scan", "d/copy.scan"},
        {"DotSlash", {"d/copy.scan"}, "./d/copy.scan", "d/copy.scan"},
        {"DotDot", {"d/copy.scan"}, "d/../d/copy.scan", "d/copy.scan"},
        {"ParentDirectory", {"d/copy.scan"}, "../" + here + "/d/copy.scan", "d/copy.scan"},
        {"Symlink", {"d/copy.scan"}, "d/link.scan", "d/copy.scan"},
        {"InputThroughSymlink", {"d/link.scan"}, "d/copy.scan", "d/link.scan"},
        {"HardLink", {"d/copy.scan"}, "d/hard.scan", "d/copy.scan"},
        {"OneOfSeveralInputs", {"a.scan", "d/copy.scan"}, "o/", "d/copy.scan"},
    };
    const std::vector<std::string> before = entries(), in_d = e2e::directory_entries(at("d")),
                                   in_o = e2e::directory_entries(at("o"));
    for (const input_is_output_case& c : cases) {
        for (const char* command : {"export", "list", "view"}) {
            // list and view take the same check: a few spellings each (every
            // run takes seconds under wine).
            const std::string label = c.label;
            if (std::string(command) != "export" && label != "SamePath" && label != "HardLink" &&
                label != "OneOfSeveralInputs")
                continue;
            std::vector<std::string> args{command};
            args.insert(args.end(), c.inputs.begin(), c.inputs.end());
            // The outputs end in .scan, which names no export format, so export is also given
            // --format csv. Otherwise the command could fail for that reason and not for the one
            // tested.
            args.insert(args.end(), {"-o", c.output});
            if (std::string(command) == "export") args.insert(args.end(), {"--format", "csv"});
            SCOPED_TRACE(std::string(c.label) + " " + testing::PrintToString(args));
            const child_result r = run(args);
            expect_status(r, 1);
            std::string named_output = c.output;
            // For the directory case the message names the file that would have been written,
            // built from the name of the first input and the subcommand's extension, and not the
            // "o/" that was typed.
            if (c.output == "o/")
                named_output = std::string("o/a") + (std::string(command) == "export" ? ".csv"
                                                     : std::string(command) == "list" ? ".txt"
                                                                                      : ".svg");
            EXPECT_EQ(r.err, "scantool: " + named_output + ": is the input " + c.named + "; nothing written\n");
            // All the linked names lead to the same file, so reading it under one name shows
            // damage done through any of them, including a truncation on opening.
            EXPECT_TRUE(get("d/copy.scan") == original) << "the input was changed";
            EXPECT_EQ(entries(), before);
            EXPECT_EQ(e2e::directory_entries(at("d")), in_d);
            EXPECT_EQ(e2e::directory_entries(at("o")), in_o);
        }
    }
    // Standard input that is the output file.
    if (has_runner()) return;  // the shell's redirection: Linux only
    // The shell opens d/hard.scan and scantool is told only "-", so no input path exists to
    // compare. That it is the output can be seen only from the open descriptor, and the message
    // says "standard input" for want of a name.
    const child_result r = run_program(
        {"/bin/sh", "-c", "exec \"$0\" export - -o d/copy.scan --format csv < d/hard.scan", scantool_binary()});
    expect_status(r, 1);
    EXPECT_EQ(r.err, "scantool: d/copy.scan: is the input standard input; nothing written\n");
    EXPECT_TRUE(get("d/copy.scan") == original);
}

TEST_F(ScantoolInputs, ACopyOfTheInputIsAnotherFile) {
    put_example("copy.scan");
    put_example("other.scan");
    // The two files hold the same bytes but are separate files. The refusal must go by identity
    // and not by content, and an output that already exists is otherwise simply replaced, as the
    // CSV heading below shows.
    expect_status(run({"export", "copy.scan", "-o", "other.scan", "--format", "csv"}), 0);
    EXPECT_EQ(get("other.scan").rfind("scan,beam,", 0), 0u);
}

// Standard input from a pipe, /dev/stdin, a FIFO and a process
// substitution: the same bytes as the file itself gives, for every format
// (MCAP's export that starts while the input loads included, where built).
TEST_F(ScantoolInputs, LinuxOnlyStandardInputFifosAndPipesReadAsTheFile) {
    if (has_runner()) GTEST_SKIP() << "needs Linux: FIFOs, /dev/stdin";
    put_example("in.scan");
    const std::string bytes = get("in.scan");
    std::vector<std::vector<std::string>> outputs = {
        {"export", "-o", "OUT.csv"}, {"export", "-o", "OUT.npy", "--points"}, {"export", "-o", "OUT.ply"},
        {"export", "-o", "OUT.pcd"}, {"list", "-o", "OUT.txt", "--pt"},       {"info"}};
    if (run({"export", "in.scan", "-o", "probe.mcap"}).exit_status == 0) outputs.push_back({"export", "-o", "OUT.mcap"});
    for (const auto& shape : outputs) {
        // The command for INPUT, its output named after `name`; info's on standard output.
        auto command = [&](const std::string& input, const std::string& name) {
            std::vector<std::string> args{shape[0], input};
            for (size_t k = 1; k < shape.size(); ++k) {
                std::string a = shape[k];
                if (a.rfind("OUT", 0) == 0) a = name + a.substr(3);
                args.push_back(a);
            }
            return args;
        };
        SCOPED_TRACE(testing::PrintToString(shape));
        const bool info = shape[0] == "info";
        const std::string ext = info ? "" : shape[2].substr(3);
        const child_result ref = run(command("in.scan", "ref"));
        expect_status(ref, 0);
        const std::string expected = info ? ref.out : get("ref" + ext);
        // info names the input: the rest of its record is the file's.
        auto same = [&](const child_result& r, const std::string& name, const std::string& input) {
            expect_status(r, 0);
            EXPECT_EQ(r.err, info ? "" : scantool_test::example_note(input));
            if (info) {
                std::string want = expected;
                want.replace(want.find("in.scan"), 7, input);
                EXPECT_EQ(r.out, want);
            } else {
                EXPECT_TRUE(get(name + ext) == expected) << name << ext << " differs";
            }
        };
        same(run_with_input(command("-", "pipe"), bytes), "pipe", "-");
        same(run_with_input(command("/dev/stdin", "stdin"), bytes), "stdin", "/dev/stdin");
        const std::string fifo = "fifo" + std::to_string(&shape - outputs.data());
        ASSERT_EQ(::mkfifo(at(fifo).c_str(), 0644), 0);
        std::thread writer([&] { e2e::write_file(at(fifo), bytes); });
        same(run(command(fifo, "fifo")), "fifo", fifo);
        writer.join();
        std::string line = "exec \"$0\"";
        for (const std::string& a : command("SUBSTITUTED", "substituted"))
            line += a == "SUBSTITUTED" ? " <(cat in.scan)" : " " + a;
        const child_result r = run_program({"/bin/bash", "-c", line, scantool_binary()});
        expect_status(r, 0);
        if (!info) {
            EXPECT_TRUE(get("substituted" + ext) == expected);
        }
    }
    // Standard input that is a regular file is read in place.
    const child_result r = run_program({"/bin/sh", "-c", "exec \"$0\" export - -o redirected.csv < in.scan", scantool_binary()});
    expect_status(r, 0);
    EXPECT_TRUE(get("redirected.csv") == get("ref.csv"));
}

// Standard input that a script has read a line of first: the loader takes
// the rest from where it stands, as the same bytes through a pipe give
// them, for every command that reads it (the MCAP export that starts while
// the input loads included, where built). A second "-" finds it used up,
// as a pipe's reader does, and says so: no "shrank".
TEST_F(ScantoolInputs, LinuxOnlyStandardInputPartWayInIsReadFromWhereItStands) {
    if (has_runner()) GTEST_SKIP() << "needs Linux: the shell's redirection";
    put_example("in.scan");
    const std::string bytes = get("in.scan");
    put("prefixed.scan", "a line\n" + bytes);
    std::vector<std::vector<std::string>> shapes = {
        {"export", "-o", "OUT.csv"}, {"export", "-o", "OUT.npy", "--points"},
        {"list", "-o", "OUT.txt", "--pt"}, {"list", "-o", "OUT.txt"}, {"info"}, {"check"}};
    if (run({"export", "in.scan", "-o", "probe.mcap"}).exit_status == 0) shapes.push_back({"export", "-o", "OUT.mcap"});
    for (const auto& shape : shapes) {
        SCOPED_TRACE(testing::PrintToString(shape));
        std::vector<std::string> piped{shape[0], "-"};
        std::string line = "exec < prefixed.scan && read -r line && [ \"$line\" = 'a line' ] && exec \"$0\" " +
                           shape[0] + " -";
        std::string out;
        for (size_t k = 1; k < shape.size(); ++k) {
            const bool named = shape[k].rfind("OUT", 0) == 0;
            if (named) out = shape[k].substr(3);
            piped.push_back(named ? "piped" + out : shape[k]);
            line += " " + (named ? "offset" + out : shape[k]);
        }
        const child_result ref = run_with_input(piped, bytes);
        expect_status(ref, 0);  // check's NOTE of the example's no-echo value is advice
        const child_result r = run_program({"/bin/sh", "-c", line, scantool_binary()});
        expect_status(r, ref.exit_status);
        EXPECT_EQ(r.err, ref.err);
        EXPECT_EQ(r.out, ref.out);
        if (!out.empty()) {
            EXPECT_TRUE(get("offset" + out) == get("piped" + out)) << "offset" << out << " differs";
        }
    }
    const child_result twice = run_program(
        {"/bin/sh", "-c", "exec < prefixed.scan && read -r line && exec \"$0\" info - -", scantool_binary()});
    const child_result piped_twice = run_with_input({"info", "-", "-"}, bytes);
    expect_status(piped_twice, 1);
    EXPECT_EQ(piped_twice.err, "scantool: -: 0 bytes: shorter than the 12-byte header\n");
    expect_status(twice, 1);
    EXPECT_EQ(twice.err, piped_twice.err);
    EXPECT_EQ(twice.out, piped_twice.out);
}

// Standard input from a pipe on every platform (under wine too): the
// file's bytes, and a file's message when it is too short.
TEST_F(ScantoolInputs, StandardInputFromAPipeIsReadAsTheFile) {
    put_example("in.scan");
    expect_status(run({"export", "in.scan", "-o", "ref.npy", "--points"}), 0);
    child_result r = run_with_input({"export", "-", "-o", "pipe.npy", "--points"}, get("in.scan"));
    expect_status(r, 0);
    EXPECT_EQ(r.err, scantool_test::example_note("-"));
    EXPECT_TRUE(get("pipe.npy") == get("ref.npy"));
    r = run_with_input({"list", "-", "-o", "-"}, "12345");
    expect_status(r, 1);
    EXPECT_EQ(r.err, "scantool: -: 5 bytes: shorter than the 12-byte header\n");
    EXPECT_EQ(r.out, "");
}

// A stream is held to a file's rules and messages: too short, empty, or a
// file of a format scantool writes; and one past the memory there is.
TEST_F(ScantoolInputs, LinuxOnlyAStreamFailsAsAFileOfItsSizeWould) {
    if (has_runner()) GTEST_SKIP() << "needs Linux: pipes, ulimit";
    // The PLY text is longer than the 12-byte header, so it is not refused for its size: the
    // signature has to be recognised in a stream as it is in a file.
    for (const auto& [bytes, reason] : std::vector<std::pair<std::string, std::string>>{
             {"", "0 bytes: shorter than the 12-byte header"},
             {"12345", "5 bytes: shorter than the 12-byte header"},
             {"ply\nformat binary_little_endian 1.0\n", "this is a PLY file, not a scan file"}}) {
        SCOPED_TRACE(reason);
        child_result r = run_with_input({"export", "-", "-o", "out.csv"}, bytes);
        expect_status(r, 1);
        EXPECT_EQ(r.err, "scantool: -: " + reason + "\n");
        EXPECT_FALSE(exists("out.csv"));
        r = run_with_input({"check", "-"}, bytes);
        expect_status(r, 1);
        EXPECT_EQ(r.out, "-: FAIL " + reason + "\n");
    }
    // The stream cases above have already run by this point, and a failure among them still
    // counts. The skip leaves out only the part with limited memory.
    if (std::getenv("ASAN_OPTIONS") != nullptr) GTEST_SKIP() << "sanitizer build";
    // /dev/zero has no end, so reading it whole must run into the limit of 256 MiB at some point.
    // The program has to stop there with a message, and it gets twice the usual time to fill that
    // memory.
    const child_result r = run_program(
        {"/bin/sh", "-c", "ulimit -v 262144 && exec \"$0\" info /dev/zero", scantool_binary()}, 60s);
    expect_status(r, 1);
    EXPECT_EQ(r.err, "scantool: /dev/zero: not enough memory to read it whole\n");
}

// Twenty files, four at a time, one of them no file at all: every other
// output whole and as the file alone gives it, that one reported with its
// name, the worst status, nothing else left in the folder.
TEST_F(ScantoolInputs, ABatchWritesEachFileWholeOrNotAtAll) {
    ASSERT_EQ(::mkdir(at("out").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(at("single").c_str(), 0755), 0);
    std::vector<std::string> args{"export"}, names;
    for (int k = 0; k < 20; ++k) {
        const std::string name = "run" + std::to_string(k);
        // A directory named run13.scan stands in for the unreadable input. It is added to args
        // like the others but not to names, so names lists exactly the inputs that must have an
        // output.
        if (k == 13) {
            ASSERT_EQ(::mkdir(at(name + ".scan").c_str(), 0755), 0);  // cannot be read as a file
        } else {
            put(name + ".scan", sample_file(static_cast<uint32_t>(k)));
            names.push_back(name);
        }
        args.push_back(name + ".scan");
    }
    for (const char* format : {"npy", "csv"}) {
        SCOPED_TRACE(format);
        std::vector<std::string> batch = args;
        batch.insert(batch.end(), {"-o", "out/", "--format", format, "-j", "4"});
        const child_result r = run(batch);
        expect_status(r, 1);
        // One line in all: the other nineteen files must convert without a word, and the failure
        // in the middle of four parallel jobs must be reported once.
        EXPECT_EQ(r.err, "scantool: run13.scan: cannot open: Is a directory\n");
        if (std::string(format) == "npy") {
            // Every NPY: the header of the file alone (the same shape for all)
            // and the raw values straight from the input's records.
            expect_status(run({"export", "run0.scan", "-o", "single/run0.npy"}), 0);
            const std::string alone = get("single/run0.npy");
            ASSERT_GT(alone.size(), 10u);
            // An NPY file of version 1.0 begins with 6 bytes of magic, 2 of version and, at offset
            // 8, the length of its text header in 2 bytes. The values therefore start at 10 plus
            // that length. The size check above makes sure those two bytes are there to read.
            const std::string header = alone.substr(0, 10 + scantool_test::u16_at(alone, 8));
            for (const std::string& name : names) {
                const std::string input = get(name + ".scan");
                std::string values;
                // The walk starts past the 12-byte header and the first record, which is not
                // exported. Of each 366-byte record it skips the first 4 bytes and takes the 362
                // that hold the 181 ranges. So the expected values come from the input directly
                // and do not depend on another export.
                for (size_t at = 12 + 366; at + 366 <= input.size(); at += 366) values += input.substr(at + 4, 362);
                EXPECT_TRUE(get("out/" + name + ".npy") == header + values) << name;
            }
        } else {
            // A few of the CSVs as the file alone gives them (under wine every
            // run takes seconds).
            for (size_t k = 0; k < names.size(); k += 6) {
                // With 19 names and a step of 6 the indices are 0, 6, 12 and 18, which are run0,
                // run6, run12 and run19, as run13 is missing from the list. The sample thus
                // reaches files on both sides of the failed one.
                const std::string single = "single/" + names[k] + ".csv";
                expect_status(run({"export", names[k] + ".scan", "-o", single}), 0);
                EXPECT_TRUE(get("out/" + names[k] + ".csv") == get(single)) << names[k];
            }
        }
    }
    std::vector<std::string> expected;
    for (const std::string& name : names)
        for (const char* ext : {".csv", ".npy"}) expected.push_back(name + ext);
    // names is in numeric order, run2 before run10, while the directory listing is compared in
    // text order, so the expected list has to be sorted first.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(e2e::directory_entries(at("out")), expected);

    // list and view: NAME.txt and NAME.svg, status 0 when every file converts.
    ASSERT_EQ(::mkdir(at("pictures").c_str(), 0755), 0);
    // An existing directory is accepted as the target without the slash at its end, and with it in
    // the next command. Both have to write into the same place.
    expect_status(run({"list", "run1.scan", "run2.scan", "-o", "pictures", "-j", "2"}), 0);
    expect_status(run({"view", "run1.scan", "run2.scan", "-o", "pictures/"}), 0);
    expect_status(run({"list", "run1.scan", "-o", "one.txt"}), 0);
    EXPECT_TRUE(get("pictures/run1.txt") == get("one.txt"));
    EXPECT_EQ(e2e::directory_entries(at("pictures")),
              (std::vector<std::string>{"run1.svg", "run1.txt", "run2.svg", "run2.txt"}));
}

// Usage errors before anything is written: two inputs with one output name,
// standard input in a batch, several inputs to one file or standard output,
// export into a directory without --format.
TEST_F(ScantoolInputs, ABatchThatCannotBeNamedIsAUsageError) {
    ASSERT_EQ(::mkdir(at("a").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(at("b").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(at("out").c_str(), 0755), 0);
    put("a/x.scan", sample_file(1));
    put("b/x.scan", sample_file(2));
    put("x.dat", sample_file(3));
    const struct {
        std::vector<std::string> args;
        int status;
        std::string message;
    } cases[] = {
        {{"export", "a/x.scan", "b/x.scan", "-o", "out/", "--format", "csv"}, 2,
         "scantool: a/x.scan and b/x.scan would both be written to out/x.csv\n"},
        {{"list", "a/x.scan", "x.dat", "-o", "out"}, 2,
         "scantool: a/x.scan and x.dat would both be written to out/x.txt\n"},
        {{"view", "a/x.scan", "-", "-o", "out/"}, 2,
         "scantool: - (standard input) has no name to write into out/: give it alone with -o FILE\n"},
        {{"export", "a/x.scan", "x.dat", "-o", "out/"}, 2,
         "scantool: -o out/ is a directory: give --format csv|npy|ply|pcd"},  // |mcap where built
        {{"export", "a/x.scan", "x.dat", "-o", "-", "--format", "csv"}, 2,
         "scantool: several inputs are written into a directory: -o DIR/, not -o -\n"},
        {{"export", "a/x.scan", "-o", "nodir/", "--format", "csv"}, 1,
         "scantool: nodir/: no such directory\n"},
        {{"export", "a/x.scan", "-o", "x.dat/", "--format", "csv"}, 1,
         "scantool: x.dat/: not a directory\n"},
        {{"list", "a/x.scan", "b/x.scan", "-o", "x.dat/"}, 2,
         "scantool: a/x.scan and b/x.scan would both be written to x.dat/x.txt\n"},
    };
    const std::vector<std::string> before = entries();
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const child_result r = run(c.args);
        expect_status(r, c.status);
        // The usage errors end with where to see the usage.
        EXPECT_EQ(r.err.substr(0, c.message.size()), c.message);
        EXPECT_TRUE(e2e::directory_entries(at("out")).empty());
        EXPECT_EQ(entries(), before);
    }
}

// A file that starts with the signature of a format scantool writes is no
// scan file: every subcommand says which format it is, check FAILs it;
// for hand-made files and for scantool's own exports of the example.
TEST_F(ScantoolInputs, FilesOfTheFormatsScantoolWritesAreNoScanFiles) {
    put_example("in.scan");
    std::vector<std::pair<std::string, std::string>> files = {  // name, format
        {"hand.npy", "NPY"}, {"hand.ply", "PLY"}, {"hand.pcd", "PCD"}, {"hand.mcap", "MCAP"}, {"hand.csv", "CSV"},
    };
    // Makes the files well longer than the 12-byte header, so they are not turned away for their
    // size and the reason given has to be the format.
    const std::string padding(400, '\x01');
    put("hand.npy", std::string("\x93NUMPY\x01\x00v\x00{'descr': '<i2', }") + padding);
    put("hand.ply", "ply\nformat binary_little_endian 1.0\n" + padding);
    put("hand.pcd", "# .PCD v0.7 - Point Cloud Data file format\n" + padding);
    put("hand.mcap", std::string("\x89MCAP0\r\n", 8) + padding);
    put("hand.csv", "scan,beam,angle_deg,range,x,y\n0,0,0.000,100,1.000,0.000\n" + padding);
    for (const auto& [ext, format] : std::vector<std::pair<std::string, std::string>>{
             {"csv", "CSV"}, {"npy", "NPY"}, {"ply", "PLY"}, {"pcd", "PCD"}, {"mcap", "MCAP"}}) {
        const child_result r = run({"export", "in.scan", "-o", "made." + ext});
        // A build without the format refuses the name as a usage error, status 2, and there is no
        // file to add. Any other failure of the mcap export still falls through to the check
        // below.
        if (ext == "mcap" && r.exit_status == 2) continue;  // a build without MCAP
        expect_status(r, 0);
        files.push_back({"made." + ext, format});
    }
    const bool mcap = exists("made.mcap");
    for (const auto& [name, format] : files) {
        const std::string reason = "this is a " + format + " file, not a scan file";
        std::vector<std::vector<std::string>> commands = {
            {"info", name}, {"export", name, "-o", "out.csv"}, {"list", name, "-o", "out.txt"}, {"view", name, "-o", "out.svg"}};
        if (mcap) commands.push_back({"export", name, "-o", "out.mcap"});  // the export that starts while loading
        for (const std::vector<std::string>& args : commands) {
            SCOPED_TRACE(testing::PrintToString(args));
            const child_result r = run(args);
            expect_status(r, 1);
            EXPECT_EQ(r.err, "scantool: " + name + ": " + reason + "\n");
            // Every possible output is looked for after each command, so a file left under the
            // wrong name would be found as well.
            for (const char* out : {"out.csv", "out.mcap", "out.txt", "out.svg"}) EXPECT_FALSE(exists(out));
        }
        const child_result r = run({"check", name});
        expect_status(r, 1);
        EXPECT_EQ(r.out, name + ": FAIL " + reason + "\n");
    }
}

// ------------------------------------- an input that changes while read

class ChangingInput : public ScantoolE2E {
protected:
    // Matches the header used in SetUp: 180 / 0.5 + 1 = 361 beams. A record is then 4 + 2 * 361 =
    // 726 bytes, the unit in which the tests below measure how far to cut or extend the file.
    static constexpr size_t beams = 361;
    static constexpr size_t record = 4 + 2 * beams;

    void SetUp() override {
        ScantoolE2E::SetUp();
        // A skip in SetUp keeps the test body from running, so the tests of this class need no
        // check for a runner of their own.
        if (has_runner()) GTEST_SKIP() << "the interposer needs the program run natively";
        // 3000 scans: 2.2 MB, loaded in more than one read where the
        // export overlaps the load (1 MiB first).
        bytes_ = scantool_test::scan_file(180, 0.5f, 100, beams, scantool_test::sample_scans(beams, 3000, 19));
    }

    // in.scan put anew as `opened`, then scantool run with it made `size`
    // bytes long just before its read number `at`; `changed` says whether
    // it was (a sanitizer build's own read() is beyond the interposer).
    child_result run_changing(const std::string& opened, const std::vector<std::string>& args, uint64_t at,
                              uint64_t size, bool* changed) {
        e2e::temp_dir marks;
        const e2e::input_change change{at_path("in.scan"), at, size, marks / "changed"};
        put("in.scan", opened);
        std::vector<std::string> argv = {scantool_binary()};
        argv.insert(argv.end(), args.begin(), args.end());
        const child_result r = run_program(e2e::changing_input_command(argv, change));
        *changed = e2e::path_exists(change.mark);
        return r;
    }
    std::string at_path(const std::string& name) const { return at(name); }
    // Whether the run writes its file while the input loads, read by read.
    static bool overlapped(const std::vector<std::string>& args) {
        return args.back() == "out.mcap" || (args[0] == "list" && args.back() != "-");
    }

    // Every subcommand that writes a file, each to the file named last.
    // (list and the MCAP export load in steps beside their writing.)
    static std::vector<std::vector<std::string>> writing_commands() {
        // The output has to stay the last word of each command: the tests take it from args.back()
        // to read, compare and remove the file.
        std::vector<std::vector<std::string>> commands = {
            {"list", "in.scan", "-o", "out.txt"},
            {"list", "in.scan", "--pt", "-o", "out.txt"},
            {"export", "in.scan", "-o", "out.csv"},
            {"export", "in.scan", "-o", "out.npy"},
            {"export", "in.scan", "--points", "-o", "out.npy"},
            {"export", "in.scan", "-o", "out.ply"},
            {"export", "in.scan", "-o", "out.pcd"},
            {"view", "in.scan", "-o", "out.svg"},
        };
        // Decided by a setting of the test's own build and not by asking the program, unlike
        // has_mcap.
        if (SCANTOOL_E2E_HAVE_MCAP) commands.push_back({"export", "in.scan", "-o", "out.mcap"});
        return commands;
    }

    std::string bytes_;
};

// A macro and not a function, because GTEST_SKIP and ASSERT_TRUE return from the function they
// stand in. In a helper they would leave only the helper, and the test would go on to check a run
// in which nothing changed. The do and while (0) make it a single statement.
#define SKIP_UNLESS_CHANGED(changed)                                                \
    do {                                                                            \
        if (!(changed) && e2e::change_may_be_missed())                              \
            GTEST_SKIP() << "this build's read() is beyond the interposer's reach"; \
        ASSERT_TRUE(changed) << "the input was not changed";                        \
    } while (0)

TEST_F(ChangingInput, AFileThatShrinksFailsEverySubcommandAndWritesNothing) {
    const uint64_t size = bytes_.size();
    struct shrink {
        uint64_t at;  // 2: the first read of the records
        uint64_t size;
    };
    const shrink into_a_record{2, 12 + record * 1500 + 100};
    // After the first MiB of records: only where the output is written
    // while the input loads (list, MCAP) is there a third read.
    const shrink after_a_mib{3, 12 + record + (1u << 20) + 5000};
    std::vector<std::pair<std::vector<std::string>, shrink>> runs;
    for (const auto& args : writing_commands()) {
        for (bool existing : {false, true}) {
            std::vector<std::string> a = args;
            if (existing) a.insert(a.begin(), "(old)");
            runs.push_back({a, into_a_record});
            if (overlapped(args)) runs.push_back({a, after_a_mib});
        }
    }
    runs.push_back({{"export", "in.scan", "--format", "csv", "-o", "-"}, into_a_record});
    runs.push_back({{"list", "in.scan", "--pt", "-o", "-"}, into_a_record});
    runs.push_back({{"info", "in.scan"}, into_a_record});
    runs.push_back({{"check", "in.scan"}, into_a_record});
    for (auto [args, change] : runs) {
        SCOPED_TRACE(testing::PrintToString(args) + " before read " + std::to_string(change.at));
        const bool existing = args[0] == "(old)";
        if (existing) args.erase(args.begin());
        const bool to_file = args.size() > 2 && args[args.size() - 2] == "-o" && args.back() != "-";
        const std::string target = to_file ? args.back() : "";
        if (existing) put(target, "the old file");
        bool changed = false;
        const child_result r = run_changing(bytes_, args, change.at, change.size, &changed);
        SKIP_UNLESS_CHANGED(changed);
        expect_status(r, 1);
        const std::string reason =
            "shrank by " + std::to_string(size - change.size) + " bytes while it was read";
        if (args[0] == "check") {
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(r.out, "in.scan: FAIL " + reason + "\n");
        } else {
            EXPECT_EQ(r.err, "scantool: in.scan: " + reason + "\n");
            EXPECT_EQ(r.out, "");
        }
        if (existing) {
            EXPECT_EQ(get(target), "the old file");
            EXPECT_EQ(entries(), (std::vector<std::string>{"in.scan", target}));
            ASSERT_EQ(::unlink(at(target).c_str()), 0);
        } else {
            EXPECT_EQ(entries(), std::vector<std::string>{"in.scan"});  // no staged file left
        }
    }
}

TEST_F(ChangingInput, AFileThatGrowsIsUsedAsItWasOpened) {
    // Whole records, and the last one cut short by 6 bytes (padded with
    // zeros; the bytes that arrive later are 0x7f and must not fill it).
    const std::string padded = bytes_.substr(0, bytes_.size() - 6);
    std::vector<std::vector<std::string>> commands = writing_commands();
    commands.push_back({"check", "in.scan"});
    for (const std::string* opened : {static_cast<const std::string*>(&bytes_), &padded}) {
        for (const auto& args : commands) {
            for (uint64_t at : {2, 3}) {
                SCOPED_TRACE(testing::PrintToString(args) + (opened == &padded ? " padded" : "") +
                             " before read " + std::to_string(at));
                if (at == 3 && !overlapped(args)) continue;  // one read of the records
                put("in.scan", *opened);
                const child_result reference = run(args);
                const std::string expected = args[0] == "check" ? "" : get(args.back());
                if (args[0] != "check") {
                    ASSERT_EQ(::unlink(this->at(args.back()).c_str()), 0);
                }
                bool changed = false;
                const child_result r = run_changing(*opened, args, at, opened->size() + 7 * record + 3, &changed);
                SKIP_UNLESS_CHANGED(changed);
                expect_status(r, reference.exit_status);
                EXPECT_EQ(r.err, reference.err);
                EXPECT_EQ(r.out, reference.out);
                if (args[0] != "check") {
                    EXPECT_TRUE(get(args.back()) == expected) << "not the output of the file as opened";
                    ASSERT_EQ(::unlink(this->at(args.back()).c_str()), 0);
                }
            }
        }
    }
}

}  // namespace
