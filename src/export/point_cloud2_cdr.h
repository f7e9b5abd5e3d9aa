// A scan's points as a ROS 2 sensor_msgs/msg/PointCloud2: the message
// definition a recorder stores as the topic's schema, and the CDR bytes of
// one cloud (little-endian, the encapsulation header as laser_scan_cdr.h
// writes it). The points are those laser_geometry's projectLaser makes of
// the LaserScan beside the cloud (laser_projection.h): one row of width
// points, each 16 bytes of float32 x, y, z and int32 index, is_dense false
// as laser_geometry leaves it. The ROS 1 bag's cloud holds the same points.
#pragma once

#include <cstddef>
#include <string_view>

#include "export/laser_projection.h"
#include "export/laser_scan_cdr.h"

namespace scanlist {

inline constexpr std::string_view point_cloud2_type = "sensor_msgs/msg/PointCloud2";

// The definition with the types it uses, concatenated as ROS 2 recorders
// write it (laser_scan_cdr.h).
std::string_view point_cloud2_definition();

// Bytes of a cloud of `points` points in `frame_id`.
size_t point_cloud2_cdr_size(std::string_view frame_id, size_t points);

// Writes the cloud `projection` makes of `ranges` (a LaserScan's
// little-endian float32 ranges) at `out`, which has room for every beam's
// point; returns its size.
size_t write_point_cloud2_cdr(unsigned char* out, ros_time stamp, std::string_view frame_id,
                              const laser_projection& projection, const unsigned char* ranges);

}  // namespace scanlist
