// The picture's pure parts: which points a run draws and where, the
// counts its legend gives, thinning, the grid, the colour ramp and the XML
// escaping, on fixtures loaded through the core's loader.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e_support.h"
#include "scan/beam_table.h"
#include "view/scan_picture.h"
#include "view_support.h"

namespace {

using scanlist::view::colour_band;
using scanlist::view::draw_scan_picture;
using scanlist::view::fit_frame;
using scanlist::view::grid_step;
using scanlist::view::ordinal;
using scanlist::view::point_selection;
using scanlist::view::ramp_colour;
using scanlist::view::select_points;
using scanlist::view::thinning_step;
using scanlist::view::xml_text;
using view_test::loaded_store;
using view_test::svg_dots;
using view_test::svg_texts;

using view_test::tiny_fixture;
constexpr int beams = view_test::tiny_fixture_beams;

// Matches a part of one text element; a phrase split over two elements is not found.
bool contains_text(const std::string& svg, const std::string& wanted) {
    for (const std::string& t : svg_texts(svg))
        if (t.find(wanted) != std::string::npos) return true;
    return false;
}

// Serves as the failure message of the text checks, so that a miss shows what the legend did say.
std::string all_texts(const std::string& svg) {
    std::string joined;
    for (const std::string& t : svg_texts(svg)) joined += t + "\n";
    return joined;
}

TEST(ScanPicture, TinyFixturePointsAreThePointListingsAndZerosAreCountedNotDrawn) {
    loaded_store in(tiny_fixture());
    ASSERT_TRUE(in.loaded);
    const point_selection sel = select_points(in.store, 0, 1);
    // Two scans of 361 beams hold 722 values, of which five are not zero, leaving 717.
    EXPECT_EQ(sel.zero, 2u * beams - 5);
    EXPECT_EQ(sel.drawable, 5u);
    EXPECT_EQ(sel.non_finite, 0u);
    EXPECT_EQ(sel.step, 1u);
    // The loop below indexes sel.points by the expected table, so a wrong size has to stop the
    // test here.
    ASSERT_EQ(sel.points.size(), 5u);

    // Exactly point_of's doubles, beam by beam, as the point listing has them.
    scanlist::beam_table table;
    scanlist::build_beam_table(table, in.store);
    // Listed in drawing order: by scan, then by beam. Beams are half a degree apart and the unit
    // is 100 to the metre, so beam 90 with 200 is 2 m at 45 degrees, (1.414, 1.414). Beam 270 with
    // -100 is -1 m at 135 degrees, which lands on the opposite side at (0.707, -0.707).
    const struct {
        int beam;
        int16_t value;
        int32_t scan;
        double x, y;  // to 1e-6 m
    } expected[] = {
        {0, 100, 0, 1, 0},
        {180, 100, 0, 0, 1},
        {360, 100, 0, -1, 0},
        {90, 200, 1, std::sqrt(2.0), std::sqrt(2.0)},
        {270, -100, 1, std::sqrt(0.5), -std::sqrt(0.5)},
    };
    for (size_t k = 0; k < std::size(expected); ++k) {
        SCOPED_TRACE("point " + std::to_string(k));
        const auto& e = expected[k];
        const scanlist::beam_point p = scanlist::point_of(table, e.beam, e.value, 100.0);
        // Exact equality shows that the picture uses the same arithmetic as point_of; the looser
        // checks against e.x and e.y show that this arithmetic puts the point in the right place.
        EXPECT_EQ(sel.points[k].x, p.x);
        EXPECT_EQ(sel.points[k].y, p.y);
        EXPECT_EQ(sel.points[k].scan, e.scan);
        EXPECT_NEAR(sel.points[k].x, e.x, 1e-6);
        EXPECT_NEAR(sel.points[k].y, e.y, 1e-6);
    }
}

TEST(ScanPicture, SvgDotsSitAtTheFramedPointsWithYUpAndTheRampColours) {
    loaded_store in(tiny_fixture());
    ASSERT_TRUE(in.loaded);
    const std::string svg = draw_scan_picture(in.store, "tiny.scan", 0, 1);
    const point_selection sel = select_points(in.store, 0, 1);
    // The frame is worked out again from the same selection, so the dots can be compared with the
    // coordinates it maps them to.
    const auto frame = fit_frame(sel);
    const auto dots = svg_dots(svg);
    ASSERT_EQ(dots.size(), sel.points.size());
    for (size_t k = 0; k < dots.size(); ++k) {
        SCOPED_TRACE("dot " + std::to_string(k));
        // Two decimals in the markup.
        EXPECT_NEAR(dots[k].x, frame.px(sel.points[k].x), 0.0051);
        // Rounding to two decimals moves a coordinate by at most 0.005; the rest of the tolerance
        // is for floating-point error.
        EXPECT_NEAR(dots[k].y, frame.py(sel.points[k].y), 0.0051);
        // With just two scans, the first sits at the blue end of the ramp and the second at the
        // red end.
        EXPECT_EQ(dots[k].colour, sel.points[k].scan == 0 ? "#0000e6" : "#e60000");
    }
    // (0,1) is drawn above the sensor, (0.7,-0.7) below it; (1,0) right of it.
    EXPECT_LT(dots[1].y, frame.py(0) - 0.9 * frame.scale);
    // SVG's y grows downwards, so a point below the sensor has the larger y. The 0.6 leaves slack
    // under the true 0.707 m.
    EXPECT_GT(dots[4].y, frame.py(0) + 0.6 * frame.scale);
    EXPECT_GT(dots[0].x, frame.px(0) + 0.9 * frame.scale);
    // The frame fits the points: nothing outside, and no side far beyond them.
    for (const auto& d : dots) {
        EXPECT_GE(d.x, frame.left);
        EXPECT_LE(d.x, frame.left + frame.width);
        EXPECT_GE(d.y, frame.top);
        EXPECT_LE(d.y, frame.top + frame.height);
    }
    // x from -1 to 1.414, y from -0.707 to 1.414, and 4% of the longer span
    // to spare on each side.
    EXPECT_NEAR(frame.max_x - frame.min_x, 2.4142 * 1.08, 1e-3);
    // The margin on both axes comes from the longer span, here x: 2.1213 + 2 * 0.04 * 2.4142 is
    // about 2.314.
    EXPECT_NEAR(frame.max_y - frame.min_y, 2.1213 + 2.4142 * 0.08, 1e-3);

    const std::string legend = all_texts(svg);
    EXPECT_TRUE(contains_text(svg, "tiny.scan")) << legend;
    EXPECT_TRUE(contains_text(svg, "Angular range 180\u00b0, resolution 0.5\u00b0, unit 100"))
        << legend;
    EXPECT_TRUE(contains_text(svg, "Scans 0 to 1 (2 scans)")) << legend;
    EXPECT_TRUE(contains_text(svg, "5 points drawn")) << legend;
    EXPECT_TRUE(contains_text(svg, "717 zero ranges not drawn (no return)")) << legend;
    // The word belongs to the thinning remark, as in "every 2nd point", which must be absent when
    // the step is 1.
    EXPECT_FALSE(contains_text(svg, "every")) << legend;
}

TEST(ScanPicture, RunIsClippedToTheStore) {
    loaded_store in(tiny_fixture());
    ASSERT_TRUE(in.loaded);
    // Each end is clipped on its own side only: first is raised to 0 and last is lowered to 1. A
    // run wholly outside the store therefore comes out with first above last, as 5 to 9 becomes 5
    // to 1, and is empty. Scan 0 has three points and scan 1 has two.
    const struct {
        int32_t first, last, want_first, want_last;
        size_t points;
    } cases[] = {
        {0, 1, 0, 1, 5},   {-5, 10, 0, 1, 5},  {1, 1, 1, 1, 2},         {1, 99, 1, 1, 2},
        {-3, 0, 0, 0, 3},  {1, 0, 1, 0, 0},    {INT32_MIN, INT32_MAX, 0, 1, 5},
        {5, 9, 5, 1, 0},   {-9, -2, 0, -2, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.first) + " to " + std::to_string(c.last));
        const point_selection sel = select_points(in.store, c.first, c.last);
        EXPECT_EQ(sel.first, c.want_first);
        EXPECT_EQ(sel.last, c.want_last);
        EXPECT_EQ(sel.points.size(), c.points);
        // An empty run visits no beams, so it must not count zeros either.
        if (c.points == 0) {
            EXPECT_EQ(sel.zero, 0u);
        }
    }
    // An empty run still gives a picture, whose legend says why nothing is in it.
    const std::string none = draw_scan_picture(in.store, "tiny.scan", 1, 0);
    EXPECT_TRUE(svg_dots(none).empty());
    EXPECT_TRUE(contains_text(none, "No scans in the run")) << all_texts(none);
    EXPECT_TRUE(contains_text(none, "No points drawn")) << all_texts(none);
    const std::string one = draw_scan_picture(in.store, "tiny.scan", 1, 1);
    EXPECT_TRUE(contains_text(one, "Scan 1")) << all_texts(one);
    EXPECT_EQ(svg_dots(one).size(), 2u);
}

