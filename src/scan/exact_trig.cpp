#include "scan/exact_trig.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cfloat>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

// Every error bound below assumes each operation is one IEEE double
// rounding: no excess precision (x87, refused here) and no contraction
// into fused multiply-adds. The build passes -ffp-contract=off; the
// pragmas keep contraction off in this file even without it (except
// under clang's -ffp-contract=fast, which overrides pragmas).
static_assert(FLT_EVAL_METHOD == 0, "double arithmetic must round to double");
#if defined(__clang__)
#pragma clang fp contract(off)
#elif defined(__GNUC__)
#pragma GCC optimize("fp-contract=off")
#endif

namespace scanlist {

namespace {

// ---------------------------------------------------------------------------
// Double-double arithmetic. The relative error bounds quoted are those of
// Joldes, Muller and Popescu, "Tight and rigorous error bounds for basic
// building blocks of double-word arithmetic" (2017), with u = 2^-53; all of
// them are below 2^-102.

struct dd {
    double hi, lo;
};

// a + b = s + e exactly (Knuth).
dd two_sum(double a, double b) {
    const double s = a + b;
    const double bb = s - a;
    return {s, (a - (s - bb)) + (b - bb)};
}

// a + b = s + e exactly when |a| >= |b| or a == 0 (Dekker).
dd fast_two_sum(double a, double b) {
    const double s = a + b;
    return {s, b - (s - a)};
}

// Veltkamp's split: a = hi + lo, each with at most 26 significant bits
// (|a| < 2^995, which holds for everything split here).
dd split(double a) {
    const double c = 134217729.0 * a;  // 2^27 + 1
    const double hi = c - (c - a);
    return {hi, a - hi};
}

// a * b = p + e exactly, barring underflow (Dekker). No fma: the product
// must be exact on every platform, whatever its fma is like.
dd two_prod(double a, double b) {
    const double p = a * b;
    const dd as = split(a);
    const dd bs = split(b);
    const double e = ((as.hi * bs.hi - p) + as.hi * bs.lo + as.lo * bs.hi) + as.lo * bs.lo;
    return {p, e};
}

// a + b, relative error <= 2u^2.
dd add(dd a, double b) {
    const dd s = two_sum(a.hi, b);
    return fast_two_sum(s.hi, a.lo + s.lo);
}

// a * b, relative error <= 7u^2.
dd mul(dd a, dd b) {
    const dd c = two_prod(a.hi, b.hi);
    const double cross = a.hi * b.lo + a.lo * b.hi;
    return fast_two_sum(c.hi, c.lo + cross);
}

// a / b, relative error <= 3.5u^2.
dd div(dd a, double b) {
    const double th = a.hi / b;
    const dd p = two_prod(th, b);
    const double d = (a.hi - p.hi) + (a.lo - p.lo);
    return fast_two_sum(th, d / b);
}

dd neg(dd a) { return {-a.hi, -a.lo}; }

double magnitude(double a) { return a < 0 ? -a : a; }

// pi/2 in seven chunks of at most 32 significant bits, so k * chunk is exact
// for |k| < 2^21; |pi/2 - sum| < 2^-225.
constexpr double half_pi_chunks[7] = {
    0x1.921fb544p+0,   0x1.0b4611ap-34,  0x1.898cc516p-64, 0x1.01b839a2p-96,
    0x1.48127040p-130, 0x1.14cf98e8p-160, 0x1.05df53p-198,
};
constexpr double half_pi_tail_bound = 0x1p-224;
constexpr double two_over_pi = 0x1.45f306dc9c883p-1;

// Largest |x| the chunks of pi/2 reduce (|k| < 2^20 then); above it the
// reduction goes through 2/pi in integers.
constexpr double chunk_reduction_limit = 0x1p20;
// Below pi/4: no reduction.
constexpr double no_reduction_limit = 0.785;

// ---------------------------------------------------------------------------
// Natural numbers as little-endian 32-bit limbs without leading zero limbs
// (zero is the empty vector), for the slow path.

using natural = std::vector<uint32_t>;

void trim(natural& a) {
    while (!a.empty() && a.back() == 0) a.pop_back();
}

natural from_u64(uint64_t v) {
    natural a{static_cast<uint32_t>(v), static_cast<uint32_t>(v >> 32)};
    trim(a);
    return a;
}

int bit_length(const natural& a) {
    if (a.empty()) return 0;
    return static_cast<int>(32 * (a.size() - 1)) + std::bit_width(a.back());
}

bool bit(const natural& a, int i) {
    const size_t limb = static_cast<size_t>(i) / 32;
    return limb < a.size() && ((a[limb] >> (i % 32)) & 1) != 0;
}

// Any of bits 0 .. i-1 set.
bool any_below(const natural& a, int i) {
    for (size_t limb = 0; limb < a.size() && 32 * limb < static_cast<size_t>(i); ++limb) {
        const int width = i - static_cast<int>(32 * limb);
        const uint32_t mask = width >= 32 ? ~uint32_t{0} : (uint32_t{1} << width) - 1;
        if ((a[limb] & mask) != 0) return true;
    }
    return false;
}

uint64_t low_u64(const natural& a) {
    uint64_t v = 0;
    if (a.size() > 0) v = a[0];
    if (a.size() > 1) v |= uint64_t{a[1]} << 32;
    return v;
}

int compare(const natural& a, const natural& b) {
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    for (size_t i = a.size(); i-- > 0;)
        if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    return 0;
}

natural add(const natural& a, const natural& b) {
    natural s(std::max(a.size(), b.size()) + 1, 0);
    uint64_t carry = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        carry += (i < a.size() ? a[i] : 0);
        carry += (i < b.size() ? b[i] : 0);
        s[i] = static_cast<uint32_t>(carry);
        carry >>= 32;
    }
    trim(s);
    return s;
}

// a - b for a >= b.
natural sub(const natural& a, const natural& b) {
    natural d(a.size(), 0);
    uint64_t borrow = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        const uint64_t take = (i < b.size() ? b[i] : 0) + borrow;
        const uint64_t have = a[i];
        d[i] = static_cast<uint32_t>(have - take);
        borrow = have < take ? 1 : 0;
    }
    trim(d);
    return d;
}

