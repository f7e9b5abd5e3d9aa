// The command line: scanlist infile outfile [-option] [stno] [edno]
#pragma once

#include <cstdint>

#include "output/output_file.h"
#include "platform/file_system.h"
#include "scan/scan_selection.h"

namespace scanlist {

enum class listing_mode { rng, pt };

// "pt" when the word's first three characters are "-pt" in any ASCII case.
listing_mode read_listing_mode(const char* word);

// scanlist's words for what the core tells: "Load LMS data succeeded.\n"
// and, for a run reaching outside the store, "Scan numbers A to B limited
// to the N scans loaded.\n"; "Invalid input data file : <infile>.\n";
// "Open data file failure : <outfile>" or "Write data file failure :
// <outfile>" (no line end: the summary follows on the same line).
void report_loaded(const file_system& fs, const run_choice& choice);
void report_load_failure(const file_system& fs, const char* infile);
void report_output_failure(const file_system& fs, const output_outcome& outcome, const char* outfile);

// One whole run: usage, or load, list, report and release. Every message
// goes through fs.message. Returns the exit status, which is always 1.
int run_converter(int argc, const char* const* argv, const file_system& fs);

}  // namespace scanlist
