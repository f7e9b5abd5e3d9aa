// The QoS a bag says its publishers offered, as rosbag2 records it: a
// YAML sequence of one profile whose nine policies are all given, the
// enumerations as rmw's integers and the durations as {sec, nsec}.
// Humble's player parses every key and an integer for each policy (names
// like "reliable" came only later), so this form plays on Humble through
// Rolling. The same text goes into the MCAP channel's
// offered_qos_profiles and the rosbag2 folder's metadata.yaml.
#pragma once

#include <string_view>

namespace scanlist {

// rmw's integers: history 1 keep last; reliability 1 reliable; durability
// 1 transient local, 2 volatile; liveliness 1 automatic. Durations of 0 s
// 0 ns are rmw's "unspecified", the middleware's default (no deadline, no
// lifespan, no lease): every release reads them, where its encodings of
// "infinite" differ.
#define SCANLIST_QOS_PROFILE(DEPTH, DURABILITY)                            \
    "- history: 1\n"                                                      \
    "  depth: " DEPTH "\n"                                                \
    "  reliability: 1\n"                                                  \
    "  durability: " DURABILITY "\n"                                      \
    "  deadline:\n    sec: 0\n    nsec: 0\n"                              \
    "  lifespan:\n    sec: 0\n    nsec: 0\n"                              \
    "  liveliness: 1\n"                                                   \
    "  liveliness_lease_duration:\n    sec: 0\n    nsec: 0\n"             \
    "  avoid_ros_namespace_conventions: false"

// A sensor stream: reliable, so best-effort and reliable subscribers both
// take it; volatile, keep the last 10.
inline constexpr std::string_view stream_qos_profile = SCANLIST_QOS_PROFILE("10", "2");
// A static transform: transient local and depth 1, as tf2's static
// broadcaster offers it, so a late RViz still gets it (latched in ROS 1).
inline constexpr std::string_view static_tf_qos_profile = SCANLIST_QOS_PROFILE("1", "1");

#undef SCANLIST_QOS_PROFILE

}  // namespace scanlist