natural mul(const natural& a, const natural& b) {
    if (a.empty() || b.empty()) return {};
    natural p(a.size() + b.size(), 0);
    for (size_t i = 0; i < a.size(); ++i) {
        uint64_t carry = 0;
        for (size_t j = 0; j < b.size(); ++j) {
            carry += uint64_t{a[i]} * b[j] + p[i + j];
            p[i + j] = static_cast<uint32_t>(carry);
            carry >>= 32;
        }
        p[i + b.size()] = static_cast<uint32_t>(carry);
    }
    trim(p);
    return p;
}

natural mul_small(const natural& a, uint32_t m) { return mul(a, from_u64(m)); }

// floor(a / d), d > 0.
natural div_small(const natural& a, uint32_t d) {
    natural q(a.size(), 0);
    uint64_t rem = 0;
    for (size_t i = a.size(); i-- > 0;) {
        rem = rem << 32 | a[i];
        q[i] = static_cast<uint32_t>(rem / d);
        rem %= d;
    }
    trim(q);
    return q;
}

natural shift_left(const natural& a, int n) {
    if (a.empty()) return {};
    const size_t limbs = static_cast<size_t>(n) / 32;
    const int bits = n % 32;
    natural s(a.size() + limbs + 1, 0);
    for (size_t i = 0; i < a.size(); ++i) {
        const uint64_t v = uint64_t{a[i]} << bits;
        s[i + limbs] |= static_cast<uint32_t>(v);
        s[i + limbs + 1] |= static_cast<uint32_t>(v >> 32);
    }
    trim(s);
    return s;
}

// floor(a / 2^n).
natural shift_right(const natural& a, int n) {
    const size_t limbs = static_cast<size_t>(n) / 32;
    if (limbs >= a.size()) return {};
    const int bits = n % 32;
    natural s(a.size() - limbs, 0);
    for (size_t i = 0; i < s.size(); ++i) {
        uint64_t v = a[i + limbs];
        if (i + limbs + 1 < a.size()) v |= uint64_t{a[i + limbs + 1]} << 32;
        s[i] = static_cast<uint32_t>(v >> bits);
    }
    trim(s);
    return s;
}

