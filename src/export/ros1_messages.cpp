/*
 * Supplies the type descriptions of three ROS 1 messages and serialises each into a buffer the
 * caller provides. The definition texts are joined from shared parts at compile time and paired
 * with fixed names and MD5 sums. Each message has a size function and a write function that have
 * to agree byte for byte: the caller reserves what the first returns, and the second fills it
 * without checking bounds. The small put helpers write one item and return the position after it,
 * so the statement order in a writer is the wire order.
 */
#include "export/ros1_messages.h"

#include <array>
#include <cstring>

#include "scan/little_endian.h"

namespace scanlist::ros1 {

namespace {

// The definitions as ROS 1's generators give them (genmsg's full text:
// the message, then each dependency), comments and blanks included: the
// MD5 sums are of the definitions' canonical forms, and rosbag stores
// this text. Each message's text stands once, as in its .msg file.

// The parts one after another, made once at compile time.
template <const std::string_view&... parts>
struct joined {
    // The parts are constants with static storage, so the sum of their sizes can be the array's
    // length and the copy runs in the compiler.
    static constexpr auto bytes = [] {
        std::array<char, (parts.size() + ...)> out{};
        size_t at = 0;
        for (std::string_view part : {parts...})
            for (char c : part) out[at++] = c;
        return out;
    }();
    // Views the static array above, so a message_type can hand it out without owning it, and it
    // stays valid for the whole program.
    static constexpr std::string_view text{bytes.data(), bytes.size()};
};

// Each message's own definition and its name; before a dependency stand
// a line of 80 '=', "MSG: " and the name.
constexpr std::string_view dependency =
    "\n================================================================================\nMSG: ";

// Some lines end in a blank that belongs to the text; an editor that trims trailing whitespace
// would change what the bag stores. The field order, from the header to the intensities, is the
// one write_laser_scan() follows.
constexpr std::string_view sensor_msgs_laserscan = R"msg(# Single scan from a planar laser range-finder
#
# If you have another ranging device with different behavior (e.g. a sonar
# array), please find or create a different message, since applications
# will make fairly laser-specific assumptions about this data

Header header            # timestamp in the header is the acquisition time of 
                         # the first ray in the scan.
                         #
                         # in frame frame_id, angles are measured around 
                         # the positive Z axis (counterclockwise, if Z is up)
                         # with zero angle being forward along the x axis
                         
float32 angle_min        # start angle of the scan [rad]
float32 angle_max        # end angle of the scan [rad]
float32 angle_increment  # angular distance between measurements [rad]

float32 time_increment   # time between measurements [seconds] - if your scanner
                         # is moving, this will be used in interpolating position
                         # of 3d points
float32 scan_time        # time between scans [seconds]

float32 range_min        # minimum range value [m]
float32 range_max        # maximum range value [m]

float32[] ranges         # range data [m] (Note: values < range_min or > range_max should be discarded)
float32[] intensities    # intensity data [device-specific units].  If your
                         # device does not provide intensities, please leave
                         # the array empty.
)msg";


// Part of all three joined texts, so an edit here changes each of them.
constexpr std::string_view std_msgs_header = R"msg(# Standard metadata for higher-level stamped data types.
# This is generally used to communicate timestamped data 
# in a particular coordinate frame.
# 
# sequence ID: consecutively increasing ID 
uint32 seq
#Two-integer timestamp that is expressed as:
# * stamp.sec: seconds (stamp_secs) since epoch (in Python the variable is called 'secs')
# * stamp.nsec: nanoseconds since stamp_secs (in Python the variable is called 'nsecs')
# time-handling sugar is provided by the client library
time stamp
#Frame this data is associated with
string frame_id
)msg";

// The newline ends the "MSG: " line, so the definition that follows starts on a line of its own.
// The other name constants do the same.
constexpr std::string_view std_msgs_header_name = "std_msgs/Header\n";

// The order of the fields here is the order in which write_point_cloud2() writes them; ROS 1 puts
// neither names nor tags on the wire, so nothing else tells a reader which value is which.
constexpr std::string_view sensor_msgs_pointcloud2 = R"msg(# This message holds a collection of N-dimensional points, which may
# contain additional information such as normals, intensity, etc. The
# point data is stored as a binary blob, its layout described by the
# contents of the "fields" array.

# The point cloud data may be organized 2d (image-like) or 1d
# (unordered). Point clouds organized as 2d images may be produced by
# camera depth sensors such as stereo or time-of-flight.

# Time of sensor data acquisition, and the coordinate frame ID (for 3d
# points).
Header header

# 2D structure of the point cloud. If the cloud is unordered, height is
# 1 and width is the length of the point cloud.
uint32 height
uint32 width

# Describes the channels and their layout in the binary data blob.
PointField[] fields

bool    is_bigendian # Is this data bigendian?
uint32  point_step   # Length of a point in bytes
uint32  row_step     # Length of a row in bytes
uint8[] data         # Actual point data, size is (row_step*height)

bool is_dense        # True if there are no invalid points
)msg";


