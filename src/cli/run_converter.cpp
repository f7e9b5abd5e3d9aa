#include "cli/run_converter.h"

#include <cstdio>

#include "listing/listing.h"
#include "scan/scan_store.h"

namespace scanlist {

namespace {

constexpr int exit_status = 1;  // on every path, success included

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

void print_usage(const file_system& fs, const char* program) {
    report(fs, "Usage : %s [infile] [outfile] [-option] [stno] [edno]\n", program);
    report(fs,
           "option : rng/pt, default: rng\n"
           "rng : output the sequence of range values\n"
           "pt : convert each range value to (x,y) coordinates and output the sequence\n"
           "stno : start line no, default: -1, meaning the first line\n"
           "edno : end line no, default: -1, meaning the last line\n");
}

}  // namespace

listing_mode read_listing_mode(const char* word) {
    // Stops at the terminator: "-p" compares its NUL with 't' and fails.
    const char pt[] = "-pt";
    for (int i = 0; i < 3; ++i)
        if (ascii_lower(word[i]) != pt[i]) return listing_mode::rng;
    return listing_mode::pt;
}

int32_t read_scan_number(const char* text) {
    while (is_space(*text)) ++text;
    bool negative = *text == '-';
    if (*text == '+' || *text == '-') ++text;
    uint32_t value = 0;  // unsigned: wraps modulo 2^32 without overflow
    for (; *text >= '0' && *text <= '9'; ++text) value = value * 10u + static_cast<uint32_t>(*text - '0');
    if (negative) value = 0u - value;
    return static_cast<int32_t>(value);
}

bool load_input(scan_store& store, const char* infile, const file_system& fs) {
    if (load_scan_file(store, infile, fs) == 1) return true;
    report(fs, "Invalid input data file : %s.\n", infile);
    release_scan_store(store, fs);
    return false;
}

scan_run choose_scan_run(const char* stno_word, const char* edno_word, const scan_store& store,
                         const file_system& fs) {
    int32_t stno = stno_word != nullptr ? read_scan_number(stno_word) : -1;
    int32_t edno = edno_word != nullptr ? read_scan_number(edno_word) : -1;
    if (stno == -1) stno = 0;
    if (edno == -1) edno = store.scan_count - 1;
    if (stno <= edno && (stno < 0 || edno > store.scan_count - 1)) {
        report(fs, "Scan numbers %d to %d limited to the %d scans loaded.\n", stno, edno,
               store.scan_count);
    }
    return {stno, edno};
}

int run_converter(int argc, const char* const* argv, const file_system& fs) {
    if (argc < 3) {
        print_usage(fs, argc > 0 && argv[0] != nullptr ? argv[0] : "scanlist");
        std::getchar();  // the console stays open until a key; at end of input at once
        return exit_status;
    }
    const char* infile = argv[1];
    const char* outfile = argv[2];

    scan_store store;
    reset_scan_store(store);
    if (!load_input(store, infile, fs)) return exit_status;

    listing_mode mode = argc > 3 ? read_listing_mode(argv[3]) : listing_mode::rng;
    scan_run run = choose_scan_run(argc > 4 ? argv[4] : nullptr, argc > 5 ? argv[5] : nullptr,
                                   store, fs);
    const int32_t stno = run.first, edno = run.last;

    int written = mode == listing_mode::pt
                      ? write_point_listing(store, outfile, stno, edno, fs)
                      : write_range_listing(store, outfile, stno, edno, fs);
    if (written == 1)
        report(fs, "Succeeded.\n");
    else
        report(fs, "Failed in output ascii file : %s.\n", outfile);
    release_scan_store(store, fs);
    return exit_status;
}

}  // namespace scanlist
