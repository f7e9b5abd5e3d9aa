// The picture of a run of scans: every beam's point where the point listing
// puts it (point_of), the sensor at the origin with +y up, a metre grid, the
// outline of the beam fan, the scans in a colour ramp from blue (first) to
// red (last), and a legend. Pure functions from a loaded store to SVG text;
// writing the file is the caller's business.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "scan/scan_store.h"

namespace scanlist::view {

// Above this many drawable points the run is thinned evenly, which keeps
// the SVG to a few megabytes whatever the run's length.
constexpr uint64_t default_point_limit = 300000;

// At most this many colours (and so <path> groups of a colour) in the ramp.
constexpr int max_colour_bands = 64;

struct drawn_point {
    double x, y;   // metres, exactly as point_of gives them
    int32_t scan;  // scan number
};

// Which points of scans first..last a picture draws, and what it leaves out.
struct point_selection {
    int32_t first = 0;  // the run clipped to the store; no scans when first > last
    int32_t last = -1;
    uint64_t zero = 0;        // zero range values: no return, never drawn
    uint64_t non_finite = 0;  // nonzero values whose point is not finite (unit 0)
    uint64_t drawable = 0;    // the other values: finite points
    uint64_t step = 1;        // every step-th drawable point is drawn
    std::vector<drawn_point> points;  // the drawn ones, by scan, then beam
};

// The smallest step that brings `drawable` points down to at most `limit`
// when every step-th one is kept (1 when they fit; `limit` 0 counts as 1).
uint64_t thinning_step(uint64_t drawable, uint64_t limit);

// Selects the points of scans first..last, clipped to 0 .. scan_count - 1,
// keeping the drawable ones numbered 0, step, 2 * step, ... across the run.
point_selection select_points(const scan_store& store, int32_t first, int32_t last,
                              uint64_t limit = default_point_limit);

// "1st", "2nd", "3rd", "4th", "11th", "12th", "13th", "21st", ...
std::string ordinal(uint64_t n);

// The grid spacing in metres: the first of 1, 2, 5, 10, 20, 50, ... for
// which the lines at its multiples inside both ranges number at most
// `max_lines` together.
double grid_step(double min_x, double max_x, double min_y, double max_y, int max_lines = 40);

// Colour `band` of `bands` (0 .. bands - 1) as "#rrggbb": HSL hue from 240
// (blue) for the first band to 0 (red) for the last; one band is blue.
std::string ramp_colour(int band, int bands);

// The band of `scan` when scans first..last share `bands` bands evenly.
int colour_band(int32_t scan, int32_t first, int32_t last, int bands);

// Text made safe for XML character data and attribute values: & < > " '
// as entities; bytes that are no valid UTF-8 and characters XML forbids
// (control characters among them) each become U+FFFD.
std::string xml_text(std::string_view raw);

// Where the metres go on the picture: the fitted extent (the drawn points
// and the origin, with a margin) and the plot area, in SVG pixels.
struct picture_frame {
    double min_x, max_x, min_y, max_y;  // metres
    double scale;                       // pixels per metre
    double left, top, width, height;    // plot area, pixels
    double px(double x) const { return left + (x - min_x) * scale; }
    // SVG's y grows downwards: the flip that puts +y up.
    double py(double y) const { return top + (max_y - y) * scale; }
};

// The frame fitted to the selected points; a unit square around the origin
// when none are drawn. The longer side of the plot is `plot_size` pixels.
picture_frame fit_frame(const point_selection& selection, double plot_size = 800);

// The whole SVG document for scans first..last of `store`; `name` (the
// input file's name) goes into the legend.
std::string draw_scan_picture(const scan_store& store, std::string_view name, int32_t first,
                              int32_t last, uint64_t point_limit = default_point_limit);

}  // namespace scanlist::view
