// The built scanview program run as a child process in a fresh directory:
// its messages (standard error only), exit status 1, the files it makes,
// XML well-formedness by a real parser (xmllint), and renderings by
// rsvg-convert whose pixels are read back.
//
// Without xmllint (Debian libxml2-utils) or rsvg-convert (librsvg2-bin)
// the tests that need them are skipped, saying so.
//
// SCANVIEW_BINARY (a path) and SCANVIEW_RUNNER (a command prefix such as
// "wine") test another build of scanview, as SCANLIST_BINARY and
// SCANLIST_RUNNER do for scanlist; what needs Linux itself is skipped then.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "changing_input.h"
#include "child_process.h"
#include "e2e_support.h"
#include "picture/picture_layout.h"
#include "picture/point_selection.h"
#include "view_support.h"

namespace {

using namespace std::chrono_literals;
using view_test::loaded_store;

const std::string& scanview_binary() {
    static const std::string binary =
        e2e::binary_from_environment("SCANVIEW_BINARY", SCANVIEW_DEFAULT_BINARY);
    return binary;
}

const std::vector<std::string>& scanview_runner() {
    static const std::vector<std::string> runner = e2e::runner_from_environment("SCANVIEW_RUNNER");
    return runner;
}

bool has_runner() { return !scanview_runner().empty(); }

const std::string loaded = "Load LMS data succeeded.\n";
const std::string succeeded = "Succeeded.\n";

#define REQUIRE_TOOL(name, package)                                                      \
    do {                                                                                 \
        if (view_test::find_program(name).empty())                                       \
            GTEST_SKIP() << name " not found: install Debian's " package " to run this"; \
    } while (0)

class ScanviewE2E : public testing::Test {
protected:
    std::string at(const std::string& name) const { return dir_ / name; }
    void put(const std::string& name, const std::string& bytes) {
        ASSERT_TRUE(e2e::write_file(at(name), bytes)) << name;
    }
    std::string get(const std::string& name) const {
        bool ok = false;
        std::string text = e2e::read_file(at(name), &ok);
        EXPECT_TRUE(ok) << name << " cannot be read";
        return text;
    }

    e2e::child_result run(const std::vector<std::string>& args,
                          e2e::child_input input = e2e::child_input::dev_null) {
        // The runner's words, then the binary, then `args`.
        std::vector<std::string> argv = scanview_runner();
        argv.push_back(scanview_binary());
        argv.insert(argv.end(), args.begin(), args.end());
        e2e::child_process child(argv[0], argv, dir_.path(), input);
        EXPECT_TRUE(child.started()) << child.start_error();
        e2e::child_result result = child.finish(60s);
        EXPECT_TRUE(result.exited) << e2e::describe(result);
        EXPECT_EQ(result.exit_status, 1);
        EXPECT_EQ(result.out, "");
        return result;
    }

    // Renders an SVG of the directory to PNG at its own size and reads it.
    void render(const std::string& svg, const std::string& png, view_test::rgba_image& image) {
        const auto converted = view_test::run_program("rsvg-convert", {"-f", "png", "-o", at(png), at(svg)});
        ASSERT_TRUE(converted.ok) << converted.output;
        std::string error;
        ASSERT_TRUE(view_test::read_png(at(png), image, error)) << error;
    }

