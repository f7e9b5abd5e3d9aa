// End-to-end tests of how the three programs put an output in place, each
// run both ways an output is staged: as an O_TMPFILE file with no name
// until it is complete, and (with O_TMPFILE refused by a seccomp filter in
// the child, as a file system without it would) under a temporary name
// from the start.
//   - A file-size limit (RLIMIT_FSIZE) is an ordinary write failure: the
//     program's own message and status, the target as it was, nothing left.
//   - Names of 255 bytes, the longest a file system takes, work as targets.
//   - Standard output that is the input (`1<> in.scan`, `>> in.scan`,
//     /dev/stdout naming it) is refused before anything is written.
//   - SIGKILL at random moments leaves the old target or the new one, and
//     no other file, where O_TMPFILE works.
//
// They need Linux itself (limits, seccomp, signals) and are skipped when a
// program runs through a runner (Wine, qemu).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "e2e_support.h"
#include "tool_test_support.h"

namespace {

using namespace std::chrono_literals;
using e2e::child_input;
using e2e::child_process;
using e2e::child_result;
using e2e::child_setup;

enum class program { scanlist, scanview, scantool };

const std::string& binary(program p) {
    static const std::string scanlist = e2e::scanlist_binary();
    static const std::string scanview =
        e2e::binary_from_environment("SCANVIEW_BINARY", SCANVIEW_DEFAULT_BINARY);
    static const std::string scantool =
        e2e::binary_from_environment("SCANTOOL_BINARY", SCANTOOL_DEFAULT_BINARY);
    return p == program::scanlist ? scanlist : p == program::scanview ? scanview : scantool;
}

bool any_runner() {
    for (const char* variable : {"SCANLIST_RUNNER", "SCANVIEW_RUNNER", "SCANTOOL_RUNNER"})
        if (!e2e::runner_from_environment(variable).empty()) return true;
    return false;
}

// One command that writes a file: its words, OUT standing for the output.
struct command {
    const char* label;
    program runs;
    std::vector<std::string> words;
};

const std::vector<command>& every_command() {
    static const std::vector<command> commands = {
        {"scanlist -rng", program::scanlist, {"in.scan", "OUT", "-rng"}},
        {"scanlist -pt", program::scanlist, {"in.scan", "OUT", "-pt"}},
        {"scanview", program::scanview, {"in.scan", "OUT"}},
        {"scantool list", program::scantool, {"list", "in.scan", "-o", "OUT"}},
        {"scantool list --pt", program::scantool, {"list", "in.scan", "-o", "OUT", "--pt"}},
        {"scantool view", program::scantool, {"view", "in.scan", "-o", "OUT"}},
        {"scantool export csv", program::scantool, {"export", "in.scan", "-o", "OUT", "--format", "csv"}},
        {"scantool export npy", program::scantool, {"export", "in.scan", "-o", "OUT", "--format", "npy"}},
        {"scantool export ply", program::scantool, {"export", "in.scan", "-o", "OUT", "--format", "ply"}},
        {"scantool export pcd", program::scantool, {"export", "in.scan", "-o", "OUT", "--format", "pcd"}},
        {"scantool export mcap", program::scantool,
         {"export", "in.scan", "-o", "OUT", "--format", "mcap"}},
    };
    return commands;
}

// What a program says when writing `out` failed with `reason` (an errno text).
std::string write_failure(program p, const std::string& out, const std::string& reason) {
    switch (p) {
        case program::scanlist:
            return "Load LMS data succeeded.\nWrite data file failure : " + out +
                   "Failed in output ascii file : " + out + ".\n";
        case program::scanview:
            return "Load LMS data succeeded.\nWrite data file failure : " + out +
                   "\nFailed in output svg file : " + out + ".\n";
        case program::scantool:
            return "scantool: " + out + ": cannot write: " + reason + "\n";
    }
    return {};
}

// What a program says when it wrote its output in full, and its status
// then (scanlist's and scanview's is 1 whatever happens).
std::string success(program p) {
    return p == program::scantool ? scantool_test::example_note("in.scan")
                                  : "Load LMS data succeeded.\nSucceeded.\n";
}
int success_status(program p) { return p == program::scantool ? 0 : 1; }

bool is_debris(const std::string& name) { return name.find(".scanlist-") != std::string::npos; }

// The two ways an output is staged.
struct staging {
    const char* label;
    bool refuse_unnamed;
};
constexpr staging both_stagings[] = {{"O_TMPFILE", false}, {"O_TMPFILE refused", true}};

class OutputStaging : public testing::Test {
protected:
    void SetUp() override {
        if (any_runner()) GTEST_SKIP() << "needs Linux itself: limits, seccomp, signals";
        ASSERT_FALSE(dir_.path().empty());
        unnamed_ = e2e::unnamed_files_work(dir_.path());
        refusable_ = e2e::refusing_unnamed_files_works();
        bool ok = false;
        example_ = e2e::read_file(SCANTOOL_EXAMPLE_SCAN, &ok);
        ASSERT_TRUE(ok);
    }

