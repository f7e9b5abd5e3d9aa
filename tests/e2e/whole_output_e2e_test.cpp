// End-to-end tests of output written whole or not at all: a listing that
// cannot be finished (a file-size limit, a signal, SIGKILL) leaves its
// target exactly as it was, the recording itself included when the output
// names it by any path or link; two runs onto one output leave one whole
// listing; a replaced file keeps its permission bits; and a shortage of
// memory never fails a listing that can be written.
//
// They run the program through /bin/sh for ulimit and signals, so they
// need Linux itself and are skipped under a runner. (tests/tool's
// output_staging_e2e_test.cpp tries every program and both ways of
// staging an output.)
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "e2e_support.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;

const std::string loaded = "Load LMS data succeeded.\n";
const std::string succeeded = "Succeeded.\n";

std::string write_failure(const std::string& out) {
    return loaded + "Write data file failure : " + out + "Failed in output ascii file : " + out +
           ".\n";
}

// A recording whose point listing takes about `scans` * 5.9 kB.
std::string recording(int scans) {
    std::vector<std::vector<int16_t>> all;
    for (int s = 0; s < scans; ++s) {
        std::vector<int16_t> v(361);
        for (int i = 0; i < 361; ++i) v[static_cast<size_t>(i)] = static_cast<int16_t>(100 + (s * 7 + i * 13) % 2000);
        all.push_back(v);
    }
    return scan_file_bytes(180, 0.5f, 100, 361, all);
}

bool is_debris(const std::string& name) { return name.find(".scanlist-") != std::string::npos; }

mode_t mode_of(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? info.st_mode : 0;
}

class WholeOutput : public testing::Test {
protected:
    void SetUp() override {
        if (has_runner()) GTEST_SKIP() << "needs Linux: ulimit, signals, links";
        ASSERT_FALSE(dir_.path().empty());
    }
    std::string at(const std::string& name) const { return dir_ / name; }
    void put(const std::string& name, const std::string& bytes) {
        ASSERT_TRUE(write_file(at(name), bytes)) << name;
    }
    std::string get(const std::string& name) const { return read_file(at(name)); }
    void clear() {
        for (const std::string& name : directory_entries(dir_.path())) ::unlink(at(name).c_str());
    }
    std::vector<std::string> debris() const {
        std::vector<std::string> left;
        for (const std::string& name : directory_entries(dir_.path()))
            if (is_debris(name)) left.push_back(name);
        return left;
    }

    // scanlist with `args`, after the shell words in `setup` (ulimit, umask,
    // trap), in the test's directory.
    child_process* start(const std::string& setup, const std::vector<std::string>& args,
                         const child_setup& child = {}) {
        std::string command = setup + (setup.empty() ? "" : "; ") + "exec \"$0\"";
        for (size_t i = 0; i < args.size(); ++i) command += " \"$" + std::to_string(i + 1) + "\"";
        std::vector<std::string> argv = {"/bin/sh", "-c", command, scanlist_binary()};
        argv.insert(argv.end(), args.begin(), args.end());
        children_.emplace_back(
            new child_process("/bin/sh", argv, dir_.path(), child_input::dev_null, child));
        EXPECT_TRUE(children_.back()->started()) << children_.back()->start_error();
        return children_.back().get();
    }
    child_result run(const std::string& setup, const std::vector<std::string>& args) {
        return start(setup, args)->finish(60s);
    }

    temp_dir dir_;
    std::vector<std::unique_ptr<child_process>> children_;
};

void expect_messages(const child_result& r, const std::string& err) {
    EXPECT_TRUE(r.exited && r.exit_status == 1) << describe(r);
    EXPECT_EQ(r.err, err);
}

