/*
 * Computes the cosine and sine of each beam's angle once, at construction, then turns scans into
 * points by multiplying each range by its beam's pair. Both public projections run one filtering
 * loop and differ only in how their callback stores a kept point.
 */
#include "export/laser_projection.h"

#include "scan/exact_trig.h"
#include "scan/little_endian.h"

namespace scanlist {

laser_projection::laser_projection(const file_system& fs, const laser_scan_constants& c,
                                   int point_count)
    : fs_(fs),
      table_(static_cast<double*>(
          fs.memory.allocate_zeroed(fs.memory.context, 2 * sizeof(double) * static_cast<size_t>(point_count + 1)))),
      point_count_(point_count),
      range_min_(c.range_min),
      range_max_(c.range_max) {
    // After a failed allocation the object tests false; check that before projecting, since the
    // loop reads the table unchecked.
    if (table_ == nullptr) return;
    const double angle_min = c.angle_min;
    const double increment = c.angle_increment;
    for (int i = 0; i < point_count; ++i) {
        // Two roundings, as numpy's angle_min + arange(N) * increment and
        // C++'s angle_min + (double) i * increment have them (no fused
        // multiply-add: the build turns contraction off).
        const double step = static_cast<double>(i) * increment;
        const sin_cos sc = correctly_rounded_sincos(angle_min + step);
        table_[2 * i] = sc.cos;
        table_[2 * i + 1] = sc.sin;
    }
}

laser_projection::~laser_projection() {
    // The file system is held by reference, so it must outlive this object.
    if (table_ != nullptr) fs_.memory.release(fs_.memory.context, table_);
}

template <class Put>
size_t laser_projection::project_each(const unsigned char* ranges, Put put) const {
    size_t kept = 0;
    for (int i = 0; i < point_count_; ++i) {
        const float r = le_float(ranges + 4 * static_cast<size_t>(i));
        // Negating the whole test also skips NaN, for which both comparisons are false.
        if (!(r < range_max_ && r >= range_min_)) continue;
        const double range = r;
        // Kept points are packed but keep their beam number: if only beams 0 and 2 pass, they fill
        // slots 0 and 1 with indices 0 and 2.
        put(kept++, projected_point{static_cast<float>(range * table_[2 * i]),
                                    static_cast<float>(range * table_[2 * i + 1]), 0.0f, i});
    }
    return kept;
}

size_t laser_projection::project(const unsigned char* ranges, projected_point* out) const {
    return project_each(ranges, [out](size_t k, const projected_point& p) { out[k] = p; });
}

size_t laser_projection::project_bytes(const unsigned char* ranges, unsigned char* out) const {
    return project_each(ranges, [out](size_t k, const projected_point& p) {
        unsigned char* at = out + 16 * k;
        at = put_le(at, p.x);
        at = put_le(at, p.y);
        at = put_le(at, p.z);
        put_le(at, p.index);
    });
}

}  // namespace scanlist
