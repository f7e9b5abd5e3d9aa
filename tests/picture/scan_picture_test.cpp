// The picture's pure parts: which points a run draws and where, the
// counts its legend gives, thinning, the grid, the colour ramp and the XML
// escaping, on fixtures loaded through the core's loader.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e_support.h"
#include "scan/beam_table.h"
#include "scan/no_return.h"
#include "picture/picture_layout.h"
#include "picture/point_selection.h"
#include "picture/scan_picture.h"
#include "picture/xml_text.h"
#include "view_support.h"

namespace {

using scanlist::picture::append_xml_text;
using scanlist::picture::colour_band;
using scanlist::picture::fit_frame;
using scanlist::picture::grid_step;
using scanlist::picture::ordinal;
using scanlist::picture::point_selection;
using scanlist::picture::ramp_colour;
using scanlist::picture::thinning_step;
using view_test::loaded_store;
using view_test::svg_dots;
using view_test::svg_texts;

using view_test::tiny_fixture;
constexpr int beams = view_test::tiny_fixture_beams;

// The picture's functions with the system's memory.
point_selection select_points(const scanlist::scan_store& store, int32_t first, int32_t last,
                              uint64_t limit = scanlist::picture::default_point_limit) {
    return scanlist::picture::select_points(store, first, last, scanlist::system_file_system(),
                                            limit);
}
std::string draw_scan_picture(const scanlist::scan_store& store, const std::string& name,
                              int32_t first, int32_t last) {
    return view_test::picture_svg(store, name, first, last);
}
// drawn_radius reorders its distances: a copy.
double drawn_radius(std::vector<double> distances) {
    return scanlist::picture::drawn_radius(distances);
}

bool contains_text(const std::string& svg, const std::string& wanted) {
    for (const std::string& t : svg_texts(svg))
        if (t.find(wanted) != std::string::npos) return true;
    return false;
}

std::string all_texts(const std::string& svg) {
    std::string joined;
    for (const std::string& t : svg_texts(svg)) joined += t + "\n";
    return joined;
}

TEST(ScanPicture, TinyFixturePointsAreThePointListingsAndZerosAreCountedNotDrawn) {
    loaded_store in(tiny_fixture());
    ASSERT_TRUE(in.loaded);
    const point_selection sel = select_points(in.store, 0, 1);
    EXPECT_EQ(sel.zero, 2u * beams - 5);
    EXPECT_EQ(sel.drawable, 5u);
    EXPECT_EQ(sel.non_finite, 0u);
    EXPECT_EQ(sel.step, 1u);
    // Five points: the percentile is the farthest (2 m), so all are drawn.
    EXPECT_EQ(sel.beyond, 0u);
    EXPECT_NEAR(sel.radius, 2, 1e-9);
    ASSERT_EQ(sel.points.size(), 5u);

    // Exactly point_of's doubles, beam by beam, as the point listing has them.
    scanlist::beam_table table;
    scanlist::build_beam_table(table, in.store);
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
    const auto frame = fit_frame(sel);
    const auto dots = svg_dots(svg);
    ASSERT_EQ(dots.size(), sel.points.size());
    for (size_t k = 0; k < dots.size(); ++k) {
        SCOPED_TRACE("dot " + std::to_string(k));
        // Two decimals in the markup.
        EXPECT_NEAR(dots[k].x, frame.px(sel.points[k].x), 0.0051);
        EXPECT_NEAR(dots[k].y, frame.py(sel.points[k].y), 0.0051);
        EXPECT_EQ(dots[k].colour, sel.points[k].scan == 0 ? "#0000e6" : "#e60000");
    }
    // (0,1) is drawn above the sensor, (0.7,-0.7) below it; (1,0) right of it.
    EXPECT_LT(dots[1].y, frame.py(0) - 0.9 * frame.scale);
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
    EXPECT_NEAR(frame.max_y - frame.min_y, 2.1213 + 2.4142 * 0.08, 1e-3);

    const std::string legend = all_texts(svg);
    EXPECT_TRUE(contains_text(svg, "tiny.scan")) << legend;
    EXPECT_TRUE(contains_text(svg, "Angular range 180\u00b0, resolution 0.5\u00b0, unit 100"))
        << legend;
    EXPECT_TRUE(contains_text(svg, "Scans 0 to 1 (2 scans)")) << legend;
    EXPECT_TRUE(contains_text(svg, "5 points drawn")) << legend;
    EXPECT_TRUE(contains_text(svg, "717 zero ranges not drawn (no return)")) << legend;
    EXPECT_FALSE(contains_text(svg, "every")) << legend;
    EXPECT_FALSE(contains_text(svg, "beyond")) << legend;
}

TEST(ScanPicture, RunIsClippedToTheStore) {
    loaded_store in(tiny_fixture());
    ASSERT_TRUE(in.loaded);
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
        if (c.points == 0) {
            EXPECT_EQ(sel.zero, 0u);
        }
    }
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
    EXPECT_EQ(sel.non_finite, 5u);
    EXPECT_EQ(sel.drawable, 0u);
    EXPECT_EQ(sel.zero, 2u * beams - 5);
    const std::string svg = draw_scan_picture(in.store, "zero-unit.scan", 0, 1);
    EXPECT_TRUE(svg_dots(svg).empty());
    EXPECT_TRUE(contains_text(svg, "No points drawn")) << all_texts(svg);
    EXPECT_TRUE(contains_text(svg, "5 points not finite (unit 0), not drawn")) << all_texts(svg);
    // No non-finite number leaks into the markup.
    EXPECT_EQ(svg.find("inf\""), std::string::npos);
    EXPECT_EQ(svg.find("nan"), std::string::npos);
}