    e2e::temp_dir dir_;
};

TEST_F(ScanviewE2E, UsageDoesNotWaitForInput) {
    const std::string usage_rest = " [infile] [outfile.svg] [stno] [edno]\n"
                                   "infile : scan file to draw\n"
                                   "outfile.svg : SVG picture to write\n"
                                   "stno : start scan no, default: -1, meaning the first scan\n"
                                   "edno : end scan no, default: -1, meaning the last scan\n";
    // The usage text names the program as invoked; through a runner that
    // name is the runner's business, so only the fixed parts are compared.
    const auto expect_usage = [&](const std::string& err) {
        if (!has_runner()) {
            EXPECT_EQ(err, "Usage : " + scanview_binary() + usage_rest);
            return;
        }
        EXPECT_EQ(err.rfind("Usage : ", 0), 0u) << err;
        EXPECT_TRUE(err.size() >= usage_rest.size() &&
                    err.compare(err.size() - usage_rest.size(), usage_rest.size(), usage_rest) == 0)
            << err;
    };
    // A pipe nobody writes to or closes: waiting on it would time out.
    expect_usage(run({}, e2e::child_input::pipe).err);
    expect_usage(run({"only-input.scan"}, e2e::child_input::pipe).err);
    EXPECT_TRUE(e2e::directory_entries(dir_.path()).empty());
}

TEST_F(ScanviewE2E, DrawsTheTinyFixtureAsWellFormedSvg) {
    put("tiny.scan", view_test::tiny_fixture());
    EXPECT_EQ(run({"tiny.scan", "tiny.svg"}).err, loaded + succeeded);
    loaded_store in(view_test::tiny_fixture());
    ASSERT_TRUE(in.loaded);
    EXPECT_EQ(get("tiny.svg"), view_test::picture_svg(in.store, "tiny.scan", 0, 1));

    EXPECT_EQ(run({"tiny.scan", "clipped.svg", "1", "7"}).err,
              loaded + "Scan numbers 1 to 7 limited to the 2 scans loaded.\n" + succeeded);
    EXPECT_EQ(view_test::svg_dots(get("clipped.svg")).size(), 2u);

    REQUIRE_TOOL("xmllint", "libxml2-utils");
    for (const char* svg : {"tiny.svg", "clipped.svg"}) {
        const auto check = view_test::xml_check(at(svg));
        EXPECT_TRUE(check.ok) << check.output;
    }
}

TEST_F(ScanviewE2E, FailuresSayWhyAndNeverSucceed) {
    put("tiny.scan", view_test::tiny_fixture());
    put("short.scan", std::string(11, '\0'));
    ASSERT_EQ(::system(("mkdir " + at("a-directory.svg")).c_str()), 0);
    const auto output_failure = [](const char* kind, const std::string& out) {
        return loaded + kind + " data file failure : " + out + "\nFailed in output svg file : " +
               out + ".\n";
    };
    const struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"missing.scan", "out.svg"}, "Invalid input data file : missing.scan.\n"},
        {{"short.scan", "out.svg"}, "Invalid input data file : short.scan.\n"},
        {{"a-directory.svg", "out.svg"}, "Invalid input data file : a-directory.svg.\n"},
        {{"tiny.scan", "no/such/dir/out.svg"}, output_failure("Open", "no/such/dir/out.svg")},
        {{"tiny.scan", "a-directory.svg"}, output_failure("Open", "a-directory.svg")},
        // Every byte lost: the write fails, and no "Succeeded." follows.
        {{"tiny.scan", "/dev/full"}, output_failure("Write", "/dev/full")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + " -> " + c.args[1]);
        if (c.args[1] == "/dev/full" && has_runner()) continue;  // needs Linux: /dev/full
        EXPECT_EQ(run(c.args).err, c.err);
    }
    EXPECT_FALSE(e2e::path_exists(at("out.svg")));
}

// The input shrinks (or grows) just before its second read, the records'
// first, through the interposer: no race. Shrunk, it is an invalid input
// with no picture and an old one kept; grown, it is drawn as opened.
TEST_F(ScanviewE2E, AFileThatShrinksWhileReadIsAnInvalidInput) {
    if (has_runner()) GTEST_SKIP() << "the interposer needs the program run natively";
    std::vector<std::vector<int16_t>> scans;
    for (int k = 0; k < 500; ++k) scans.push_back({static_cast<int16_t>(100 + k), 200, 300});
    const std::string bytes = e2e::scan_file_bytes(180, 90, 100, 3, scans);
    put("in.scan", bytes);
    run({"in.scan", "as-opened.svg"});
    const std::string as_opened = get("as-opened.svg");
    for (const uint64_t size : {uint64_t{12 + 10 * 200 + 4}, uint64_t{bytes.size() + 1000}}) {
        for (bool existing : {false, true}) {
            const bool grows = size > bytes.size();
            SCOPED_TRACE(testing::Message() << (grows ? "grows" : "shrinks") << (existing ? " over an old picture" : ""));
            put("in.scan", bytes);
            if (existing) put("out.svg", "old");
            e2e::temp_dir marks;
            const e2e::input_change change{at("in.scan"), 2, size, marks / "changed"};
            const std::vector<std::string> argv =
                e2e::changing_input_command({scanview_binary(), "in.scan", "out.svg"}, change);
            e2e::child_process child(argv[0], argv, dir_.path(), e2e::child_input::dev_null);
            ASSERT_TRUE(child.started()) << child.start_error();
            const e2e::child_result r = child.finish(60s);
            if (!e2e::path_exists(change.mark) && e2e::change_may_be_missed())
                GTEST_SKIP() << "this build's read() is beyond the interposer's reach";
            ASSERT_TRUE(e2e::path_exists(change.mark)) << "the input was not changed";
            EXPECT_TRUE(r.exited && r.exit_status == 1) << e2e::describe(r);
            if (grows) {
                EXPECT_EQ(r.err, loaded + succeeded);
                EXPECT_TRUE(get("out.svg") == as_opened);
            } else {
                EXPECT_EQ(r.err, "Invalid input data file : in.scan.\n");
                if (existing) {
                    EXPECT_EQ(get("out.svg"), "old");
                } else {
                    EXPECT_FALSE(e2e::path_exists(at("out.svg")));
                }
            }
            std::remove(at("out.svg").c_str());
        }
    }
}

