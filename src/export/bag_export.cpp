// scantool's bag format: a run of scans as a ROS 1 bag (ros1_bag.h) of
// sensor_msgs/LaserScan on the topic, one a scan, stamped as the mcap
// export stamps them (mcap_export.h) with seq the scan's number; the
// latched /tf_static from the parent frame to the laser's, at the first
// scan's time; with --cloud, beside each scan its sensor_msgs/PointCloud2
// (laser_projection.h) with the scan's header.

#include "export/bag_export.h"

#include "export/export_format.h"
#include "export/export_support.h"
#include "export/laser_projection.h"
#include "export/mcap_export.h"
#include "export/ros1_bag.h"

namespace scanlist {

namespace {

using namespace ros1;

bag_compression method_of(mcap::compression method) {
    switch (method) {
        case mcap::compression::bz2: return bag_compression::bz2;
        case mcap::compression::lz4: return bag_compression::lz4;
        case mcap::compression::zstd:  // refused by the check
        case mcap::compression::none: break;
    }
    return bag_compression::none;
}

enum connection_id : size_t { tf_connection, scan_connection, cloud_connection };

ros1::transform laser_transform(const export_request& request) {
    ros1::transform t;
    t.parent = request.laser.parent;
    t.child = request.frame_id;
    for (int k = 0; k < 3; ++k) t.translation[k] = request.laser.translation[k];
    const quaternion& q = request.laser.rotation;
    t.rotation[0] = q.x;
    t.rotation[1] = q.y;
    t.rotation[2] = q.z;
    t.rotation[3] = q.w;
    return t;
}

}  // namespace

uint64_t bag_size(const scan_store& store, clipped_run scans, const export_request& request,
                  const file_system&) {
    // Without compression nearly exact; the records' headers are some 40
    // bytes a message.
    const auto count = static_cast<uint64_t>(scans.count());
    uint64_t each = laser_scan_size(request.frame_id.size(), store.point_count) + 80;
    if (request.cloud)
        each += point_cloud2_size(request.frame_id.size(), static_cast<size_t>(store.point_count)) + 80;
    return 16384 + count * each;
}

bool write_scan_bag(output_file& out, const scan_store& store, clipped_run run, const scan_bag& b) {
    const file_system& fs = out.fs();
    const bag_connection connections[] = {
        {"/tf_static", tf_message_msg(), true},
        {b.topic, laser_scan_msg(), false},
        {b.cloud_topic, point_cloud2_msg(), false},
    };
    bag_writer bag(fs, connections, b.compression);
    const laser_scan_constants constants = laser_scan_constants_of(store, b.rate);
    const laser_projection projection(fs, constants, store.point_count);
    export_detail::scoped_block points(fs, sizeof(projected_point) * static_cast<size_t>(store.point_count));
    if (!projection || !points) return false;

    if (b.transform != nullptr && run.count() > 0) {
        const uint64_t first = b.stamp(b.stamp_context, run.from);
        const ros1::transform& t = *b.transform;
        unsigned char* at = bag.message(tf_connection, first, tf_message_size(t));
        if (at == nullptr) return false;
        write_tf_message(at, {0, ros_time_of(first), t.parent}, t);
    }
    const size_t scan_size = laser_scan_size(b.frame_id.size(), store.point_count);
    // The ranges of a scan message: after its header, seven floats and the count.
    const size_t ranges_at = scan_size - 4 - 4 * static_cast<size_t>(store.point_count);
    for (int64_t s = run.from; s <= run.to; ++s) {
        const uint64_t t = b.stamp(b.stamp_context, s);
        const header h{static_cast<uint32_t>(s), ros_time_of(t), b.frame_id};
        unsigned char* scan = bag.message(scan_connection, t, scan_size);
        if (scan == nullptr) return false;
        write_laser_scan(scan, h, constants, store.scan_values(static_cast<int32_t>(s)),
                         store.point_count, store.unit, b.no_return);
        if (!b.cloud) continue;
        auto* kept_points = points.as<projected_point>();
        const size_t kept = projection.project(scan + ranges_at, kept_points);
        unsigned char* cloud = bag.message(cloud_connection, t, point_cloud2_size(b.frame_id.size(), kept));
        if (cloud == nullptr) return false;
        write_point_cloud2(cloud, h, kept_points, kept);
    }
    return bag.finish(out);
}

bool write_bag(output_file& out, const scan_store& store, clipped_run scans,
               const export_request& request) {
    // The request's stamps, given or start + n / rate (mcap_export.h),
    // every one of which fits (mcap_accepts).
    const laser_scan_recording stamps = laser_scan_recording_of(request, scans);
    const ros1::transform transform = laser_transform(request);
    scan_bag b;
    b.topic = request.topic;
    b.frame_id = request.frame_id;
    b.transform = request.tf ? &transform : nullptr;
    b.cloud = request.cloud;
    b.cloud_topic = request.cloud_topic;
    b.compression = method_of(request.compression);
    b.no_return = request.no_return;
    b.rate = request.rate;
    b.stamp = [](const void* context, int64_t scan) {
        uint64_t t = 0;
        scan_time(*static_cast<const laser_scan_recording*>(context), scan, &t);
        return t;
    };
    b.stamp_context = &stamps;
    return write_scan_bag(out, store, scans, b);
}

}  // namespace scanlist
