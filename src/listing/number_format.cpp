#include "listing/number_format.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>

// The listing's digits follow from IEEE double arithmetic, each operation
// rounded once to 53 bits. x87 code (i386 without SSE2) keeps intermediates
// in 80 bits and would change digits, so such a build must not compile:
// build for 32-bit x86 with -msse2 -mfpmath=sse.
static_assert(std::numeric_limits<double>::is_iec559, "double must be IEEE 754 binary64");
static_assert(FLT_EVAL_METHOD == 0, "double expressions must be evaluated in double precision");

namespace scanlist {

namespace {

// Just enough unsigned big-integer arithmetic to get the leading decimal
// digits of a double exactly: multiply and divide by small factors, shift.
// 64 limbs (2048 bits) hold every intermediate below: at most a 53-bit
// mantissa shifted by 971 bits, or multiplied by 5^342.
class big_uint {
public:
    explicit big_uint(uint64_t value) {
        limbs_[0] = static_cast<uint32_t>(value);
        limbs_[1] = static_cast<uint32_t>(value >> 32);
        size_ = limbs_[1] != 0 ? 2 : (limbs_[0] != 0 ? 1 : 0);
    }

    void multiply(uint32_t factor) {
        uint64_t carry = 0;
        for (int i = 0; i < size_; ++i) {
            uint64_t product = uint64_t{limbs_[i]} * factor + carry;
            limbs_[i] = static_cast<uint32_t>(product);
            carry = product >> 32;
        }
        if (carry != 0) limbs_[size_++] = static_cast<uint32_t>(carry);
    }

    // Floor division; returns the remainder.
    uint32_t divide(uint32_t divisor) {
        uint64_t remainder = 0;
        for (int i = size_ - 1; i >= 0; --i) {
            uint64_t part = remainder << 32 | limbs_[i];
            limbs_[i] = static_cast<uint32_t>(part / divisor);
            remainder = part % divisor;
        }
        trim();
        return static_cast<uint32_t>(remainder);
    }

    void shift_left(int bits) {
        if (size_ == 0) return;
        int words = bits / 32, rest = bits % 32;
        if (rest != 0) {
            uint32_t carry = 0;
            for (int i = 0; i < size_; ++i) {
                uint32_t next = limbs_[i] >> (32 - rest);
                limbs_[i] = limbs_[i] << rest | carry;
                carry = next;
            }
            if (carry != 0) limbs_[size_++] = carry;
        }
        if (words != 0) {
            for (int i = size_ - 1; i >= 0; --i) limbs_[i + words] = limbs_[i];
            for (int i = 0; i < words; ++i) limbs_[i] = 0;
            size_ += words;
        }
    }

    // Floor division by 2^bits.
    void shift_right(int bits) {
        int words = bits / 32, rest = bits % 32;
        if (words >= size_) {
            size_ = 0;
            return;
        }
        for (int i = 0; i + words < size_; ++i) limbs_[i] = limbs_[i + words];
        size_ -= words;
        if (rest != 0) {
            for (int i = 0; i < size_; ++i) {
                uint32_t high = i + 1 < size_ ? limbs_[i + 1] << (32 - rest) : 0;
                limbs_[i] = limbs_[i] >> rest | high;
            }
        }
        trim();
    }

    // False when the value needs more than 64 bits.
    bool to_u64(uint64_t* value) const {
        if (size_ > 2) return false;
        *value = (size_ > 0 ? uint64_t{limbs_[0]} : 0) | (size_ > 1 ? uint64_t{limbs_[1]} << 32 : 0);
        return true;
    }

    bool is_zero() const { return size_ == 0; }

private:
    void trim() {
        while (size_ > 0 && limbs_[size_ - 1] == 0) --size_;
    }

