// Where each beam points, and where its range value puts a point.
#pragma once

#include <array>
#include <cstdint>

#include "scan/scan_store.h"

namespace scanlist {

// Sines and cosines of every beam a slot can hold (max_points_per_scan),
// whatever point_count, for beam i at angle i * angle_step + start_angle.
struct beam_table {
    std::array<double, max_points_per_scan> sine;
    std::array<double, max_points_per_scan> cosine;
};

void build_beam_table(beam_table& table, const scan_store& store);

// The point of a range value on beam i (i < max_points_per_scan):
// r = value / unit, x = r * cos, y = r * sin, each rounded to double.
struct beam_point {
    double x, y;
};
inline beam_point point_of(const beam_table& table, int i, int16_t value, double unit) {
    const double r = value / unit;
    return {r * table.cosine[static_cast<size_t>(i)], r * table.sine[static_cast<size_t>(i)]};
}

}  // namespace scanlist
