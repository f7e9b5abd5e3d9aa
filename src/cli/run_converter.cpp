#include "cli/run_converter.h"

#include "listing/load_and_list.h"
#include "output/output_file.h"
#include "scan/scan_selection.h"

namespace scanlist {

namespace {

constexpr int exit_status = 1;  // on every path, success included

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

void print_usage(const file_system& fs, const char* program) {
    report(fs, "Usage : %s [infile] [outfile] [-option] [stno] [edno]\n", program);
    report(fs,
           "option : rng/pt, default: rng\n"
           "rng : output the sequence of range values\n"
           "pt : convert each range value to (x,y) coordinates and output the sequence\n"
           "stno : start line no, default: -1, meaning the first line\n"
           "edno : end line no, default: -1, meaning the last line\n");
}

// scanlist's words for what the core tells: "Load LMS data succeeded.\n"
// and, for a run reaching outside the store, "Scan numbers A to B limited
// to the N scans loaded.\n"; "Invalid input data file : <infile>.\n";
// "Open data file failure : <outfile>" or "Write data file failure :
// <outfile>" (no line end: the summary follows on the same line).
void report_loaded(const file_system& fs, const run_choice& choice) {
    report(fs, "Load LMS data succeeded.\n");
    if (choice.limited)
        report(fs, "Scan numbers %d to %d limited to the %d scans loaded.\n", choice.run.first,
               choice.run.last, choice.scans_loaded);
}

void report_load_failure(const file_system& fs, const char* infile) {
    report(fs, "Invalid input data file : %s.\n", infile);
}

void report_output_failure(const file_system& fs, const output_outcome& outcome, const char* outfile) {
    const bool opening = outcome.step == output_step::open || outcome.step == output_step::onto_input;
    report(fs, opening ? "Open data file failure : %s" : "Write data file failure : %s", outfile);
}

// Where the load's success and the run's limit are said, when the core
// tells of them.
struct loaded_words {
    const file_system& fs;
    static void say(void* context, const scan_store&, const run_choice& choice) {
        report_loaded(static_cast<loaded_words*>(context)->fs, choice);
    }
};

}  // namespace

listing_mode read_listing_mode(const char* word) {
    // Stops at the terminator: "-p" compares its NUL with 't' and fails.
    const char pt[] = "-pt";
    for (int i = 0; i < 3; ++i)
        if (ascii_lower(word[i]) != pt[i]) return listing_mode::rng;
    return listing_mode::pt;
}

int run_converter(int argc, const char* const* argv, const file_system& fs) {
    if (argc < 3) {
        print_usage(fs, argc > 0 && argv[0] != nullptr ? argv[0] : "scanlist");
        fs.console.wait_key(fs.console.context);  // the console stays open until a key; at end of input at once
        return exit_status;
    }
    const char* infile = argv[1];
    const char* outfile = argv[2];

    const listing_mode mode = argc > 3 ? read_listing_mode(argv[3]) : listing_mode::rng;
    const int32_t stno = argc > 4 ? read_scan_number(argv[4]) : -1;
    const int32_t edno = argc > 5 ? read_scan_number(argv[5]) : -1;
    loaded_words words{fs};
    const conversion_observer observer{&words, &loaded_words::say};
    const conversion_outcome outcome =
        load_and_list(infile, outfile, mode == listing_mode::pt, stno, edno, fs, observer);
    switch (outcome.result) {
        case conversion_result::load_failed: report_load_failure(fs, infile); break;
        case conversion_result::listed: report(fs, "Succeeded.\n"); break;
        case conversion_result::list_failed:
            report_output_failure(fs, outcome.output, outfile);
            report(fs, "Failed in output ascii file : %s.\n", outfile);
            break;
    }
    return exit_status;
}

}  // namespace scanlist