// floor(a / b), b > 0: one quotient bit at a time.
natural quotient(const natural& a, const natural& b) {
    natural q, rem = a;
    for (int i = bit_length(a) - bit_length(b); i >= 0; --i) {
        const natural shifted = shift_left(b, i);
        if (compare(rem, shifted) >= 0) {
            rem = sub(rem, shifted);
            q = add(q, shift_left(from_u64(1), i));
        }
    }
    return q;
}

// ---------------------------------------------------------------------------
// The slow path. Values are naturals read as multiples of 2^-F; "units"
// below are 2^-F.

// Machin's arctan(1/q) * 2^M, within 2 * terms + 1 units: every
// floor(2^M / q^(2j+1)) is exact as a repeated floor division, each term's
// division by 2j+1 adds under 2 units, and the omitted alternating tail is
// below its first term, under 1 unit. Adds the term count to `terms`.
natural arctan_inverse(uint32_t q, int M, uint64_t& terms) {
    natural power = div_small(shift_left(from_u64(1), M), q);
    natural plus, minus;
    for (uint32_t j = 0; !power.empty(); ++j) {
        const natural term = div_small(power, 2 * j + 1);
        if (j % 2 == 0)
            plus = add(plus, term);
        else
            minus = add(minus, term);
        power = div_small(div_small(power, q), q);
        ++terms;
    }
    // Partial sums of a decreasing alternating series: plus >= minus.
    return sub(plus, minus);
}

// pi/2 * 2^W rounded down, and its error bound in units.
struct half_pi_fixed {
    natural value;
    natural err;
};

half_pi_fixed half_pi(int W) {
    // pi = 16 atan(1/5) - 4 atan(1/239), computed 25 bits further; the
    // shift to W bits (one more for the halving) adds under 1 unit.
    const int M = W + 24;
    uint64_t terms5 = 0, terms239 = 0;
    const natural pi = sub(mul_small(arctan_inverse(5, M, terms5), 16),
                           mul_small(arctan_inverse(239, M, terms239), 4));
    const uint64_t pi_err = 16 * (2 * terms5 + 1) + 4 * (2 * terms239 + 1);
    return {shift_right(pi, M - W + 1), from_u64((pi_err >> 25) + 2)};
}

// sin(a) and cos(a) for 0 <= a = A * 2^-F < 0.8, each within `err` units.
// With T_0 = A (or 1), T_{j+1} = floor(floor(T_j * A2 / 2^F) / m_j) and
// A2 = floor(A^2 / 2^F): if T_j is within e of its term, T_{j+1} is within
// (0.64 e + 2) / m + 1 <= 0.32 e + 2 (m >= 2), so every term is within 3
// units; the tail after the first zero term is below 3 units.
struct sin_cos_fixed {
    natural sin, cos, err;
};

sin_cos_fixed taylor(const natural& A, int F) {
    const natural A2 = shift_right(mul(A, A), F);
    auto series = [&](natural term, uint32_t first_m, uint64_t& count) {
        natural plus = term, minus;
        for (uint32_t n = first_m; !term.empty(); n += 2) {
            // n = 2 (cos) or 3 (sin) first: divide by (n - 1) n.
            term = div_small(shift_right(mul(term, A2), F), (n - 1) * n);
            if ((n - first_m) % 4 == 0)
                minus = add(minus, term);
            else
                plus = add(plus, term);
            ++count;
        }
        // Alternating, decreasing: every partial sum is positive.
        return sub(plus, minus);
    };
    uint64_t sin_terms = 1, cos_terms = 1;
    const natural s = series(A, 3, sin_terms);
    const natural c = series(shift_left(from_u64(1), F), 2, cos_terms);
    const uint64_t terms = sin_terms > cos_terms ? sin_terms : cos_terms;
    return {s, c, from_u64(3 * (terms + 1))};
}

double from_parts(uint64_t mantissa, int exponent) {
    // mantissa * 2^exponent with mantissa < 2^53, exponent >= -1074 and
    // mantissa >= 2^52 unless exponent == -1074 (subnormal).
    if (mantissa < (uint64_t{1} << 52)) return std::bit_cast<double>(mantissa);
    const uint64_t biased = static_cast<uint64_t>(exponent + 1075);
    return std::bit_cast<double>(biased << 52 | (mantissa & ((uint64_t{1} << 52) - 1)));
}