// The disk fills (RLIMIT_FSIZE, with SIGXFSZ ignored: writes past 64 KiB
// fail with EFBIG) while the listing replaces a file: the file, under every
// name, is exactly as before and no temporary file is left.
TEST_F(WholeOutput, FullDiskLeavesTheTargetAsItWas) {
    const std::string scans = recording(60);  // a 350 kB listing, a 44 kB recording
    const struct {
        const char* label;
        const char* output;      // as named on the command line
        const char* link;        // made first: "sym" or "hard" to in.dat, or none
        bool output_is_input;
    } cases[] = {
        {"the same name", "in.dat", nullptr, true},
        {"./ before the name", "./in.dat", nullptr, true},
        {"an absolute path", nullptr, nullptr, true},
        {"a symlink to the input", "link.dat", "sym", true},
        {"a hard link to the input", "link.dat", "hard", true},
        {"another existing file", "old.txt", nullptr, false},
    };
    for (const auto& c : cases) {
        for (const char* mode : {"-rng", "-pt"}) {
            SCOPED_TRACE(testing::Message() << c.label << " " << mode);
            clear();
            put("in.dat", scans);
            put("old.txt", "the old listing\r\n");
            const std::string link = c.link != nullptr ? c.link : "";
            if (link == "sym") {
                ASSERT_EQ(::symlink("in.dat", at("link.dat").c_str()), 0);
            } else if (link == "hard") {
                ASSERT_EQ(::link(at("in.dat").c_str(), at("link.dat").c_str()), 0);
            }
            const std::string output = c.output != nullptr ? c.output : at("in.dat");
            const mode_t link_mode = mode_of(at("link.dat"));

            expect_messages(run("trap '' XFSZ; ulimit -f 128", {"in.dat", output, mode}),
                            write_failure(output));
            EXPECT_TRUE(get("in.dat") == scans) << "the recording changed";
            if (!c.output_is_input) {
                EXPECT_EQ(get("old.txt"), "the old listing\r\n");
            }
            if (c.link != nullptr) {
                EXPECT_EQ(mode_of(at("link.dat")), link_mode) << "the link changed kind";
                EXPECT_TRUE(get("link.dat") == scans);
            }
            EXPECT_EQ(debris(), std::vector<std::string>{});
        }
    }
}

// A listing that can be written replaces its target through links: a
// symlink stays a link to the new listing, a hard link's other name keeps
// the old content, the permission bits of a replaced file are kept and a
// new file gets 0666 less the umask.
TEST_F(WholeOutput, ReplacingKeepsLinksAndModes) {
    const std::string scans = recording(5);
    put("in.dat", scans);
    expect_messages(run("", {"in.dat", "expected.txt", "-pt"}), loaded + succeeded);
    const std::string listing = get("expected.txt");

    put("target.txt", "old");
    ASSERT_EQ(::symlink("target.txt", at("sym.txt").c_str()), 0);
    expect_messages(run("", {"in.dat", "sym.txt", "-pt"}), loaded + succeeded);
    EXPECT_TRUE(S_ISLNK(mode_of(at("sym.txt"))));
    EXPECT_TRUE(get("target.txt") == listing);

    put("one.txt", "old");
    ASSERT_EQ(::link(at("one.txt").c_str(), at("other.txt").c_str()), 0);
    expect_messages(run("", {"in.dat", "one.txt", "-pt"}), loaded + succeeded);
    EXPECT_TRUE(get("one.txt") == listing);
    EXPECT_EQ(get("other.txt"), "old");

    for (mode_t mode : {mode_t{0600}, mode_t{0640}, mode_t{0755}, mode_t{0444 | 0200}}) {
        SCOPED_TRACE(mode);
        put("kept.txt", "old");
        ASSERT_EQ(::chmod(at("kept.txt").c_str(), mode), 0);
        expect_messages(run("umask 077", {"in.dat", "kept.txt", "-pt"}), loaded + succeeded);
        EXPECT_EQ(mode_of(at("kept.txt")) & 07777, mode);
        EXPECT_TRUE(get("kept.txt") == listing);
    }
    for (const char* mask : {"022", "027", "077"}) {
        SCOPED_TRACE(mask);
        ::unlink(at("new.txt").c_str());
        expect_messages(run(std::string("umask ") + mask, {"in.dat", "new.txt", "-pt"}),
                        loaded + succeeded);
        EXPECT_EQ(mode_of(at("new.txt")) & 07777, 0666 & ~std::strtoul(mask, nullptr, 8));
    }
    EXPECT_EQ(debris(), std::vector<std::string>{});
}

// Whether process `pid` has a file open under `directory` other than
// `input`: the output being staged, unnamed ("DIR/#123 (deleted)") or named.
bool stages_output(pid_t pid, const std::string& directory, const std::string& input) {
    char real[PATH_MAX];
    if (::realpath(directory.c_str(), real) == nullptr) return false;
    const std::string prefix = std::string(real) + "/";
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    for (const std::string& fd : directory_entries(fds)) {
        char link[PATH_MAX];
        const ssize_t size = ::readlink((fds + "/" + fd).c_str(), link, sizeof link - 1);
        if (size <= 0) continue;
        const std::string target(link, static_cast<size_t>(size));
        if (target.rfind(prefix, 0) == 0 && target != prefix + input) return true;
    }
    return false;
}

