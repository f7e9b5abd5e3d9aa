// The byte order of the scan file and of every binary export: little-endian,
// whatever the host's. The one place that reads a stored value or puts a
// field's bytes in that order.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace scanlist {

// The signed 16-bit value at `at`.
inline int16_t le_int16(const unsigned char* at) {
    return static_cast<int16_t>(static_cast<uint16_t>(at[0] | at[1] << 8));
}

// Value i of a scan's little-endian int16 values.
inline int16_t value_at(const unsigned char* values, int i) {
    return le_int16(values + 2 * static_cast<size_t>(i));
}

// The unsigned 32-bit value at `at`.
inline uint32_t le_u32(const unsigned char* at) {
    return uint32_t{at[0]} | uint32_t{at[1]} << 8 | uint32_t{at[2]} << 16 | uint32_t{at[3]} << 24;
}

// The IEEE single at `at`.
inline float le_float(const unsigned char* at) { return std::bit_cast<float>(le_u32(at)); }

// The little-endian bytes of `value` at `at`; returns the byte after them.
template <class T, class Byte>
inline Byte* put_le(Byte* at, T value) {
    static_assert(std::is_trivially_copyable_v<T> && sizeof(Byte) == 1);
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(at, &value, sizeof value);
    } else {
        unsigned char bytes[sizeof value];
        std::memcpy(bytes, &value, sizeof value);
        for (size_t k = 0; k < sizeof value; ++k) at[k] = static_cast<Byte>(bytes[sizeof value - 1 - k]);
    }
    return at + sizeof value;
}

}  // namespace scanlist
