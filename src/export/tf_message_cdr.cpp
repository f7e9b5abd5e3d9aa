/*
 * Serializes one transform by appending its fields to a growing string, in the order the message
 * definition lists them. Each append first pads with zeros to its own alignment, so a field's
 * position depends on all those before it and the calls in tf_message can't be reordered.
 */
#include "export/tf_message_cdr.h"

#include <bit>
#include <cstring>

#include "export/laser_scan_cdr.h"

namespace scanlist {

namespace {

constexpr std::string_view definition =
    "geometry_msgs/TransformStamped[] transforms\n"
    "================================================================================\n"
    "MSG: geometry_msgs/TransformStamped\n"
    "std_msgs/Header header\n"
    "string child_frame_id\n"
    "Transform transform\n"
    "================================================================================\n"
    "MSG: geometry_msgs/Transform\n"
    "Vector3 translation\n"
    "Quaternion rotation\n"
    "================================================================================\n"
    "MSG: geometry_msgs/Vector3\n"
    "float64 x\n"
    "float64 y\n"
    "float64 z\n"
    "================================================================================\n"
    "MSG: geometry_msgs/Quaternion\n"
    "float64 x 0\n"
    "float64 y 0\n"
    "float64 z 0\n"
    "float64 w 1\n" SCANLIST_ROS2_HEADER_DEFINITIONS;

// The CDR body after the 4-byte encapsulation header, against whose start
// every field is aligned to its size.
class cdr_body {
public:
    // The second byte, 1, marks little-endian data; u32 and f64 match it on any host by shifting
    // out the low byte first.
    cdr_body() : bytes_{0x00, 0x01, 0x00, 0x00} {}
    void u32(uint32_t v) {
        align(4);
        for (int k = 0; k < 4; ++k) bytes_ += static_cast<char>((v >> (8 * k)) & 0xFF);
    }
    void f64(double v) {
        align(8);
        const auto bits = std::bit_cast<uint64_t>(v);
        for (int k = 0; k < 8; ++k) bytes_ += static_cast<char>((bits >> (8 * k)) & 0xFF);
    }
    // The length counts the closing NUL, so "map" is written as 4 and then four bytes.
    void string(std::string_view s) {
        u32(static_cast<uint32_t>(s.size() + 1));
        bytes_.append(s);
        bytes_ += '\0';
    }
    // Moves the buffer out, so nothing may be appended afterwards.
    std::string take() { return std::move(bytes_); }

private:
    // Needs the four header bytes present, or the unsigned subtraction would wrap. With 30 body
    // bytes, align(8) adds two zeros.
    void align(size_t to) {
        while ((bytes_.size() - 4) % to != 0) bytes_ += '\0';
    }
    std::string bytes_;
};

}  // namespace

std::string_view tf_message_definition() { return definition; }

std::string tf_message(const static_transform& t, uint64_t nanoseconds) {
    const ros_time stamp = ros_time_of(nanoseconds);
    cdr_body body;
    body.u32(1);  // one transform
    body.u32(static_cast<uint32_t>(stamp.sec));
    body.u32(stamp.nanosec);
    body.string(t.parent);
    body.string(t.child);
    for (const double v : t.translation) body.f64(v);
    // w goes last, as in the Quaternion definition above.
    for (const double v : {t.rotation.x, t.rotation.y, t.rotation.z, t.rotation.w}) body.f64(v);
    return body.take();
}

}  // namespace scanlist