TEST(ScanPicture, UnitZeroDrawsNothingAndSaysWhy) {
    loaded_store in(tiny_fixture(0));
    ASSERT_TRUE(in.loaded);
    const point_selection sel = select_points(in.store, 0, 1);
    // Dividing the five non-zero values by unit 0 gives no finite coordinates, so they move from
    // drawable to non_finite.
    EXPECT_EQ(sel.non_finite, 5u);
    EXPECT_EQ(sel.drawable, 0u);
    // Zero readings are still counted as zeros, not as non-finite, though 0 / 0 is not finite
    // either.
    EXPECT_EQ(sel.zero, 2u * beams - 5);
    const std::string svg = draw_scan_picture(in.store, "zero-unit.scan", 0, 1);
    EXPECT_TRUE(svg_dots(svg).empty());
    EXPECT_TRUE(contains_text(svg, "No points drawn")) << all_texts(svg);
    EXPECT_TRUE(contains_text(svg, "5 points not finite (unit 0), not drawn")) << all_texts(svg);
    // No non-finite number leaks into the markup.
    EXPECT_EQ(svg.find("inf\""), std::string::npos);
    // This searches the whole picture, title and legend included, so the file name given above
    // must not contain these letters.
    EXPECT_EQ(svg.find("nan"), std::string::npos);
}