// N * 2^-F rounded to the nearest double, ties to even; N > 0, result < 2.
double round_fixed(const natural& N, int F) {
    const int top = bit_length(N) - 1 - F;  // exponent of the leading bit
    const int exponent = top - 52 < -1074 ? -1074 : top - 52;
    const int drop = exponent + F;
    if (drop <= 0) return from_parts(low_u64(shift_left(N, -drop)), exponent);
    uint64_t mantissa = low_u64(shift_right(N, drop));
    if (bit(N, drop - 1) && (any_below(N, drop - 1) || (mantissa & 1) != 0)) ++mantissa;
    if (mantissa == uint64_t{1} << 53) return from_parts(mantissa >> 1, exponent + 1);
    return from_parts(mantissa, exponent);
}

// The double nearest a value known to lie within err of V * 2^-F (V > 0),
// when both ends of that interval round alike; rounding is monotonic, so
// everything between rounds the same.
std::optional<double> round_interval(const natural& V, const natural& err, int F) {
    if (compare(V, err) <= 0) return std::nullopt;
    const double low = round_fixed(sub(V, err), F);
    const double high = round_fixed(add(V, err), F);
    if (low == high) return low;
    return std::nullopt;
}

// One try at working precision p for |x| = ax > 0; with `last`, an
// undecided rounding takes the nearest double to the computed value.
struct attempt {
    std::optional<double> sin, cos;  // of |x|
};

attempt multiprecision_attempt(double ax, int p, bool last) {
    const uint64_t bits = std::bit_cast<uint64_t>(ax);
    const int field = static_cast<int>(bits >> 52);
    const uint64_t fraction = bits & ((uint64_t{1} << 52) - 1);
    const uint64_t m = field == 0 ? fraction : fraction | uint64_t{1} << 52;
    const int e = field == 0 ? -1074 : field - 1075;  // ax = m 2^e

    // r = A 2^-F (negated when r_negative), within r_err units of
    // ax - k pi/2 for an integer k, |r| <= pi/4 + 2^-F.
    int F;
    natural A, r_err;
    bool r_negative = false;
    uint64_t quadrant = 0;
    if (ax < no_reduction_limit) {
        // r = ax exactly, with p bits below its own leading bit at least.
        F = p + std::max(0, -e);
        A = shift_left(from_u64(m), e + F);
    } else {
        // F = p + 64 keeps p bits of r even for the double nearest a
        // multiple of pi/2 (about 2^-61 away); k has at most e + 55 bits,
        // and W has 8 more than F beyond them, so k times the error of
        // pi/2 at W bits stays below one unit at F.
        F = p + 64;
        const int k_bits = std::max(0, e + 53) + 2;
        const int W = F + k_bits + 8;
        const natural X = shift_left(from_u64(m), e + W);
        const half_pi_fixed h = half_pi(W);
        const natural k = quotient(add(shift_left(X, 1), h.value), shift_left(h.value, 1));
        const natural kh = mul(k, h.value);
        r_negative = compare(X, kh) < 0;
        const natural R = r_negative ? sub(kh, X) : sub(X, kh);
        A = shift_right(R, W - F);
        // k times the error of pi/2, then the two truncations to F bits.
        r_err = add(shift_right(mul(k, h.err), W - F), from_u64(2));
        quadrant = low_u64(k) & 3;
    }

    // sin and cos are 1-Lipschitz: the error of r adds to the series'.
    const sin_cos_fixed t = taylor(A, F);
    const natural err = add(t.err, r_err);
    struct signed_fixed {
        const natural* value;
        bool negative;
    };
    const signed_fixed sin_r{&t.sin, r_negative}, cos_r{&t.cos, false};
    const signed_fixed minus_sin_r{&t.sin, !r_negative}, minus_cos_r{&t.cos, true};
    const signed_fixed by_quadrant[4][2] = {{sin_r, cos_r},
                                            {cos_r, minus_sin_r},
                                            {minus_sin_r, minus_cos_r},
                                            {minus_cos_r, sin_r}};
    auto round = [&](const signed_fixed& v) -> std::optional<double> {
        std::optional<double> d = round_interval(*v.value, err, F);
        if (!d && last) d = v.value->empty() ? 0.0 : round_fixed(*v.value, F);
        if (d && v.negative) d = -*d;
        return d;
    };
    return {round(by_quadrant[quadrant][0]), round(by_quadrant[quadrant][1])};
}