// Killed in the middle of a long listing: the old output, and the
// recording when it is the output, are intact. SIGINT, SIGTERM and SIGHUP
// remove the temporary file. SIGKILL cannot be caught: an O_TMPFILE output
// has no name to leave, but one staged under a temporary name from the
// start (O_TMPFILE refused) stays behind, named as debris.
TEST_F(WholeOutput, KilledMidwayLeavesTheOldFile) {
    const std::string scans = recording(60000);  // a 350 MB point listing, 43 MB recording
    const bool unnamed = unnamed_files_work(dir_.path());
    for (bool refused : {false, true}) {
        if (refused ? unnamed && !refusing_unnamed_files_works() : !unnamed) continue;
        for (int signal_number : {SIGKILL, SIGTERM, SIGINT, SIGHUP}) {
            for (bool onto_input : {false, true}) {
                SCOPED_TRACE(testing::Message() << "signal " << signal_number
                                                << (onto_input ? " onto the input" : "")
                                                << (refused ? ", O_TMPFILE refused" : ""));
                clear();
                put("in.dat", scans);
                put("old.txt", "the old listing\r\n");
                const std::string output = onto_input ? "in.dat" : "old.txt";
                // The listing takes long enough that its staged file is seen
                // well before it is put in place.
                child_setup setup;
                setup.refuse_unnamed_files = refused;
                child_process* child = start("", {"in.dat", output, "-pt"}, setup);
                bool seen = false;
                for (int i = 0; i < 2000 && !seen; ++i) {
                    seen = stages_output(child->pid(), dir_.path(), "in.dat");
                    if (!seen) std::this_thread::sleep_for(1ms);
                }
                if (!seen) GTEST_SKIP() << "the listing was done before it could be interrupted";
                ASSERT_EQ(::kill(child->pid(), signal_number), 0);
                const child_result r = child->finish(30s);
                EXPECT_FALSE(r.exited) << describe(r);
                EXPECT_EQ(r.signal, signal_number) << describe(r);
                EXPECT_TRUE(get("in.dat") == scans) << "the recording changed";
                if (!onto_input) {
                    EXPECT_EQ(get("old.txt"), "the old listing\r\n");
                }
                if (signal_number == SIGKILL && refused) {
                    EXPECT_EQ(debris().size(), 1u);
                } else {
                    EXPECT_EQ(debris(), std::vector<std::string>{});
                }
                // in.dat and old.txt, and nothing else but that debris.
                EXPECT_EQ(directory_entries(dir_.path()).size(), 2u + debris().size());
            }
        }
    }
}

// Two runs onto one output at once: both succeed and the file is one whole
// listing, not an interleaving of two.
TEST_F(WholeOutput, ConcurrentRunsLeaveOneWholeListing) {
    put("in.dat", recording(3000));
    expect_messages(run("", {"in.dat", "expected.txt", "-pt"}), loaded + succeeded);
    const std::string listing = get("expected.txt");
    for (int round = 0; round < 3; ++round) {
        child_process* a = start("", {"in.dat", "out.txt", "-pt"});
        child_process* b = start("", {"in.dat", "out.txt", "-pt"});
        expect_messages(a->finish(60s), loaded + succeeded);
        expect_messages(b->finish(60s), loaded + succeeded);
        EXPECT_TRUE(get("out.txt") == listing) << "round " << round;
    }
    EXPECT_EQ(debris(), std::vector<std::string>{});
}

