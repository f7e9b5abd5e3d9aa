// A LaserScan's points as laser_geometry's projectLaser makes them (both
// its C++ LaserProjection and its Python one, with the default channels
// and no cutoff): beam i's angle is the double angle_min + i *
// angle_increment of the message's float32 fields (each operation rounded
// to double), its cosine and sine the doubles of that angle (here the
// correctly rounded ones), x and y the double products with the range
// rounded to float32, z 0 and the int32 index i. A range is kept when
// range_min <= r < range_max, which leaves out NaN, +-Inf and the rest.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "export/laser_scan_cdr.h"
#include "platform/file_system.h"

namespace scanlist {

struct projected_point {
    float x, y, z;
    int32_t index;
};

// A point's fields in a PointCloud2, as laser_geometry names them: offset,
// datatype (sensor_msgs/PointField: 7 FLOAT32, 5 INT32), count 1; 16
// bytes a point.
struct point_field {
    std::string_view name;
    uint32_t offset;
    uint8_t datatype;
};
inline constexpr point_field cloud_fields[] = {{"x", 0, 7}, {"y", 4, 7}, {"z", 8, 7}, {"index", 12, 5}};
inline constexpr uint32_t cloud_point_step = 16;

// The unit vectors of a recording's beams, made once.
class laser_projection {
public:
    laser_projection(const file_system& fs, const laser_scan_constants& c, int point_count);
    ~laser_projection();
    laser_projection(const laser_projection&) = delete;
    laser_projection& operator=(const laser_projection&) = delete;
    explicit operator bool() const { return table_ != nullptr; }

    // The points of `ranges` (point_count little-endian float32, as a
    // message holds them) into `out`, which has room for point_count;
    // returns how many were kept.
    size_t project(const unsigned char* ranges, projected_point* out) const;
    // The same points as a PointCloud2's data holds them: 16 bytes each,
    // little-endian float32 x, y, z and int32 index; returns how many.
    size_t project_bytes(const unsigned char* ranges, unsigned char* out) const;

private:
    template <class Put>
    size_t project_each(const unsigned char* ranges, Put put) const;

    const file_system& fs_;
    double* table_;  // cos, sin of beam i at 2i, 2i + 1
    int point_count_;
    float range_min_, range_max_;
};

}  // namespace scanlist