// Ziv's strategy: double the precision until the rounding is certain. As
// sin and cos of a nonzero rational are transcendental, no value lies on a
// rounding boundary, so this ends. The first precision has decided every
// double tried so far (the hardest known cases need about 120 bits);
// 4096 merely bounds the work.
constexpr int first_precision = 128;
constexpr int last_precision = 4096;

// ---------------------------------------------------------------------------
// Reduction of |x| > 2^20 for the double-double path, in integers after
// Payne and Hanek: with T = 2^N * 2/pi to N = 1280 bits, |x| * 2/pi =
// m T 2^(e - N) (|x| = m 2^e) is known to within 2^(54 - N + e) <= 2^-255,
// whatever the exponent, by one exact product of 2 by 40 limbs. Its
// fraction times pi/2 (H = 2^L * pi/2, L = 192) is r.

constexpr int inverse_bits = 1280;  // N
constexpr int inverse_limbs = inverse_bits / 32;
constexpr int half_pi_bits = 192;  // L
constexpr int half_pi_limbs = half_pi_bits / 32 + 1;
// Fractions below 2^-200 (r within about 2^-200 of 0) are left to the slow
// path: there the error of 2/pi is no longer small beside r.
constexpr int smallest_fraction_exponent = -200;

struct reduction_constants {
    std::array<uint32_t, inverse_limbs> inverse{};  // T, within 2 units of 2^N * 2/pi
    std::array<uint32_t, half_pi_limbs> half_pi{};  // H, within 2 units of 2^L * pi/2
};

reduction_constants make_reduction_constants() {
    // h within E units of 2^W pi/2 (E = 2 here, and any E < 2^28 would do):
    // 2^(N+W) / h is then within 2^(N-W+1) E 2/pi < 2^-3 of 2^N 2/pi, and
    // the floor adds under 1. H = floor(h / 2^(W-L)) is within
    // E 2^(L-W) + 1 < 2 units of 2^L pi/2.
    const int W = inverse_bits + 32;
    const half_pi_fixed h = half_pi(W);
    const natural t = quotient(shift_left(from_u64(1), inverse_bits + W), h.value);
    const natural hp = shift_right(h.value, W - half_pi_bits);
    reduction_constants c;
    // 2/pi < 1 and pi/2 < 2: t has at most N bits, hp at most L + 1.
    std::copy_n(t.begin(), std::min(t.size(), c.inverse.size()), c.inverse.begin());
    std::copy_n(hp.begin(), std::min(hp.size(), c.half_pi.size()), c.half_pi.begin());
    return c;
}

// Computed once, on first use (thread-safe); fixed-size, so nothing stays
// allocated.
const reduction_constants& the_reduction_constants() {
    static const reduction_constants c = make_reduction_constants();
    return c;
}

// Bits [from, from + 32) of the little-endian limbs a[0 .. n): zeros outside.
uint32_t bits_at(const uint32_t* a, int n, int from) {
    uint64_t v = 0;
    for (int k = 0; k < 2; ++k) {
        const int limb = (from >= 0 ? from / 32 : (from - 31) / 32) + k;
        if (limb >= 0 && limb < n) v |= uint64_t{a[limb]} << (32 * k);
    }
    const int shift = from - 32 * (from >= 0 ? from / 32 : (from - 31) / 32);
    return static_cast<uint32_t>(v >> shift);
}

int bit_length(const uint32_t* a, int n) {
    for (int i = n; i-- > 0;)
        if (a[i] != 0) return 32 * i + std::bit_width(a[i]);
    return 0;
}

// 2^k for -1022 <= k <= 1023.
double power_of_two(int k) { return std::bit_cast<double>(static_cast<uint64_t>(k + 1023) << 52); }

// r = |x| - k pi/2 (|r| <= pi/4 (1 + 2^-190) < 0.7854), k mod 4, and a bound
// on the error of r; or nothing when r is too near 0 for this reduction.
struct reduced {
    dd r;
    double err;
    int quadrant;
};

constexpr int p_limbs = inverse_limbs + 2;  // P = m T: 53 + N bits
constexpr int r_limbs = 4 + half_pi_limbs;  // R = F H: 128 + L + 1 bits