// The eight constants are not serialised. An entry on the wire is name, offset, datatype and
// count, as fields_size() adds them up.
constexpr std::string_view sensor_msgs_pointfield = R"msg(# This message holds the description of one point entry in the
# PointCloud2 message format.
uint8 INT8    = 1
uint8 UINT8   = 2
uint8 INT16   = 3
uint8 UINT16  = 4
uint8 INT32   = 5
uint8 UINT32  = 6
uint8 FLOAT32 = 7
uint8 FLOAT64 = 8

string name      # Name of field
uint32 offset    # Offset from start of point struct
uint8  datatype  # Datatype enumeration, see above
uint32 count     # How many elements in the field
)msg";

constexpr std::string_view sensor_msgs_pointfield_name = "sensor_msgs/PointField\n";

// A message is just this array, so it starts with an element count, which write_tf_message() sets
// to 1.
constexpr std::string_view tf2_msgs_tfmessage = R"msg(geometry_msgs/TransformStamped[] transforms
)msg";


// Nested messages are flattened on the wire: header, child frame, then the transform's numbers
// directly after it.
constexpr std::string_view geometry_msgs_transformstamped = R"msg(# This expresses a transform from coordinate frame header.frame_id
# to the coordinate frame child_frame_id
#
# This message is mostly used by the 
# <a href="http://wiki.ros.org/tf">tf</a> package. 
# See its documentation for more information.

Header header
string child_frame_id # the frame id of the child frame
Transform transform
)msg";

constexpr std::string_view geometry_msgs_transformstamped_name = "geometry_msgs/TransformStamped\n";

constexpr std::string_view geometry_msgs_transform = R"msg(# This represents the transform between two coordinate frames in free space.

Vector3 translation
Quaternion rotation
)msg";

constexpr std::string_view geometry_msgs_transform_name = "geometry_msgs/Transform\n";

// Unlike the other texts, this one has no newline at its end. The newline that opens the
// dependency line therefore ends "float64 z", and no blank line stands before the row of '='.
constexpr std::string_view geometry_msgs_vector3 = R"msg(# This represents a vector in free space. 
# It is only meant to represent a direction. Therefore, it does not
# make sense to apply a translation to it (e.g., when applying a 
# generic rigid transformation to a Vector3, tf2 will only apply the
# rotation). If you want your data to be translatable too, use the
# geometry_msgs/Point message instead.

float64 x
float64 y
float64 z)msg";

constexpr std::string_view geometry_msgs_vector3_name = "geometry_msgs/Vector3\n";

// The order x, y, z, w is also that of transform::rotation, which is written as it stands.
constexpr std::string_view geometry_msgs_quaternion = R"msg(# This represents an orientation in free space in quaternion form.

float64 x
float64 y
float64 z
float64 w
)msg";

constexpr std::string_view geometry_msgs_quaternion_name = "geometry_msgs/Quaternion\n";

using laser_scan_text =
    joined<sensor_msgs_laserscan, dependency, std_msgs_header_name, std_msgs_header>;

using point_cloud2_text =
    joined<sensor_msgs_pointcloud2, dependency, std_msgs_header_name, std_msgs_header, dependency,
           sensor_msgs_pointfield_name, sensor_msgs_pointfield>;

using tf_message_text =
    joined<tf2_msgs_tfmessage, dependency, geometry_msgs_transformstamped_name,
           geometry_msgs_transformstamped, dependency, std_msgs_header_name, std_msgs_header,
           dependency, geometry_msgs_transform_name, geometry_msgs_transform, dependency,
           geometry_msgs_vector3_name, geometry_msgs_vector3, dependency,
           geometry_msgs_quaternion_name, geometry_msgs_quaternion>;

// Takes 4 + size bytes: "laser" is the length 5 and five letters, 9 in all. An empty view may have
// a null pointer, which memcpy must not get even for no bytes, so then only the length 0 is
// written.
unsigned char* put_string(unsigned char* at, std::string_view text) {
    at = put_le<uint32_t>(at, static_cast<uint32_t>(text.size()));
    if (!text.empty()) std::memcpy(at, text.data(), text.size());
    return at + text.size();
}

// Sequence number, two words of time, the string's length and its bytes: 21 for "laser". Has to
// match put_header().
size_t header_size(size_t frame_id_size) { return 4 + 8 + 4 + frame_id_size; }

unsigned char* put_header(unsigned char* at, const header& h) {
    at = put_le<uint32_t>(at, h.seq);
    // ROS 1 seconds are unsigned, hence the cast.
    at = put_le<uint32_t>(at, static_cast<uint32_t>(h.stamp.sec));
    at = put_le<uint32_t>(at, h.stamp.nanosec);
    return put_string(at, h.frame_id);
}

// Must equal the number of floats write_laser_scan() lists, or the size and the bytes written
// drift apart.
constexpr size_t laser_scan_floats = 7;  // angle_min .. range_max

// The point loop in write_point_cloud2() writes three floats and an int32, so this has to be 16.
constexpr uint32_t point_step = cloud_point_step;

