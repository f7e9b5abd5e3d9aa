// One scan as a ROS 2 sensor_msgs/msg/LaserScan: the message definition a
// recorder stores as the schema of the topic, the fields every scan of a
// recording shares, and the CDR bytes of one message.
//
// The geometry is that of the point listing turned into the ROS frame
// (REP-103: x forward, angles counter-clockwise): the listing fans the
// beams symmetrically about +y, ROS about +x, so beam i keeps its physical
// direction and its angle becomes the listing's minus 90 degrees:
//   angle_min       = -angular_range / 2            (radians, degree_factor)
//   angle_increment =  angular_resolution           (radians, degree_factor)
//   angle_max       =  angle_min + (point_count - 1) * angle_increment
// Ranges are in metres: raw / unit, the nearest float; a raw 0 (no return)
// and every other no return of the rule (scan/no_return.h) are written
// +Inf (REP-117: no object within range). A negative raw value stays
// negative, below range_min, which readers take as invalid.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "scan/no_return.h"
#include "scan/scan_store.h"

namespace scanlist {

inline constexpr std::string_view laser_scan_type = "sensor_msgs/msg/LaserScan";

// The definitions every stamped message's schema ends with: std_msgs/Header
// and builtin_interfaces/Time, each after its separator line (a literal,
// so a schema's text is one constant).
#define SCANLIST_ROS2_HEADER_DEFINITIONS                                                  \
    "================================================================================\n" \
    "MSG: std_msgs/Header\n"                                                              \
    "builtin_interfaces/Time stamp\n"                                                     \
    "string frame_id\n"                                                                   \
    "================================================================================\n" \
    "MSG: builtin_interfaces/Time\n"                                                      \
    "int32 sec\n"                                                                         \
    "uint32 nanosec"

// The definition of sensor_msgs/msg/LaserScan with the types it uses
// (std_msgs/Header, builtin_interfaces/Time), concatenated as ROS 2
// recorders write it: each dependency after a line of 80 '=' and a line
// "MSG: package/Name".
std::string_view laser_scan_definition();

// builtin_interfaces/Time of a time in nanoseconds since the epoch.
struct ros_time {
    int32_t sec;
    uint32_t nanosec;
};
// Exact: sec = t / 10^9, nanosec = t mod 10^9; t must be below 2^31 * 10^9.
ros_time ros_time_of(uint64_t nanoseconds);

// The float fields every scan of a recording shares.
struct laser_scan_constants {
    float angle_min;
    float angle_max;
    float angle_increment;
    float time_increment;
    float scan_time;
    float range_min;
    float range_max;
};
// From the store's header, for scans `rate` per second (finite, > 0). Each
// value is worked out in double precision and rounded once to float; the
// range limits are the nearest floats to 1 / unit and 32767 / unit.
laser_scan_constants laser_scan_constants_of(const scan_store& store, double rate);

// Where the parts of one serialised scan lie: the 4-byte encapsulation
// header (CDR, little-endian), then the fields at their natural alignment
// counted from after it. Every scan of a recording has the same layout.
struct laser_scan_layout {
    int point_count;
    size_t frame_id_size;  // bytes of the name, without its terminating NUL
    size_t ranges_at;      // offset of ranges[0] in the message
    size_t size;           // bytes of the message
};
laser_scan_layout laser_scan_layout_of(size_t frame_id_size, int point_count);

// Writes what every scan shares (the encapsulation header, frame_id, the
// constants, both sequence lengths, intensities empty) into `message`,
// layout.size bytes; the stamp and ranges are left as zeros.
void write_laser_scan_shared(unsigned char* message, const laser_scan_layout& layout,
                             std::string_view frame_id, const laser_scan_constants& constants);

// Writes one scan into `message` (layout.size bytes): the shared parts
// from `shared`, a message made by write_laser_scan_shared, then its stamp
// and ranges. `values` are point_count little-endian int16 raw values; a
// no return by `rule` is written +Inf, any other value as the float
// nearest value / unit.
void write_laser_scan(unsigned char* message, const unsigned char* shared,
                      const laser_scan_layout& layout, ros_time stamp, const unsigned char* values,
                      float unit, no_return_rule rule);

// The ranges alone, as write_laser_scan writes them: `count` little-endian
// float32 at `out`.
void write_laser_scan_ranges(unsigned char* out, const unsigned char* values, int count, float unit,
                             no_return_rule rule);

}  // namespace scanlist
