// A run of scans as a ROS 1 bag (ros1_bag.h), from plain facts: the
// names, the transform, the stamps and whether clouds go beside the scans.
// The bag format (export_format.h) fills them from its request; whatever
// else knows a scan's time or the laser's pose fills them in its own way.
#pragma once

#include <cstdint>
#include <string_view>

#include "export/ros1_bag.h"
#include "output/output_file.h"
#include "scan/no_return.h"
#include "scan/scan_selection.h"
#include "scan/scan_store.h"

namespace scanlist {

struct scan_bag {
    std::string_view topic = "/scan";
    std::string_view frame_id = "laser";
    // The latched /tf_static's one transform, at the first scan's stamp;
    // nullptr: none.
    const ros1::transform* transform = nullptr;
    bool cloud = false;  // a PointCloud2 beside each scan (laser_projection.h)
    std::string_view cloud_topic = "/cloud";
    ros1::bag_compression compression = ros1::bag_compression::none;
    no_return_rule no_return{};
    double rate = 10;  // scans per second: the messages' scan_time
    // Scan s's stamp in nanoseconds since the epoch (at most
    // last_stamp_time, never decreasing with s), for s of the run.
    uint64_t (*stamp)(const void* context, int64_t scan) = nullptr;
    const void* stamp_context = nullptr;
};

// Writes the bag of `run` into `out`; false without memory (out holds
// nothing of it then).
bool write_scan_bag(output_file& out, const scan_store& store, clipped_run run, const scan_bag& bag);

}  // namespace scanlist