// Room set aside for a listing before it is written (where the file system
// takes it) is given back at the end: the file holds no more blocks than
// its bytes need, with listings shorter and longer than the estimate, and
// its bytes are those written straight to a pipe.
TEST_F(WholeOutput, RoomSetAsideIsGivenBack) {
    // All zero: texts shorter than the estimate. Coordinates of up to 2e7:
    // longer.
    std::vector<std::vector<int16_t>> zero(4000, std::vector<int16_t>(361, 0)), far;
    for (int s = 0; s < 2000; ++s) far.push_back(std::vector<int16_t>(361, static_cast<int16_t>(20000 + s)));
    put("zero.dat", scan_file_bytes(180, 0.5f, 100, 361, zero));
    put("near.dat", recording(3000));
    put("far.dat", scan_file_bytes(180, 0.5f, 0.001f, 361, far));
    for (const char* input : {"zero.dat", "near.dat", "far.dat"}) {
        for (const char* form : {"-pt", "-rng"}) {
            const child_result piped = run("", {input, "/dev/stdout", form});
            expect_messages(piped, loaded + succeeded);
            expect_messages(run("", {input, "out.txt", form}), loaded + succeeded);
            struct stat info {};
            ASSERT_EQ(::stat(at("out.txt").c_str(), &info), 0);
            const auto bytes = static_cast<long long>(info.st_size);
            const auto allocated = static_cast<long long>(info.st_blocks) * 512;
            EXPECT_LE(allocated, bytes + (1 << 20)) << input << " " << form << ": " << bytes << " bytes";
            EXPECT_TRUE(get("out.txt") == piped.out) << input << " " << form;
            EXPECT_GT(bytes, 1 << 20);
        }
    }
    EXPECT_EQ(debris(), std::vector<std::string>{});
}

// Memory short of what the threads want: the listing is written all the
// same, the same bytes, on fewer threads. Success only grows with the
// limit, and "Write data file failure" is never the answer to a shortage.
TEST_F(WholeOutput, MemoryShortageNeverFailsAWritableListing) {
    if (std::getenv("ASAN_OPTIONS") != nullptr || std::getenv("TSAN_OPTIONS") != nullptr)
        GTEST_SKIP() << "sanitizer build: its shadow memory needs more address space";
    const std::string scans = recording(600);  // 3.5 MB listing, 430 kB recording
    put("in.dat", scans);
    expect_messages(run("", {"in.dat", "expected.txt", "-pt"}), loaded + succeeded);
    const std::string listing = get("expected.txt");
    bool device_ok_before = false, file_ok_before = false;
    for (int limit = 4000; limit <= 80000; limit += 250) {
        SCOPED_TRACE(testing::Message() << "ulimit -v " << limit);
        const std::string setup = "ulimit -v " + std::to_string(limit);
        const child_result device = run(setup, {"in.dat", "/dev/null", "-pt"});
        EXPECT_TRUE(device.exited) << describe(device);
        EXPECT_EQ(device.err.find("Write data file failure"), std::string::npos) << device.err;
        const bool device_ok = device.err == loaded + succeeded;
        if (device_ok_before) {
            EXPECT_TRUE(device_ok) << "failed with more memory: " << device.err;
        }
        device_ok_before = device_ok_before || device_ok;

        put("old.txt", "old");
        const child_result file = run(setup, {"in.dat", "old.txt", "-pt"});
        EXPECT_TRUE(file.exited) << describe(file);
        EXPECT_EQ(file.err.find("Write data file failure"), std::string::npos) << file.err;
        const bool file_ok = file.err == loaded + succeeded;
        EXPECT_TRUE(file_ok ? get("old.txt") == listing : get("old.txt") == "old");
        if (file_ok_before) {
            EXPECT_TRUE(file_ok) << "failed with more memory: " << file.err;
        }
        file_ok_before = file_ok_before || file_ok;
    }
    EXPECT_TRUE(device_ok_before && file_ok_before);
}

// Names that can take no listing are refused before anything is written,
// and no temporary file is left anywhere.
TEST_F(WholeOutput, UnwritableNamesFailToOpenAndLeaveNothing) {
    put("in.dat", recording(2));
    put("plain.txt", "plain");
    ASSERT_EQ(::mkdir(at("dir").c_str(), 0755), 0);
    ASSERT_EQ(::symlink("missing/out.txt", at("dangling-into-nowhere").c_str()), 0);
    for (const char* name : {"", "missing/out.txt", "dir", "dir/", "plain.txt/out.txt",
                             "dangling-into-nowhere"}) {
        SCOPED_TRACE(std::string("\"") + name + "\"");
        expect_messages(run("", {"in.dat", name, "-pt"}),
                        loaded + "Open data file failure : " + name +
                            "Failed in output ascii file : " + name + ".\n");
        EXPECT_EQ(debris(), std::vector<std::string>{});
        EXPECT_TRUE(directory_entries(at("dir")).empty());
    }
    EXPECT_EQ(get("plain.txt"), "plain");
}

}  // namespace
}  // namespace e2e
