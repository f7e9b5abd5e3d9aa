// Signals and temporary files. The library leaves a program's signals
// alone (signal_guest: a C++ program with handlers of its own); a program
// that asks for the cleanup has its own handler called after it; and the
// programs, which ask, leave no temporary file whatever moment a signal
// ends a batch of many outputs at once, and print nothing meanwhile. Most
// of it on the staging that gives the temporary file a name from the
// start, as on a file system without O_TMPFILE (scripts/fuse-trials.sh
// tries a real one, a FUSE mount).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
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

bool is_debris(const std::string& name) { return name.find(".scanlist-") != std::string::npos; }

class SignalCleanup : public testing::Test {
protected:
    void SetUp() override {
        if (!e2e::runner_from_environment("SCANTOOL_RUNNER").empty())
            GTEST_SKIP() << "needs Linux itself: signals, seccomp";
        ASSERT_FALSE(dir_.path().empty());
        unnamed_ = e2e::unnamed_files_work(dir_.path());
        // Named staging: where the file system has no O_TMPFILE, or a filter
        // can refuse it.
        named_ = !unnamed_ || e2e::refusing_unnamed_files_works();
    }

    std::string at(const std::string& name) const { return dir_ / name; }
    child_setup named_staging() const {
        child_setup setup;
        setup.refuse_unnamed_files = unnamed_;
        return setup;
    }
    child_result run(const std::vector<std::string>& argv, const child_setup& setup = {}) {
        child_process child(argv[0], argv, dir_.path(), child_input::dev_null, setup);
        EXPECT_TRUE(child.started()) << child.start_error();
        return child.finish(120s);
    }
    std::vector<std::string> debris(const std::string& folder) const {
        std::vector<std::string> left;
        for (const std::string& name : e2e::directory_entries(at(folder)))
            if (is_debris(name)) left.push_back(name);
        return left;
    }

    e2e::temp_dir dir_;
    bool unnamed_ = false;
    bool named_ = false;
};

std::string scantool() { return e2e::binary_from_environment("SCANTOOL_BINARY", SCANTOOL_DEFAULT_BINARY); }

// After an export through the C++ library, the program's own SIGTERM and
// SIGINT handlers are still its own and run, and SIGHUP is still as the
// program found it (at its default, or ignored under nohup): with either
// staging of the output.
TEST_F(SignalCleanup, ALibraryLeavesTheProgramsHandlers) {
    ASSERT_TRUE(e2e::write_file(at("in.scan"), e2e::read_file(SCANTOOL_EXAMPLE_SCAN)));
    const child_result expected = run({scantool(), "export", "in.scan", "-o", "expected.csv"});
    ASSERT_TRUE(expected.exited && expected.exit_status == 0) << e2e::describe(expected) << expected.err;
    for (bool named : {false, true}) {
        if (named ? !named_ : !unnamed_) continue;
        SCOPED_TRACE(named ? "named staging" : "O_TMPFILE");
        ::unlink(at("out.csv").c_str());
        const child_result r =
            run({SIGNAL_GUEST_BINARY, "library", "in.scan", "out.csv"}, named ? named_staging() : child_setup{});
        EXPECT_TRUE(r.exited && r.exit_status == 0) << e2e::describe(r) << r.err;
        EXPECT_EQ(r.out, "dispositions kept\nTERM handled\nINT handled\n");
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(e2e::read_file(at("out.csv")) == e2e::read_file(at("expected.csv")));
    }
    EXPECT_EQ(debris("."), std::vector<std::string>{});
}

