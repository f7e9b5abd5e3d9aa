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

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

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
    const char* env = std::getenv(variable);
    std::string path = env != nullptr && *env != '\0' ? env : built;
    if (!path.empty() && path[0] != '/') path = std::filesystem::current_path().string() + "/" + path;
    return path;
}

const std::string& scantool_binary() {
    static const std::string binary = program_from_environment("SCANTOOL_BINARY", SCANTOOL_DEFAULT_BINARY);
    return binary;
}
// SCANTOOL_RUNNER's words, split on spaces.
const std::vector<std::string>& scantool_runner() {
    static const std::vector<std::string> runner = [] {
        std::vector<std::string> words;
        const char* env = std::getenv("SCANTOOL_RUNNER");
        std::string word;
        for (const char* c = env != nullptr ? env : ""; ; ++c) {
            if (*c == ' ' || *c == '\0') {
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
bool has_runner() { return !scantool_runner().empty(); }

class ScantoolE2E : public testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(dir_.path().empty()); }

    std::string at(const std::string& name) const { return dir_ / name; }
    void put(const std::string& name, const std::string& bytes) {
        ASSERT_TRUE(e2e::write_file(at(name), bytes)) << name;
    }
    std::string get(const std::string& name) const {
        bool ok = false;
        std::string text = e2e::read_file(at(name), &ok);
        EXPECT_TRUE(ok) << name << " cannot be read";
        return text;
    }
    bool exists(const std::string& name) const { return e2e::path_exists(at(name)); }
    std::vector<std::string> entries() const { return e2e::directory_entries(dir_.path()); }

    // Runs a program in the test's directory; scantool itself through the runner.
    child_result run_program(std::vector<std::string> argv, std::chrono::milliseconds timeout = 30s) {
        child_process child(argv[0], argv, dir_.path(), child_input::dev_null);
        EXPECT_TRUE(child.started()) << child.start_error();
        return child.finish(timeout);
    }
    child_result run(const std::vector<std::string>& args, std::chrono::milliseconds timeout = 30s) {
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
    EXPECT_TRUE(r.exited && r.exit_status == status) << e2e::describe(r) << "\nstderr: " << r.err;
}

// --------------------------------------------------------- load failures

struct load_failure_case {
    const char* label;
    std::string input;
    std::function<void(const std::string& dir)> make;
    std::string reason;  // after "scantool: INPUT: "
    bool linux_only;
};

void PrintTo(const load_failure_case& c, std::ostream* os) { *os << c.label; }

void make_file(const std::string& dir, const std::string& name, const std::string& bytes) {
    ASSERT_TRUE(e2e::write_file(dir + "/" + name, bytes));
}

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
        {"LinuxOnlyFifo", "fifo", [](const std::string& d) { ::mkfifo((d + "/fifo").c_str(), 0644); },
         "cannot open: not a regular file (a FIFO)", true},
        {"LinuxOnlyDevNull", "/dev/null", nullptr, "cannot open: not a regular file (a character device)",
         true},
        {"LinuxOnlyDevZero", "/dev/zero", nullptr, "cannot open: not a regular file (a character device)",
         true},
    };
}

class LoadFailure : public ScantoolE2E, public testing::WithParamInterface<load_failure_case> {
protected:
    // Every subcommand: its reason and status 1, nothing written.
    void expect_every_subcommand_fails(const std::string& input, const std::string& reason) {
        const std::vector<std::string> before = entries();
        const std::string message = "scantool: " + input + ": " + reason + "\n";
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
            if (args[1] == "--json") {
                EXPECT_NE(r.out.find("\"error\":"), std::string::npos) << r.out;
            } else {
                EXPECT_EQ(r.out, "");
            }
            EXPECT_EQ(entries(), before);
        }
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

INSTANTIATE_TEST_SUITE_P(Tool, LoadFailure, testing::ValuesIn(load_failure_cases()),
                         [](const testing::TestParamInfo<load_failure_case>& info) {
                             return std::string(info.param.label);
                         });

TEST_F(LoadFailure, LinuxOnlyUnreadableInput) {
    if (has_runner()) GTEST_SKIP() << "needs Linux permissions";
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
        const bool ok = ::write(fd, header.data(), header.size()) == 12 && ::ftruncate(fd, int64_t{1} << 30) == 0;
        ::close(fd);
        ASSERT_TRUE(ok);
    }
    const uint64_t store = ((uint64_t{1} << 30) / 726 - 1) * 726;
    for (const char* command : {"info", "export"}) {
        SCOPED_TRACE(command);
        const std::string script = std::string("ulimit -v 262144 && exec \"$0\" ") + command + " big.scan" +
                                   (std::string(command) == "export" ? " -o out.csv" : "");
        const child_result r = run_program({"/bin/sh", "-c", script, scantool_binary()});
        expect_status(r, 1);
        EXPECT_EQ(r.err, "scantool: big.scan: not enough memory for its " + std::to_string(store) +
                             "-byte store\n");
        EXPECT_FALSE(exists("out.csv"));
    }
}

// ------------------------------------------------------- output failures

TEST_F(ScantoolE2E, OutputsThatCannotBeMade) {
    put("in.scan", scantool_test::three_scan_file());
    ASSERT_EQ(::mkdir(at("adir").c_str(), 0755), 0);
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
            if (!has_runner()) {
                EXPECT_EQ(r.err, prefix + (std::string(out) == "adir" ? "Is a directory" : "No such file or directory") + "\n");
            }
        }
    }
    EXPECT_EQ(entries(), (std::vector<std::string>{"adir", "in.scan"}));
    EXPECT_TRUE(e2e::directory_entries(at("adir")).empty());
}