// P = m T, exact: the 2-limb m times the 40-limb T, schoolbook.
std::array<uint32_t, p_limbs> times_inverse(uint64_t m, const reduction_constants& c) {
    std::array<uint32_t, p_limbs> p{};
    const uint32_t m_limbs[2] = {static_cast<uint32_t>(m), static_cast<uint32_t>(m >> 32)};
    for (int i = 0; i < 2; ++i) {
        uint64_t carry = 0;
        for (int j = 0; j < inverse_limbs; ++j) {
            const auto at = static_cast<size_t>(i + j);
            carry += uint64_t{m_limbs[i]} * c.inverse[static_cast<size_t>(j)] + p[at];
            p[at] = static_cast<uint32_t>(carry);
            carry >>= 32;
        }
        p[static_cast<size_t>(i + inverse_limbs)] = static_cast<uint32_t>(carry);
    }
    return p;
}

// Bit i of P (0 <= i < 32 p_limbs).
uint32_t bit_of(const std::array<uint32_t, p_limbs>& p, int i) {
    return (p[static_cast<size_t>(i / 32)] >> (i % 32)) & 1;
}

// The bits of limb i that lie below bit s (limb i starting below s).
uint32_t mask_below(int s, int i) {
    const int width = s - 32 * i;
    return width >= 32 ? ~uint32_t{0} : (uint32_t{1} << width) - 1;
}

// |f| for f = P - k 2^s with k = floor(P / 2^s + 1/2): the fraction
// g = P mod 2^s when k rounds down, 2^s - g (g > 0) when it rounds up.
std::array<uint32_t, p_limbs> distance_to_nearest(const std::array<uint32_t, p_limbs>& p, int s,
                                                  bool round_up) {
    std::array<uint32_t, p_limbs> f{};
    for (int i = 0; i < p_limbs && 32 * i < s; ++i)
        f[static_cast<size_t>(i)] = p[static_cast<size_t>(i)] & mask_below(s, i);
    if (round_up) {  // 2^s - g = (~g + 1) mod 2^s
        uint64_t carry = 1;
        for (int i = 0; i < p_limbs && 32 * i < s; ++i) {
            const uint32_t mask = mask_below(s, i);
            carry += ~f[static_cast<size_t>(i)] & mask;
            f[static_cast<size_t>(i)] = static_cast<uint32_t>(carry) & mask;
            carry >>= 32;
        }
    }
    return f;
}

// R = F H, exact, for F the top 128 bits of |f| (b its bit length):
// |f| = F 2^(b-128) + rest, 0 <= rest < 2^(b-128) (rest = 0 when b <= 128).
// 2^319 <= R < 2^321.
std::array<uint32_t, r_limbs> top_times_half_pi(const std::array<uint32_t, p_limbs>& f, int b,
                                                const reduction_constants& c) {
    uint32_t top[4];
    for (int j = 0; j < 4; ++j) top[j] = bits_at(f.data(), p_limbs, b - 128 + 32 * j);
    std::array<uint32_t, r_limbs> prod{};
    for (int i = 0; i < 4; ++i) {
        uint64_t carry = 0;
        for (int j = 0; j < half_pi_limbs; ++j) {
            const auto at = static_cast<size_t>(i + j);
            carry += uint64_t{top[i]} * c.half_pi[static_cast<size_t>(j)] + prod[at];
            prod[at] = static_cast<uint32_t>(carry);
            carry >>= 32;
        }
        prod[static_cast<size_t>(i + half_pi_limbs)] = static_cast<uint32_t>(carry);
    }
    return prod;
}

// R 2^z to 106 bits (len the bit length of R): its top 53 bits and the
// next 53 as two doubles, each a 53-bit integer times a power of two in
// the normal range (|r| >= 2^-201), so exact; their sum is exact too, as
// |lo| < |hi|.
dd leading_bits(const std::array<uint32_t, r_limbs>& prod, int len, int z) {
    auto bits53 = [&](int from) {
        const uint64_t low = bits_at(prod.data(), r_limbs, from);
        const uint64_t high = bits_at(prod.data(), r_limbs, from + 32) & ((uint32_t{1} << 21) - 1);
        return static_cast<double>(high << 32 | low);
    };
    const double hi = bits53(len - 53) * power_of_two(len - 53 + z);
    const double lo = bits53(len - 106) * power_of_two(len - 106 + z);
    return fast_two_sum(hi, lo);
}

