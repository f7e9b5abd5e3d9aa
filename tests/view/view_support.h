// What the scanview tests share: a store loaded from fixture bytes through
// the core's loader, the point markup read back out of an SVG, the outside
// tools (xmllint, rsvg-convert) run as child processes, and PNG pixels.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "scan/scan_store.h"
#include "support/memory_file_system.h"

namespace view_test {

// 180 degrees in steps of 0.5 (361 beams), unit 100 unless given. Scan 0:
// value 100 (1 m) on beams 0, 180 and 360, so at 0, 90 and 180 degrees;
// scan 1: 200 at 45 degrees, and -100 at 135 degrees, which puts that point
// behind the sensor. All other beams: no return.
constexpr int tiny_fixture_beams = 361;
std::string tiny_fixture(float unit = 100);

// A scan store loaded by load_scan_file from bytes in memory, released on
// destruction. `loaded` is false when the loader refused the bytes.
class loaded_store {
public:
    explicit loaded_store(const std::string& bytes);
    ~loaded_store();
    loaded_store(const loaded_store&) = delete;
    loaded_store& operator=(const loaded_store&) = delete;

    bool loaded = false;
    scanlist::scan_store store;

private:
    scanlist_test::memory_file_system mfs_;
};

// The picture draw_scan_picture makes of scans first..last, its memory
// from the system; a failed test and "" if it could not be drawn.
std::string picture_svg(const scanlist::scan_store& store, std::string_view name, int32_t first,
                        int32_t last);

// One dot of the point markup: "M x y h0" inside a <path stroke="#rrggbb">.
struct svg_dot {
    double x, y;
    std::string colour;
};
// Every dot of the document, in order.
std::vector<svg_dot> svg_dots(const std::string& svg);

// The content of every <text> element, inner markup dropped, entities
// left as written.
std::vector<std::string> svg_texts(const std::string& svg);

// The full path of a program found in PATH, "" when there is none.
std::string find_program(const std::string& name);

struct program_result {
    bool ok = false;  // ran and exited with status 0
    std::string output;  // standard output and standard error, for messages
};
// Runs a program with arguments, standard input from /dev/null.
program_result run_program(const std::string& program, const std::vector<std::string>& args);

// `xmllint --noout path`: ok when the file is well-formed XML.
program_result xml_check(const std::string& path);

struct rgba_image {
    int width = 0, height = 0;
    std::vector<uint8_t> pixels;  // 4 bytes a pixel, row by row
    const uint8_t* at(int x, int y) const {
        return pixels.data() + (static_cast<size_t>(y) * static_cast<size_t>(width) +
                                static_cast<size_t>(x)) * 4;
    }
};
// Reads a PNG file; false (with `error` set) when it cannot.
bool read_png(const std::string& path, rgba_image& image, std::string& error);
// True when the PNG reader was built in (libpng found at configure time).
bool have_png_reader();

// "#rrggbb" as three bytes.
std::vector<int> colour_bytes(const std::string& hex);

}  // namespace view_test