// A program that asks for the cleanup and had a SIGTERM handler before: a
// SIGTERM removes the output being written, then its handler runs and the
// program goes on; that output fails, the next one is written as usual.
TEST_F(SignalCleanup, AHandlerThatWasThereRunsAfterTheCleanup) {
    if (!named_) GTEST_SKIP() << "no staging under a temporary name here";
    ASSERT_EQ(::mkdir(at("out").c_str(), 0755), 0);
    const child_result r = run({SIGNAL_GUEST_BINARY, "chained", "out"}, named_staging());
    EXPECT_TRUE(r.exited && r.exit_status == 0) << e2e::describe(r) << r.err;
    EXPECT_EQ(r.out, "TERM handled\nfirst: Interrupted system call\nsecond: ok\n");
    EXPECT_EQ(e2e::directory_entries(at("out")), std::vector<std::string>{"second.csv"});
    EXPECT_EQ(e2e::read_file(at("out/second.csv")), "second\n");
}

// A batch of 160 outputs with -j 4, 32 and 128, staged under temporary
// names, ended by SIGTERM, SIGINT or SIGHUP at moments spread over the
// length of a run: it dies of the signal (or was done), prints nothing,
// leaves no temporary file, and every output it left is whole.
TEST_F(SignalCleanup, SignalsInABatchLeaveNoTemporaryFile) {
    if (!named_) GTEST_SKIP() << "no staging under a temporary name here";
    const std::string input = scantool_test::scan_file(180, 0.5f, 100, 361, scantool_test::sample_scans(361, 30, 7));
    std::vector<std::string> args{scantool(), "export"};
    ASSERT_EQ(::mkdir(at("in").c_str(), 0755), 0);
    for (int k = 0; k < 160; ++k) {
        const std::string name = "in/" + std::to_string(k) + ".scan";
        ASSERT_TRUE(e2e::write_file(at(name), input));
        args.push_back(name);
    }
    ASSERT_EQ(::mkdir(at("out").c_str(), 0755), 0);
    const child_result one = run({scantool(), "export", "in/0.scan", "-o", "one.csv"});
    ASSERT_TRUE(one.exited && one.exit_status == 0) << e2e::describe(one) << one.err;
    const std::string whole = e2e::read_file(at("one.csv"));
    auto clear = [&] {
        for (const std::string& name : e2e::directory_entries(at("out"))) ::unlink(at("out/" + name).c_str());
    };
    const int signals[] = {SIGTERM, SIGINT, SIGHUP};
    constexpr int trials = 12;
    for (const char* jobs : {"4", "32", "128"}) {
        std::vector<std::string> batch = args;
        batch.insert(batch.end(), {"-o", "out/", "--format", "csv", "-q", "-j", jobs});
        // The length of a run, to spread the moments over.
        clear();
        const auto start = std::chrono::steady_clock::now();
        const child_result full = run(batch, named_staging());
        const auto length = std::chrono::steady_clock::now() - start;
        ASSERT_TRUE(full.exited && full.exit_status == 0) << e2e::describe(full) << full.err;
        ASSERT_EQ(e2e::directory_entries(at("out")).size(), 160u);
        int ended = 0;
        for (int trial = 0; trial < trials; ++trial) {
            const int signal_number = signals[trial % 3];
            SCOPED_TRACE(testing::Message() << "-j " << jobs << ", trial " << trial << ", signal " << signal_number);
            clear();
            child_process child(batch[0], batch, dir_.path(), child_input::dev_null, named_staging());
            ASSERT_TRUE(child.started()) << child.start_error();
            std::this_thread::sleep_for(length * trial / trials);
            ::kill(child.pid(), signal_number);
            const child_result r = child.finish(120s);
            EXPECT_TRUE(r.signal == signal_number || (r.exited && r.exit_status == 0)) << e2e::describe(r);
            if (r.signal == signal_number) ++ended;
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(debris("out"), std::vector<std::string>{});
            for (const std::string& name : e2e::directory_entries(at("out"))) {
                if (!is_debris(name)) {
                    EXPECT_TRUE(e2e::read_file(at("out/" + name)) == whole) << name << " is not whole";
                }
            }
        }
        std::printf("-j %s: %d of %d runs ended by the signal (a run takes %lld ms)\n", jobs, ended, trials,
                    static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(length).count()));
    }
}