// The error of r, each part bounded by a power of two:
//   |P / 2^s - ax 2/pi| < m 2 2^(e-N) < 2^(54-s), times pi/2 < 2;
//   rest 2^-s times H 2^-L < 2: < 2^(b-127-s);
//   F 2^(b-128-s) < 2^(b-s) times the error of H 2^-L, 2^(1-L);
//   the bits of R below the two doubles, < 2^(len-106) units 2^z;
// summed in doubles (each sum within a factor 1 + 2^-52), then doubled.
double reduction_error(int s, int b, int len, int z) {
    const double err = power_of_two(std::max(55 - s, -1000)) + power_of_two(b - 127 - s) +
                       power_of_two(b - s + 1 - half_pi_bits) + power_of_two(len - 106 + z);
    return 2 * err;
}

std::optional<reduced> reduce_large(double ax) {
    const reduction_constants& c = the_reduction_constants();
    const uint64_t bits = std::bit_cast<uint64_t>(ax);
    const uint64_t m = (bits & ((uint64_t{1} << 52) - 1)) | uint64_t{1} << 52;
    const int e = static_cast<int>(bits >> 52) - 1075;  // ax = m 2^e, -32 <= e <= 971
    const int s = inverse_bits - e;                     // P / 2^s = ax * 2/pi, 309 <= s <= 1312

    const std::array<uint32_t, p_limbs> p = times_inverse(m, c);
    // k = floor(P / 2^s + 1/2), and k mod 4 from its two low bits and the
    // rounding; |f| <= 2^(s-1).
    const bool round_up = bit_of(p, s - 1) != 0;
    const int quadrant =
        static_cast<int>(bit_of(p, s) + 2 * bit_of(p, s + 1) + (round_up ? 1 : 0)) & 3;
    const std::array<uint32_t, p_limbs> f = distance_to_nearest(p, s, round_up);
    const int b = bit_length(f.data(), p_limbs);
    if (b == 0 || b - s < smallest_fraction_exponent) return std::nullopt;

    // |r| ~ R 2^z, negative when k rounded up.
    const std::array<uint32_t, r_limbs> prod = top_times_half_pi(f, b, c);
    const int z = b - 128 - s - half_pi_bits;
    const int len = bit_length(prod.data(), r_limbs);
    dd r = leading_bits(prod, len, z);
    if (round_up) r = neg(r);
    return reduced{r, reduction_error(s, b, len, z), quadrant};
}

}  // namespace

