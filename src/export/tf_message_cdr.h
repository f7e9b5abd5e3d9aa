// The laser's mounting as one ROS 2 tf2_msgs/msg/TFMessage: the one
// transform from the parent frame (the robot's) to the scans' frame, which
// a recording offers on /tf_static, transient local and of depth 1, so
// RViz and tf2 place the scans without a fixed frame of their own.
//
// The transform itself is scan/laser_mount.h's, which every bag writer
// serializes alike.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "scan/laser_mount.h"

namespace scanlist {

inline constexpr std::string_view tf_message_type = "tf2_msgs/msg/TFMessage";
inline constexpr std::string_view tf_static_topic = "/tf_static";

// The definition of tf2_msgs/msg/TFMessage with the types it uses,
// concatenated as ROS 2 recorders write it (laser_scan_cdr.h).
std::string_view tf_message_definition();

// The CDR bytes (little-endian, with the encapsulation header) of a
// TFMessage holding `transform` alone, stamped `nanoseconds` since the
// epoch (below 2^31 s).
std::string tf_message(const static_transform& transform, uint64_t nanoseconds);

}  // namespace scanlist
