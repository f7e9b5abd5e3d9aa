// Inline formatting for the listing bodies, where every nanosecond per
// number counts: "%d," of a 16-bit range value from a table, and "%.3f"
// with a one-product decision that hands ties and near-ties to the exact
// path of number_format.h.
#pragma once

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "listing/number_format.h"

namespace scanlist {

namespace fast_format_detail {

// ".000" to ".999", four bytes each.
constexpr std::array<char, 4000> make_decimals() {
    std::array<char, 4000> t{};
    for (int i = 0; i < 1000; ++i) {
        t[4 * i] = '.';
        t[4 * i + 1] = static_cast<char>('0' + i / 100);
        t[4 * i + 2] = static_cast<char>('0' + i / 10 % 10);
        t[4 * i + 3] = static_cast<char>('0' + i % 10);
    }
    return t;
}
inline constexpr std::array<char, 4000> decimals = make_decimals();

// "00" to "99".
constexpr std::array<char, 200> make_pairs() {
    std::array<char, 200> t{};
    for (int i = 0; i < 100; ++i) {
        t[2 * i] = static_cast<char>('0' + i / 10);
        t[2 * i + 1] = static_cast<char>('0' + i % 10);
    }
    return t;
}
inline constexpr std::array<char, 200> pairs = make_pairs();

inline char* put_uint32(uint32_t v, char* at) {
    if (v < 10) {
        *at = static_cast<char>('0' + v);
        return at + 1;
    }
    if (v < 100) {
        std::memcpy(at, &pairs[2 * v], 2);
        return at + 2;
    }
    char digits[10];
    char* end = digits + 10;
    char* p = end;
    while (v >= 100) {
        p -= 2;
        std::memcpy(p, &pairs[2 * (v % 100)], 2);
        v /= 100;
    }
    if (v >= 10) {
        p -= 2;
        std::memcpy(p, &pairs[2 * v], 2);
    } else {
        *--p = static_cast<char>('0' + v);
    }
    auto n = static_cast<size_t>(end - p);
    std::memcpy(at, p, n);
    return at + n;
}

// A table's text of up to 7 bytes and its length, copied as 8 bytes whole:
// the bytes after the text are junk the next item overwrites.
struct table_item {
    char text[7];
    unsigned char length;
};
static_assert(sizeof(table_item) == 8);
// The length is taken from the 8 bytes already loaded, not read again from
// the table: after a store through char*, which may alias the table, the
// compiler would have to load it anew, and each number's position would
// wait for that load (half the cost of a long listing's loop).
inline char* put_item(const table_item& item, char* at) {
    uint64_t bits;
    std::memcpy(&bits, &item, sizeof bits);
    std::memcpy(at, &bits, sizeof bits);
    if constexpr (std::endian::native == std::endian::little) return at + (bits >> 56);
    else return at + (bits & 0xff);
}

// The head of a number below 100 in magnitude, its sign and whole part,
// copied whole with its length: "0" to "99", then "-0" to "-99" (the head
// of -w is w + negative_heads).
constexpr uint32_t negative_heads = 100;
constexpr std::array<table_item, 2 * negative_heads> make_heads() {
    std::array<table_item, 2 * negative_heads> t{};
    for (uint32_t i = 0; i < 2 * negative_heads; ++i) {
        const uint32_t whole = i % negative_heads;
        char* at = t[i].text;
        if (i >= negative_heads) *at++ = '-';
        if (whole >= 10) *at++ = static_cast<char>('0' + whole / 10);
        *at++ = static_cast<char>('0' + whole % 10);
        t[i].length = static_cast<unsigned char>(at - t[i].text);
    }
    return t;
}
inline constexpr std::array<table_item, 2 * negative_heads> heads = make_heads();

}  // namespace fast_format_detail

// Most bytes put_fixed3 writes: the exact path's longest result.
constexpr size_t max_fixed3_length = max_fixed_length;

// The one-product decision behind every fast "%.3f", for |v| < 1e9.
//
// Why it is exact: let z = 1000 * r17(|v|) be the scaled
// value after the reduction to 17 digits and w = fl(1000 * |v|). The
// reduction moves |v| by at most half a unit of its 17th digit, at most
// 5e-17 * |v|; the product rounds by at most 2^-53 * 1000|v| (2^-1075 when
// subnormal). So |z - w| <= 1.7e-16 * w + 2^-1075 < w * 2^-50 + 2^-1000,
// the margin, which is below 1e-3 for |v| < 1e9.
// For 0 <= w < 2^52, t = fl(w + 2^52) is 2^52 + k with k the integer
// nearest w, so k is read off t's bits, and d = w - k is exact. When
// |d| < 0.5 - margin, w is not within the margin of a half, so z has the
// same nearest integer k and is no tie either: halves away from zero give k.
// Where `sure` is false, or |v| >= 1e9, inf or NaN, the exact path decides.
struct thousandths {
    uint64_t k;  // the integer nearest 1000 * |v|
    bool sure;   // w lies farther than the margin from a half
};
inline thousandths nearest_thousandths(double magnitude) {
    const double w = magnitude * 1000.0;
    const double t = w + 0x1p52;
    const double d = w - (t - 0x1p52);
    return {std::bit_cast<uint64_t>(t) - std::bit_cast<uint64_t>(0x1p52),
            0.5 - std::fabs(d) > w * 0x1p-50 + 0x1p-1000};
}

// "%.3f" by the listing's rules; the same bytes as format_fixed(value, 3).
inline char* put_fixed3(double value, char* at) {
    using namespace fast_format_detail;
    const double magnitude = std::fabs(value);
    if (magnitude < 1e9) {
        const thousandths n = nearest_thousandths(magnitude);
        if (n.sure) {
            const uint64_t k = n.k;
            *at = '-';
            at += value < 0 ? 1 : 0;  // false for -0.0: zero has no sign
            if (k < 100000) {  // below 100: the common case, in 32 bits
                const auto k32 = static_cast<uint32_t>(k);
                const uint32_t whole = k32 / 1000;
                at = put_item(heads[whole], at);
                std::memcpy(at, &decimals[4 * (k32 - whole * 1000)], 4);
                return at + 4;
            }
            const uint64_t whole = k / 1000;
            at = put_uint32(static_cast<uint32_t>(whole), at);
            std::memcpy(at, &decimals[4 * (k - whole * 1000)], 4);
            return at + 4;
        }
    }
    return at + format_fixed(value, 3, at);
}

// put_fixed3 as a function with the exact path's calling convention: the
// number of characters written.
size_t format_fixed3(double value, char* out);

// "%.3f" of a whole run of values in two passes, the first branch-free and
// several at a time: classify_fixed3 gives each value a key, or slow_key
// where put_fixed3 must decide (|v| of 99.99 or more, inf, NaN, or too near
// a tie). A key holds the number's head, its sign and whole part as an index
// into the 200 heads "0" to "99" and "-0" to "-99", in the low 16 bits, and
// its thousandths (0 to 999) above them. put_keyed_fixed3 then writes each
// one with two copies from tables of 1.6 and 4 KB, which stay in the
// nearest cache even while the kernel copies the listing to the file (one
// table of every text, at 1.6 MB, did not). The keys follow put_fixed3's
// argument exactly: the same product, the same nearest integer, the same
// margin.
constexpr uint32_t slow_key = 0xffffffff;
using fast_format_detail::negative_heads;
constexpr double keyed_magnitude = 99.99;  // rounds to at most 99990 thousandths

inline uint32_t fixed3_key(double value) {
    const double magnitude = std::fabs(value);
    const thousandths n = nearest_thousandths(magnitude);
    if (!(magnitude < keyed_magnitude && n.sure)) return slow_key;
    const auto k = static_cast<uint32_t>(n.k);
    const uint32_t whole = k / 1000;
    // -0.0 is not below 0: a zero takes the unsigned text.
    return (whole + (value < 0 ? negative_heads : 0)) | (k - whole * 1000) << 16;
}

// Returns whether every key is a keyed one (no slow_key), as in nearly
// every scan, so the writing loop can do without the check.
bool classify_fixed3(const double* values, uint32_t* keys, size_t count);

// Writes a number by a key that is not slow_key: up to 8 bytes at `at`
// (the number, then bytes to be overwritten); returns the number's end.
inline char* put_keyed_fixed3(uint32_t key, char* at) {
    using namespace fast_format_detail;
    at = put_item(heads[key & 0xffff], at);
    std::memcpy(at, &decimals[4 * (key >> 16)], 4);
    return at + 4;
}

// Writes `value` by its key, whichever it is.
inline char* put_keyed_fixed3(double value, uint32_t key, char* at) {
    if (key == slow_key) return put_fixed3(value, at);
    return put_keyed_fixed3(key, at);
}

// "%d," for every 16-bit value ("-32768," is the longest, 7 bytes).
class range_item_table {
public:
    range_item_table() {
        for (int v = -32768; v <= 32767; ++v) {
            fast_format_detail::table_item& entry = items_[static_cast<uint16_t>(v)];
            size_t n = format_int(v, entry.text);
            entry.text[n++] = ',';
            entry.length = static_cast<unsigned char>(n);
        }
    }
    // Writes 8 bytes at `at` (the item, then bytes to be overwritten) and
    // returns the item's end.
    char* put(int16_t value, char* at) const {
        return fast_format_detail::put_item(items_[static_cast<uint16_t>(value)], at);
    }

private:
    std::array<fast_format_detail::table_item, 65536> items_{};
};

}  // namespace scanlist
