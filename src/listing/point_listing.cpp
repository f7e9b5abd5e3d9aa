#include <array>
#include <cmath>

#include "listing/fast_format.h"
#include "listing/listing.h"
#include "listing/scan_run.h"

namespace scanlist {

namespace {

// Sines and cosines of every beam a slot can hold, whatever point_count.
struct beam_table {
    std::array<double, max_points_per_scan> sine;
    std::array<double, max_points_per_scan> cosine;
};

void build_beam_table(beam_table& table, const scan_store& store) {
    for (int i = 0; i < max_points_per_scan; ++i) {
        // Two roundings, product then sum: the build forbids contracting
        // them into one fused multiply-add.
        double angle = static_cast<double>(i) * store.angle_step;
        angle = angle + store.start_angle;
        table.sine[static_cast<size_t>(i)] = std::sin(angle);
        table.cosine[static_cast<size_t>(i)] = std::cos(angle);
    }
}

}  // namespace

int write_point_listing(const scan_store& store, const char* path, int32_t first, int32_t last,
                        const file_system& fs) {
    beam_table table;
    build_beam_table(table, store);
    const int count = store.point_count;
    const double unit = store.unit;
    const size_t bytes_per_scan = 16 * static_cast<size_t>(count) + 16;
    return write_scan_run(store, path, first, last, fs, bytes_per_scan, [&](auto& out, int32_t s) {
        // Locals only in the loop: a store through char* may alias anything
        // reached through a pointer, which would force reloads per point.
        const unsigned char* values = store.scan_values(s);
        const double* cosine = table.cosine.data();
        const double* sine = table.sine.data();
        constexpr size_t item_size = 2 * max_fixed3_length + 4;
        constexpr size_t max_reserve = listing_output::max_reserve;
        char* at = out.reserve(max_reserve);
        char* limit = at + max_reserve - item_size;
        for (int i = 0; i < count; ++i) {
            if (at > limit) {
                out.commit(at);
                at = out.reserve(max_reserve);
                limit = at + max_reserve - item_size;
            }
            const auto v = static_cast<int16_t>(values[2 * i] | values[2 * i + 1] << 8);
            const double r = v / unit;
            const double x = r * cosine[i];
            const double y = r * sine[i];
            *at++ = '(';
            at = put_fixed3(x, at);
            *at++ = ',';
            at = put_fixed3(y, at);
            *at++ = ')';
            *at++ = ',';
        }
        out.commit(at);
    });
}

}  // namespace scanlist
