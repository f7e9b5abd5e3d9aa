// Choosing the run of scans to use: reading a scan number, the run the
// programs' stno and edno give, and the one place a run is clipped to the
// scans that exist.
#pragma once

#include <cstdint>

#include "platform/file_system.h"
#include "scan/scan_store.h"

namespace scanlist {

// A run of scan numbers, both inclusive; empty when first > last. It may
// reach outside the store: clip_scan_run says which scans exist.
struct scan_run {
    int32_t first;
    int32_t last;
};

// The scans of a run that the store holds, in 64-bit bounds (no overflow
// at INT32_MAX): from..to, none when from > to.
struct clipped_run {
    int64_t from;
    int64_t to;
    int64_t count() const { return to >= from ? to - from + 1 : 0; }
};
clipped_run clip_scan_run(scan_run run, const scan_store& store);

// A scan number as the C library's string-to-integer reading gives it:
// leading white space, one optional sign, decimal digits up to the first
// other character, 0 without digits, wrapping modulo 2^32 into 32 bits.
int32_t read_scan_number(const char* text);

// The run from stno and edno for a store of `scan_count` scans, where -1
// means the first and the last scan; nothing is reported.
scan_run resolve_scan_run(int32_t stno, int32_t edno, int32_t scan_count);

// The run from stno and edno, where -1 means the first and the last scan,
// and whether it reaches outside the store's scans (users of the run then
// take the scans that exist: clip_scan_run). Reports nothing: a front end
// words the limit ("Scan numbers A to B limited to the N scans loaded.").
struct run_choice {
    scan_run run;
    bool limited;         // the run is not empty and reaches outside 0 .. scans_loaded - 1
    int32_t scans_loaded; // the store's scan_count
};
run_choice choose_scan_run(int32_t stno, int32_t edno, const scan_store& store);

// The same from the optional stno and edno words (nullptr when absent),
// read by read_scan_number.
run_choice choose_scan_run(const char* stno, const char* edno, const scan_store& store);

// A run as a front end asks for it: a first and a last scan, each of which
// may be absent (the first, the last scan).
struct scan_choice {
    bool has_from = false;
    int32_t from = 0;
    bool has_to = false;
    int32_t to = 0;
};

// The stno and edno (-1: the first, the last) that choose_scan_run gets
// for the choice and a store of `scan_count` scans.
scan_run scan_numbers_of(scan_choice choice, int32_t scan_count);

}  // namespace scanlist
