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
        choose_scan_run(argc > 3 ? argv[3] : nullptr, argc > 4 ? argv[4] : nullptr, store, fs);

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
    } else if (write_whole_file(outfile, svg.data(), svg.size(), fs)) {
        report(fs, "Succeeded.\n");
    } else {
        report(fs, "\nFailed in output svg file : %s.\n", outfile);
    }
    release_scan_store(store, fs);
    return exit_status;
}

}  // namespace scanlist::view
