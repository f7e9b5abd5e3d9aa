#include "export/point_cloud2_cdr.h"

#include <cstring>
#include <iterator>

#include "scan/little_endian.h"

namespace scanlist {

namespace {

constexpr std::string_view definition =
    "std_msgs/Header header\n"
    "uint32 height\n"
    "uint32 width\n"
    "PointField[] fields\n"
    "bool is_bigendian\n"
    "uint32 point_step\n"
    "uint32 row_step\n"
    "uint8[] data\n"
    "bool is_dense\n"
    "================================================================================\n"
    "MSG: sensor_msgs/PointField\n"
    "uint8 INT8 = 1\n"
    "uint8 UINT8 = 2\n"
    "uint8 INT16 = 3\n"
    "uint8 UINT16 = 4\n"
    "uint8 INT32 = 5\n"
    "uint8 UINT32 = 6\n"
    "uint8 FLOAT32 = 7\n"
    "uint8 FLOAT64 = 8\n"
    "string name\n"
    "uint32 offset\n"
    "uint8 datatype\n"
    "uint32 count\n" SCANLIST_ROS2_HEADER_DEFINITIONS;

constexpr uint32_t point_step = cloud_point_step;

// CDR fields at `body` (after the encapsulation header), each aligned to
// its size from the body's start, the padding zero; with no body, only
// counted.
class cdr_cursor {
public:
    explicit cdr_cursor(unsigned char* body) : body_(body) {}
    void u8(uint8_t v) { put(&v, 1); }
    void u32(uint32_t v) {
        align4();
        unsigned char b[4];
        put_le(b, v);
        put(b, 4);
    }
    void string(std::string_view s) {
        u32(static_cast<uint32_t>(s.size() + 1));
        put(s.data(), s.size());
        u8(0);
    }
    void align4() {
        while (at_ % 4 != 0) u8(0);
    }
    size_t at() const { return at_; }
    void skip(size_t bytes) { at_ += bytes; }

private:
    void put(const void* data, size_t size) {
        if (body_ != nullptr && size > 0) std::memcpy(body_ + at_, data, size);
        at_ += size;
    }
    unsigned char* body_;
    size_t at_ = 0;
};

// The header and every field before the data's length, with `points`.
void put_prefix(cdr_cursor& c, ros_time stamp, std::string_view frame_id, size_t points) {
    c.u32(static_cast<uint32_t>(stamp.sec));
    c.u32(stamp.nanosec);
    c.string(frame_id);
    c.u32(1);  // height: one row, unordered
    c.u32(static_cast<uint32_t>(points));
    c.u32(static_cast<uint32_t>(std::size(cloud_fields)));
    for (const point_field& f : cloud_fields) {
        c.string(f.name);
        c.u32(f.offset);
        c.u8(f.datatype);
        c.u32(1);
    }
    c.u8(0);  // is_bigendian
    c.u32(point_step);
    c.u32(static_cast<uint32_t>(point_step * points));  // row_step
}

constexpr unsigned char encapsulation[4] = {0x00, 0x01, 0x00, 0x00};  // CDR, little-endian

}  // namespace

std::string_view point_cloud2_definition() { return definition; }

size_t point_cloud2_cdr_size(std::string_view frame_id, size_t points) {
    cdr_cursor c(nullptr);
    put_prefix(c, {}, frame_id, points);
    c.u32(0);  // the data's length
    return sizeof encapsulation + c.at() + point_step * points + 1;
}

size_t write_point_cloud2_cdr(unsigned char* out, ros_time stamp, std::string_view frame_id,
                              const laser_projection& projection, const unsigned char* ranges) {
    std::memcpy(out, encapsulation, sizeof encapsulation);
    unsigned char* const body = out + sizeof encapsulation;
    // The points first, where they go once the prefix is known: its size
    // does not depend on their number.
    cdr_cursor c(nullptr);
    put_prefix(c, stamp, frame_id, 0);
    c.u32(0);
    const size_t points = projection.project_bytes(ranges, body + c.at());
    cdr_cursor again(body);
    put_prefix(again, stamp, frame_id, points);
    again.u32(static_cast<uint32_t>(point_step * points));
    again.skip(point_step * points);
    again.u8(0);  // is_dense: laser_geometry says false
    return sizeof encapsulation + again.at();
}

}  // namespace scanlist