// The array's count, then for each entry the name with its length, offset, datatype byte and
// count: a one-letter name takes 4 + 1 + 4 + 1 + 4 = 14 bytes.
size_t fields_size() {
    size_t size = 4;
    for (const point_field& f : cloud_fields) size += 4 + f.name.size() + 4 + 1 + 4;
    return size;
}

}  // namespace

// The sum goes with the fields of the text: a ROS 1 subscriber compares it with its own and
// refuses a mismatch, so a changed field needs a new sum, while a changed comment does not.
message_type laser_scan_msg() {
    return {"sensor_msgs/LaserScan", "90c7ef2dc6895d81024acba2ac42f369", laser_scan_text::text};
}
message_type tf_message_msg() {
    return {"tf2_msgs/TFMessage", "94810edda583a504dfda3829e70d7eec", tf_message_text::text};
}
message_type point_cloud2_msg() {
    return {"sensor_msgs/PointCloud2", "1158d486dd51d683ce2f1be655c3c181", point_cloud2_text::text};
}

// For "laser" and 360 points: 21 + 28 + 4 + 1440 + 4 = 1497 bytes. The two single fours are the
// counts of the ranges and of the empty intensities. point_count must not be negative, as the cast
// would make it huge.
size_t laser_scan_size(size_t frame_id_size, int point_count) {
    return header_size(frame_id_size) + 4 * laser_scan_floats + 4 +
           4 * static_cast<size_t>(point_count) + 4;
}

void write_laser_scan(unsigned char* out, const header& h, const laser_scan_constants& c,
                      const unsigned char* values, int point_count, float unit, no_return_rule rule) {
    unsigned char* at = put_header(out, h);
    // In the order of the definition; a swap would still parse but give wrong values.
    for (float value : {c.angle_min, c.angle_max, c.angle_increment, c.time_increment, c.scan_time,
                        c.range_min, c.range_max})
        at = put_le<float>(at, value);
    at = put_le<uint32_t>(at, static_cast<uint32_t>(point_count));
    write_laser_scan_ranges(at, values, point_count, unit, rule);
    // The ranges were written from `at` without moving it, so it is stepped past them by hand.
    at += 4 * static_cast<size_t>(point_count);
    put_le<uint32_t>(at, 0);  // no intensities
}

// With the default frames base_link and laser: 4 + 25 + 9 + 56 = 94 bytes.
size_t tf_message_size(const transform& t) {
    return 4 + header_size(t.parent.size()) + 4 + t.child.size() + 7 * 8;
}

void write_tf_message(unsigned char* out, const header& h, const transform& t) {
    unsigned char* at = put_le<uint32_t>(out, 1);
    // The parent frame replaces whatever frame_id the caller's header has, and tf_message_size()
    // counts the parent for that reason. The copy leaves the caller's header as it was.
    header with_parent = h;
    with_parent.frame_id = t.parent;
    at = put_header(at, with_parent);
    at = put_string(at, t.child);
    for (double v : t.translation) at = put_le<double>(at, v);
    for (double v : t.rotation) at = put_le<double>(at, v);
}

// In wire order: header, height, width, fields, is_bigendian, point_step, row_step, the data's
// count, the data, is_dense. With no points just the data drops out.
size_t point_cloud2_size(size_t frame_id_size, size_t points) {
    return header_size(frame_id_size) + 4 + 4 + fields_size() + 1 + 4 + 4 + 4 + point_step * points +
           1;
}

void write_point_cloud2(unsigned char* out, const header& h, const projected_point* points,
                        size_t count) {
    unsigned char* at = put_header(out, h);
    at = put_le<uint32_t>(at, 1);  // height: one row, unordered
    at = put_le<uint32_t>(at, static_cast<uint32_t>(count));
    at = put_le<uint32_t>(at, static_cast<uint32_t>(std::size(cloud_fields)));
    for (const point_field& f : cloud_fields) {
        at = put_string(at, f.name);
        at = put_le<uint32_t>(at, f.offset);
        *at++ = f.datatype;
        // One element of the datatype per point, so a field is a single number.
        at = put_le<uint32_t>(at, 1);
    }
    *at++ = 0;  // is_bigendian
    at = put_le<uint32_t>(at, point_step);
    // Written twice: as row_step and as the element count of the byte array. They are equal
    // because the height is 1; 100 points give 1600 for both.
    const auto row = static_cast<uint32_t>(point_step * count);
    at = put_le<uint32_t>(at, row);
    at = put_le<uint32_t>(at, row);
    // Member by member rather than a copy of the struct, so neither the host's byte order nor the
    // struct's layout reaches the message.
    for (size_t k = 0; k < count; ++k) {
        at = put_le<float>(at, points[k].x);
        at = put_le<float>(at, points[k].y);
        at = put_le<float>(at, points[k].z);
        at = put_le<int32_t>(at, points[k].index);
    }
    *at = 0;  // is_dense: laser_geometry says false
}

}  // namespace scanlist::ros1