    uint32_t limbs_[64] = {};
    int size_ = 0;
};

constexpr uint32_t pow5_13 = 1220703125;  // the largest power of 5 in 32 bits

void multiply_pow5(big_uint& x, int n) {
    for (; n >= 13; n -= 13) x.multiply(pow5_13);
    uint32_t rest = 1;
    for (; n > 0; --n) rest *= 5;
    x.multiply(rest);
}

void divide_pow5(big_uint& x, int n) {
    for (; n >= 13; n -= 13) x.divide(pow5_13);
    uint32_t rest = 1;
    for (; n > 0; --n) rest *= 5;
    x.divide(rest);
}

constexpr uint64_t pow10(int n) {
    uint64_t p = 1;
    for (int i = 0; i < n; ++i) p *= 10;
    return p;
}

// floor(mantissa * 2^binary_exponent * 10^scale), exactly; false when the
// result does not fit 64 bits. Every floor is taken after all products, and
// successive floor divisions compose: floor(floor(x / a) / b) = floor(x / ab).
bool scaled_floor(uint64_t mantissa, int binary_exponent, int scale, uint64_t* result) {
    big_uint x(mantissa);
    if (scale > 0) multiply_pow5(x, scale);
    int shift = binary_exponent + scale;  // 10^s = 5^s * 2^s
    if (shift > 0) x.shift_left(shift);
    if (shift < 0) x.shift_right(-shift);
    if (scale < 0) divide_pow5(x, -scale);
    return x.to_u64(result);
}

// Writes the decimal digits of `value` (at least one) and returns the count.
size_t write_u64(uint64_t value, char* out) {
    char digits[20];
    size_t n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    for (size_t i = 0; i < n; ++i) out[i] = digits[n - 1 - i];
    return n;
}

size_t write_non_finite(double value, char* out) {
    if (std::isnan(value)) {
        std::memcpy(out, "nan", 3);
        return 3;
    }
    if (value < 0) {
        std::memcpy(out, "-inf", 4);
        return 4;
    }
    std::memcpy(out, "inf", 3);
    return 3;
}

// Writes digits[0..n) / 10^decimals: at least one digit before the point,
// exactly `decimals` after it.
size_t write_with_point(const char* digits, size_t n, int decimals, char* out) {
    const auto places = static_cast<size_t>(decimals);
    size_t length = 0;
    if (n <= places) {
        out[length++] = '0';
    } else {
        std::memcpy(out, digits, n - places);
        length = n - places;
    }
    if (places == 0) return length;
    out[length++] = '.';
    for (size_t i = n; i < places; ++i) out[length++] = '0';
    size_t tail = n < places ? n : places;
    std::memcpy(out + length, digits + (n - tail), tail);
    return length + tail;
}

// Writes `scaled` / 10^decimals.
size_t write_scaled(uint64_t scaled, int decimals, char* out) {
    char digits[20];
    return write_with_point(digits, write_u64(scaled, digits), decimals, out);
}

}  // namespace

decimal17 reduce_to_17_digits(double magnitude) {
    auto bits = std::bit_cast<uint64_t>(magnitude);
    int biased = static_cast<int>(bits >> 52 & 0x7ff);
    uint64_t mantissa = bits & ((uint64_t{1} << 52) - 1);
    int binary_exponent;
    if (biased == 0) {
        binary_exponent = -1074;  // subnormal
    } else {
        mantissa |= uint64_t{1} << 52;
        binary_exponent = biased - 1075;
    }
    // Find the scale that leaves exactly 18 digits before the point; the
    // logarithm is only a first guess, the exact test decides.
    int scale = 17 - static_cast<int>(std::floor(std::log10(magnitude)));
    uint64_t eighteen = 0;
    for (;;) {
        if (!scaled_floor(mantissa, binary_exponent, scale, &eighteen) ||
            eighteen >= pow10(18)) {
            --scale;
        } else if (eighteen < pow10(17)) {
            ++scale;
        } else {
            break;
        }
    }
    // The eighteenth digit alone decides; the digits after it are ignored.
    return {eighteen / 10 + (eighteen % 10 >= 5 ? 1 : 0), 1 - scale};
}

size_t format_fixed(double value, int decimals, char* out) {
    // Past 17 the digits would outgrow `out` and the stack buffer below,
    // and a negative count sizes a copy below zero: the callers' checks
    // keep 0 .. 17, and no other count reaches the digits.
    decimals = std::clamp(decimals, 0, 17);
    if (!std::isfinite(value)) return write_non_finite(value, out);
    if (value == 0) return write_scaled(0, decimals, out);  // no sign on -0.0
    size_t length = 0;
    if (value < 0) out[length++] = '-';
    decimal17 d = reduce_to_17_digits(std::fabs(value));

    if (d.exponent >= -decimals) {
        // No more decimals than asked for: |value| * 10^decimals is the 17
        // digits followed by zeros, exactly.
        char digits[max_fixed_length];
        size_t n = write_u64(d.digits, digits);
        for (int i = 0; i < d.exponent + decimals; ++i) digits[n++] = '0';
        return length + write_with_point(digits, n, decimals, out + length);
    }

    // Round the 17 digits to `decimals` places: drop `cut` digits, halves up.
    int cut = -decimals - d.exponent;
    uint64_t scaled = 0;
    if (cut <= 18) {
        uint64_t unit = pow10(cut);
        scaled = d.digits / unit + (d.digits % unit >= unit / 2 ? 1 : 0);
    }
    return length + write_scaled(scaled, decimals, out + length);
}

size_t format_int(int32_t value, char* out) {
    size_t length = 0;
    auto magnitude = static_cast<uint64_t>(value < 0 ? -static_cast<int64_t>(value) : value);
    if (value < 0) out[length++] = '-';
    return length + write_u64(magnitude, out + length);
}

size_t format_truncated(float value, char* out) {
    if (!std::isfinite(value)) {
        out[0] = '0';
        return 1;
    }
    // A float's integer part needs at most 128 bits (FLT_MAX < 2^128).
    auto bits = std::bit_cast<uint32_t>(value);
    int biased = static_cast<int>(bits >> 23 & 0xff);
    big_uint whole(0);
    if (biased >= 127) {  // |value| >= 1; smaller magnitudes truncate to 0
        whole = big_uint((bits & 0x7fffff) | 0x800000);
        int shift = biased - 150;
        if (shift >= 0) whole.shift_left(shift);
        if (shift < 0) whole.shift_right(-shift);
    }
    char digits[40];
    size_t n = 0;
    do {
        digits[n++] = static_cast<char>('0' + whole.divide(10));
    } while (!whole.is_zero());
    size_t length = 0;
    if ((bits >> 31) != 0 && n > 0 && !(n == 1 && digits[0] == '0')) out[length++] = '-';
    for (size_t i = 0; i < n; ++i) out[length++] = digits[n - 1 - i];
    return length;
}

namespace {

// std::to_chars's shortest round trip in fixed notation, with NaN as "nan"
// (whatever its sign) and a zero without sign.
template <class Float>
size_t format_shortest_of(Float value, char* out, size_t room) {
    if (std::isnan(value)) {
        std::memcpy(out, "nan", 3);
        return 3;
    }
    if (value == 0) value = 0;  // no "-0"
    const std::to_chars_result r = std::to_chars(out, out + room, value, std::chars_format::fixed);
    return static_cast<size_t>(r.ptr - out);
}

}  // namespace

// At most a sign, 309 digits, the point and 17 more for a double; a float
// needs at most 48.
size_t format_shortest(double value, char* out) { return format_shortest_of(value, out, max_fixed_length); }

size_t format_shortest_float(float value, char* out) { return format_shortest_of(value, out, 64); }

}  // namespace scanlist
