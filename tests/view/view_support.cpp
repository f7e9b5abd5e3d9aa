#include "view_support.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <sstream>

#include <gtest/gtest.h>

#include "child_process.h"
#include "e2e_support.h"
#include "picture/scan_picture.h"

#if SCANVIEW_HAVE_PNG
#include <png.h>
#endif

namespace view_test {

namespace {

std::vector<int16_t> beams_with(std::initializer_list<std::pair<int, int16_t>> set) {
    std::vector<int16_t> values(tiny_fixture_beams, 0);
    for (auto [i, v] : set) values[static_cast<size_t>(i)] = v;
    return values;
}

}  // namespace

std::string tiny_fixture(float unit) {
    return e2e::scan_file_bytes(180, 0.5f, unit, tiny_fixture_beams,
                                {beams_with({{0, 100}, {180, 100}, {360, 100}}),
                                 beams_with({{90, 200}, {270, -100}})});
}

loaded_store::loaded_store(const std::string& bytes) {
    scanlist::reset_scan_store(store);
    mfs_.files["fixture.scan"] = bytes;
    loaded = scanlist::load_scan_file(store, "fixture.scan", mfs_.fs()) == 1;
}

loaded_store::~loaded_store() { scanlist::release_scan_store(store, mfs_.fs()); }

std::string picture_svg(const scanlist::scan_store& store, std::string_view name, int32_t first,
                        int32_t last) {
    const scanlist::file_system& fs = scanlist::system_file_system();
    scanlist::picture::hooked_string svg{scanlist::picture::hook_allocator<char>(fs)};
    EXPECT_TRUE(scanlist::picture::draw_scan_picture(svg, store, name, first, last, fs));
    return std::string(svg.data(), svg.size());
}

std::vector<svg_dot> svg_dots(const std::string& svg) {
    std::vector<svg_dot> dots;
    const std::string open = "<path stroke=\"#";
    for (size_t at = svg.find(open); at != std::string::npos; at = svg.find(open, at + 1)) {
        std::string colour = svg.substr(at + open.size() - 1, 7);  // from the '#'
        const size_t d = svg.find("d=\"", at);
        const size_t end = svg.find('"', d + 3);
        std::istringstream in(svg.substr(d + 3, end - d - 3));
        char m = 0;
        while (in >> m && m == 'M') {
            svg_dot dot{0, 0, colour};
            in >> dot.x >> dot.y;
            // "h0" follows the y coordinate directly; read it as its own token.
            char h = 0, zero = 0;
            in >> h >> zero;
            if (!in || h != 'h' || zero != '0') return {};  // not point markup
            dots.push_back(dot);
        }
    }
    return dots;
}

std::vector<std::string> svg_texts(const std::string& svg) {
    std::vector<std::string> texts;
    for (size_t at = svg.find("<text"); at != std::string::npos; at = svg.find("<text", at + 1)) {
        const size_t start = svg.find('>', at) + 1;
        const size_t end = svg.find("</text>", start);
        std::string content = svg.substr(start, end - start);
        // Drop inner markup such as <tspan ...>.
        std::string plain;
        bool in_tag = false;
        for (char c : content) {
            if (c == '<') in_tag = true;
            if (!in_tag) plain += c;
            if (c == '>') in_tag = false;
        }
        texts.push_back(plain);
    }
    return texts;
}

std::string find_program(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        if (dir.empty()) continue;
        const std::string candidate = dir + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return "";
}

program_result run_program(const std::string& program, const std::vector<std::string>& args) {
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    e2e::child_process child(program, argv, ".", e2e::child_input::dev_null);
    program_result result;
    if (!child.started()) {
        result.output = program + " did not start: " + child.start_error();
        return result;
    }
    const e2e::child_result done = child.finish(std::chrono::seconds(120));
    result.ok = done.exited && done.exit_status == 0;
    result.output = program + " " + e2e::describe(done) + "\n" + done.out + done.err;
    return result;
}

program_result xml_check(const std::string& path) { return run_program("xmllint", {"--noout", path}); }

#if SCANVIEW_HAVE_PNG
bool have_png_reader() { return true; }

bool read_png(const std::string& path, rgba_image& image, std::string& error) {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_file(&png, path.c_str()) == 0) {
        error = png.message;
        return false;
    }
    png.format = PNG_FORMAT_RGBA;
    image.width = static_cast<int>(png.width);
    image.height = static_cast<int>(png.height);
    image.pixels.assign(PNG_IMAGE_SIZE(png), 0);
    if (png_image_finish_read(&png, nullptr, image.pixels.data(), 0, nullptr) == 0) {
        error = png.message;
        png_image_free(&png);
        return false;
    }
    return true;
}
#else
bool have_png_reader() { return false; }

bool read_png(const std::string&, rgba_image&, std::string& error) {
    error = "built without libpng";
    return false;
}
#endif

std::vector<int> colour_bytes(const std::string& hex) {
    std::vector<int> bytes;
    for (size_t i = 1; i + 1 < hex.size() && bytes.size() < 3; i += 2)
        bytes.push_back(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
}

}  // namespace view_test
