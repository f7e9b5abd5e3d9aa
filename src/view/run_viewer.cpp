#include "view/run_viewer.h"

#include <string>

#include "cli/run_converter.h"
#include "scan/scan_store.h"
#include "view/scan_picture.h"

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

// Writes the whole picture; false after reporting why it is not complete.
bool write_picture(const file_system& fs, const char* path, const std::string& svg) {
    scoped_file file(fs, fs.open_write(fs.context, path));
    if (!file) {
        report(fs, "Open data file failure : %s", path);
        return false;
    }
    const bool written = fs.write(fs.context, file.get(), svg.data(), svg.size());
    // Closed in any case; a failed close may have lost what was written.
    const bool closed = file.close();
    if (!written || !closed) {
        report(fs, "Write data file failure : %s", path);
        return false;
    }
    return true;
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
    const int32_t stno = run.first, edno = run.last;

    const std::string svg = draw_scan_picture(store, infile, stno, edno);
    if (write_picture(fs, outfile, svg))
        report(fs, "Succeeded.\n");
    else
        report(fs, "Failed in output svg file : %s.\n", outfile);
    release_scan_store(store, fs);
    return exit_status;
}

}  // namespace scanlist::view