TEST_F(ScantoolE2E, LinuxOnlyAFullDevice) {
    if (has_runner()) GTEST_SKIP() << "needs Linux: /dev/full";
    if (!e2e::path_exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    put_example("in.scan");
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
    const child_result r = run_program({"/bin/sh", "-c", "exec \"$0\" info in.scan >/dev/full", scantool_binary()});
    expect_status(r, 1);
    EXPECT_EQ(r.err, "scantool: standard output: cannot write: No space left on device\n");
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
        EXPECT_EQ(r.err, c.message.empty() ? "" : "scantool: " + c.message);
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
        EXPECT_EQ(to_file.err, "");
        const child_result to_stdout = run({"export", "in.scan", "-o", "-", "--format", format});
        expect_status(to_stdout, 0);
        EXPECT_TRUE(to_stdout.out == get(file)) << "differs";
    }
    // CSV lines end in LF alone, on every platform.
    const std::string csv = get("out.csv");
    EXPECT_EQ(csv.find('\r'), std::string::npos);
    EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 1 + 300 * 361);
}

TEST_F(ScantoolE2E, StatusesOfInfoCheckAndUsage) {
    put_example("ok.scan");
    put("warn.scan", scantool_test::three_scan_file() + "x");
    child_result r = run({"info", "ok.scan"});
    expect_status(r, 0);
    EXPECT_NE(r.out.find("scan_count: 300\n"), std::string::npos) << r.out;
    r = run({"check", "ok.scan", "warn.scan"});
    expect_status(r, 3);
    EXPECT_EQ(r.out, "ok.scan: OK\nwarn.scan: WARN the last scan is a record cut short by 9 bytes, padded with zeros\n");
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
    EXPECT_EQ(entries(), (std::vector<std::string>{"ok.scan", "warn.scan"}));
}

// -------------------------------------------------------- progress line

// Runs scantool with standard error on a pseudo-terminal and standard
// output into a pipe nobody reads for `stall` (so the run takes at least
// that long), then drains both. Returns what the terminal showed.
std::string run_on_terminal(const std::string& dir, const std::vector<std::string>& args,
                            std::chrono::milliseconds stall, std::string& out, int& status) {
    int master = -1, slave = -1;
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return "openpty failed";
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) return "pipe failed";
    std::vector<std::string> argv{scantool_binary()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> raw;
    for (std::string& a : argv) raw.push_back(a.data());
    raw.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(pipe_fds[1], 1);
        ::dup2(slave, 2);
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
    std::this_thread::sleep_for(stall);
    std::string terminal;
    bool out_open = true, terminal_open = true;
    char buffer[65536];
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while ((out_open || terminal_open) && std::chrono::steady_clock::now() < deadline) {
        pollfd fds[2] = {{pipe_fds[0], POLLIN, 0}, {master, POLLIN, 0}};
        if (::poll(fds, 2, 200) < 0) break;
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
    status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
    ::close(master);
    ::close(pipe_fds[0]);
    return terminal;
}

TEST_F(ScantoolE2E, ProgressLineOnATerminalErasedAtTheEnd) {
    if (has_runner()) GTEST_SKIP() << "needs a pseudo-terminal for the program itself";
    put_example("in.scan");
    expect_status(run({"export", "in.scan", "-o", "ref.csv"}), 0);
    std::string out;
    int status = -1;
    const std::string shown =
        run_on_terminal(dir_.path(), {"export", "in.scan", "-o", "-", "--format", "csv"}, 1500ms, out, status);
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
    EXPECT_EQ(run_on_terminal(dir_.path(), {"export", "in.scan", "-o", "-", "--format", "csv", "--quiet"},
                              1500ms, out, status),
              "");
    EXPECT_EQ(status, 0);
    out.clear();
    EXPECT_EQ(run_on_terminal(dir_.path(), {"export", "in.scan", "-o", "short.npy"}, 0ms, out, status), "");
}

TEST_F(ScantoolE2E, NoProgressLineWhenStandardErrorIsNoTerminal) {
    if (has_runner()) GTEST_SKIP() << "needs /bin/sh for the slow reader";
    put_example("in.scan");
    const child_result r = run_program(
        {"/bin/sh", "-c", "\"$0\" export in.scan -o - --format csv | (sleep 1.5; cat >slow.csv)", scantool_binary()});
    expect_status(r, 0);
    EXPECT_EQ(r.err, "");
    expect_status(run({"export", "in.scan", "-o", "ref.csv"}), 0);
    EXPECT_TRUE(get("slow.csv") == get("ref.csv"));
}

// ------------------------------------- an input that changes while read

class ChangingInput : public ScantoolE2E {
protected:
    static constexpr size_t beams = 361;
    static constexpr size_t record = 4 + 2 * beams;

    void SetUp() override {
        ScantoolE2E::SetUp();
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

    // Every subcommand that writes a file, each to the file named last.
    // (The MCAP export loads in steps beside the export.)
    static std::vector<std::vector<std::string>> writing_commands() {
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
        if (SCANTOOL_E2E_HAVE_MCAP) commands.push_back({"export", "in.scan", "-o", "out.mcap"});
        return commands;
    }

    std::string bytes_;
};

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
    // After the first MiB of records: only where the export overlaps the
    // load (MCAP) is there a third read.
    const shrink after_a_mib{3, 12 + record + (1u << 20) + 5000};
    std::vector<std::pair<std::vector<std::string>, shrink>> runs;
    for (const auto& args : writing_commands()) {
        for (bool existing : {false, true}) {
            std::vector<std::string> a = args;
            if (existing) a.insert(a.begin(), "(old)");
            runs.push_back({a, into_a_record});
            if (args.back() == "out.mcap") runs.push_back({a, after_a_mib});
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
                const bool overlapped = args.back() == "out.mcap";
                if (at == 3 && !overlapped) continue;  // one read of the records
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