TEST(ScanPicture, ThinningStepKeepsAtMostTheLimit) {
    // The step is drawable / limit rounded up, and at least 1: 300001 over 300000 gives 2. A limit
    // of 0 acts as 1, so 7 points give step 7. The last case rules out rounding up by adding limit
    // - 1 first, since UINT64_MAX + 1 wraps to 0.
    const struct {
        uint64_t drawable, limit, step;
    } cases[] = {
        {0, 300000, 1},      {300000, 300000, 1}, {300001, 300000, 2}, {600000, 300000, 2},
        {600001, 300000, 3}, {7, 0, 7},           {1, 1, 1},           {UINT64_MAX, 2, UINT64_MAX / 2 + 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.drawable) + " / " + std::to_string(c.limit));
        EXPECT_EQ(thinning_step(c.drawable, c.limit), c.step);
    }
}

// 1000 scans of 361 beams, none zero: 361,000 points, past the limit.
std::string long_run() {
    // The values run from 50 to 3049: none is zero, and all fit in int16.
    std::vector<std::vector<int16_t>> scans(1000, std::vector<int16_t>(beams));
    for (size_t s = 0; s < scans.size(); ++s)
        for (size_t i = 0; i < beams; ++i)
            scans[s][i] = static_cast<int16_t>(50 + (s * 7 + i * 13) % 3000);
    return e2e::scan_file_bytes(180, 0.5f, 100, beams, scans);
}

