// The listing's number rules: hand-picked cases with literal results, and
// differential runs of the formatters against a slow reference built on
// glibc's exact decimal expansion (tests/support/decimal_reference).

#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "listing/fast_format.h"
#include "listing/number_format.h"
#include "support/decimal_reference.h"

namespace {

using scanlist::format_fixed;
using scanlist::format_fixed3;
using scanlist::max_fixed_length;
using scanlist_test::reference_fixed;

constexpr double inf = std::numeric_limits<double>::infinity();

std::string fixed(double value, int decimals) {
    char buffer[max_fixed_length];
    return std::string(buffer, format_fixed(value, decimals, buffer));
}

std::string fixed3(double value) {
    char buffer[max_fixed_length];
    return std::string(buffer, format_fixed3(value, buffer));
}

// The point listing's two-pass path: keys for {v, -v, v, -v, v, -v, v}, so
// the first four come from the four-lane pass (where the processor has it),
// the next two from the two-lane pass and the last from the one-value tail;
// every lane must write what format_fixed3 writes, and the call must say
// whether any key was slow_key. Returns the text for v, or a note of what
// disagrees.
std::string keyed3(double value) {
    constexpr int lanes = 7;
    double values[lanes];
    for (int i = 0; i < lanes; ++i) values[i] = i % 2 == 0 ? value : -value;
    uint32_t keys[lanes];
    const bool all_keyed = scanlist::classify_fixed3(values, keys, lanes);
    bool any_slow = false;
    for (const uint32_t key : keys) any_slow = any_slow || key == scanlist::slow_key;
    if (all_keyed == any_slow) return "classify_fixed3 said every key was keyed: " +
                                      std::to_string(all_keyed);
    const std::string want[2] = {fixed3(value), fixed3(-value)};
    std::string first;
    for (int i = 0; i < lanes; ++i) {
        char buffer[max_fixed_length + 8];
        std::string text(buffer, scanlist::put_keyed_fixed3(values[i], keys[i], buffer));
        if (i == 0) first = text;
        if (text != want[i % 2]) return "lane " + std::to_string(i) + " wrote " + text;
    }
    return first;
}

std::string describe(double value) {
    char text[80];
    std::snprintf(text, sizeof text, "%a (%.17g)", value, value);
    return text;
}

// The canonical value of reduce_to_17_digits's result: digits without
// trailing zeros and the matching exponent, comparable to the reference.
scanlist_test::reference_decimal canonical(scanlist::decimal17 d) {
    std::string digits = std::to_string(d.digits);
    int exponent = d.exponent;
    while (digits.size() > 1 && digits.back() == '0') {
        digits.pop_back();
        ++exponent;
    }
    return {digits, exponent};
}

// Counts and checks the values of one generated class. Failures are
// reported for the first few values only, so a broken rule shows its
// examples without burying the run in thousands of lines.
class value_class {
public:
    explicit value_class(std::string name) : name_(std::move(name)) {}

    // format_fixed3, format_fixed(v, 3) and format_fixed(v, 2) against the
    // reference.
    void against_reference(double value) {
        ++reference_values_;
        const std::string three = reference_fixed(value, 3);
        compare(value, "format_fixed3", fixed3(value), three);
        compare(value, "keyed fixed3", keyed3(value), three);
        compare(value, "format_fixed(v, 3)", fixed(value, 3), three);
        compare(value, "format_fixed(v, 2)", fixed(value, 2), reference_fixed(value, 2));
    }

    // Only format_fixed3 and format_fixed(v, 3): the point listing prints
    // coordinates with 3 decimals only.
    void three_against_reference(double value) {
        ++reference_values_;
        const std::string three = reference_fixed(value, 3);
        compare(value, "format_fixed3", fixed3(value), three);
        compare(value, "keyed fixed3", keyed3(value), three);
        compare(value, "format_fixed(v, 3)", fixed(value, 3), three);
    }

    // The fast path against the exact path: cheap, so it runs over many more
    // values than the reference.
    void fast_against_exact(double value) {
        ++fast_values_;
        const std::string exact = fixed(value, 3);
        compare(value, "format_fixed3 vs format_fixed(v, 3)", fixed3(value), exact);
        compare(value, "keyed fixed3 vs format_fixed(v, 3)", keyed3(value), exact);
    }

