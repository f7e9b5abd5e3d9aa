// The listing's number rules, as pure functions that format into a caller's
// buffer and return the number of characters written (no terminator).
//
// "%.2f" / "%.3f" of a double:
//   1. the exact value is reduced to its 17 most significant decimal digits,
//      the eighteenth digit alone deciding (5 to 9 rounds up);
//   2. that decimal is rounded to the requested decimals, halves away from
//      zero, the next digit alone deciding;
//   3. at least one digit before the point, exactly `decimals` after it.
//   A zero, also a negative zero, has no sign; any other negative value keeps
//   its minus sign even when every printed digit is 0 (-0.0004 -> -0.000).
//   Infinities and NaN are written "inf", "-inf" and "nan".
//
// Neither printf nor std::to_chars does this: they round exact ties to even
// and skip step 1, and both print a negative zero with its sign.
#pragma once

#include <cstddef>
#include <cstdint>

namespace scanlist {

// Room enough for any finite double in "%.3f": a sign, 309 integer digits,
// the point and the decimals, with margin.
constexpr size_t max_fixed_length = 330;
// Room for any "%d" this file writes (a header float's integer part in full).
constexpr size_t max_integer_length = 48;

// |value| (finite, > 0) reduced to 17 significant digits by step 1:
// digits * 10^exponent, 10^16 <= digits <= 10^17 (10^17 after a carry).
struct decimal17 {
    uint64_t digits;
    int exponent;
};
decimal17 reduce_to_17_digits(double magnitude);

// Exact path, any finite or non-finite double, 0 <= decimals <= 17 (a
// count outside is taken as the nearest of those).
size_t format_fixed(double value, int decimals, char* out);

// "%d" of a 32-bit integer.
size_t format_int(int32_t value, char* out);

// "%d" of a header float truncated toward zero: its integer part in full
// (1e10 gives 10000000000, never a wrapped 32-bit number); 0 when it is not
// finite.
size_t format_truncated(float value, char* out);

// Shortest round trip, in fixed notation: the shortest decimal that reads
// back as the same double ("0.5", "90", "0.000001"); a zero without sign,
// "inf", "-inf", "nan". Returns the length; `out` needs max_fixed_length
// bytes.
size_t format_shortest(double value, char* out);
// The same for a float: the shortest decimal that reads back as the same
// float (0.1f gives "0.1"); `out` needs 64 bytes.
size_t format_shortest_float(float value, char* out);

}  // namespace scanlist