TEST(ScanPicture, LongRunIsThinnedEvenlyAndTheSvgStaysSmall) {
    loaded_store in(long_run());
    ASSERT_TRUE(in.loaded);
    ASSERT_EQ(in.store.scan_count, 1000);
    scanlist::beam_table table;
    scanlist::build_beam_table(table, in.store);

    // The steps come out as 2, 361 and 1. Step 361 equals the beam count, so that selection holds
    // beam 0 of each scan, 1000 points in all.
    for (uint64_t limit : {uint64_t{300000}, uint64_t{1000}, uint64_t{361000}}) {
        SCOPED_TRACE("limit " + std::to_string(limit));
        const point_selection sel = select_points(in.store, 0, 999, limit);
        EXPECT_EQ(sel.drawable, 361000u);
        EXPECT_EQ(sel.step, thinning_step(361000, limit));
        // The division rounds up because point 0 is kept: a last, incomplete group of step points
        // still gives one.
        ASSERT_EQ(sel.points.size(), (361000 + sel.step - 1) / sel.step);
        EXPECT_LE(sel.points.size(), limit);
        // Point j is drawable point j * step of the run, counted across scans.
        for (size_t j = 0; j < sel.points.size(); j += 997) {
            // No value is zero, so the drawable index converts straight to scan and beam. With
            // step 2, j = 997 gives n = 1994, which is scan 5, beam 189. A fixture with zeros
            // would break this mapping.
            const uint64_t n = j * sel.step;
            const auto s = static_cast<int32_t>(n / beams);
            const int i = static_cast<int>(n % beams);
            const auto p = scanlist::point_of(table, i, in.store.range_value(s, i), 100.0);
            EXPECT_EQ(sel.points[j].scan, s);
            EXPECT_EQ(sel.points[j].x, p.x);
            EXPECT_EQ(sel.points[j].y, p.y);
        }
    }

    const std::string svg = draw_scan_picture(in.store, "long.scan", 0, 999);
    // Step 2 halves the 361,000 points.
    EXPECT_EQ(svg_dots(svg).size(), 180500u);
    EXPECT_TRUE(contains_text(svg, "180500 points drawn (every 2nd point)")) << all_texts(svg);
    // The bound is 20 MiB, about 116 bytes a dot.
    EXPECT_LT(svg.size(), 20u << 20);
    // The ramp runs over at most 64 colours, first scan blue, last red.
    const auto dots = svg_dots(svg);
    EXPECT_EQ(dots.front().colour, "#0000e6");
    // The last dot is drawable point 360998, in scan 999, so thinning still reaches the red end.
    EXPECT_EQ(dots.back().colour, "#e60000");
}

TEST(ScanPicture, OrdinalSuffixes) {
    // Numbers ending in 11, 12 or 13 take "th" whatever their last digit, hence 111th beside
    // 101st.
    const std::pair<uint64_t, const char*> cases[] = {
        {1, "1st"},   {2, "2nd"},   {3, "3rd"},     {4, "4th"},     {11, "11th"},
        {12, "12th"}, {13, "13th"}, {21, "21st"},   {22, "22nd"},   {111, "111th"},
        {112, "112th"}, {101, "101st"}, {1000, "1000th"},
    };
    for (auto [n, text] : cases) EXPECT_EQ(ordinal(n), text);
}

// Counts the multiples of step from low to high, ends included: -15 to 15 by 1 gives 31. Between
// two multiples, as from 0.2 to 0.8, first exceeds last and the count is 0. It stays in doubles
// because the quotients may not fit an integer.
double lines_in(double low, double high, double step) {
    const double first = std::ceil(low / step), last = std::floor(high / step);
    return last >= first ? last - first + 1 : 0;
}

