// The three ROS 1 messages a bag of scans holds, as ROS 1 serialises them
// (little-endian, no alignment, a string as a uint32 length and its bytes
// without NUL, an array as a uint32 count and its elements):
//   sensor_msgs/LaserScan  /scan   one a scan, the fields of the ROS 2 one
//                                  (laser_scan_cdr.h) after a Header with seq
//   tf2_msgs/TFMessage     /tf_static  one transform, latched
//   sensor_msgs/PointCloud2 /cloud  the LaserScan beside it as
//                                  laser_geometry projects it (laser_projection.h)
// Each type's name, MD5 sum and full definition are those ROS 1's message
// generators give (the definition with its dependencies, as rosbag stores it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "export/laser_projection.h"
#include "export/laser_scan_cdr.h"

namespace scanlist::ros1 {

struct message_type {
    std::string_view name, md5sum, definition;
};
message_type laser_scan_msg();
message_type tf_message_msg();
message_type point_cloud2_msg();

// std_msgs/Header.
struct header {
    uint32_t seq;
    ros_time stamp;  // ROS 1 time: uint32 sec, uint32 nsec
    std::string_view frame_id;
};

// geometry_msgs/TransformStamped: from `parent` to `child`, a translation
// (metres) and a rotation as a unit quaternion x, y, z, w.
struct transform {
    std::string_view parent = "base_link";
    std::string_view child = "laser";
    double translation[3] = {0, 0, 0};
    double rotation[4] = {0, 0, 0, 1};
};

// Bytes of a LaserScan of `point_count` ranges and no intensities.
size_t laser_scan_size(size_t frame_id_size, int point_count);
// Writes it at `out` (laser_scan_size bytes): the ranges from raw values
// as write_laser_scan_ranges makes them.
void write_laser_scan(unsigned char* out, const header& h, const laser_scan_constants& c,
                      const unsigned char* values, int point_count, float unit, no_return_rule rule);

// Bytes of a TFMessage of one transform, and the message itself.
size_t tf_message_size(const transform& t);
void write_tf_message(unsigned char* out, const header& h, const transform& t);

// Bytes of a PointCloud2 of `points` points (x, y, z float32, index
// int32: 16 bytes each), and the message: the points from `cloud`.
size_t point_cloud2_size(size_t frame_id_size, size_t points);
void write_point_cloud2(unsigned char* out, const header& h, const projected_point* points,
                        size_t count);

}  // namespace scanlist::ros1
