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

// The table of store's geometry in the listing's frame (its angle_step and
// start_angle). The table depends on those two doubles alone, so it comes
// from a small cache of the geometries built last when one of them has the
// same bits, and is computed otherwise: a batch of recordings of one
// scanner computes its 1,440 correctly rounded sines and cosines once. Bit
// for bit the table compute_beam_table gives. Safe to call from several
// threads at once; the cache is static storage of a fixed size
// (cached_beam_geometries tables), so it allocates nothing and cannot fail.
void build_beam_table(beam_table& table, const scan_store& store);

// The frame points are given in. The listing's fans the beams
// symmetrically about +y, beam i at i * angle_step + start_angle. ROS's
// laser frame (REP 103) has x forward and the fan symmetric about +x: beam
// i at i * angle_step + ros_start_angle, the doubles the MCAP export
// rounds to float for angle_increment and angle_min. The two differ by a
// quarter turn as the listing counts degrees (90 degrees with pi taken as
// 3.1415926).
enum class beam_frame { listing, ros };

// Degrees to radians with pi taken as 3.1415926, as the recorded geometry
// has always been computed: the double nearest 3.1415926 / 180, and exactly
// half of it for the centring of the fan.
constexpr double degree_factor = 0.017453292222222222;
constexpr double half_degree_factor = 0.008726646111111111;

// The beam angle, the one rule for every frame and unit.
//
// In radians, with pi taken as 3.1415926 (degree_factor): the step between
// beams is angular_resolution, beam 0 is at (180 - angular_range) / 2 in
// the listing's frame and at -angular_range / 2 in ROS's, and beam i at
// i * step + beam 0's angle, two roundings in that order (the build
// forbids contracting them into one fused multiply-add).
inline double angle_step_of(double angular_resolution) { return angular_resolution * degree_factor; }
inline double start_angle_of(double angular_range, beam_frame frame) {
    return frame == beam_frame::ros ? -angular_range * half_degree_factor
                                    : (180.0 - angular_range) * half_degree_factor;
}

// -angular_range / 2 in the listing's radians: beam 0's angle in ROS's frame.
inline double ros_start_angle(const scan_store& store) {
    return start_angle_of(store.angular_range, beam_frame::ros);
}

// Beam 0's angle in radians in `frame`: the store's start_angle in the listing's.
inline double start_angle(const scan_store& store, beam_frame frame) {
    return frame == beam_frame::ros ? ros_start_angle(store) : store.start_angle;
}

// Beam i's angle in radians in `frame`, as the beam table holds its sine
// and cosine.
inline double beam_angle(const scan_store& store, int i, beam_frame frame) {
    const double turned = static_cast<double>(i) * store.angle_step;
    return turned + start_angle(store, frame);
}

// Beam i's angle in degrees, in double precision from the header's floats:
// i * resolution + (180 - range) / 2 in the listing's frame (the fan
// symmetric about +y), i * resolution - range / 2 in ROS's (symmetric about
// +x). Two roundings at most, in this order, on every platform; halving is
// exact.
double beam_angle_degrees(const scan_store& store, int i, beam_frame frame = beam_frame::listing);

// build_beam_table for either frame, from the same cache (keyed by the
// step and that frame's start angle).
void build_beam_table(beam_table& table, const scan_store& store, beam_frame frame);

// The table of store's beams in `frame` (beam_angle), always computed.
void compute_beam_table(beam_table& table, const scan_store& store,
                        beam_frame frame = beam_frame::listing);

constexpr int cached_beam_geometries = 16;

// How many tables build_beam_table has computed (not found in its cache)
// since the program started.
uint64_t beam_tables_computed();

// The point of a range value on beam i (i < max_points_per_scan):
// r = value / unit, x = r * cos, y = r * sin, each rounded to double.
struct beam_point {
    double x, y;
};
inline beam_point point_of(const beam_table& table, int i, int16_t value, double unit) {
    const double r = value / unit;
    return {r * table.cosine[static_cast<size_t>(i)], r * table.sine[static_cast<size_t>(i)]};
}

// point_of for beams 0 .. count - 1 of one scan's little-endian values
// (count <= max_points_per_scan): x of beam i at xy[2 i], y at xy[2 i + 1].
// Four beams at a time where the processor can: the same IEEE quotient
// and products, so the same doubles.
void points_of_scan(const beam_table& table, const unsigned char* values, int count, double unit,
                    double* xy);

}  // namespace scanlist