    void reduce_against_reference(double value) {
        if (!std::isfinite(value) || value == 0) return;
        ++reduce_values_;
        const double magnitude = std::fabs(value);
        const scanlist::decimal17 got = scanlist::reduce_to_17_digits(magnitude);
        const auto want = scanlist_test::reference_reduce_to_17_digits(magnitude);
        const auto have = canonical(got);
        const bool in_range = got.digits >= 10'000'000'000'000'000u &&
                              got.digits <= 100'000'000'000'000'000u;
        if ((have.digits != want.digits || have.exponent != want.exponent || !in_range) &&
            ++failures_ <= max_reported) {
            ADD_FAILURE() << name_ << ": reduce_to_17_digits(" << describe(magnitude)
                          << ") = " << got.digits << "e" << got.exponent << ", expected "
                          << want.digits << "e" << want.exponent;
        }
    }

    // Quotable counts, on stdout and in the test's XML properties.
    void report() const {
        std::cout << "[  values  ] " << name_ << ": " << reference_values_
                  << " against the reference, " << fast_values_
                  << " fast path against exact path, " << reduce_values_
                  << " reduce_to_17_digits against the reference";
        if (failures_ > 0) std::cout << ", " << failures_ << " mismatches";
        std::cout << "\n";
        testing::Test::RecordProperty(name_ + ".reference", std::to_string(reference_values_));
        testing::Test::RecordProperty(name_ + ".fast_vs_exact", std::to_string(fast_values_));
        testing::Test::RecordProperty(name_ + ".reduce", std::to_string(reduce_values_));
    }

private:
    static constexpr int max_reported = 12;

    void compare(double value, const char* what, const std::string& got, const std::string& want) {
        if (got == want) return;
        if (++failures_ <= max_reported) {
            ADD_FAILURE() << name_ << ": " << what << " of " << describe(value) << " gave \""
                          << got << "\", expected \"" << want << "\"";
        }
    }