    // The stagings this system can show: O_TMPFILE where the file system
    // makes such files, the named one where it does not or a filter can
    // make it refuse them.
    std::vector<staging> stagings() const {
        std::vector<staging> shown;
        for (const staging& s : both_stagings)
            if (s.refuse_unnamed ? (refusable_ || !unnamed_) : unnamed_) shown.push_back(s);
        return shown;
    }

    std::string at(const std::string& name) const { return dir_ / name; }
    void put(const std::string& name, const std::string& bytes) {
        ASSERT_TRUE(e2e::write_file(at(name), bytes)) << name.size() << "-byte name";
    }
    std::string get(const std::string& name) const { return e2e::read_file(at(name)); }
    std::vector<std::string> entries() const { return e2e::directory_entries(dir_.path()); }
    void clear() {
        for (const std::string& name : entries()) ::unlink(at(name).c_str());
    }

    std::vector<std::string> argv_of(const command& c, const std::string& out) const {
        std::vector<std::string> argv{binary(c.runs)};
        for (const std::string& word : c.words) argv.push_back(word == "OUT" ? out : word);
        return argv;
    }
    child_result run(const std::vector<std::string>& argv, const child_setup& setup = {}) {
        child_process child(argv[0], argv, dir_.path(), child_input::dev_null, setup);
        EXPECT_TRUE(child.started()) << child.start_error();
        return child.finish(60s);
    }
    // A command's output as a file, made once with no limit and a short name.
    std::string reference(const command& c) {
        const child_result r = run(argv_of(c, "reference.out"));
        EXPECT_TRUE(r.exited && r.exit_status == success_status(c.runs))
            << c.label << ": " << e2e::describe(r) << r.err;
        // Of the example or another recording: its notes are not the point.
        EXPECT_EQ(scantool_test::without_notes(r.err), scantool_test::without_notes(success(c.runs)))
            << c.label;
        std::string bytes = get("reference.out");
        ::unlink(at("reference.out").c_str());
        return bytes;
    }