TEST(ScanPicture, GridIsMetresUnlessTooManyLines) {
    // The limit of 40 covers the lines of both directions together. For the last case a step of 20
    // would need 41 lines in x alone, while 50 needs 17 + 9.
    const struct {
        double min_x, max_x, min_y, max_y, step;
    } cases[] = {
        {-1.2, 1.2, -0.1, 1.1, 1},
        {-0.3, 0.3, -0.3, 0.3, 1},      // two lines through the origin
        {-15, 15, -0.5, 8, 1},          // 31 + 9 = 40 lines
        {-15, 15, -1.5, 8, 2},          // 31 + 10 would pass 40
        {-85, 85, -3.4, 85, 10},        // with 5 m: 35 + 18 lines
        {-410, 410, -20, 410, 50},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.max_x));
        EXPECT_EQ(grid_step(c.min_x, c.max_x, c.min_y, c.max_y), c.step);
    }
    // A huge extent (a tiny unit) still gets a finite step and few lines.
    const double huge = grid_step(-2.3e49, 2.3e49, -1e48, 2.3e49);
    EXPECT_TRUE(std::isfinite(huge));
    EXPECT_LE(lines_in(-2.3e49, 2.3e49, huge) + lines_in(-1e48, 2.3e49, huge), 40);
    // The lower bound rejects a step so coarse that the grid all but vanishes; a step of 2e48
    // would give 23 + 12 = 35 lines.
    EXPECT_GT(lines_in(-2.3e49, 2.3e49, huge) + lines_in(-1e48, 2.3e49, huge), 4);
}

TEST(ScanPicture, ColourRampRunsFromBlueToRed) {
    EXPECT_EQ(ramp_colour(0, 64), "#0000e6");
    EXPECT_EQ(ramp_colour(63, 64), "#e60000");
    // The middle of the ramp is green.
    EXPECT_EQ(ramp_colour(1, 3), "#00e600");
    // A single band has no spread to divide by, and takes the blue end.
    EXPECT_EQ(ramp_colour(0, 1), "#0000e6");
    // Scans share the bands evenly, the first and last at the ends.
    EXPECT_EQ(colour_band(0, 0, 299, 64), 0);
    EXPECT_EQ(colour_band(299, 0, 299, 64), 63);
    // With 300 scans in 64 equal shares, scan 150 falls at 150 * 64 / 300 = 32.
    EXPECT_EQ(colour_band(150, 0, 299, 64), 32);
    EXPECT_EQ(colour_band(7, 5, 7, 3), 2);
    // The distance between these scan numbers is 4294967295, which overflows 32-bit signed
    // arithmetic.
    EXPECT_EQ(colour_band(INT32_MAX, INT32_MIN, INT32_MAX, 64), 63);
    EXPECT_EQ(colour_band(4, 4, 4, 1), 0);
}

TEST(ScanPicture, TextIsEscapedAndMadeValidForXml) {
    // Bytes that are not well-formed UTF-8 are replaced one by one with U+FFFD (ef bf bd), so a
    // cut-off sequence of two bytes gives two. U+FFFE is well-formed but barred from XML, and
    // gives one for the whole character. Tab is replaced too, though XML allows it. Some literals
    // are split before "byte" because its b would otherwise be read as another hex digit, and the
    // NUL case passes its length since the constructor would stop at the NUL.
    const std::pair<std::string, std::string> cases[] = {
        {"plain.scan", "plain.scan"},
        {"a&b<c>d\"e'f", "a&amp;b&lt;c&gt;d&quot;e&apos;f"},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
        {"bad\xff" "byte", "bad\xef\xbf\xbd" "byte"},
        {"over\xc0\xaflong", "over\xef\xbf\xbd\xef\xbf\xbdlong"},
        {"sur\xed\xa0\x80rogate", "sur\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbdrogate"},
        {"cut\xe2\x82", "cut\xef\xbf\xbd\xef\xbf\xbd"},
        {"ctl\x01\x1f\ttab", "ctl\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbdtab"},
        {"nonchar\xef\xbf\xbe", "nonchar\xef\xbf\xbd"},
        {"past\xf4\x90\x80\x80", "past\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
        {std::string("nul\0byte", 8), "nul\xef\xbf\xbd" "byte"},
    };
    for (const auto& [raw, escaped] : cases) EXPECT_EQ(xml_text(raw), escaped) << raw;
}

TEST(ScanPicture, LongFileNameShowsItsEndInTheLegendAndWholeInTheTitle) {
    loaded_store in(tiny_fixture());
    ASSERT_TRUE(in.loaded);
    const std::string name = "/a/very/long/directory/name/that/goes/on/and/on/recording-2024.scan";
    const std::string svg = draw_scan_picture(in.store, name, 0, 1);
    EXPECT_NE(svg.find("<title>" + name + "</title>"), std::string::npos);
    // The legend keeps the last 43 bytes behind an ellipsis, which here drops the first 24 of 67.
    EXPECT_TRUE(contains_text(svg, "\u2026" + name.substr(name.size() - 43))) << all_texts(svg);
}

}  // namespace

