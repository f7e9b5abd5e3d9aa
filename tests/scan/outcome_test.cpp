// What the core returns instead of printing: the load's reason and error
// number, an output's failed step and error number, and the facts of a run
// that reaches outside the store. The core itself says nothing.
#include <cerrno>
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "output/output_file.h"
#include "scan/scan_selection.h"
#include "scan/scan_store.h"
#include "support/memory_file_system.h"
#include "support/scan_fixture.h"

namespace {

using scanlist::output_step;
using scanlist::scan_file_problem;
using scanlist_test::io_call;
using scanlist_test::left_clean;
using scanlist_test::memory_file_system;
using scanlist_test::scan_fixture;

// Three scans of 181 beams (366-byte records) after record 0.
std::string three_scans() { return scan_fixture(180, 1, 10, 181).records(4).bytes(); }

// One load that must fail: the input as the loader meets it, the call rigged against it, and the
// facts the load must report. The facts depend on how far the load got, so a row that fails early
// expects zeros for what was not yet known.
struct load_case {
    const char* what;
    std::string bytes;            // the file "in.dat"; none when empty and `missing`
    bool missing;                 // no such file
    io_call rigged;               // the call made to fail (with `error`), or allocate_zeroed
    uint64_t nth;                 // 0: nothing rigged
    uint64_t reported_size;       // 0: the real one
    int error;                    // the error number the rigged call names
    scan_file_problem problem;
    int expected_error;
    uint64_t file_size;           // the facts the messages use
    // 0 leaves the geometry unchecked, for rows that fail before the header yields a usable count.
    int16_t point_count;
    uint64_t missing_bytes;
};

// The rows follow the load's own order: open, size, header, seek past record 0, allocate, read the
// records. A fact found in one step must survive a failure in a later one, so a failed seek still
// reports the file size and the 181 beams.
TEST(LoadOutcome, EachFailureClassGivesItsReasonErrorAndFacts) {
    const std::string good = three_scans();
    const uint64_t size = good.size();
    // A resolution of 0 makes the quotient 180 / 0 infinite, so no count can be taken. The 40 zero
    // bytes bring the file to 52, past the 12-byte header, so the size check does not refuse it
    // first.
    const std::string no_beams = scan_fixture::header(180, 0, 10) + std::string(40, '\0');
    // Read 1 is the header's and read 2 the records', which is why the two unreadable rows differ
    // only in nth. 366 << 32 bytes make 2^32 records of 366, more than an int32_t scan count
    // holds. The good file has 12 + 4 * 366 = 1476 bytes; reported as 2208, it runs out 732 bytes
    // early, and those are the missing bytes.
    const load_case cases[] = {
        {"missing", "", true, io_call::open_read, 0, 0, 0, scan_file_problem::cannot_open, 0, 0, 0, 0},
        {"open refused", good, false, io_call::open_read, 1, 0, EACCES,
         scan_file_problem::cannot_open, EACCES, 0, 0, 0},
        {"no size", good, false, io_call::file_size, 1, 0, EIO, scan_file_problem::cannot_size,
         EIO, 0, 0, 0},
        {"too short", good.substr(0, 11), false, io_call::open_read, 0, 0, 0,
         scan_file_problem::too_short, 0, 11, 0, 0},
        {"header unreadable", good, false, io_call::read, 1, 0, EIO,
         scan_file_problem::cannot_read, EIO, size, 0, 0},
        {"no beam count", no_beams, false, io_call::open_read, 0, 0, 0,
         scan_file_problem::no_beam_count, 0, no_beams.size(), 0, 0},
        {"seek fails", good, false, io_call::seek, 1, 0, ESPIPE, scan_file_problem::cannot_read,
         ESPIPE, size, 181, 0},
        {"records unreadable", good, false, io_call::read, 2, 0, EIO,
         scan_file_problem::cannot_read, EIO, size, 181, 0},
        {"no memory", good, false, io_call::allocate_zeroed, 1, 0, 0,
         scan_file_problem::no_memory, 0, size, 181, 0},
        {"too many records", good, false, io_call::open_read, 0, uint64_t{366} << 32, 0,
         scan_file_problem::too_many_records, 0, uint64_t{366} << 32, 181, 0},
        {"shrank", good, false, io_call::open_read, 0, size + 366 * 2, 0,
         scan_file_problem::shrank, 0, size + 366 * 2, 181, 366 * 2},
    };
    for (const load_case& c : cases) {
        SCOPED_TRACE(c.what);
        memory_file_system mfs;
        if (!c.missing) mfs.files["in.dat"] = c.bytes;
        // The loader plans from the reported size while the reads serve the real bytes. This lets
        // a small file pose as a huge one, or as one that has since lost its end.
        if (c.reported_size != 0) mfs.reported_sizes["in.dat"] = c.reported_size;
        if (c.nth != 0) mfs.fail_on(c.rigged, c.nth);
        mfs.rigged_error = c.error;
        scanlist::scan_store store;
        scanlist::reset_scan_store(store);
        scanlist::scan_file_facts facts;
        EXPECT_EQ(scanlist::load_scan_file(store, "in.dat", mfs.fs(), &facts), 0);
        EXPECT_EQ(facts.problem, c.problem);
        EXPECT_EQ(facts.error, c.expected_error);
        EXPECT_EQ(facts.file_size, c.file_size);
        if (c.point_count != 0) {
            EXPECT_EQ(facts.geometry.point_count, c.point_count);
        }
        EXPECT_EQ(facts.missing_bytes, c.missing_bytes);
        // A failed load must leave no scans behind, even when the beam count was already known.
        EXPECT_EQ(store.scan_count, 0);
        EXPECT_EQ(mfs.messages, "");
        // No release_scan_store call comes first, so the failed load has to clean up after itself,
        // including in the row that shrinks after the slots were allocated.
        EXPECT_TRUE(left_clean(mfs));
    }
}

TEST(LoadOutcome, SuccessSaysNothingAndCountsTheScans) {
    memory_file_system mfs;
    mfs.files["in.dat"] = three_scans();
    scanlist::scan_store store;
    scanlist::reset_scan_store(store);
    scanlist::scan_file_facts facts;
    ASSERT_EQ(scanlist::load_scan_file(store, "in.dat", mfs.fs(), &facts), 1);
    EXPECT_EQ(facts.problem, scan_file_problem::none);
    EXPECT_EQ(facts.error, 0);
    // The file has four records; record 0 is skipped and not counted.
    EXPECT_EQ(store.scan_count, 3);
    EXPECT_EQ(mfs.messages, "");
    scanlist::release_scan_store(store, mfs.fs());
    EXPECT_TRUE(left_clean(mfs));
}

struct output_case {
    const char* what;
    io_call rigged;
    bool devices;  // written in place
    output_step step;
    int error;
};

// Each row fails the first call of its kind. The close row matters because every byte was accepted
// by then, and the output must still count as failed.
TEST(OutputOutcome, OpenWriteAndCloseFailuresGiveTheirStepAndError) {
    const output_case cases[] = {
        {"open", io_call::open_write, false, output_step::open, EACCES},
        {"write", io_call::write, false, output_step::write, ENOSPC},
        {"write in place", io_call::write, true, output_step::write, EPIPE},
        {"close", io_call::close, false, output_step::close, EIO},
    };
    const std::string data(100, 'x');
    for (const output_case& c : cases) {
        SCOPED_TRACE(c.what);
        // Whole at once and through an output_file: the same outcome.
        for (bool buffered : {false, true}) {
            // A fresh file system for each pass, since the rigged call is counted from the first
            // one made on it.
            memory_file_system mfs;
            if (c.devices) mfs.devices.insert("out.txt");
            mfs.fail_on(c.rigged, 1);
            mfs.rigged_error = c.error;
            scanlist::output_outcome outcome;
            if (!buffered) {
                // A null handle means the open failed; the body is then skipped and outcome keeps
                // what open_output put there.
                outcome = scanlist::write_whole_file("out.txt", data.data(), data.size(), mfs.fs());
            } else if (scanlist::file_handle* file =
                           scanlist::open_output("out.txt", mfs.fs(), &outcome)) {
                scanlist::output_file out(mfs.fs(), file, data.size());
                out.put(data.data(), data.size());
                // The result of put is not checked: a failed write may surface there or here, and
                // a failed close only here. The outcome is therefore read after finish.
                EXPECT_FALSE(out.finish());
                outcome = out.outcome();
            }
            EXPECT_FALSE(outcome.ok());
            EXPECT_EQ(outcome.step, c.step);
            EXPECT_EQ(outcome.error, c.error);
            EXPECT_EQ(mfs.messages, "");
            // A failed ordinary output must not leave a partial file under its name. An output
            // written in place has no such promise, so its row skips the check.
            if (!c.devices) {
                EXPECT_EQ(mfs.files.count("out.txt"), 0u);
            }
            EXPECT_TRUE(left_clean(mfs));
        }
    }
}

TEST(OutputOutcome, AWholeOutputSucceeds) {
    memory_file_system mfs;
    const scanlist::output_outcome outcome = scanlist::write_whole_file("out.txt", "abc", 3, mfs.fs());
    EXPECT_TRUE(outcome.ok());
    EXPECT_EQ(outcome.error, 0);
    EXPECT_EQ(mfs.files["out.txt"], "abc");
    EXPECT_EQ(mfs.messages, "");
}

struct clip_case {
    int32_t stno, edno;  // -1: the first, the last
    int32_t first, last;
    bool limited;
};

// Only scan_count is set and no slots exist, so the choice must work from the count alone, and
// there is nothing to release.
TEST(RunChoice, ARunReachingOutsideTheStoreIsLimitedWithItsFacts) {
    scanlist::scan_store store;
    scanlist::reset_scan_store(store);
    store.scan_count = 5;
    // The ends are reported as asked, not clamped: 0 to 5 over five scans stays 0 to 5, with
    // limited set because scan 5 does not exist. Only -1 is replaced, so -5 stays -5. A run whose
    // first end lies past its last holds no scan and is not limited, even when an end is outside:
    // 9 to -1 becomes 9 to 4.
    const clip_case cases[] = {
        {-1, -1, 0, 4, false},  {0, 4, 0, 4, false},     {2, 3, 2, 3, false},
        {0, 5, 0, 5, true},     {-1, 9, 0, 9, true},     {-5, 2, -5, 2, true},
        {7, 9, 7, 9, true},     {3, 1, 3, 1, false},     {9, -1, 9, 4, false},
        {INT32_MIN, INT32_MAX, INT32_MIN, INT32_MAX, true},
    };
    for (const clip_case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.stno << " to " << c.edno);
        const scanlist::run_choice choice = scanlist::choose_scan_run(c.stno, c.edno, store);
        EXPECT_EQ(choice.run.first, c.first);
        EXPECT_EQ(choice.run.last, c.last);
        EXPECT_EQ(choice.limited, c.limited);
        EXPECT_EQ(choice.scans_loaded, 5);
    }
    // From the words, as scanview reads them; none: the whole store.
    const scanlist::run_choice words = scanlist::choose_scan_run("2", "12", store);
    EXPECT_EQ(words.run.first, 2);
    EXPECT_EQ(words.run.last, 12);
    EXPECT_TRUE(words.limited);
    // Null words take the same defaults as -1, here 0 to 4.
    EXPECT_FALSE(scanlist::choose_scan_run(nullptr, nullptr, store).limited);
    // An empty store: any run with a scan in it is limited to none.
    store.scan_count = 0;
    // With no scans the defaults give an empty run, which asks for nothing and so loses nothing.
    EXPECT_FALSE(scanlist::choose_scan_run(-1, -1, store).limited);
    const scanlist::run_choice none = scanlist::choose_scan_run(0, 0, store);
    EXPECT_TRUE(none.limited);
    EXPECT_EQ(none.scans_loaded, 0);
}

}  // namespace