// A rosbag2 folder is staged as .NAME.partial-N with its MCAP and
// metadata.yaml inside: a signal at any moment of the export leaves
// either the whole folder (it was in place) or nothing at all.
TEST_F(SignalCleanup, ASignalLeavesNoPartOfABagFolder) {
    if (!named_ && !unnamed_) GTEST_SKIP() << "no staging here";
    const child_setup setup = named_ ? named_staging() : child_setup{};
    const std::string input =
        scantool_test::scan_file(180, 0.25f, 100, 721, scantool_test::sample_scans(721, 10000, 11));
    ASSERT_TRUE(e2e::write_file(at("in.scan"), input));
    const std::vector<std::string> export_bag{scantool(), "export", "in.scan", "--format", "rosbag2",
                                              "-o", "bag", "--cloud", "-q", "--force"};
    const auto start = std::chrono::steady_clock::now();
    const child_result full = run(export_bag, setup);
    const auto length = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(full.exited && full.exit_status == 0) << e2e::describe(full) << full.err;
    const std::vector<std::string> whole = e2e::directory_entries(at("bag"));
    ASSERT_EQ(whole, (std::vector<std::string>{"bag_0.mcap", "metadata.yaml"}));
    const int signals[] = {SIGTERM, SIGINT, SIGHUP};
    constexpr int trials = 12;
    int ended = 0;
    for (int trial = 0; trial < trials; ++trial) {
        const int signal_number = signals[trial % 3];
        SCOPED_TRACE(testing::Message() << "trial " << trial << ", signal " << signal_number);
        for (const std::string& name : whole) ::unlink(at("bag/" + name).c_str());
        ::rmdir(at("bag").c_str());
        child_process child(export_bag[0], export_bag, dir_.path(), child_input::dev_null, setup);
        ASSERT_TRUE(child.started()) << child.start_error();
        std::this_thread::sleep_for(length * trial / trials);
        ::kill(child.pid(), signal_number);
        const child_result r = child.finish(120s);
        EXPECT_TRUE(r.signal == signal_number || (r.exited && r.exit_status == 0)) << e2e::describe(r);
        EXPECT_EQ(r.err, "");
        if (r.signal == signal_number) ++ended;
        const std::vector<std::string> left = e2e::directory_entries(at("."));
        if (!r.exited && left == std::vector<std::string>{"in.scan"}) continue;
        EXPECT_EQ(left, (std::vector<std::string>{"bag", "in.scan"}));
        EXPECT_EQ(e2e::directory_entries(at("bag")), whole);
    }
    std::printf("%d of %d runs ended by the signal (a run takes %lld ms)\n", ended, trials,
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(length).count()));
}

// A signal ignored when the program starts (nohup, trap '' TERM) stays
// ignored: the batch goes on to its end.
TEST_F(SignalCleanup, AnIgnoredSignalStaysIgnored) {
    const std::string input = e2e::read_file(SCANTOOL_EXAMPLE_SCAN);
    ASSERT_EQ(::mkdir(at("in").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(at("out").c_str(), 0755), 0);
    std::string line = "trap '' TERM INT HUP; exec \"$0\" export";
    std::vector<std::string> outputs;
    for (int k = 0; k < 60; ++k) {
        const std::string name = std::to_string(k);
        ASSERT_TRUE(e2e::write_file(at("in/" + name + ".scan"), input));
        line += " in/" + name + ".scan";
        outputs.push_back(name + ".csv");
    }
    std::sort(outputs.begin(), outputs.end());
    child_process child("/bin/sh", {"/bin/sh", "-c", line + " -o out/ --format csv -q -j 1", scantool()},
                        dir_.path(), child_input::dev_null);
    ASSERT_TRUE(child.started()) << child.start_error();
    std::this_thread::sleep_for(100ms);
    for (int signal_number : {SIGTERM, SIGINT, SIGHUP}) ::kill(child.pid(), signal_number);
    const child_result r = child.finish(120s);
    EXPECT_TRUE(r.exited && r.exit_status == 0) << e2e::describe(r) << r.err;
    EXPECT_EQ(e2e::directory_entries(at("out")), outputs);
}

}  // namespace