namespace exact_trig_detail {

std::optional<double> round_if_certain(bounded v) {
    const double a = magnitude(v.hi);
    if (!(a > 0)) return std::nullopt;
    const uint64_t bits = std::bit_cast<uint64_t>(a);
    const double up = std::bit_cast<double>(bits + 1) - a;    // exact: one ulp
    const double down = a - std::bit_cast<double>(bits - 1);  // exact: one ulp
    double gap;
    if (v.lo == 0)
        gap = up < down ? up : down;
    else if ((v.lo > 0) == (v.hi > 0))
        gap = up;
    else
        gap = down;
    // Needed: |lo| + err < gap / 2, so that the interval stays strictly
    // between the rounding boundaries around hi (the one on the far side is
    // then at least gap / 4 > err away too). The factor 4 instead of 2
    // absorbs the rounding of this test itself: gap - 2|lo| is exact or
    // above gap / 2.
    if (4 * v.err < gap - 2 * magnitude(v.lo)) return v.hi;
    return std::nullopt;
}

bounded_sin_cos double_double_sincos(double x) {
    // x = k pi/2 + r.
    dd r{x, 0};
    double reduction_err = 0;
    int quadrant = 0;
    const double ax = magnitude(x);
    bool negate_sine = false;
    if (ax > chunk_reduction_limit) {
        // sin(-x) = -sin x, cos(-x) = cos x.
        const std::optional<reduced> big = reduce_large(ax);
        if (!big) {
            constexpr double undecided = std::numeric_limits<double>::infinity();
            return {{0, 0, undecided}, {0, 0, undecided}};
        }
        r = big->r;
        reduction_err = big->err;
        quadrant = big->quadrant;
        negate_sine = x < 0;
    } else if (ax >= no_reduction_limit) {
        // The seven exact products k * chunk are added one by one (each sum
        // within 2u^2 of its own magnitude, bounded here by 2^-102 |sum|),
        // and the chunks miss pi/2 by < 2^-224 each. k is the nearest
        // integer to x * 2/pi (|t| < 2^20, so adding 1.5 * 2^52 rounds it
        // to an integer); any k within 1/2 + 2^-31 of it keeps |r| < 0.7854.
        const double t = x * two_over_pi;
        const double k = (t + 0x1.8p52) - 0x1.8p52;
        for (double chunk : half_pi_chunks) {
            r = add(r, -(k * chunk));
            reduction_err += magnitude(r.hi) * 0x1p-102;
        }
        reduction_err += magnitude(k) * half_pi_tail_bound;
        quadrant = static_cast<int>(static_cast<int64_t>(k) & 3);
    }

    // Taylor series in Horner form to r^28: the first omitted terms are
    // below 2^-122 (sin r / r) and 2^-117 (cos r) of the sum for |r| <
    // 0.7854. Each step s = 1 - (r^2 s) / m has factors r^2 / m < 0.31
    // (m >= 2), so the errors of earlier steps shrink; with each operation
    // within 2^-102 the relative error of both results stays below 2^-99.
    const dd r2 = mul(r, r);
    dd s{1, 0};
    dd c{1, 0};
    for (int j = 14; j >= 1; --j) {
        s = add(neg(div(mul(r2, s), (2.0 * j) * (2.0 * j + 1))), 1.0);
        c = add(neg(div(mul(r2, c), (2.0 * j - 1) * (2.0 * j))), 1.0);
    }
    const dd sin_r = mul(r, s);
    const dd cos_r = c;

    // sin and cos are 1-Lipschitz, so the error of r adds at most
    // reduction_err to either (counted twice for the rounding of these
    // sums); 2^-94 leaves a factor 32 over the evaluation bound, 2^-1000
    // covers any underflow in the exact products.
    auto with_err = [&](dd v) -> bounded {
        return {v.hi, v.lo, 2 * reduction_err + magnitude(v.hi) * 0x1p-94 + 0x1p-1000};
    };
    bounded_sin_cos v;
    switch (quadrant) {
        case 0: v = {with_err(sin_r), with_err(cos_r)}; break;
        case 1: v = {with_err(cos_r), with_err(neg(sin_r))}; break;
        case 2: v = {with_err(neg(sin_r)), with_err(neg(cos_r))}; break;
        default: v = {with_err(neg(cos_r)), with_err(sin_r)}; break;
    }
    if (negate_sine) v.sin = {-v.sin.hi, -v.sin.lo, v.sin.err};
    return v;
}

}  // namespace exact_trig_detail

sin_cos multiprecision_sincos(double x) {
    if (!(x - x == 0)) return {x - x, x - x};  // NaN or infinite: NaN
    if (x == 0) return {x, 1.0};
    const double ax = magnitude(x);
    for (int p = first_precision;; p *= 2) {
        const attempt a = multiprecision_attempt(ax, p, p >= last_precision);
        if (a.sin && a.cos) return {x < 0 ? -*a.sin : *a.sin, *a.cos};
    }
}

sin_cos correctly_rounded_sincos(double x) {
    if (!(x - x == 0)) return {x - x, x - x};
    const double ax = magnitude(x);
    // |x| < 2^-27: sin x = x (1 - t) with 0 <= t < x^2 / 6 < 2^-55, while the
    // rounding boundary below |x| is at least 2^-54 |x| away (also for
    // subnormals); cos x > 1 - x^2 / 2 > 1 - 2^-55, above the boundary
    // 1 - 2^-54. Keeps the sign of -0.
    if (ax < 0x1p-27) return {x, 1.0};
    const exact_trig_detail::bounded_sin_cos v = exact_trig_detail::double_double_sincos(x);
    const std::optional<double> s = exact_trig_detail::round_if_certain(v.sin);
    const std::optional<double> c = exact_trig_detail::round_if_certain(v.cos);
    if (s && c) return {*s, *c};
    const sin_cos slow = multiprecision_sincos(x);
    return {s ? *s : slow.sin, c ? *c : slow.cos};
}

double correctly_rounded_sin(double x) { return correctly_rounded_sincos(x).sin; }

double correctly_rounded_cos(double x) { return correctly_rounded_sincos(x).cos; }

}  // namespace scanlist
