// The "%.3f" fast path against the exact path, on the fuzzer's doubles,
// and the shape of every result: [-]digits.ddd, or inf/-inf/nan.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "listing/fast_format.h"
#include "listing/number_format.h"

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

void check_shape(const char* text, size_t n, int decimals, double value) {
    check(n > 0 && n <= scanlist::max_fixed_length);
    if (!std::isfinite(value)) {
        check((n == 3 && (std::memcmp(text, "nan", 3) == 0 || std::memcmp(text, "inf", 3) == 0)) ||
              (n == 4 && std::memcmp(text, "-inf", 4) == 0));
        return;
    }
    size_t i = 0;
    if (text[0] == '-') {
        check(value < 0);
        i = 1;
    }
    size_t point = n - static_cast<size_t>(decimals) - 1;
    check(point > i && text[point] == '.');
    for (size_t k = i; k < n; ++k) check(k == point || (text[k] >= '0' && text[k] <= '9'));
    check(text[i] != '0' || point == i + 1);  // no leading zeros
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 8) return 0;
    double value;
    std::memcpy(&value, data, 8);
    // A second reading scales the double into the listing's usual range, so
    // the fuzzer also explores near-ties of ordinary coordinates.
    double scaled = value;
    if (std::isfinite(value) && value != 0) {
        int exponent;
        scaled = std::ldexp(std::frexp(value, &exponent), (data[0] % 40) - 10);
    }
    double values[2] = {value, scaled};
    // The point listing's keyed path, over its four-lane, two-lane and
    // one-value forms: seven values in a row.
    double lanes[7];
    for (int i = 0; i < 7; ++i) lanes[i] = (i % 2 == 0 ? value : scaled) * (i % 3 == 0 ? -1 : 1);
    uint32_t keys[7];
    scanlist::classify_fixed3(lanes, keys, 7);
    for (int i = 0; i < 7; ++i) {
        char keyed[scanlist::max_fixed_length + 8];
        char exact[scanlist::max_fixed_length + 8];
        size_t a = static_cast<size_t>(
            scanlist::put_keyed_fixed3(lanes[i], keys[i], keyed) - keyed);
        size_t b = scanlist::format_fixed(lanes[i], 3, exact);
        check(a == b && std::memcmp(keyed, exact, a) == 0);
    }
    for (double v : values) {
        char fast[scanlist::max_fixed_length + 8];
        char exact[scanlist::max_fixed_length + 8];
        size_t a = scanlist::format_fixed3(v, fast);
        size_t b = scanlist::format_fixed(v, 3, exact);
        check(a == b && std::memcmp(fast, exact, a) == 0);
        check_shape(exact, b, 3, v);
        size_t c = scanlist::format_fixed(v, 2, exact);
        check_shape(exact, c, 2, v);
    }
    return 0;
}