    e2e::temp_dir dir_;
    bool unnamed_ = false;
    bool refusable_ = false;
    std::string example_;
};

void expect_status(const child_result& r, int status) {
    EXPECT_TRUE(r.exited && r.exit_status == status) << e2e::describe(r) << "\nstderr: " << r.err;
}

// ------------------------------------------------------ file-size limits

// Under limits below every output's size (the smallest, the MCAP file, is
// 168 kB), each command fails with its own write-failure message and
// status 1, not SIGXFSZ; an existing target keeps its bytes, and no file
// is left beside it.
TEST_F(OutputStaging, AFileSizeLimitIsAWriteFailure) {
    for (const staging& s : stagings()) {
        for (const command& c : every_command()) {
            for (long long limit : {0LL, 4097LL, 100000LL}) {
                for (bool existing : {true, false}) {
                    SCOPED_TRACE(testing::Message() << c.label << ", " << s.label << ", limit "
                                                    << limit << (existing ? ", over a file" : ""));
                    clear();
                    put("in.scan", example_);
                    if (existing) put("out.file", "the old output\n");
                    child_setup setup;
                    setup.file_size_limit = limit;
                    setup.refuse_unnamed_files = s.refuse_unnamed;
                    const child_result r = run(argv_of(c, "out.file"), setup);
                    expect_status(r, 1);
                    EXPECT_EQ(r.err, write_failure(c.runs, "out.file", "File too large"));
                    EXPECT_TRUE(get("in.scan") == example_) << "the recording changed";
                    if (existing) {
                        EXPECT_EQ(get("out.file"), "the old output\n");
                        EXPECT_EQ(entries(), (std::vector<std::string>{"in.scan", "out.file"}));
                    } else {
                        EXPECT_EQ(entries(), std::vector<std::string>{"in.scan"});
                    }
                }
            }
        }
    }
}

// ------------------------------------------------------ 255-byte names

// The longest name a Linux file system takes, for a new target and over an
// existing one: the output is the command's usual bytes and nothing else
// is left. (A temporary name made by adding to the target's would be
// longer than any file system takes.)
TEST_F(OutputStaging, NamesOf255BytesAreWritten) {
    const std::string ascii = std::string(251, 'b') + ".out";
    std::string utf8;  // "ü" (2 bytes) 125 times, then "x.out"
    for (int k = 0; k < 125; ++k) utf8 += "\xc3\xbc";
    utf8 += "x.out";
    ASSERT_EQ(ascii.size(), 255u);
    ASSERT_EQ(utf8.size(), 255u);
    for (const command& c : every_command()) {
        clear();
        put("in.scan", example_);
        const std::string expected = reference(c);
        for (const staging& s : stagings()) {
            for (const std::string& name : {ascii, utf8}) {
                for (bool existing : {false, true}) {
                    SCOPED_TRACE(testing::Message() << c.label << ", " << s.label << ", "
                                                    << (name == ascii ? "ASCII" : "UTF-8")
                                                    << (existing ? ", over a file" : ""));
                    clear();
                    put("in.scan", example_);
                    if (existing) put(name, "the old output\n");
                    child_setup setup;
                    setup.refuse_unnamed_files = s.refuse_unnamed;
                    const child_result r = run(argv_of(c, name), setup);
                    expect_status(r, success_status(c.runs));
                    EXPECT_EQ(r.err, success(c.runs));
                    EXPECT_TRUE(get(name) == expected) << "the output differs";
                    std::vector<std::string> left{"in.scan", name};
                    std::sort(left.begin(), left.end());
                    EXPECT_EQ(entries(), left);
                }
            }
        }
    }
}

// ------------------------------------------- standard output onto the input

// Standard output that is the recording itself, opened for writing by the
// shell (`1<>`, which does not empty it, and `>>`, which appends): every
// command that writes there refuses before writing, status 1, and the
// recording keeps every byte. scanlist's and scanview's /dev/stdout,
// /dev/fd/1 and /proc/self/fd/1 are refused with their "Open data file
// failure" message.
TEST_F(OutputStaging, StandardOutputOntoTheInputIsRefused) {
    struct shell_case {
        std::string script;  // run by /bin/sh with the program as $0
        std::string err;
    };
    const std::string refused = "scantool: standard output is the input in.scan; nothing written\n";
    // scanlist's two messages share a line; scanview's are a line each.
    auto open_failure = [](const char* kind, const std::string& out) {
        return "Load LMS data succeeded.\nOpen data file failure : " + out +
               (std::string(kind) == "svg" ? "\n" : "") + "Failed in output " + kind + " file : " +
               out + ".\n";
    };
    std::vector<std::pair<program, shell_case>> cases;
    for (const char* redirect : {"1<>in.scan", ">>in.scan"}) {
        const std::string r = redirect;
        for (const char* args : {"export in.scan -o - --format csv", "export in.scan -o - --format mcap",
                                 "export in.scan -o - --format npy", "list in.scan -o - --pt",
                                 "view in.scan -o -", "info in.scan", "check in.scan"})
            cases.push_back({program::scantool, {std::string("exec \"$0\" ") + args + " " + r, refused}});
        cases.push_back({program::scantool,
                         {"exec \"$0\" export link.scan -o - --format csv " + r,
                          "scantool: standard output is the input link.scan; nothing written\n"}});
        cases.push_back({program::scantool,
                         {"exec \"$0\" export in.scan -o /dev/stdout --format csv " + r,
                          "scantool: /dev/stdout: is the input in.scan; nothing written\n"}});
        for (const char* out : {"/dev/stdout", "/dev/fd/1", "/proc/self/fd/1"}) {
            cases.push_back({program::scanlist,
                             {std::string("exec \"$0\" in.scan ") + out + " -pt " + r,
                              open_failure("ascii", out)}});
            cases.push_back({program::scanview,
                             {std::string("exec \"$0\" in.scan ") + out + " " + r, open_failure("svg", out)}});
        }
    }
    for (const auto& [runs, c] : cases) {
        SCOPED_TRACE(c.script);
        clear();
        put("in.scan", example_);
        ASSERT_EQ(::symlink("in.scan", at("link.scan").c_str()), 0);
        const child_result r = run({"/bin/sh", "-c", c.script, binary(runs)});
        expect_status(r, 1);
        EXPECT_EQ(r.err, c.err);
        EXPECT_TRUE(get("in.scan") == example_) << "the recording changed";
        EXPECT_EQ(entries(), (std::vector<std::string>{"in.scan", "link.scan"}));
    }

    // Standard output onto another file, even another recording, is written.
    clear();
    put("in.scan", example_);
    put("other.scan", example_);
    const child_result r =
        run({"/bin/sh", "-c", "exec \"$0\" export in.scan -o - --format csv 1<>other.scan",
             binary(program::scantool)});
    expect_status(r, 0);
    EXPECT_TRUE(get("in.scan") == example_);
    EXPECT_EQ(get("other.scan").rfind("scan,beam,", 0), 0u) << get("other.scan").substr(0, 80);
}

// ------------------------------------------------------ shared folders

// Another user's ids, for files and links made here as root; no account
// is needed for them.
constexpr uid_t stranger = 61234;
constexpr uid_t other_user = 61235;

// What each program says when its output is refused before anything is
// written: scantool `because` (of `out`), the others their open failure.
std::string refusal(program p, const std::string& out, const std::string& because) {
    if (p == program::scantool) return "scantool: " + out + ": " + because + "\n";
    // scanlist's two messages share a line; scanview's are a line each.
    const bool svg = p == program::scanview;
    return "Load LMS data succeeded.\nOpen data file failure : " + out + (svg ? "\n" : "") +
           "Failed in output " + (svg ? "svg" : "ascii") + " file : " + out + ".\n";
}

// A folder of the test, who owns it and what is at the output's name in it,
// and whether the output is to be written there.
struct shared_folder_case {
    const char* label;
    mode_t folder_mode;
    uid_t folder_owner;
    uid_t owner;  // of the link or the file at the output's name
    bool written;
};

// A run that wrote its output, or one refused `because`, by its status
// and messages.
void expect_written_or_refused(const child_result& r, program p, bool written, const std::string& out,
                               const std::string& because) {
    expect_status(r, written ? success_status(p) : 1);
    EXPECT_EQ(r.err, written ? success(p) : refusal(p, out, because));
}

std::string link_target(const std::string& path) {
    char target[4096];
    const ssize_t n = ::readlink(path.c_str(), target, sizeof target);
    return n < 0 ? std::string() : std::string(target, static_cast<size_t>(n));
}

// A symlink at the output's name in a shared folder is followed only as
// the kernel's fs.protected_symlinks follows one: where the folder is not
// both sticky and world-writable, or the user or the folder's owner made
// the link. Another user's link there is refused by every program before
// it writes: the file it points to (the user's own, mode 0600) keeps its
// bytes, the link stays as it was, no file is left in either folder.
TEST_F(OutputStaging, ASymlinkPlantedInASharedFolderIsFollowedOnlyAsTheKernelWould) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to make files of other users";
    const shared_folder_case cases[] = {
        {"another user's link in a sticky world-writable folder", 01777, 0, stranger, false},
        {"the same in a folder of a third user", 01777, other_user, stranger, false},
        {"the folder owner's link", 01777, stranger, stranger, true},
        {"the user's own link", 01777, stranger, 0, true},
        {"another user's link in a folder not sticky", 0777, 0, stranger, true},
        {"another user's link in a sticky folder only its owner writes", 01755, 0, stranger, true},
    };
    const std::string planted = "is a symlink another user made in a shared directory (sticky, "
                                "world-writable): not followed; nothing written";
    for (const shared_folder_case& lc : cases) {
        for (const command& c : every_command()) {
            // The links followed: one command shows it.
            if (lc.written && c.label != std::string("scantool export csv")) continue;
            SCOPED_TRACE(testing::Message() << c.label << ", " << lc.label);
            clear();
            ::rmdir(at("shared").c_str());
            ::rmdir(at("home").c_str());
            put("in.scan", example_);
            const std::string expected = lc.written ? reference(c) : "";
            ASSERT_EQ(::mkdir(at("home").c_str(), 0700), 0);
            ASSERT_TRUE(e2e::write_file(at("home/notes.txt"), "my notes\n"));
            ASSERT_EQ(::chmod(at("home/notes.txt").c_str(), 0600), 0);
            ASSERT_EQ(::mkdir(at("shared").c_str(), 0700), 0);
            ASSERT_EQ(::symlink(at("home/notes.txt").c_str(), at("shared/result.out").c_str()), 0);
            ASSERT_EQ(::lchown(at("shared/result.out").c_str(), lc.owner, lc.owner), 0);
            ASSERT_EQ(::chown(at("shared").c_str(), lc.folder_owner, lc.folder_owner), 0);
            ASSERT_EQ(::chmod(at("shared").c_str(), lc.folder_mode), 0);
            const child_result r = run(argv_of(c, "shared/result.out"));
            EXPECT_EQ(link_target(at("shared/result.out")), at("home/notes.txt"));
            EXPECT_EQ(e2e::directory_entries(at("shared")), std::vector<std::string>{"result.out"});
            EXPECT_EQ(e2e::directory_entries(at("home")), std::vector<std::string>{"notes.txt"});
            expect_written_or_refused(r, c.runs, lc.written, "shared/result.out", planted);
            EXPECT_EQ(get("home/notes.txt"), lc.written ? expected : "my notes\n");
            ::unlink(at("shared/result.out").c_str());
            ::unlink(at("home/notes.txt").c_str());
        }
    }
    // Nor to a FIFO, which would be written in place (and with no reader,
    // wait for one).
    ASSERT_EQ(::mkfifo(at("home/pipe").c_str(), 0600), 0);
    ASSERT_EQ(::chmod(at("shared").c_str(), 0700), 0);
    ASSERT_EQ(::symlink(at("home/pipe").c_str(), at("shared/result.out").c_str()), 0);
    ASSERT_EQ(::lchown(at("shared/result.out").c_str(), stranger, stranger), 0);
    ASSERT_EQ(::chown(at("shared").c_str(), 0, 0), 0);
    ASSERT_EQ(::chmod(at("shared").c_str(), 01777), 0);
    const child_result r =
        run({binary(program::scantool), "export", "in.scan", "-o", "shared/result.out", "--format", "csv"});
    expect_written_or_refused(r, program::scantool, false, "shared/result.out", planted);
    ::unlink(at("shared/result.out").c_str());
    ::unlink(at("home/pipe").c_str());
    ::rmdir(at("shared").c_str());
    ::rmdir(at("home").c_str());
}