TEST_F(ScanviewE2E, FileNamesWithMarkupCharactersAreEscaped) {
    REQUIRE_TOOL("xmllint", "libxml2-utils");
    const struct {
        std::string name, shown;
        bool linux_only;  // no Windows file system takes < > " or control characters
    } cases[] = {
        {"a&b<c>.scan", "a&amp;b&lt;c&gt;.scan", true},
        {"q\"uo't]]>.scan", "q&quot;uo&apos;t]]&gt;.scan", true},
        {"bad\xff\x01.scan", "bad\xef\xbf\xbd\xef\xbf\xbd.scan", true},
        {"a&b'c]]d.scan", "a&amp;b&apos;c]]d.scan", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        if (c.linux_only && has_runner()) continue;
        put(c.name, view_test::tiny_fixture());
        EXPECT_EQ(run({c.name, "named.svg"}).err, loaded + succeeded);
        const std::string svg = get("named.svg");
        EXPECT_NE(svg.find("<title>" + c.shown + "</title>"), std::string::npos);
        const auto texts = view_test::svg_texts(svg);
        EXPECT_NE(std::find(texts.begin(), texts.end(), c.shown), texts.end());
        const auto check = view_test::xml_check(at("named.svg"));
        EXPECT_TRUE(check.ok) << check.output;
    }
}

// How far a pixel is from grey: ramp colours are far, the background, the
// fan's fill and the grid are near.
int saturation(const uint8_t* p) {
    return std::max({p[0], p[1], p[2]}) - std::min({p[0], p[1], p[2]});
}

TEST_F(ScanviewE2E, RenderedFixtureHasItsPointsWhereTheyLie) {
    REQUIRE_TOOL("rsvg-convert", "librsvg2-bin");
    if (!view_test::have_png_reader()) GTEST_SKIP() << "built without libpng (libpng-dev)";
    put("tiny.scan", view_test::tiny_fixture());
    EXPECT_EQ(run({"tiny.scan", "tiny.svg"}).err, loaded + succeeded);
    view_test::rgba_image image;
    render("tiny.svg", "tiny.png", image);
    if (HasFatalFailure()) return;

    loaded_store in(view_test::tiny_fixture());
    ASSERT_TRUE(in.loaded);
    const auto selection =
        scanlist::picture::select_points(in.store, 0, 1, scanlist::system_file_system());
    const auto frame = scanlist::picture::fit_frame(selection);
    EXPECT_GE(image.width, frame.left + frame.width);
    EXPECT_GE(image.height, frame.top + frame.height);

    // The pixel holding a dot's centre lies wholly inside the 4-pixel dot.
    const auto pixel = [&](double x, double y) {
        return image.at(static_cast<int>(std::floor(frame.px(x))),
                        static_cast<int>(std::floor(frame.py(y))));
    };
    for (const auto& p : selection.points) {
        SCOPED_TRACE(std::to_string(p.x) + ", " + std::to_string(p.y));
        const auto want = view_test::colour_bytes(p.scan == 0 ? "#0000e6" : "#e60000");
        const uint8_t* got = pixel(p.x, p.y);
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(got[c], want[static_cast<size_t>(c)], 8) << c;
        EXPECT_EQ(got[3], 255);
    }
    // Where no point lies (inside the plot), the pixels stay grey.
    const std::pair<double, double> empty[] = {{0.707, 0.707}, {-0.707, 0.707}, {0.5, -0.5},
                                               {-0.5, 0.2}};
    for (auto [x, y] : empty) EXPECT_LT(saturation(pixel(x, y)), 40) << x << ", " << y;
}

TEST_F(ScanviewE2E, BundledExampleDrawsAndRenders) {
    const std::string example = e2e::read_file(SCANVIEW_EXAMPLE_SCAN);
    ASSERT_FALSE(example.empty());
    put("example.scan", example);
    EXPECT_EQ(run({"example.scan", "example.svg"}).err, loaded + succeeded);
    const std::string svg = get("example.svg");
    loaded_store in(example);
    ASSERT_TRUE(in.loaded);
    const auto selection = scanlist::picture::select_points(in.store, 0, in.store.scan_count - 1,
                                                             scanlist::system_file_system());
    ASSERT_GT(selection.points.size(), 10000u);
    EXPECT_EQ(view_test::svg_dots(svg).size(), selection.points.size());
    // Its 104 "no echo" readings at 81.91 m, and the farthest half percent
    // of the rest, are left out: the corridor, not an 82 m fan, fills the plot.
    EXPECT_GT(selection.beyond, 104u);
    EXPECT_LT(selection.beyond, selection.drawable / 100);
    EXPECT_LT(selection.radius, 35);
    for (const auto& p : selection.points) ASSERT_LE(scanlist::picture::sensor_distance(p.x, p.y), selection.radius);

    REQUIRE_TOOL("xmllint", "libxml2-utils");
    const auto check = view_test::xml_check(at("example.svg"));
    EXPECT_TRUE(check.ok) << check.output;

    REQUIRE_TOOL("rsvg-convert", "librsvg2-bin");
    if (!view_test::have_png_reader()) GTEST_SKIP() << "built without libpng (libpng-dev)";
    view_test::rgba_image image;
    render("example.svg", "example.png", image);
    if (HasFatalFailure()) return;
    const auto frame = scanlist::picture::fit_frame(selection);

    // Not blank: many coloured pixels inside the plot (the legend's colour
    // bar lies outside it), and colour around every sampled point.
    int coloured = 0;
    for (int y = static_cast<int>(frame.top); y < frame.top + frame.height; ++y)
        for (int x = static_cast<int>(frame.left); x < frame.left + frame.width; ++x)
            if (saturation(image.at(x, y)) > 100) ++coloured;
    EXPECT_GT(coloured, 3000);
    int missing = 0;
    for (size_t k = 0; k < selection.points.size(); k += 101) {
        const int cx = static_cast<int>(std::floor(frame.px(selection.points[k].x)));
        const int cy = static_cast<int>(std::floor(frame.py(selection.points[k].y)));
        int best = 0;
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) best = std::max(best, saturation(image.at(cx + dx, cy + dy)));
        if (best < 80) ++missing;
    }
    EXPECT_EQ(missing, 0);
}

