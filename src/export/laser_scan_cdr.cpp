#include "export/laser_scan_cdr.h"

#include <cstring>
#include <limits>

#include "scan/beam_table.h"
#include "scan/little_endian.h"

namespace scanlist {

namespace {

constexpr std::string_view definition =
    "std_msgs/Header header\n"
    "float32 angle_min\n"
    "float32 angle_max\n"
    "float32 angle_increment\n"
    "float32 time_increment\n"
    "float32 scan_time\n"
    "float32 range_min\n"
    "float32 range_max\n"
    "float32[] ranges\n"
    "float32[] intensities\n" SCANLIST_ROS2_HEADER_DEFINITIONS;

// CDR, little-endian, plain (XCDR1): representation identifier 0x0001 and
// two option bytes of zero.
constexpr unsigned char encapsulation[4] = {0x00, 0x01, 0x00, 0x00};
constexpr size_t encapsulation_size = sizeof encapsulation;

// Offsets within the CDR body, which starts after the encapsulation
// header and against which alignment is counted.
constexpr size_t stamp_at = 0;      // int32 sec, uint32 nanosec
constexpr size_t frame_id_at = 8;   // uint32 length with the NUL, the bytes, NUL
constexpr size_t float_fields = 7;  // angle_min .. range_max

size_t align4(size_t offset) { return (offset + 3) & ~size_t{3}; }

// Offset (in the body) of angle_min: after the stamp and the frame_id
// string, padded to the float's alignment.
size_t floats_at(size_t frame_id_size) { return align4(frame_id_at + 4 + frame_id_size + 1); }

}  // namespace

std::string_view laser_scan_definition() { return definition; }

ros_time ros_time_of(uint64_t nanoseconds) {
    return {static_cast<int32_t>(nanoseconds / 1000000000u),
            static_cast<uint32_t>(nanoseconds % 1000000000u)};
}

laser_scan_constants laser_scan_constants_of(const scan_store& store, double rate) {
    laser_scan_constants c{};
    // Beam 0 of the listing points at (180 - range) / 2 degrees; turned by
    // -90 degrees that is -range / 2, in the same radians as the listing.
    c.angle_min = static_cast<float>(start_angle(store, beam_frame::ros));
    c.angle_increment = static_cast<float>(store.angle_step);
    c.angle_max = static_cast<float>(beam_angle(store, store.point_count - 1, beam_frame::ros));
    c.time_increment = 0.0f;
    c.scan_time = static_cast<float>(1.0 / rate);
    // Float division of exact operands: the nearest float to the quotient.
    c.range_min = 1.0f / store.unit;
    c.range_max = 32767.0f / store.unit;
    return c;
}

laser_scan_layout laser_scan_layout_of(size_t frame_id_size, int point_count) {
    laser_scan_layout layout{};
    layout.point_count = point_count;
    layout.frame_id_size = frame_id_size;
    const size_t ranges_length_at = floats_at(frame_id_size) + 4 * float_fields;
    layout.ranges_at = encapsulation_size + ranges_length_at + 4;
    // ranges, then the intensities' length (0) and no intensities.
    layout.size = layout.ranges_at + 4 * static_cast<size_t>(point_count) + 4;
    return layout;
}

void write_laser_scan_shared(unsigned char* message, const laser_scan_layout& layout,
                             std::string_view frame_id, const laser_scan_constants& c) {
    std::memset(message, 0, layout.size);
    std::memcpy(message, encapsulation, encapsulation_size);
    unsigned char* body = message + encapsulation_size;
    put_le<uint32_t>(body + frame_id_at, static_cast<uint32_t>(frame_id.size() + 1));
    if (!frame_id.empty()) std::memcpy(body + frame_id_at + 4, frame_id.data(), frame_id.size());
    unsigned char* at = body + floats_at(layout.frame_id_size);
    const float fields[float_fields] = {c.angle_min,      c.angle_max, c.angle_increment,
                                        c.time_increment, c.scan_time, c.range_min,
                                        c.range_max};
    for (float value : fields) {
        put_le<float>(at, value);
        at += 4;
    }
    put_le<uint32_t>(at, static_cast<uint32_t>(layout.point_count));
    // The intensities' length stays 0 from the memset.
}

void write_laser_scan(unsigned char* message, const unsigned char* shared,
                      const laser_scan_layout& layout, ros_time stamp, const unsigned char* values,
                      float unit, no_return_rule rule) {
    // Everything before the ranges, and the intensities' length after them.
    std::memcpy(message, shared, layout.ranges_at);
    std::memcpy(message + layout.size - 4, shared + layout.size - 4, 4);
    unsigned char* body = message + encapsulation_size;
    put_le<uint32_t>(body + stamp_at, static_cast<uint32_t>(stamp.sec));
    put_le<uint32_t>(body + stamp_at + 4, stamp.nanosec);
    write_laser_scan_ranges(message + layout.ranges_at, values, layout.point_count, unit, rule);
}

void write_laser_scan_ranges(unsigned char* out, const unsigned char* values, int count, float unit,
                             no_return_rule rule) {
    constexpr float no_return = std::numeric_limits<float>::infinity();
    // One pass without branches, so the compiler can do it several values
    // at a time: the division is done for every value and then replaced.
    for (int i = 0; i < count; ++i) {
        const int16_t raw = value_at(values, i);
        const float metres = static_cast<float>(raw) / unit;
        const bool none = rule(raw);
        put_le<float>(out + 4 * static_cast<size_t>(i), none ? no_return : metres);
    }
}

}  // namespace scanlist