TEST(ScanPicture, ThinningStepKeepsAtMostTheLimit) {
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

// `count` copies of `d` after `before`.
std::vector<double> with(std::vector<double> before, size_t count, double d) {
    before.insert(before.end(), count, d);
    return before;
}
std::vector<double> with(std::vector<double> before, const std::vector<double>& after) {
    before.insert(before.end(), after.begin(), after.end());
    return before;
}

// 0.01, 0.02, ... n / 100 metres.
std::vector<double> spread(size_t n) {
    std::vector<double> d;
    for (size_t k = 1; k <= n; ++k) d.push_back(static_cast<double>(k) / 100);
    return d;
}

TEST(ScanPicture, DrawnRadiusIsTheFarPercentile) {
    const struct {
        const char* what;
        std::vector<double> distances;
        double radius;
    } cases[] = {
        {"no points", {}, 1},
        {"five points: the farthest", {1, 1, 1, 2, 0.7}, 2},
        {"all within a metre", {0.2, 0.9, 0.05}, 1},
        {"at the sensor", {0, 0, 0}, 1},
        {"a tenth stays", {2.5, 1}, 2.5},
        {"rounded up to a tenth", {29.21, 3}, 29.3},
        {"199 points: the farthest", spread(199), 2},  // 1.99 up to a tenth
        // Nearest rank 199 of 200, 995 of 1000: the far ones are left out.
        {"200 points", with(spread(199), 1, 50), 2},
        {"1000 points", with(spread(995), {70, 71, 72, 73, 74}), 10},  // 9.95 up
        {"1000 points, six far", with(spread(994), {70, 71, 72, 73, 74, 75}), 70},
        // Distances alone: a pile of equal far ones is no exception (the
        // selection keeps a no-echo pile out; see NoEchoPileByTheSharedRule).
        {"99 points", with(spread(97), 2, 81.83), 81.9},
        {"a single farthest point", with(spread(150), 1, 81.83), 81.9},
        {"a far pile of a tenth", with(spread(900), 100, 81.83), 81.9},
        {"every point in it", with({}, 150, 3), 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_NEAR(drawn_radius(c.distances), c.radius, 1e-9);
    }
    // Never below the percentile's own point, whatever the rounding.
    const double two = std::hypot(std::sqrt(2.0), std::sqrt(2.0));
    EXPECT_GE(drawn_radius({two, 1}), two);
    // The order of the distances does not matter.
    std::vector<double> shuffled = with(spread(995), {70, 71, 72, 73, 74});
    std::reverse(shuffled.begin(), shuffled.end());
    std::rotate(shuffled.begin(), shuffled.begin() + 317, shuffled.end());
    EXPECT_NEAR(drawn_radius(shuffled), 10, 1e-9);
}

// The picture sets a no-echo pile aside by the rule the reports use
// (scan/no_return.h): in raw values over the run, not in distances. The
// pile's points take no part in the percentile and are counted beyond it;
// --max-range makes them no return instead, which the legend then says.
TEST(ScanPicture, NoEchoPileByTheSharedRule) {
    // 10 scans of 361 beams at 1.00 to 3.99 m, then `count` beams at `far`.
    const auto run = [](int count, int16_t far, int16_t next) {
        std::vector<std::vector<int16_t>> scans(10, std::vector<int16_t>(beams));
        for (size_t s = 0; s < scans.size(); ++s)
            for (size_t i = 0; i < beams; ++i) scans[s][i] = static_cast<int16_t>(100 + (i * 7 + s) % 300);
        scans[0][0] = next;
        for (int k = 0; k < count; ++k) scans[static_cast<size_t>(1 + k % 9)][static_cast<size_t>(1 + k / 9)] = far;
        return e2e::scan_file_bytes(180, 0.5f, 100, beams, scans);
    };
    const struct {
        const char* what;
        int count;
        int16_t far, next;
        bool pile;
    } cases[] = {
        {"50 beams, far above the rest", 50, 8191, 399, true},
        {"37 beams: 1% of 3610", 37, 8191, 399, true},
        {"36 beams: fewer", 36, 8191, 399, false},
        {"exactly twice the next", 50, 8000, 4000, true},
        {"less than twice the next", 50, 7999, 4000, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        loaded_store in(run(c.count, c.far, c.next));
        ASSERT_TRUE(in.loaded);
        const scanlist::greatest_reading g =
            scanlist::find_greatest_reading(in.store, scanlist::clipped_run{0, 9});
        EXPECT_EQ(g.greatest, c.far);
        EXPECT_EQ(g.greatest_beams, static_cast<uint64_t>(c.count));
        EXPECT_EQ(scanlist::looks_like_no_echo(g), c.pile);
        const point_selection sel = select_points(in.store, 0, 9);
        EXPECT_EQ(sel.zero, 0u);
        // A pile never reaches the frame; without one the far points are
        // more than half a percent and stretch it to themselves.
        if (c.pile) {
            EXPECT_LT(sel.radius, c.next / 100.0 + 0.1);
            EXPECT_GE(sel.beyond, static_cast<uint64_t>(c.count));
        } else {
            EXPECT_GE(sel.radius, c.far / 100.0);
            EXPECT_EQ(sel.beyond, 0u);
        }
        // With --max-range at the pile, it is no return: not drawn, not beyond.
        const point_selection limited = scanlist::picture::select_points(
            in.store, 0, 9, scanlist::system_file_system(), scanlist::picture::default_point_limit,
            scanlist::no_return_rule(c.far));
        EXPECT_EQ(limited.zero, static_cast<uint64_t>(c.count));
        EXPECT_EQ(limited.max_range, c.far);
        EXPECT_LT(limited.radius, c.next / 100.0 + 0.1);
        EXPECT_EQ(limited.points.size() + limited.beyond, 3610u - static_cast<uint64_t>(c.count));
        scanlist::picture::hooked_string svg{
            scanlist::picture::hook_allocator<char>(scanlist::system_file_system())};
        ASSERT_TRUE(scanlist::picture::draw_scan_picture(
            svg, in.store, "pile.scan", 0, 9, scanlist::system_file_system(),
            scanlist::picture::default_point_limit, scanlist::no_return_rule(c.far)));
        EXPECT_TRUE(contains_text(std::string(svg.data(), svg.size()),
                                  std::to_string(c.count) + " no-return ranges not drawn (0 or at least " +
                                      std::to_string(c.far) + ")"));
    }
}

// Three scans of 361 beams at 3.00 to 3.49 m, and four far ones among
// them: "no echo" (8191) twice and 8183 once, and one stray 60 m echo.
std::string near_run_with_far_points() {
    std::vector<std::vector<int16_t>> scans(3, std::vector<int16_t>(beams));
    for (size_t s = 0; s < scans.size(); ++s)
        for (size_t i = 0; i < beams; ++i) scans[s][i] = static_cast<int16_t>(300 + (i + s) % 50);
    scans[0][10] = 8191;
    scans[1][200] = 8191;
    scans[2][300] = 8183;
    scans[2][30] = 6000;
    return e2e::scan_file_bytes(180, 0.5f, 100, beams, scans);
}

TEST(ScanPicture, FarPointsAreCountedNotDrawnAndTheFrameFitsTheNearOnes) {
    loaded_store in(near_run_with_far_points());
    ASSERT_TRUE(in.loaded);
    const point_selection sel = select_points(in.store, 0, 2);
    EXPECT_EQ(sel.drawable, 3u * beams);
    EXPECT_EQ(sel.zero, 0u);
    EXPECT_EQ(sel.beyond, 4u);
    EXPECT_NEAR(sel.radius, 3.5, 1e-9);
    ASSERT_EQ(sel.points.size(), 3u * beams - 4);
    // The near points are all there, in order, exactly as point_of has them.
    scanlist::beam_table table;
    scanlist::build_beam_table(table, in.store);
    size_t k = 0;
    for (int32_t s = 0; s <= 2; ++s) {
        for (int i = 0; i < beams; ++i) {
            const int16_t v = in.store.range_value(s, i);
            if (v > 349) continue;
            const auto p = scanlist::point_of(table, i, v, 100.0);
            ASSERT_LT(k, sel.points.size());
            EXPECT_EQ(sel.points[k].x, p.x);
            EXPECT_EQ(sel.points[k].y, p.y);
            EXPECT_EQ(sel.points[k].scan, s);
            ++k;
        }
    }

    // The extent is the near points' (within 3.49 m) with the margin, not 82 m.
    const auto frame = fit_frame(sel);
    for (double side : {frame.max_x, -frame.min_x, frame.max_y}) {
        EXPECT_GT(side, 3);
        EXPECT_LT(side, 3.49 * 1.1);
    }
    EXPECT_LT(frame.min_y, 0);
    EXPECT_GT(frame.min_y, -1);

    const std::string svg = draw_scan_picture(in.store, "far.scan", 0, 2);
    const auto dots = svg_dots(svg);
    ASSERT_EQ(dots.size(), sel.points.size());
    for (const auto& d : dots) {
        ASSERT_GE(d.x, frame.left);
        ASSERT_LE(d.x, frame.left + frame.width);
        ASSERT_GE(d.y, frame.top);
        ASSERT_LE(d.y, frame.top + frame.height);
    }
    const std::string legend = all_texts(svg);
    EXPECT_TRUE(contains_text(svg, "1079 points drawn")) << legend;
    EXPECT_TRUE(contains_text(svg, "4 points beyond 3.5 m not shown")) << legend;
    EXPECT_TRUE(contains_text(svg, "Beam fan out to 3.49 m")) << legend;
    // The fan's outline ends on an arc at 3.49 m from the sensor, not 82 m.
    const size_t fan = svg.find("<path fill=\"#eef2f8\"");
    ASSERT_NE(fan, std::string::npos);
    const size_t from = svg.find("d=\"", fan) + 3;
    std::istringstream path(svg.substr(from, svg.find('"', from) - from));
    char command = 0;
    double x = 0, y = 0, farthest = 0;
    while (path >> command && command != 'Z' && path >> x >> y)
        farthest = std::max(farthest, std::hypot(x - frame.px(0), y - frame.py(0)));
    EXPECT_NEAR(farthest, 3.49 * frame.scale, 0.02);

    // One scan of 361 points: nearest rank 360, so only the farthest goes.
    const point_selection first = select_points(in.store, 0, 0);
    EXPECT_EQ(first.beyond, 1u);
    EXPECT_NEAR(first.radius, 3.5, 1e-9);
    EXPECT_TRUE(contains_text(draw_scan_picture(in.store, "far.scan", 0, 0),
                              "1 point beyond 3.5 m not shown"));
    const point_selection last = select_points(in.store, 2, 2);
    EXPECT_EQ(last.beyond, 1u);
    EXPECT_NEAR(last.radius, 60, 1e-9);
}

// 1000 scans of 361 beams, none zero: 361,000 points, past the limit.
std::string long_run() {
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

    // Drawable point n of the run: no value is zero, so scan n / beams.
    const auto point_number = [&](uint64_t n) {
        const auto s = static_cast<int32_t>(n / beams);
        const int i = static_cast<int>(n % beams);
        const auto p = scanlist::point_of(table, i, in.store.range_value(s, i), 100.0);
        return scanlist::picture::drawn_point{p.x, p.y, s};
    };
    for (uint64_t limit : {uint64_t{300000}, uint64_t{1000}, uint64_t{361000}}) {
        SCOPED_TRACE("limit " + std::to_string(limit));
        const point_selection sel = select_points(in.store, 0, 999, limit);
        EXPECT_EQ(sel.drawable, 361000u);
        EXPECT_EQ(sel.step, thinning_step(361000, limit));
        // Drawable points 0, step, 2 * step, ... of the run, counted across
        // scans, the radius taken from theirs, then those out to it.
        std::vector<scanlist::picture::drawn_point> thinned;
        std::vector<double> distances;
        for (uint64_t n = 0; n < 361000; n += sel.step) {
            thinned.push_back(point_number(n));
            distances.push_back(scanlist::picture::sensor_distance(thinned.back().x, thinned.back().y));
        }
        EXPECT_EQ(sel.radius, drawn_radius(distances));
        // Ranges of 0.5 to 30.49 m, evenly spread: the far 0.5% goes.
        EXPECT_GT(sel.radius, 30.2);
        EXPECT_LT(sel.radius, 30.5);
        std::vector<scanlist::picture::drawn_point> kept;
        for (const auto& p : thinned)
            if (scanlist::picture::sensor_distance(p.x, p.y) <= sel.radius) kept.push_back(p);
        ASSERT_EQ(sel.points.size(), kept.size());
        EXPECT_LT(kept.size(), thinned.size());
        EXPECT_LE(sel.points.size(), limit);
        for (size_t j = 0; j < kept.size(); ++j) {
            if (sel.points[j].x != kept[j].x || sel.points[j].y != kept[j].y ||
                sel.points[j].scan != kept[j].scan) {
                ADD_FAILURE() << "point " << j << " is not the run's kept point";
                break;
            }
        }
        // The count beyond is the run's, whether thinned out or not.
        uint64_t beyond = 0;
        for (uint64_t n = 0; n < 361000; ++n) {
            const auto p = point_number(n);
            if (scanlist::picture::sensor_distance(p.x, p.y) > sel.radius) ++beyond;
        }
        EXPECT_EQ(sel.beyond, beyond);
        EXPECT_GT(beyond, 0u);
    }

    const point_selection sel = select_points(in.store, 0, 999);
    const std::string svg = draw_scan_picture(in.store, "long.scan", 0, 999);
    EXPECT_EQ(svg_dots(svg).size(), sel.points.size());
    EXPECT_GT(sel.points.size(), 179000u);
    EXPECT_TRUE(contains_text(svg, std::to_string(sel.points.size()) +
                                       " points drawn (every 2nd point)"))
        << all_texts(svg);
    char radius[32];
    std::snprintf(radius, sizeof radius, "%.1f", sel.radius);
    EXPECT_TRUE(contains_text(svg, std::to_string(sel.beyond) + " points beyond " + radius +
                                       " m not shown"))
        << all_texts(svg);
    EXPECT_LT(svg.size(), 20u << 20);
    // The ramp runs over at most 64 colours, first scan blue, last red.
    const auto dots = svg_dots(svg);
    EXPECT_EQ(dots.front().colour, "#0000e6");
    EXPECT_EQ(dots.back().colour, "#e60000");
}

TEST(ScanPicture, OrdinalSuffixes) {
    const std::pair<uint64_t, const char*> cases[] = {
        {1, "1st"},   {2, "2nd"},   {3, "3rd"},     {4, "4th"},     {11, "11th"},
        {12, "12th"}, {13, "13th"}, {21, "21st"},   {22, "22nd"},   {111, "111th"},
        {112, "112th"}, {101, "101st"}, {1000, "1000th"}, {UINT64_MAX, "18446744073709551615th"},
    };
    for (auto [n, text] : cases) EXPECT_EQ(ordinal(n).view(), text);
}

double lines_in(double low, double high, double step) {
    const double first = std::ceil(low / step), last = std::floor(high / step);
    return last >= first ? last - first + 1 : 0;
}

TEST(ScanPicture, GridIsMetresUnlessTooManyLines) {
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
    EXPECT_GT(lines_in(-2.3e49, 2.3e49, huge) + lines_in(-1e48, 2.3e49, huge), 4);
}

TEST(ScanPicture, ColourRampRunsFromBlueToRed) {
    EXPECT_EQ(ramp_colour(0, 64).view(), "#0000e6");
    EXPECT_EQ(ramp_colour(63, 64).view(), "#e60000");
    EXPECT_EQ(ramp_colour(1, 3).view(), "#00e600");
    EXPECT_EQ(ramp_colour(0, 1).view(), "#0000e6");
    // Scans share the bands evenly, the first and last at the ends.
    EXPECT_EQ(colour_band(0, 0, 299, 64), 0);
    EXPECT_EQ(colour_band(299, 0, 299, 64), 63);
    EXPECT_EQ(colour_band(150, 0, 299, 64), 32);
    EXPECT_EQ(colour_band(7, 5, 7, 3), 2);
    EXPECT_EQ(colour_band(INT32_MAX, INT32_MIN, INT32_MAX, 64), 63);
    EXPECT_EQ(colour_band(4, 4, 4, 1), 0);
}

TEST(ScanPicture, TextIsEscapedAndMadeValidForXml) {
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
    for (const auto& [raw, escaped] : cases) {
        std::string out = "kept ";
        append_xml_text(out, raw);
        EXPECT_EQ(out, "kept " + escaped) << raw;
    }
    // Counted and skipped by characters, as the legend shortens a name.
    const struct {
        std::string raw;
        size_t count, skip;
        std::string rest;
    } counted[] = {
        {"", 0, 0, ""},
        {"a&b\xe2\x82\xac", 4, 1, "&amp;b\xe2\x82\xac"},
        {"a&b\xe2\x82\xac", 4, 3, "\xe2\x82\xac"},
        {"over\xc0\xaflong", 10, 5, "\xef\xbf\xbdlong"},
        {"cut\xe2\x82", 5, 4, "\xef\xbf\xbd"},
        {"\xf0\x9f\x98\x80!", 2, 2, ""},
    };
    for (const auto& c : counted) {
        SCOPED_TRACE(c.raw);
        EXPECT_EQ(scanlist::picture::xml_char_count(c.raw), c.count);
        std::string out;
        append_xml_text(out, c.raw, c.skip);
        EXPECT_EQ(out, c.rest);
    }
}

TEST(ScanPicture, LongFileNameShowsItsEndInTheLegendAndWholeInTheTitle) {
    loaded_store in(tiny_fixture());
    ASSERT_TRUE(in.loaded);
    const std::string name = "/a/very/long/directory/name/that/goes/on/and/on/recording-2024.scan";
    const std::string svg = draw_scan_picture(in.store, name, 0, 1);
    EXPECT_NE(svg.find("<title>" + name + "</title>"), std::string::npos);
    EXPECT_TRUE(contains_text(svg, "\u2026" + name.substr(name.size() - 43))) << all_texts(svg);
}

}  // namespace

namespace {

// Headers at the edges of what loads: each picture must still be
// well-formed XML with only finite numbers in its markup.
TEST(ScanPicture, EdgeHeadersGiveWellFormedPictures) {
    if (view_test::find_program("xmllint").empty())
        GTEST_SKIP() << "xmllint not found: install Debian's libxml2-utils to run this";
    const std::vector<std::vector<int16_t>> two_scans = {{100, -32768, 32767, 0, 5},
                                                         {0, 0, 1, 0, 0}};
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
        const std::string svg = draw_scan_picture(in.store, c.what, -1, 1000);
        // Only the title and the legend's header values may read "inf" or "nan".
        const size_t from = svg.find("</title>");
        const std::string markup = svg.substr(from, svg.find("<g fill=\"#202020\">") - from);
        EXPECT_EQ(markup.find("inf"), std::string::npos);
        EXPECT_EQ(markup.find("nan"), std::string::npos);
        EXPECT_LT(svg.size(), 100000u);
        ASSERT_TRUE(e2e::write_file(dir / "edge.svg", svg));
        const auto check = view_test::xml_check(dir / "edge.svg");
        EXPECT_TRUE(check.ok) << check.output;
    }
}

}  // namespace
