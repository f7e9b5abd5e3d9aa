#include "view/run_viewer.h"

#include <new>
#include <string>

#include "output/output_file.h"
#include "picture/scan_picture.h"
#include "scan/scan_selection.h"
#include "scan/scan_store.h"

namespace scanlist::view {

namespace {

constexpr int exit_status = 1;  // on every path, success included

void print_usage(const file_system& fs, const char* program) {
    report(fs, "Usage : %s [infile] [outfile.svg] [stno] [edno]\n", program);
    report(fs,
           "infile : scan file to draw\n"
           "outfile.svg : SVG picture to write\n"
           "stno : start scan no, default: -1, meaning the first scan\n"
           "edno : end scan no, default: -1, meaning the last scan\n");
}

// The load, with scanlist's words: "Load LMS data succeeded.\n", or
// "Invalid input data file : <infile>.\n" and false.
bool load_input(scan_store& store, const char* infile, const file_system& fs) {
    if (load_scan_file(store, infile, fs) == 1) {
        report(fs, "Load LMS data succeeded.\n");
        return true;
    }
    report(fs, "Invalid input data file : %s.\n", infile);
    release_scan_store(store, fs);
    return false;
}

// The run, with the limit said when it reaches outside the store.
scan_run choose_run(const char* stno, const char* edno, const scan_store& store,
                    const file_system& fs) {
    const run_choice choice = choose_scan_run(stno, edno, store);
    if (choice.limited)
        report(fs, "Scan numbers %d to %d limited to the %d scans loaded.\n", choice.run.first,
               choice.run.last, choice.scans_loaded);
    return choice.run;
}

// The picture as the whole file `outfile`, or false after
// "Open data file failure : <outfile>" or "Write data file failure : <outfile>".
bool write_picture(const char* outfile, const picture::hooked_string& svg, const file_system& fs) {
    const output_outcome outcome = write_whole_file(outfile, svg.data(), svg.size(), fs);
    if (outcome.ok()) return true;
    const bool opening = outcome.step == output_step::open || outcome.step == output_step::onto_input;
    report(fs, opening ? "Open data file failure : %s" : "Write data file failure : %s", outfile);
    return false;
}

}  // namespace

int run_viewer(int argc, const char* const* argv, const file_system& fs) {
    if (argc < 3) {
        // No wait for a key: the program may run from scripts.
        print_usage(fs, argc > 0 && argv[0] != nullptr ? argv[0] : "scanview");
        return exit_status;
    }
    const char* infile = argv[1];
    const char* outfile = argv[2];

    scan_store store;
    reset_scan_store(store);
    if (!load_input(store, infile, fs)) return exit_status;
    const scan_run run =
        choose_run(argc > 3 ? argv[3] : nullptr, argc > 4 ? argv[4] : nullptr, store, fs);

    // The picture is built in memory before the file is opened; without
    // memory for it, say so rather than end the process.
    picture::hooked_string svg{picture::hook_allocator<char>(fs)};
    // Every message a line of its own: the output's open and write failures
    // come without a line end (scanlist's summary follows on that line), so
    // scanview ends the line before its own summary.
    const bool drawn = picture::draw_scan_picture(svg, store, infile, run.first, run.last, fs);
    if (!drawn) {
        report(fs, "Not enough memory for data file : %s\n", outfile);
        report(fs, "Failed in output svg file : %s.\n", outfile);
    } else if (write_picture(outfile, svg, fs)) {
        report(fs, "Succeeded.\n");
    } else {
        report(fs, "\nFailed in output svg file : %s.\n", outfile);
    }
    release_scan_store(store, fs);
    return exit_status;
}

}  // namespace scanlist::view
