#include "picture/point_selection.h"

#include <algorithm>
#include <cmath>

#include "scan/beam_table.h"
#include "scan/scan_selection.h"

namespace scanlist::picture {

namespace {

// One beam of one scan, as the picture sees it.
struct beam_reading {
    int32_t scan;
    int beam;
    int16_t value;
    bool none;         // no return by the rule
    beam_point point;  // point_of's for a return, else (0, 0)
    bool drawable;     // a return whose point is finite
};

// Hands every beam of scans from..to (inside the store) to `visit`, by
// scan, then beam: the one walk over a run that the selection makes.
template <class Visit>
void for_each_reading(const scan_store& store, const beam_table& table, int32_t from,
                      int32_t to, no_return_rule rule, Visit&& visit) {
    const double unit = store.unit;
    for (int32_t s = from; s <= to; ++s) {
        for (int i = 0; i < store.point_count; ++i) {
            const int16_t value = store.range_value(s, i);
            beam_reading reading{s, i, value, rule(value), {0, 0}, false};
            if (!reading.none) {
                reading.point = point_of(table, i, reading.value, unit);
                reading.drawable = std::isfinite(reading.point.x) && std::isfinite(reading.point.y);
            }
            visit(reading);
        }
    }
}

}  // namespace

uint64_t thinning_step(uint64_t drawable, uint64_t limit) {
    if (limit == 0) limit = 1;
    if (drawable <= limit) return 1;
    return drawable / limit + (drawable % limit != 0 ? 1 : 0);
}

double drawn_radius(std::span<double> distances) {
    const auto end = distances.end();
    const auto n = static_cast<uint64_t>(distances.size());
    if (n == 0) return 1;
    // Nearest rank, in integers so 200 points give the 199th exactly.
    const uint64_t rank = (n * 995 + 999) / 1000;
    const auto at = distances.begin() + static_cast<std::ptrdiff_t>(rank - 1);
    std::nth_element(distances.begin(), at, end);
    const double reach = *at;
    if (!(reach > 1)) return 1;
    // Up to a tenth of a metre, so the legend's figure is the limit, but
    // never below the percentile's own point: a distance a rounding above a
    // tenth (2.0000000000000004 m) keeps its own value.
    const double rounded = std::ceil(reach * 10 - 1e-6) / 10;
    return std::isfinite(rounded) ? std::max(rounded, reach) : reach;
}

point_selection select_points(const scan_store& store, int32_t first, int32_t last,
                              const file_system& fs, uint64_t limit, no_return_rule rule) {
    point_selection selection(fs);
    selection.max_range = rule.max_range();
    const clipped_run run = clip_scan_run(scan_run{first, last}, store);
    selection.first = static_cast<int32_t>(run.from);
    selection.last = static_cast<int32_t>(run.to);
    if (selection.first > selection.last) return selection;

    beam_table table;
    build_beam_table(table, store);
    const auto each_reading = [&](auto&& visit) {
        for_each_reading(store, table, selection.first, selection.last, rule, visit);
    };
    // The no-echo pile, by the one rule the reports use.
    const greatest_reading greatest =
        find_greatest_reading(store, clipped_run{selection.first, selection.last}, rule);
    const bool has_pile = looks_like_no_echo(greatest);
    const int16_t pile = greatest.greatest;

    // First pass: what there is; second: every step-th drawable point.
    each_reading([&selection](const beam_reading& r) {
        if (r.none)
            ++selection.zero;
        else if (r.drawable)
            ++selection.drawable;
        else
            ++selection.non_finite;
    });
    selection.step = thinning_step(selection.drawable, limit);
    selection.points.reserve(static_cast<size_t>(
        selection.drawable / selection.step + (selection.drawable % selection.step != 0)));
    hooked_vector<double> distances{hook_allocator<double>(fs)};
    distances.reserve(selection.points.capacity());
    uint64_t index = 0;
    each_reading([&](const beam_reading& r) {
        if (!r.drawable) return;
        if (index % selection.step == 0) {
            selection.points.push_back({r.point.x, r.point.y, r.scan});
            if (!has_pile || r.value != pile) distances.push_back(sensor_distance(r.point.x, r.point.y));
        }
        ++index;
    });
    selection.radius = drawn_radius(distances);
    const double radius = selection.radius;
    const auto far = [radius](const beam_point& p) { return sensor_distance(p.x, p.y) > radius; };
    const size_t thinned = selection.points.size();
    std::erase_if(selection.points,
                  [&far](const drawn_point& p) { return far(beam_point{p.x, p.y}); });
    if (selection.step == 1) {
        selection.beyond = thinned - selection.points.size();
    } else if (selection.points.size() < thinned) {
        // The legend counts the run's far points, not only the thinned ones.
        each_reading([&selection, &far](const beam_reading& r) {
            if (r.drawable && far(r.point)) ++selection.beyond;
        });
    }
    return selection;
}

}  // namespace scanlist::picture