namespace {

// Headers at the edges of what loads: each picture must still be
// well-formed XML with only finite numbers in its markup.
TEST(ScanPicture, EdgeHeadersGiveWellFormedPictures) {
    if (view_test::find_program("xmllint").empty())
        GTEST_SKIP() << "xmllint not found: install Debian's libxml2-utils to run this";
    // The values take in both ends of int16, where negating or scaling in 16 bits would overflow,
    // besides zeros and small readings.
    const std::vector<std::vector<int16_t>> two_scans = {{100, -32768, 32767, 0, 5},
                                                         {0, 0, 1, 0, 0}};
    // Range and resolution must agree with the beam count passed beside them, range / resolution +
    // 1: 4 / 1 + 1 = 5, 719.5 / 0.5 + 1 = 1440, and 180 over infinity + 1 = 1.
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"header only", e2e::header_bytes(180, 1, 100)},
        {"unit 0", e2e::scan_file_bytes(4, 1, 0, 5, two_scans)},
        {"unit NaN", e2e::scan_file_bytes(4, 1, NAN, 5, two_scans)},
        {"unit infinite: every point at the sensor", e2e::scan_file_bytes(4, 1, INFINITY, 5, two_scans)},
        {"tiny unit: huge coordinates", e2e::scan_file_bytes(4, 1, 1e-45f, 5, two_scans)},
        {"negative unit and resolution", e2e::scan_file_bytes(-4, -1, -100, 5, two_scans)},
        {"one beam", e2e::scan_file_bytes(0, 1, 100, 1, {{300}, {-300}})},
        {"1440 beams over 720 degrees", e2e::scan_file_bytes(719.5f, 0.5f, 10, 1440,
                                                             {std::vector<int16_t>(1440, 77)})},
        {"infinite resolution", e2e::scan_file_bytes(180, INFINITY, 100, 1, {{100}})},
    };
    e2e::temp_dir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        loaded_store in(c.bytes);
        ASSERT_TRUE(in.loaded);
        // The run reaches past both ends on purpose and is clipped to the scans each case has; the
        // header-only case has none.
        const std::string svg = draw_scan_picture(in.store, c.what, -1, 1000);
        // Only the title and the legend's header values may read "inf" or "nan".
        const size_t from = svg.find("</title>");
        // Cuts out the part between the title and the legend's group. substr takes a length, hence
        // the subtraction. The cut depends on that order and on this exact fill, so a change to
        // the legend's markup must be followed here.
        const std::string markup = svg.substr(from, svg.find("<g fill=\"#202020\">") - from);
        EXPECT_EQ(markup.find("inf"), std::string::npos);
        EXPECT_EQ(markup.find("nan"), std::string::npos);
        // Even the 1440-dot case fits, and a grid step too small for the huge coordinates would
        // show here as a flood of lines.
        EXPECT_LT(svg.size(), 100000u);
        // The checker reads from disk, and each case overwrites the same file; going on after a
        // failed write could check the picture before it.
        ASSERT_TRUE(e2e::write_file(dir / "edge.svg", svg));
        const auto check = view_test::xml_check(dir / "edge.svg");
        EXPECT_TRUE(check.ok) << check.output;
    }
}

}  // namespace
