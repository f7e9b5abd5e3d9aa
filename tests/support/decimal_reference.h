// A slow, independent model of the listing's "%.Nf" rules, for tests only.
// It starts from glibc's exact decimal expansion of the double and does the
// two roundings on the digit string, so it shares nothing with src/.
#pragma once

#include <cstdint>
#include <string>

namespace scanlist_test {

// "%.Nf" of `value` by the listing's rules (1 <= decimals <= 17):
// 17 significant digits, the 18th alone deciding; then `decimals` places,
// halves away from zero; no sign on a zero; "inf", "-inf", "nan".
std::string reference_fixed(double value, int decimals);

// The value of step 1 alone for a finite |value| > 0, written canonically:
// significant digits without trailing zeros, times 10^exponent.
struct reference_decimal {
    std::string digits;
    int exponent;
};
reference_decimal reference_reduce_to_17_digits(double magnitude);

}  // namespace scanlist_test
