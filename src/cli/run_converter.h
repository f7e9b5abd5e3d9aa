// The command line: scanlist infile outfile [-option] [stno] [edno]
#pragma once

#include <cstdint>

#include "scan/file_system.h"
#include "scan/scan_store.h"

namespace scanlist {

enum class listing_mode { rng, pt };

// "pt" when the word's first three characters are "-pt" in any ASCII case.
listing_mode read_listing_mode(const char* word);

// A scan number as the C library's string-to-integer reading gives it:
// leading white space, one optional sign, decimal digits up to the first
// other character, 0 without digits, wrapping modulo 2^32 into 32 bits.
int32_t read_scan_number(const char* text);

// Loads `infile` into an empty store, or reports
// "Invalid input data file : <infile>.\n" and returns false.
bool load_input(scan_store& store, const char* infile, const file_system& fs);

// The run of scans named by the optional stno and edno words (nullptr when
// absent): -1 means the first and the last scan. A run reaching outside
// the store's scans is reported ("Scan numbers A to B limited to the N
// scans loaded.\n"); the writers then list the scans that exist.
struct scan_run {
    int32_t first;
    int32_t last;
};
scan_run choose_scan_run(const char* stno, const char* edno, const scan_store& store,
                         const file_system& fs);

// One whole run: usage, or load, list, report and release. Every message
// goes through fs.message. Returns the exit status, which is always 1.
int run_converter(int argc, const char* const* argv, const file_system& fs);

}  // namespace scanlist
