"""Reads scantool's ROS 1 bags with Debian's ROS 1: python3-rosbag reads
every message, each range is float32(raw / unit) of the scan file (read
here with numpy, independently of scantool), the definitions and MD5 sums
are those of python3-sensor-msgs and python3-tf2-msgs, laser_geometry's
projectLaser of each /scan gives /cloud's points, and tf2 looks up the
parent-to-laser transform at every scan's stamp.

    python3 read_bags.py SCANFILE BAG [BAG...]   (each bag written with --cloud
    unless its name has "plain")
"""
import struct
import sys
import warnings

import numpy as np
import rosbag
import rospy
import tf2_py
from laser_geometry import LaserProjection
from sensor_msgs.msg import LaserScan, PointCloud2
from tf2_msgs.msg import TFMessage

START = 946684800  # the bag's default start: 2000-01-01T00:00:00Z
RATE = 10


def read_scan_file(path, point_count, scans):
    """The unit and the raw int16 values, (scans, beams): the scan file
    begins with three little-endian floats (angular range, resolution,
    unit) and ends with its scans' records, each a 4-byte prefix and the
    values."""
    data = open(path, "rb").read()
    unit = struct.unpack_from("<f", data, 8)[0]
    record = 4 + 2 * point_count
    at = len(data) - scans * record
    records = np.frombuffer(data, dtype=np.uint8, count=scans * record, offset=at).reshape(scans, record)
    return unit, records[:, 4:].copy().view("<i2")


def fail(message):
    print("FAIL:", message)
    sys.exit(1)


def ulp_distance(a, b):
    ia = a.view(np.int32).astype(np.int64)
    ib = b.view(np.int32).astype(np.int64)
    ia = np.where(ia < 0, -(ia & 0x7FFFFFFF), ia)
    ib = np.where(ib < 0, -(ib & 0x7FFFFFFF), ib)
    return np.abs(ia - ib)


def check(raw, unit, bag_path, with_cloud):
    bag = rosbag.Bag(bag_path)
    info = bag.get_type_and_topic_info()
    expected = {"/scan": LaserScan, "/tf_static": TFMessage}
    if with_cloud:
        expected["/cloud"] = PointCloud2
    if set(info.topics) != set(expected):
        fail(f"{bag_path}: topics {sorted(info.topics)}")
    for conn in bag._connections.values():
        cls = expected[conn.topic]
        if conn.md5sum != cls._md5sum or conn.datatype != cls._type:
            fail(f"{bag_path}: {conn.topic} is {conn.datatype} {conn.md5sum}")
        if conn.msg_def != cls._full_text:
            fail(f"{bag_path}: {conn.topic}'s definition is not {cls._type}'s full text")
        latched = conn.header.get("latching") in (b"1", "1")
        if latched != (conn.topic == "/tf_static"):
            fail(f"{bag_path}: {conn.topic} latching={conn.header.get('latching')}")

    scans, clouds, tfs = [], [], []
    for topic, msg, t in bag.read_messages():
        {"/scan": scans, "/cloud": clouds, "/tf_static": tfs}[topic].append((msg, t))
    if len(scans) != raw.shape[0] or len(clouds) != (len(scans) if with_cloud else 0) or len(tfs) != 1:
        fail(f"{bag_path}: {len(scans)} scans, {len(clouds)} clouds, {len(tfs)} tf messages")

    expected_ranges = (raw.astype(np.float32) / np.float32(unit)).astype(np.float32)
    expected_ranges[raw <= 0] = np.inf  # a raw 0 is no return; negative raws are kept below
    expected_ranges[raw < 0] = (raw[raw < 0].astype(np.float32) / np.float32(unit))
    projector = LaserProjection()
    points = same = 0
    # tf2_ros.Buffer's core, without a master to register with.
    buffer = tf2_py.BufferCore(rospy.Duration(1e6))
    tf = tfs[0][0].transforms[0]
    with warnings.catch_warnings():  # the bag's own message classes, not geometry_msgs'
        warnings.simplefilter("ignore")
        buffer.set_transform_static(tf, "bag")
    for n, (scan, t) in enumerate(scans):
        stamp = rospy.Time(START) + rospy.Duration.from_sec(n / RATE)
        if abs((scan.header.stamp - stamp).to_nsec()) > 1 or t != scan.header.stamp:
            fail(f"{bag_path}: scan {n} stamped {scan.header.stamp}")
        if scan.header.seq != n or scan.header.frame_id != "laser":
            fail(f"{bag_path}: scan {n} header {scan.header.seq} {scan.header.frame_id}")
        got = np.array(scan.ranges, dtype=np.float32)
        if not np.array_equal(got.view(np.int32), expected_ranges[n].view(np.int32)):
            fail(f"{bag_path}: scan {n}'s ranges")
        lookup = buffer.lookup_transform_core("base_link", "laser", scan.header.stamp)
        if lookup.transform.rotation.w != 1.0 or lookup.child_frame_id != "laser":
            fail(f"{bag_path}: transform at scan {n}: {lookup}")
        if not with_cloud:
            continue
        cloud, ct = clouds[n]
        if (cloud.header.seq, cloud.header.stamp, cloud.header.frame_id, ct) != \
                (scan.header.seq, scan.header.stamp, scan.header.frame_id, t):
            fail(f"{bag_path}: cloud {n}'s header")
        reference = projector.projectLaser(scan)
        if [(f.name, f.offset, f.datatype, f.count) for f in cloud.fields] != \
                [(f.name, f.offset, f.datatype, f.count) for f in reference.fields]:
            fail(f"{bag_path}: cloud fields {cloud.fields}")
        if (cloud.height, cloud.width, cloud.point_step, cloud.row_step, cloud.is_dense,
                cloud.is_bigendian) != (reference.height, reference.width, reference.point_step,
                                        reference.row_step, reference.is_dense,
                                        reference.is_bigendian):
            fail(f"{bag_path}: cloud {n}: {cloud.width} points, projectLaser {reference.width}")
        ours = np.frombuffer(cloud.data, dtype=np.float32).reshape(-1, 4)
        theirs = np.frombuffer(reference.data, dtype=np.float32).reshape(-1, 4)
        if not np.array_equal(ours[:, 3].view(np.int32), theirs[:, 3].view(np.int32)):
            fail(f"{bag_path}: cloud {n}'s indices")
        xyz, ref = ours[:, :3].copy(), theirs[:, :3].copy()
        if ulp_distance(xyz, ref).max(initial=0) > 1:
            fail(f"{bag_path}: cloud {n} differs by more than one ulp")
        points += xyz.size
        same += int(np.sum(xyz.view(np.int32) == ref.view(np.int32)))
    if with_cloud:
        share = same / points
        print(f"{bag_path}: {points} coordinates, {same} bit for bit ({100 * share:.3f} %)")
        if share < 0.999:
            fail(f"{bag_path}: only {100 * share:.3f} % bit for bit")
    print(f"{bag_path}: {len(scans)} scans read, ranges, stamps and transforms as expected")


def main():
    bag = rosbag.Bag(sys.argv[2])
    first = next(bag.read_messages(topics=["/scan"]))[1]
    unit, raw = read_scan_file(sys.argv[1], len(first.ranges), bag.get_message_count("/scan"))
    for bag_path in sys.argv[2:]:
        check(raw, unit, bag_path, "plain" not in bag_path)


if __name__ == "__main__":
    main()