// Under any address-space limit, scanview ends with a message and status
// 1: memory it cannot have for the picture is said so, never an abort.
// Success only grows with the limit, and is always the same picture.
TEST_F(ScanviewE2E, AnyMemoryLimitEndsWithAMessage) {
    if (std::getenv("ASAN_OPTIONS") != nullptr || std::getenv("TSAN_OPTIONS") != nullptr)
        GTEST_SKIP() << "sanitizer build: its shadow memory needs more address space";
    if (has_runner()) GTEST_SKIP() << "needs ulimit";
    const std::string example = e2e::read_file(SCANVIEW_EXAMPLE_SCAN);
    ASSERT_FALSE(example.empty());
    put("in.scan", example);
    EXPECT_EQ(run({"in.scan", "expected.svg"}).err, loaded + succeeded);
    const std::string picture = get("expected.svg");
    bool succeeded_before = false;
    for (int limit = 6000; limit <= 40000; limit += 250) {
        SCOPED_TRACE(testing::Message() << "ulimit -v " << limit);
        put("out.svg", "old");
        const std::string command = "ulimit -v " + std::to_string(limit) + "; exec \"$0\" in.scan out.svg";
        e2e::child_process child("/bin/sh", {"/bin/sh", "-c", command, scanview_binary()}, dir_.path(),
                                 e2e::child_input::dev_null);
        ASSERT_TRUE(child.started()) << child.start_error();
        const e2e::child_result r = child.finish(60s);
        ASSERT_TRUE(r.exited) << e2e::describe(r);  // never a signal (SIGABRT)
        const bool ok = r.err == loaded + succeeded;
        if (ok) {
            EXPECT_EQ(get("out.svg"), picture);
        } else {
            EXPECT_EQ(get("out.svg"), "old");
            // The binary may not even start at the lowest limits (the loader
            // says so, status 127); once it runs, it ends with status 1.
            if (r.err.rfind(loaded, 0) == 0) {
                EXPECT_EQ(r.exit_status, 1);
                EXPECT_EQ(r.err, loaded + "Not enough memory for data file : out.svg\n"
                                          "Failed in output svg file : out.svg.\n");
            }
        }
        if (succeeded_before) {
            EXPECT_TRUE(ok) << r.err;
        }
        succeeded_before = succeeded_before || ok;
    }
    EXPECT_TRUE(succeeded_before);
}

}  // namespace
