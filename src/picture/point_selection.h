// Which points of a run of scans the picture draws: every beam's point
// where the point listing puts it (point_of), the run thinned evenly when
// it holds too many, and out to a radius that a few far points cannot
// stretch.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>

#include "picture/picture_memory.h"
#include "platform/file_system.h"
#include "scan/no_return.h"
#include "scan/scan_store.h"

namespace scanlist::picture {

// Above this many drawable points the run is thinned evenly, which keeps
// the SVG to a few megabytes whatever the run's length.
constexpr uint64_t default_point_limit = 300000;

struct drawn_point {
    double x, y;   // metres, exactly as point_of gives them
    int32_t scan;  // scan number
};

// Which points of scans first..last a picture draws, and what it leaves out.
// The drawable points are thinned first; the picture then shows the thinned
// ones out to `radius` from the sensor (see drawn_radius).
struct point_selection {
    explicit point_selection(const file_system& fs) : points(hook_allocator<drawn_point>(fs)) {}

    int32_t first = 0;  // the run clipped to the store; no scans when first > last
    int32_t last = -1;
    uint64_t zero = 0;        // no-return values (a raw 0, or past the rule's limit), never drawn
    uint64_t non_finite = 0;  // nonzero values whose point is not finite (unit 0)
    uint64_t drawable = 0;    // the other values: finite points
    uint64_t step = 1;        // every step-th drawable point is drawn
    double radius = 1;        // metres: no point farther from the sensor is drawn
    uint64_t beyond = 0;      // drawable points of the run farther than radius, thinned or not
    int32_t max_range = 0;    // the rule's limit: values of at least it are no return (0: none)
    hooked_vector<drawn_point> points;  // the drawn ones, by scan, then beam
};

// A point's distance from the sensor, in metres: sqrt(x * x + y * y), each
// step one IEEE rounding, so every platform gives the same bits (the
// maths libraries' hypot differ in the last bit). A point of the store
// cannot overflow it: |x|, |y| <= 32768 / unit stay far below 1e154.
inline double sensor_distance(double x, double y) { return std::sqrt(x * x + y * y); }

// How far out a picture of points at `distances` (metres from the sensor)
// draws them, so a few far points do not shrink everything else to a few
// pixels: the 99.5th percentile of the distances (nearest rank, so with
// fewer than 200 points the farthest), rounded up to a tenth of a metre
// (a distance a rounding error above a tenth stays as it is), and at
// least 1 m.
// The distances are reordered in place.
double drawn_radius(std::span<double> distances);

// The smallest step that brings `drawable` points down to at most `limit`
// when every step-th one is kept (1 when they fit; `limit` 0 counts as 1).
uint64_t thinning_step(uint64_t drawable, uint64_t limit);

// Selects the points of scans first..last, clipped to 0 .. scan_count - 1,
// keeping the drawable ones numbered 0, step, 2 * step, ... across the run,
// and of those the ones out to drawn_radius of their distances. No return
// is what `rule` says (scan/no_return.h). When the run's greatest return
// looks like the sensor's no-echo value, the points holding it take no
// part in drawn_radius, so they cannot stretch the frame; like any point
// past the radius they are counted as beyond it, not drawn. The point
// arrays come from fs; std::bad_alloc when it refuses one.
point_selection select_points(const scan_store& store, int32_t first, int32_t last,
                              const file_system& fs, uint64_t limit = default_point_limit,
                              no_return_rule rule = no_return_rule{});

}  // namespace scanlist::picture
