// Where the laser sits on the robot: the one transform from the robot's
// frame (the parent) to the scans' frame (the child), as every bag writer
// offers it on /tf_static (MCAP, rosbag2, a ROS 1 bag alike), so RViz and
// tf2 place the scans without a fixed frame of their own.
#pragma once

#include <string_view>

namespace scanlist {

struct quaternion {
    double x = 0, y = 0, z = 0, w = 1;
};

// tf2's Quaternion::setRPY(roll, pitch, yaw) (radians: about x, then y,
// then z, fixed axes), with the half angles' sines and cosines correctly
// rounded, so every platform has the same bits.
quaternion quaternion_of_rpy(double roll, double pitch, double yaw);

// The transform parent -> child: the child's origin at `translation`
// (metres) in the parent's frame, turned by `rotation`. The names point
// into the request that made it.
struct static_transform {
    std::string_view parent = "base_link";
    std::string_view child = "laser";
    double translation[3] = {0, 0, 0};
    quaternion rotation{};
};

}  // namespace scanlist