// Another user's file in a sticky folder, writable by all (0666): the
// folder refuses to let it be replaced, so every program says why before
// it writes, and the file keeps its bytes. The user's own file there, and
// another user's in a folder of the user's own, are replaced as usual. Run
// as a user of no privilege (setpriv), since root may replace any file.
TEST_F(OutputStaging, AnotherUsersFileInAStickyFolderIsRefusedSayingWhy) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to run as another user";
    if (::access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "needs setpriv (util-linux)";
    ASSERT_EQ(::chmod(dir_.path().c_str(), 0755), 0);
    const std::vector<std::string> as_other = {"/usr/bin/setpriv", "--reuid=" + std::to_string(other_user),
                                               "--regid=" + std::to_string(other_user), "--clear-groups", "--"};
    auto run_as_other = [&](const command& c, const std::string& out) {
        std::vector<std::string> argv = as_other;
        for (const std::string& word : argv_of(c, out)) argv.push_back(word);
        return run(argv);
    };
    {
        std::vector<std::string> probe = as_other;
        probe.insert(probe.end(), {binary(program::scantool), "--version"});
        const child_result r = run(probe);
        if (!r.exited || r.exit_status != 0) GTEST_SKIP() << "the build cannot be run as another user";
    }
    const std::string sticky = "is another user's file in a sticky directory, where only its owner may "
                               "replace it; nothing written";
    const shared_folder_case cases[] = {
        {"another user's file in a sticky folder", 01777, 0, stranger, false},
        {"the user's own file there", 01777, 0, other_user, true},
        {"another user's file in the user's own sticky folder", 01777, other_user, stranger, true},
        {"another user's file in a folder not sticky", 0777, 0, stranger, true},
    };
    for (const shared_folder_case& fc : cases) {
        for (const command& c : every_command()) {
            if (fc.written && c.label != std::string("scantool export csv")) continue;
            SCOPED_TRACE(testing::Message() << c.label << ", " << fc.label);
            clear();
            ::rmdir(at("shared").c_str());
            put("in.scan", example_);
            const std::string expected = fc.written ? reference(c) : "";
            ASSERT_EQ(::mkdir(at("shared").c_str(), 0700), 0);
            ASSERT_TRUE(e2e::write_file(at("shared/theirs.out"), "their file\n"));
            ASSERT_EQ(::chown(at("shared/theirs.out").c_str(), fc.owner, fc.owner), 0);
            ASSERT_EQ(::chmod(at("shared/theirs.out").c_str(), 0666), 0);
            ASSERT_EQ(::chown(at("shared").c_str(), fc.folder_owner, fc.folder_owner), 0);
            ASSERT_EQ(::chmod(at("shared").c_str(), fc.folder_mode), 0);
            const child_result r = run_as_other(c, "shared/theirs.out");
            EXPECT_EQ(e2e::directory_entries(at("shared")), std::vector<std::string>{"theirs.out"});
            expect_written_or_refused(r, c.runs, fc.written, "shared/theirs.out", sticky);
            EXPECT_EQ(get("shared/theirs.out"), fc.written ? expected : "their file\n");
            ::unlink(at("shared/theirs.out").c_str());
        }
    }
    ::rmdir(at("shared").c_str());
}