    std::string name_;
    uint64_t reference_values_ = 0;
    uint64_t fast_values_ = 0;
    uint64_t reduce_values_ = 0;
    uint64_t failures_ = 0;
};

// Calls f on value and on `count` neighbours on each side, ulp by ulp.
template <typename F>
void with_neighbours(double value, int count, F&& f) {
    f(value);
    double below = value, above = value;
    for (int i = 0; i < count; ++i) {
        below = std::nextafter(below, -inf);
        above = std::nextafter(above, inf);
        f(below);
        f(above);
    }
}

// 10^x for a uniform x: magnitudes spread evenly over the decades.
double log_uniform(std::mt19937_64& rng, double low_exponent, double high_exponent) {
    return std::pow(10.0, std::uniform_real_distribution<double>(low_exponent, high_exponent)(rng));
}

double random_sign(std::mt19937_64& rng, double value) {
    return (rng() & 1) != 0 ? -value : value;
}

// ---------------------------------------------------------------------------
// Hand-picked cases: each checked against its literal result, and the
// reference against the same literal, so the reference is validated too.

struct fixed_case {
    const char* name;
    double value;
    int decimals;
    std::string expected;
};

std::vector<fixed_case> fixed_cases() {
    // Built by appending: GCC 12 warns falsely (-Wrestrict) on "..." + string.
    const std::string dbl_max_digits = std::string("17976931348623157").append(292, '0');
    const std::string power_98 = std::string("1").append(98, '0').append(".000");
    return {
        // Exact binary ties: halves away from zero, where printf rounds to even.
        {"tie 0.125 at 2 decimals", 0.125, 2, "0.13"},
        {"tie 0.375 at 2 decimals", 0.375, 2, "0.38"},
        {"tie 0.625 at 2 decimals", 0.625, 2, "0.63"},
        {"tie -0.125 away from zero", -0.125, 2, "-0.13"},
        {"tie 0.0625 at 3 decimals", 0.0625, 3, "0.063"},
        {"tie -0.0625 away from zero", -0.0625, 3, "-0.063"},
        {"tie 2.5625", 2.5625, 3, "2.563"},
        {"0.5 padded", 0.5, 2, "0.50"},
        {"integer padded", 42.0, 3, "42.000"},
        {"negative integer", -7.0, 3, "-7.000"},
        // Step 1 turns a value just below a tie into the tie, then it rounds up.
        {"0.0115 (just below) reaches the tie", 0.0115, 3, "0.012"},
        {"0.995 (just below) reaches the tie", 0.995, 2, "1.00"},
        {"1000000000.0005 (just below) reaches the tie", 1000000000.0005, 3, "1000000000.001"},
        // Just below a tie, but not within the 18th digit: stays below.
        {"1.0005 (just below) rounds down", 1.0005, 3, "1.000"},
        {"9.9995 (just below) rounds down", 9.9995, 3, "9.999"},
        {"99.9995 (just below) rounds down", 99.9995, 3, "99.999"},
        {"1.005 (just below) rounds down", 1.005, 2, "1.00"},
        {"0.0045 (just below) rounds down", 0.0045, 3, "0.004"},
        // Just above a tie: up, with carries into the integer digits.
        {"0.0005 (just above)", 0.0005, 3, "0.001"},
        {"2.0005 (just above)", 2.0005, 3, "2.001"},
        {"0.9995 carries to 1", 0.9995, 3, "1.000"},
        {"9.9995 plus one ulp carries to 10", std::nextafter(9.9995, inf), 3, "10.000"},
        {"999.9995 carries to 1000", 999.9995, 3, "1000.000"},
        {"999999999.9995 carries to 10^9", 999999999.9995, 3, "1000000000.000"},
        {"-0.0005 away from zero", -0.0005, 3, "-0.001"},
        // Rounding to zero: the sign stays on anything but a zero.
        {"0.0004 rounds to zero", 0.0004, 3, "0.000"},
        {"-0.0004 keeps its sign", -0.0004, 3, "-0.000"},
        {"-0.004 at 2 decimals keeps its sign", -0.004, 2, "-0.00"},
        {"zero", 0.0, 3, "0.000"},
        {"negative zero has no sign", -0.0, 3, "0.000"},
        {"negative zero at 2 decimals", -0.0, 2, "0.00"},
        {"tiny 1e-300", 1e-300, 3, "0.000"},
        {"tiny -1e-300", -1e-300, 3, "-0.000"},
        {"DBL_MIN", DBL_MIN, 3, "0.000"},
        {"-DBL_MIN", -DBL_MIN, 3, "-0.000"},
        {"smallest subnormal", std::numeric_limits<double>::denorm_min(), 3, "0.000"},
        {"negative smallest subnormal", -std::numeric_limits<double>::denorm_min(), 2, "-0.00"},
        {"largest subnormal", std::nextafter(DBL_MIN, 0.0), 3, "0.000"},
        // Large values: every integer digit, 17 significant then zeros.
        {"1e20 in full", 1e20, 3, "100000000000000000000.000"},
        {"2^70 to 17 digits", 0x1p70, 3, "1180591620717411300000.000"},
        {"1e23 (just below) to 17 digits", 1e23, 3, "99999999999999992000000.000"},
        {"1e98 (just below) carries to a power of ten", 1e98, 3, power_98},
        {"DBL_MAX", DBL_MAX, 3, dbl_max_digits + ".000"},
        {"-DBL_MAX at 2 decimals", -DBL_MAX, 2, std::string("-").append(dbl_max_digits) + ".00"},
        {"2^53 + 2 is exact", 9007199254740994.0, 3, "9007199254740994.000"},
        // Other decimal counts of the exact path.
        {"0.3 at 17 decimals", 0.3, 17, "0.29999999999999999"},
        {"1e-14 (just below) at 17 decimals", 1e-14, 17, "0.00000000000001000"},
        {"0.05 at 1 decimal", 0.05, 1, "0.1"},
        // Not finite.
        {"infinity", inf, 3, "inf"},
        {"negative infinity", -inf, 3, "-inf"},
        {"infinity at 2 decimals", inf, 2, "inf"},
        {"NaN", std::numeric_limits<double>::quiet_NaN(), 3, "nan"},
        {"negative NaN", std::copysign(std::numeric_limits<double>::quiet_NaN(), -1.0), 3, "nan"},
        {"signalling NaN", std::numeric_limits<double>::signaling_NaN(), 2, "nan"},
    };
}

TEST(NumberFormat, HandPickedCasesMatchLiteralsAndReference) {
    for (const fixed_case& c : fixed_cases()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(reference_fixed(c.value, c.decimals), c.expected) << "reference is wrong";
        EXPECT_EQ(fixed(c.value, c.decimals), c.expected);
        if (c.decimals == 3) {
            EXPECT_EQ(fixed3(c.value), c.expected);
        }
    }
}

TEST(NumberFormat, ReduceTo17DigitsKnownForms) {
    struct reduce_case {
        const char* name;
        double value;
        uint64_t digits;
        int exponent;
    };
    const reduce_case cases[] = {
        {"one", 1.0, 10'000'000'000'000'000u, -16},
        {"0.1, 18th digit 5 rounds up", 0.1, 10'000'000'000'000'001u, -17},
        {"0.3, 18th digit 8 rounds up", 0.3, 29'999'999'999'999'999u, -17},
        {"0.0115, rounds up to the tie", 0.0115, 11'500'000'000'000'000u, -18},
        {"2^70", 0x1p70, 11'805'916'207'174'113u, 5},
        {"DBL_MAX", DBL_MAX, 17'976'931'348'623'157u, 292},
        {"smallest subnormal", std::numeric_limits<double>::denorm_min(),
         49'406'564'584'124'654u, -340},
        // 17 nines and an 18th digit of 5 or more: the carry gives 10^17.
        {"1e-14 just below, carries", 1e-14, 100'000'000'000'000'000u, -31},
        {"1e98 just below, carries", 1e98, 100'000'000'000'000'000u, 81},
        // Only the 18th digit decides: 2^-25 = 2.98023223876953125e-8 ends in
        // an exact 5 there and rounds up, not to even.
        {"2^-25, exact tie at the 18th digit", 0x1p-25, 29'802'322'387'695'313u, -24},
    };
    for (const reduce_case& c : cases) {
        SCOPED_TRACE(c.name);
        const scanlist::decimal17 d = scanlist::reduce_to_17_digits(c.value);
        EXPECT_EQ(d.digits, c.digits);
        EXPECT_EQ(d.exponent, c.exponent);
        // The reference agrees on the value.
        const auto want = scanlist_test::reference_reduce_to_17_digits(c.value);
        const auto have = canonical({c.digits, c.exponent});
        EXPECT_EQ(have.digits, want.digits);
        EXPECT_EQ(have.exponent, want.exponent);
    }
}

TEST(NumberFormat, FormatInt) {
    const std::pair<int32_t, const char*> cases[] = {
        {0, "0"},
        {-1, "-1"},
        {7, "7"},
        {-360, "-360"},
        {std::numeric_limits<int32_t>::max(), "2147483647"},
        {std::numeric_limits<int32_t>::min(), "-2147483648"},
    };
    for (const auto& [value, expected] : cases) {
        char buffer[scanlist::max_integer_length];
        EXPECT_EQ(std::string(buffer, scanlist::format_int(value, buffer)), expected) << value;
    }
}

TEST(NumberFormat, FormatTruncated) {
    const std::pair<float, std::string> cases[] = {
        {180.9f, "180"},
        {-180.9f, "-180"},
        {999.99f, "999"},
        {100.0f, "100"},
        {1.0f, "1"},
        {0.99f, "0"},
        {-0.5f, "0"},
        {-0.0f, "0"},
        {0.0f, "0"},
        {-1.0f, "-1"},
        {1e-45f, "0"},
        {16777217.0f, "16777216"},  // rounds to 2^24 as a float
        {2147483648.0f, "2147483648"},
        {-2147483648.0f, "-2147483648"},
        {1e10f, "10000000000"},
        {3.4028235e38f, "340282346638528859811704183484516925440"},
        {-3.4028235e38f, "-340282346638528859811704183484516925440"},
        {std::numeric_limits<float>::infinity(), "0"},
        {-std::numeric_limits<float>::infinity(), "0"},
        {std::numeric_limits<float>::quiet_NaN(), "0"},
        {-std::numeric_limits<float>::quiet_NaN(), "0"},
    };
    for (const auto& [value, expected] : cases) {
        char buffer[scanlist::max_integer_length];
        EXPECT_EQ(std::string(buffer, scanlist::format_truncated(value, buffer)), expected)
            << describe(value);
    }
}

// ---------------------------------------------------------------------------
// Differential runs. Each class has its own seed, so a failure reproduces.

TEST(NumberFormatDifferential, RandomBitPatterns) {
    value_class all("random bit patterns");
    std::mt19937_64 rng(0x5eed0001);
    for (int i = 0; i < 150'000; ++i) {
        const double value = std::bit_cast<double>(rng());
        all.against_reference(value);
        all.reduce_against_reference(value);
    }
    for (int i = 0; i < 3'000'000; ++i) all.fast_against_exact(std::bit_cast<double>(rng()));
    all.report();

    // Random bits are rarely subnormal: give them their own run.
    value_class subnormal("random subnormals");
    for (int i = 0; i < 20'000; ++i) {
        const uint64_t bits = (rng() & 0x800f'ffff'ffff'ffffu) | 1;
        const double value = std::bit_cast<double>(bits);
        subnormal.against_reference(value);
        subnormal.reduce_against_reference(value);
    }
    subnormal.report();
}

TEST(NumberFormatDifferential, TypicalRanges) {
    value_class uniform("uniform |v| < 1e5");
    value_class decades("log-uniform 1e-6 <= |v| < 1e5");
    value_class thousandths("n / 1000 and n / 100");
    std::mt19937_64 rng(0x5eed0002);
    std::uniform_real_distribution<double> wide(-1e5, 1e5);
    std::uniform_int_distribution<int64_t> integer(-100'000'000, 100'000'000);

    for (int i = 0; i < 350'000; ++i) uniform.against_reference(wide(rng));
    for (int i = 0; i < 350'000; ++i)
        decades.against_reference(random_sign(rng, log_uniform(rng, -6, 5)));
    for (int i = 0; i < 300'000; ++i) {
        const double divisor = (i & 1) != 0 ? 1000.0 : 100.0;
        thousandths.against_reference(static_cast<double>(integer(rng)) / divisor);
    }
    for (int i = 0; i < 3'000'000; ++i) {
        uniform.fast_against_exact(wide(rng));
        decades.fast_against_exact(random_sign(rng, log_uniform(rng, -6, 5)));
    }
    uniform.report();
    decades.report();
    thousandths.report();
}

// (k + 0.5) / 1000 and (k + 0.5) / 100: the ties of step 2 at 3 and 2
// decimals, which no double holds exactly, and their neighbours, whose 17
// digits may or may not reach the tie.
TEST(NumberFormatDifferential, HalvesAndNeighbours) {
    value_class halves("halves (k + 0.5) / 1000 and / 100, +-6 ulps");
    value_class binary("exact binary ties odd / 8 and odd / 16, +-3 ulps");
    std::mt19937_64 rng(0x5eed0003);
    auto random_k = [&rng]() {
        // Small k often, then every magnitude up to 10^13 (|v| up to 10^10).
        return (rng() & 3) == 0 ? static_cast<double>(rng() % 100'000)
                                : std::floor(log_uniform(rng, 0, 13));
    };
    for (int i = 0; i < 50'000; ++i) {
        const double divisor = (i & 1) != 0 ? 1000.0 : 100.0;
        const double tie = random_sign(rng, (random_k() + 0.5) / divisor);
        with_neighbours(tie, 6, [&](double v) { halves.against_reference(v); });
    }
    for (int i = 0; i < 300'000; ++i) {
        const double tie = random_sign(rng, (random_k() + 0.5) / 1000.0);
        with_neighbours(tie, 6, [&](double v) { halves.fast_against_exact(v); });
    }
    for (int i = 0; i < 20'000; ++i) {
        // Odd multiples of 1/16 end in 5 at the 4th decimal, exactly; odd
        // multiples of 1/8 at the 3rd.
        const double scale = (i & 1) != 0 ? 16.0 : 8.0;
        const uint64_t odd = (rng() % (uint64_t{1} << (1 + rng() % 44))) | 1;
        const double tie = random_sign(rng, static_cast<double>(odd) / scale);
        with_neighbours(tie, 3, [&](double v) { binary.against_reference(v); });
    }
    halves.report();
    binary.report();
}

// Decimal strings of 18 significant digits or more, where the 18th digit
// is 5 or the tail sits just either side of 5, parsed by strtod; and their
// neighbours. This is where step 1 decides.
TEST(NumberFormatDifferential, EighteenthDigitNearFive) {
    value_class any_scale("18th digit near 5, any scale, +-3 ulps");
    value_class at_ties("17 digits reaching a 3rd-decimal tie, +-3 ulps");
    std::mt19937_64 rng(0x5eed0004);
    auto digit = [&rng]() { return static_cast<char>('0' + rng() % 10); };
    const char* tails[] = {"5", "4999999", "5000001", "4", "6"};

    for (int i = 0; i < 40'000; ++i) {
        // d.dddddddddddddddd + tail, at a random decimal exponent: 17
        // significant digits, then the tail deciding step 1.
        std::string text(1, static_cast<char>('1' + rng() % 9));
        text += '.';
        for (int j = 0; j < 16; ++j) text += digit();
        text += tails[rng() % 5];
        // Mostly where 3 decimals meet the 17 digits, sometimes anywhere.
        const int exponent = (rng() & 3) == 0 ? static_cast<int>(rng() % 600) - 300
                                              : static_cast<int>(rng() % 18) - 5;
        text += 'e';
        text += std::to_string(exponent);
        const double value = random_sign(rng, std::strtod(text.c_str(), nullptr));
        with_neighbours(value, 3, [&](double v) {
            any_scale.against_reference(v);
            any_scale.reduce_against_reference(v);
        });
    }
    for (int i = 0; i < 40'000; ++i) {
        // I.FFF4999..9 or I.FFF5000..0 to 17 significant digits, then a
        // tail: values whose step 1 lands on, or just misses, a tie of
        // step 2.
        const int integer_digits = static_cast<int>(rng() % 10);
        std::string text =
            integer_digits == 0 ? "0" : std::string(1, static_cast<char>('1' + rng() % 9));
        for (int j = 1; j < integer_digits; ++j) text += digit();
        text += '.';
        for (int j = 0; j < 3; ++j) text += digit();
        const bool below = (rng() & 1) != 0;
        text += below ? '4' : '5';
        const size_t first = text.find_first_not_of("0.");
        int significant = 0;
        for (size_t j = first; j < text.size(); ++j) significant += text[j] != '.';
        for (; significant < 17; ++significant) text += below ? '9' : '0';
        text += tails[rng() % 5];
        const double value = random_sign(rng, std::strtod(text.c_str(), nullptr));
        with_neighbours(value, 3, [&](double v) {
            at_ties.against_reference(v);
            at_ties.reduce_against_reference(v);
        });
    }
    any_scale.report();
    at_ties.report();
}

// The other decimal counts the exact path accepts.
// A count outside 0 .. 17 once overran the buffers (a negative copy
// size, 400 zeros on the stack): it writes what the nearest count writes.
TEST(NumberFormat, DecimalsOutsideTheirRangeStayInTheBuffer) {
    for (double value : {0.0, -0.0, 1.5, -1234.5678, 1e300, 5e-324, inf}) {
        for (int decimals : {-1000, -3, -1})
            EXPECT_EQ(fixed(value, decimals), fixed(value, 0)) << value << " " << decimals;
        for (int decimals : {18, 400, 1000, INT32_MAX})
            EXPECT_EQ(fixed(value, decimals), reference_fixed(value, 17)) << value << " " << decimals;
    }
}

TEST(NumberFormatDifferential, OtherDecimalCounts) {
    std::mt19937_64 rng(0x5eed0005);
    uint64_t checked = 0, failures = 0;
    for (int i = 0; i < 30'000; ++i) {
        const double value = (i & 1) != 0 ? std::bit_cast<double>(rng())
                                          : random_sign(rng, log_uniform(rng, -18, 12));
        for (int decimals = 1; decimals <= 17; ++decimals) {
            ++checked;
            const std::string got = fixed(value, decimals);
            const std::string want = reference_fixed(value, decimals);
            if (got != want && ++failures <= 12) {
                ADD_FAILURE() << "format_fixed(" << describe(value) << ", " << decimals
                              << ") gave \"" << got << "\", expected \"" << want << "\"";
            }
        }
    }
    std::cout << "[  values  ] decimals 1 to 17: " << checked << " against the reference\n";
    RecordProperty("other_decimals.reference", std::to_string(checked));
}

// ---------------------------------------------------------------------------
// Point coordinates as the point listing computes them: every int16 range
// value over a unit, times the sine and cosine of a beam angle.

// One coordinate of one random beam per range value and unit against the
// reference, and both coordinates of four more beams fast against exact.
void check_point_coordinates(const char* name, float range, float resolution) {
    // The recorded geometry takes pi as 3.1415926.
    const double step = static_cast<double>(resolution) * 0.017453292222222222;
    const double start = (180.0 - static_cast<double>(range)) * 0.008726646111111111;
    const int beams = static_cast<int>(static_cast<double>(range) / resolution + 1.0);
    std::vector<double> sine(static_cast<size_t>(beams)), cosine(static_cast<size_t>(beams));
    for (int i = 0; i < beams; ++i) {
        double angle = static_cast<double>(i) * step;
        angle = angle + start;
        sine[static_cast<size_t>(i)] = std::sin(angle);
        cosine[static_cast<size_t>(i)] = std::cos(angle);
    }

    const float units[] = {1.0f, 10.0f, 16.0f, 100.0f, 1000.0f, 0.1f, 3.0f, 0.3f, 25.4f, 1e-5f};
    value_class points(std::string("point coordinates, ").append(name));
    std::mt19937_64 rng(0x5eed0006);
    for (const float unit : units) {
        for (int raw = -32768; raw <= 32767; ++raw) {
            const double r = static_cast<double>(raw) / static_cast<double>(unit);
            const auto i = static_cast<size_t>(rng() % static_cast<uint64_t>(beams));
            points.three_against_reference((raw & 1) != 0 ? r * cosine[i] : r * sine[i]);
            for (int j = 0; j < 4; ++j) {
                const auto b = static_cast<size_t>(rng() % static_cast<uint64_t>(beams));
                points.fast_against_exact(r * cosine[b]);
                points.fast_against_exact(r * sine[b]);
            }
        }
    }
    points.report();
}

// Range / resolution as the scan headers give them: 361, 181, 401 and 721
// beams.
TEST(NumberFormatPoints, Range180Resolution0_5) {
    check_point_coordinates("range 180, resolution 0.5", 180.0f, 0.5f);
}
TEST(NumberFormatPoints, Range180Resolution1) {
    check_point_coordinates("range 180, resolution 1", 180.0f, 1.0f);
}
TEST(NumberFormatPoints, Range100Resolution0_25) {
    check_point_coordinates("range 100, resolution 0.25", 100.0f, 0.25f);
}
TEST(NumberFormatPoints, Range180Resolution0_25) {
    check_point_coordinates("range 180, resolution 0.25", 180.0f, 0.25f);
}

// ---------------------------------------------------------------------------
// The fast path's hand-over: values at and a few ulps around (k + 0.5) /
// 1000 in every decade its product covers, and past 10^9, where the exact
// path takes over.
TEST(NumberFormatFastPath, FallbackBoundaries) {
    value_class boundaries("fast path boundaries, +-8 ulps");
    std::mt19937_64 rng(0x5eed0007);
    for (int n = 0; n <= 13; ++n) {
        const double low = std::pow(10.0, n);
        std::vector<double> ks = {low - 1, low, low + 1, 10 * low - 1};
        for (int j = 0; j < 300; ++j)
            ks.push_back(std::floor(low + std::uniform_real_distribution<double>(0, 9 * low)(rng)));
        for (const double k : ks) {
            if (k < 0) continue;
            for (const double sign : {1.0, -1.0})
                with_neighbours(sign * (k + 0.5) / 1000.0, 8,
                                [&](double v) { boundaries.against_reference(v); });
        }
    }
    // 10^9 itself, where the product stops being trusted, ulp by ulp.
    with_neighbours(1e9, 2000, [&](double v) { boundaries.against_reference(v); });
    with_neighbours(-1e9, 200, [&](double v) { boundaries.against_reference(v); });
    boundaries.report();
}

// The keys split each number into a head and thousandths with a
// multiplication by a reciprocal: every thousandth they cover, and a value
// either side of it, in each sign and every lane form, must give
// format_fixed's text. Up to the limit of 99.99 and a little past it, where
// the exact path takes over.
TEST(NumberFormatFastPath, KeysCoverEveryThousandth) {
    int failures = 0;
    for (int k = 0; k <= 100'500 && failures < 10; ++k) {
        const double centre = k / 1000.0;
        for (const double v : {centre, centre + 0.0004, centre - 0.0004}) {
            const std::string got = keyed3(v);
            const std::string want = fixed(v, 3);
            if (got != want) {
                ++failures;
                ADD_FAILURE() << describe(v) << ": keyed " << got << ", exact " << want;
            }
        }
    }
}

// One value that the exact path must decide, in each position of a run of
// nine (four-lane, two-lane and one-value forms): the run is not all keyed.
TEST(NumberFormatFastPath, OneSlowValueInAnyLaneIsReported) {
    for (const double slow : {100.0, 1e300, inf, 0.0005}) {
        for (int at = -1; at < 9; ++at) {
            double values[9];
            for (int i = 0; i < 9; ++i) values[i] = i == at ? slow : 1.25 + i;
            uint32_t keys[9];
            EXPECT_EQ(scanlist::classify_fixed3(values, keys, 9), at < 0)
                << "slow value " << slow << " at " << at;
        }
    }
}

}  // namespace
