#include "support/decimal_reference.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace scanlist_test {

namespace {

// A non-negative decimal as a digit string with the point after `integer`
// digits. A leading '0' is always kept, so a carry never runs off the front.
struct digit_string {
    std::string digits;
    size_t integer;
};

// The exact expansion of |value| (finite), padded with `zeros` more zeros.
// |value| = M * 2^(e - 53) with M = frexp's fraction * 2^53 an integer, so
// it has at most 53 - e fraction digits; glibc's printf prints exact digits,
// and asking for that many leaves nothing to round.
digit_string exact_expansion(double value, size_t zeros) {
    int e = 0;
    std::frexp(value, &e);
    int precision = std::max(1, 53 - e);
    char text[1500];
    int n = std::snprintf(text, sizeof text, "%.*f", precision, std::fabs(value));
    std::string all(text, static_cast<size_t>(n));
    size_t point = all.find('.');
    digit_string d{"0", point + 1};
    d.digits.append(all, 0, point);
    d.digits.append(all, point + 1);
    d.digits.append(zeros, '0');
    return d;
}

// Keeps the first `keep` digits, rounding up in magnitude when the digit at
// `keep` is 5 to 9 (whatever follows it), and zeroes the rest.
void round_at(std::string& digits, size_t keep) {
    bool up = digits[keep] >= '5';
    for (size_t i = keep; i < digits.size(); ++i) digits[i] = '0';
    for (size_t i = keep; up && i-- > 0;) {
        if (digits[i] == '9') {
            digits[i] = '0';
        } else {
            ++digits[i];
            up = false;
        }
    }
}

// Step 1 on a non-zero expansion: 17 significant digits, the 18th deciding.
void reduce_17(digit_string& d) {
    size_t first = d.digits.find_first_not_of('0');
    round_at(d.digits, first + 17);
}

}  // namespace

std::string reference_fixed(double value, int decimals) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    const auto places = static_cast<size_t>(decimals);
    if (value == 0) return std::string("0.").append(places, '0');

    digit_string d = exact_expansion(value, places + 20);
    reduce_17(d);
    round_at(d.digits, d.integer + places);

    std::string whole = d.digits.substr(0, d.integer);
    whole.erase(0, std::min(whole.find_first_not_of('0'), whole.size() - 1));
    std::string text = value < 0 ? "-" : "";
    text.append(whole).append(".").append(d.digits, d.integer, places);
    return text;
}

reference_decimal reference_reduce_to_17_digits(double magnitude) {
    digit_string d = exact_expansion(magnitude, 20);
    reduce_17(d);
    size_t first = d.digits.find_first_not_of('0');
    size_t last = d.digits.find_last_not_of('0');
    return {d.digits.substr(first, last - first + 1),
            static_cast<int>(d.integer) - static_cast<int>(last) - 1};
}

}  // namespace scanlist_test