// ------------------------------------------------------ SIGKILL

// Killed at random moments over an existing target: each time the target
// is the old file or the new one, whole, and nothing else is in the folder
// (an O_TMPFILE has no name to leave behind, and the helper that names it
// is not killed with the program). Only where O_TMPFILE works.
TEST_F(OutputStaging, SigkillAtRandomMomentsLeavesTheOldOrTheNewTargetAlone) {
    if (!unnamed_) GTEST_SKIP() << "this file system makes no O_TMPFILE files";
    // A run of some milliseconds; fewer scans under the sanitizers, whose
    // runs are several times slower.
    const int scan_count = std::getenv("ASAN_OPTIONS") != nullptr ? 500 : 2000;
    std::vector<std::vector<int16_t>> scans;
    for (int s = 0; s < scan_count; ++s) {
        std::vector<int16_t> v(361);
        for (int i = 0; i < 361; ++i) v[static_cast<size_t>(i)] = static_cast<int16_t>(100 + (s * 7 + i * 13) % 2000);
        scans.push_back(v);
    }
    const std::string recording = e2e::scan_file_bytes(180, 0.5f, 100, 361, scans);
    const std::string old = "the old output\n";
    // Other moments each run; the seed is in every failure's trace.
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937 random(seed);
    for (const char* label : {"scanlist -pt", "scantool export csv"}) {
        const command& c = *std::find_if(every_command().begin(), every_command().end(),
                                         [&](const command& k) { return std::string(k.label) == label; });
        SCOPED_TRACE(label);
        clear();
        put("in.scan", recording);
        const std::string expected = reference(c);
        // How long a run takes, warm: the fastest of three.
        auto took = std::chrono::steady_clock::duration::max();
        for (int k = 0; k < 3; ++k) {
            const auto began = std::chrono::steady_clock::now();
            run(argv_of(c, "timed.out"));
            took = std::min(took, std::chrono::steady_clock::now() - began);
        }
        ::unlink(at("timed.out").c_str());
        // Moments from the start to a little past the usual end.
        const long long run_us = std::chrono::duration_cast<std::chrono::microseconds>(took).count();
        std::uniform_int_distribution<long long> moment(0, run_us * 11 / 10);
        int old_seen = 0, new_seen = 0;
        for (int kill = 0; kill < 200; ++kill) {
            put("out.file", old);
            const std::vector<std::string> argv = argv_of(c, "out.file");
            child_process child(argv[0], argv, dir_.path(), child_input::dev_null);
            ASSERT_TRUE(child.started()) << child.start_error();
            std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
            ::kill(child.pid(), SIGKILL);
            const child_result r = child.finish(60s);
            EXPECT_TRUE(r.signal == SIGKILL || (r.exited && r.exit_status == success_status(c.runs)))
                << e2e::describe(r);
            const std::string now = get("out.file");
            if (now == old) {
                ++old_seen;
            } else if (now == expected) {
                ++new_seen;
            } else {
                ADD_FAILURE() << "kill " << kill << ": the target is neither file (" << now.size() << " bytes)";
            }
            const std::vector<std::string> left = entries();
            EXPECT_EQ(left, (std::vector<std::string>{"in.scan", "out.file"})) << "kill " << kill;
            if (left != std::vector<std::string>{"in.scan", "out.file"}) {
                for (const std::string& name : left)
                    if (is_debris(name)) ::unlink(at(name).c_str());
            }
        }
        // The moments reached into the run and past its end.
        EXPECT_GT(old_seen, 0);
        EXPECT_GT(new_seen, 0);
        std::printf("%s: %d kills left the old file, %d the new one (a run takes %lld us)\n", label,
                    old_seen, new_seen, run_us);
    }
}

}  // namespace
