// The correctly rounded sine and cosine against MPFR: every beam of many
// header geometries as the beam table computes them, random doubles of
// every magnitude, and the cases that are hard to reduce or to round. Both
// the combined functions and the big-integer path on its own are checked.
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <mpfr.h>

#include "scan/beam_table.h"
#include "scan/exact_trig.h"
#include "scan/scan_store.h"

namespace {

using scanlist::correctly_rounded_cos;
using scanlist::correctly_rounded_sin;
using scanlist::correctly_rounded_sincos;
using scanlist::multiprecision_sincos;
using scanlist::sin_cos;
namespace detail = scanlist::exact_trig_detail;

// MPFR rounds its result to the destination's precision correctly, so a
// 53-bit destination gives the nearest double directly: no intermediate
// value that a second rounding could spoil.
sin_cos reference(double x) {
    mpfr_t in, s, c;
    mpfr_init2(in, 53);
    mpfr_init2(s, 53);
    mpfr_init2(c, 53);
    mpfr_set_d(in, x, MPFR_RNDN);
    mpfr_sin(s, in, MPFR_RNDN);
    mpfr_cos(c, in, MPFR_RNDN);
    const sin_cos r{mpfr_get_d(s, MPFR_RNDN), mpfr_get_d(c, MPFR_RNDN)};
    mpfr_clear(in);
    mpfr_clear(s);
    mpfr_clear(c);
    return r;
}

bool same(double a, double b) {
    if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
    return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b);
}

// Collects the values where a result differs from MPFR's; reports the
// first few of them.
struct mismatches {
    int count = 0;
    std::string first;

    void check(const char* what, double x, double got, double want) {
        if (same(got, want)) return;
        if (++count <= 8) {
            char line[160];
            std::snprintf(line, sizeof line, "%s(%a) = %a, MPFR %a\n", what, x, got, want);
            first += line;
        }
    }
    // The combined functions (all three entry points) and the slow path.
    void check_all(double x) {
        const sin_cos want = reference(x);
        const sin_cos both = correctly_rounded_sincos(x);
        check("sin", x, both.sin, want.sin);
        check("cos", x, both.cos, want.cos);
        check("correctly_rounded_sin", x, correctly_rounded_sin(x), want.sin);
        check("correctly_rounded_cos", x, correctly_rounded_cos(x), want.cos);
        const sin_cos slow = multiprecision_sincos(x);
        check("multiprecision sin", x, slow.sin, want.sin);
        check("multiprecision cos", x, slow.cos, want.cos);
    }
};

// Uniform in [0, 1) from the generator's raw bits (portable, unlike the
// standard distributions).
double unit_interval(std::mt19937_64& rng) { return static_cast<double>(rng() >> 11) * 0x1p-53; }

TEST(ExactTrig, EveryBeamOfManyHeaderGeometriesMatchesMpfr) {
    struct fan {
        float range, resolution;
    };
    std::vector<fan> fans = {
        // The scanners' own.
        {180, 0.5f}, {180, 1}, {100, 0.25f}, {180, 0.25f}, {190, 0.5f}, {270, 0.25f},
        {360, 0.25f}, {240, 0.36f}, {100, 1}, {100, 0.5f}, {270, 0.5f}, {270, 1},
        {360, 0.5f}, {360, 1}, {240, 0.5f}, {190, 0.1667f}, {180, 0.1667f}, {270, 0.3333f},
        // Odd floats: sweeps, fractions no float holds, near the sweep limits.
        {45, 0.125f}, {90, 0.1f}, {120, 0.2f}, {135, 0.35f}, {150, 0.75f}, {200, 2},
        {210, 5}, {220, 10}, {250, 90}, {300, 0.25f}, {330, 0.3f}, {359, 0.25f},
        {179.99f, 0.49999f}, {180.0001f, 1.0001f}, {123.456f, 0.0987f}, {0.001f, 1e-6f},
        {1e-7f, 3e-9f}, {0, 0.25f}, {360, -0.25f}, {-180, 0.5f}, {720, 0.5f},
        {1e4f, 7}, {1e6f, 1000}, {3.4e38f, 1e35f}, {-3.4e38f, 2.5e33f}, {181, 0.7f},
        {89.5f, 0.0625f}, {271.3f, 0.1875f}, {359.9f, 0.25f}, {6.0221e23f, 1.6e-19f},
        {180, 3.14159265f}, {57.29578f, 0.01745329f}, {1, 1e-30f}, {180, 0.2501f},
        {180, 0.24999f}, {1.5e-40f, 1e-45f},
    };
    std::mt19937_64 rng(20240611);
    for (int i = 0; i < 12; ++i)
        fans.push_back({static_cast<float>(400 * unit_interval(rng) - 20),
                        static_cast<float>(0.01 + 2 * unit_interval(rng))});

    mismatches m;
    int values = 0;
    static scanlist::beam_table table;
    for (const fan& f : fans) {
        const scanlist::scan_geometry g = scanlist::derive_geometry({f.range, f.resolution, 100});
        scanlist::scan_store store;
        store.angle_step = g.angle_step;
        store.start_angle = g.start_angle;
        scanlist::build_beam_table(table, store);
        for (int i = 0; i < scanlist::max_points_per_scan; ++i) {
            // The beam table's own two roundings.
            double angle = static_cast<double>(i) * store.angle_step;
            angle = angle + store.start_angle;
            const sin_cos want = reference(angle);
            m.check("table sin", angle, table.sine[static_cast<size_t>(i)], want.sin);
            m.check("table cos", angle, table.cosine[static_cast<size_t>(i)], want.cos);
            const sin_cos slow = multiprecision_sincos(angle);
            m.check("multiprecision sin", angle, slow.sin, want.sin);
            m.check("multiprecision cos", angle, slow.cos, want.cos);
            values += 2;
        }
    }
    EXPECT_EQ(m.count, 0) << "of " << values << " values\n" << m.first;
}

TEST(ExactTrig, RandomDoublesOfEveryMagnitudeMatchMpfr) {
    // Binades [2^lo, 2^hi): mantissa and binade uniform, random sign.
    struct band {
        int lo, hi, count;
    };
    const band bands[] = {
        {-1074, -1022, 500},  // subnormal and the smallest normals
        {-1022, -30, 2000}, {-30, -20, 5000}, {-20, -1, 10000}, {-1, 2, 20000},
        {2, 5, 20000},      {5, 17, 20000},   {17, 20, 10000},  {20, 21, 2000},
        {21, 60, 2000},     {60, 300, 500},   {300, 1024, 300},
    };
    std::mt19937_64 rng(7);
    mismatches m;
    int values = 0;
    for (const band& b : bands) {
        for (int i = 0; i < b.count; ++i) {
            const int binade = b.lo + static_cast<int>(rng() % static_cast<uint64_t>(b.hi - b.lo));
            double x = std::ldexp(1 + unit_interval(rng), binade);
            if (rng() & 1) x = -x;
            m.check_all(x);
            values += 2;
        }
    }
    EXPECT_EQ(m.count, 0) << "of " << values << " values\n" << m.first;
}

// The double nearest k pi / 2, from MPFR.
double nearest_multiple_of_half_pi(double k) {
    mpfr_t v;
    mpfr_init2(v, 300);
    mpfr_const_pi(v, MPFR_RNDN);
    mpfr_mul_d(v, v, k / 2, MPFR_RNDN);
    const double d = mpfr_get_d(v, MPFR_RNDN);
    mpfr_clear(v);
    return d;
}

TEST(ExactTrig, HardCasesMatchMpfr) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    constexpr double dmax = std::numeric_limits<double>::max();
    constexpr double dmin = std::numeric_limits<double>::min();
    constexpr double tiny = std::numeric_limits<double>::denorm_min();
    std::vector<double> xs = {
        0.0, -0.0, tiny, -tiny, 3 * tiny, dmin - tiny, dmin, -dmin, 0x1p-27,
        std::nextafter(0x1p-27, 0.0), 0x1p-26, std::nextafter(0x1p-26, 0.0), 0x1p-13,
        0.785, std::nextafter(0.785, 0.0), 0.7853981633974483, 0.7853981633974484,
        0x1p20, std::nextafter(0x1p20, 0.0), std::nextafter(0x1p20, inf), 1e22, 1e300,
        dmax, -dmax, 0x1p1023, 6381956970095103 * 0x1p797,  // nearest to a multiple of pi/2
        // Sines and cosines within 2^-50 ulp of a rounding midpoint: the
        // double-double path must defer these to the slow one.
        0x1.8db9cb7511e9ep-25, 0x1.3905b4a6d76dp-23, 0x1.4850bcdbf13a1p-23,
        0x1.4f747439b348bp-25, 0x1.3bd6e7c635a52p-21, 0x1.e3cf476542bd1p-25,
        0x1.0de601024fb89p-23, 0x1.3e721fc00d446p-21, 0x1.2c2fc595456a7p-25,
        0x1.726d41832a0cp-24, 0x1.94c583ada5b53p-26, 0x1.5369480174816p-23,
        0x1.3988e1409212fp-26, 0x1.8a85c24f7065ap-25, 0x1.2f9422c23c47fp-24,
        0x1.deeea11683f49p-26,
    };
    // Near multiples of pi/2 and pi: the reduction cancels most bits.
    std::vector<double> ks;
    for (int k = 1; k <= 64; ++k) ks.push_back(k);
    for (double k : {1000.0, 4096.0, 65535.0, 65536.0, 667544.0, 667545.0, 1e6, 0x1p30, 1e15})
        ks.push_back(k);
    for (double k : ks) {
        const double near = nearest_multiple_of_half_pi(k);
        double below = near, above = near;
        for (int step = 0; step < 3; ++step) {
            below = std::nextafter(below, 0.0);
            above = std::nextafter(above, inf);
        }
        for (double x = below; x <= above; x = std::nextafter(x, inf)) {
            xs.push_back(x);
        }
    }
    mismatches m;
    for (double x : xs) {
        m.check_all(x);
        m.check_all(-x);
    }
    EXPECT_EQ(m.count, 0) << m.first;

    // The sign of zero survives; infinities and NaN give NaN.
    EXPECT_TRUE(std::signbit(correctly_rounded_sin(-0.0)));
    EXPECT_FALSE(std::signbit(correctly_rounded_sin(0.0)));
    EXPECT_TRUE(std::signbit(multiprecision_sincos(-0.0).sin));
    EXPECT_EQ(correctly_rounded_cos(-0.0), 1.0);
    for (double x : {inf, -inf, std::numeric_limits<double>::quiet_NaN()}) {
        EXPECT_TRUE(std::isnan(correctly_rounded_sin(x))) << x;
        EXPECT_TRUE(std::isnan(correctly_rounded_cos(x))) << x;
        EXPECT_TRUE(std::isnan(multiprecision_sincos(x).sin)) << x;
        EXPECT_TRUE(std::isnan(multiprecision_sincos(x).cos)) << x;
    }
}

// |hi + lo - f(x)| for f = sin or cos, exactly enough (400 bits).
double distance_from_exact(const detail::bounded& v, double x, bool cosine) {
    mpfr_t in, f, sum;
    mpfr_init2(in, 53);
    mpfr_init2(f, 400);
    mpfr_init2(sum, 400);
    mpfr_set_d(in, x, MPFR_RNDN);
    if (cosine)
        mpfr_cos(f, in, MPFR_RNDN);
    else
        mpfr_sin(f, in, MPFR_RNDN);
    mpfr_set_d(sum, v.hi, MPFR_RNDN);
    mpfr_add_d(sum, sum, v.lo, MPFR_RNDN);  // exact at 400 bits
    mpfr_sub(sum, sum, f, MPFR_RNDN);
    const double d = std::fabs(mpfr_get_d(sum, MPFR_RNDU));
    mpfr_clear(in);
    mpfr_clear(f);
    mpfr_clear(sum);
    return d;
}

TEST(ExactTrig, DoubleDoublePathStaysWithinItsErrorBound) {
    std::vector<double> xs;
    std::mt19937_64 rng(11);
    for (int i = 0; i < 40000; ++i) {
        // Uniform binade in [2^-27, 2^20), random sign.
        double x = std::ldexp(1 + unit_interval(rng), -27 + static_cast<int>(rng() % 47));
        xs.push_back(rng() & 1 ? -x : x);
    }
    for (int i = 0; i < 20000; ++i) {
        // Above 2^20, where the reduction goes through 2/pi: every binade
        // up to the largest double, random sign.
        double x = std::ldexp(1 + unit_interval(rng), 20 + static_cast<int>(rng() % 1004));
        xs.push_back(rng() & 1 ? -x : x);
    }
    // The double nearest a multiple of pi/2 (about 2^-61 from it), its
    // neighbours and powers of two near the reduction's limits.
    for (double x : {6381956970095103 * 0x1p797, std::nextafter(6381956970095103 * 0x1p797, 0.0),
                     std::nextafter(0x1p20, 1e300), 0x1p21, 0x1p52, 0x1p53, 0x1p1023,
                     std::numeric_limits<double>::max()}) {
        xs.push_back(x);
        xs.push_back(-x);
    }
    for (int i = 1; i < 1440; ++i) {  // the 180 / 0.5 and 270 / 0.25 fans
        xs.push_back(i * (0.5 * scanlist::degree_factor) + 0.0);
        xs.push_back(i * (0.25 * scanlist::degree_factor) - 45 * scanlist::half_degree_factor);
    }
    // Where the reduction cancels most: near k pi/2, below the chunks'
    // limit and far above it.
    for (double k = 1; k < 1e30; k = std::floor(k * 1.1) + 1) {
        const double near = nearest_multiple_of_half_pi(k);
        xs.push_back(near);
        xs.push_back(std::nextafter(near, 0.0));
    }
    int outside = 0, wrong = 0, declined = 0;
    std::string first;
    for (double x : xs) {
        const detail::bounded_sin_cos v = detail::double_double_sincos(x);
        // The path decides nearly everything (else the slow one would run).
        declined += !detail::round_if_certain(v.sin) || !detail::round_if_certain(v.cos);
        const sin_cos want = reference(x);
        const struct {
            const char* name;
            const detail::bounded& value;
            bool cosine;
            double want;
        } parts[] = {{"sin", v.sin, false, want.sin}, {"cos", v.cos, true, want.cos}};
        for (const auto& p : parts) {
            const double d = distance_from_exact(p.value, x, p.cosine);
            if (!(d <= p.value.err) && ++outside <= 8) {
                char line[160];
                std::snprintf(line, sizeof line, "%s(%a): off by %a, bound %a\n", p.name, x, d,
                              p.value.err);
                first += line;
            }
            const std::optional<double> r = detail::round_if_certain(p.value);
            if (r && !same(*r, p.want) && ++wrong <= 8) {
                char line[160];
                std::snprintf(line, sizeof line, "%s(%a): certain of %a, MPFR %a\n", p.name, x, *r,
                              p.want);
                first += line;
            }
        }
    }
    EXPECT_EQ(outside, 0) << first;
    EXPECT_EQ(wrong, 0) << first;
    EXPECT_LT(declined, 10) << "of " << xs.size();
}

// hi + lo + t * err (t = -1 or 1) rounded to the nearest double by MPFR.
double nearest_double(const detail::bounded& v, int t) {
    mpfr_t sum, out;
    mpfr_init2(sum, 2200);
    mpfr_init2(out, 53);
    mpfr_set_d(sum, v.hi, MPFR_RNDN);
    mpfr_add_d(sum, sum, v.lo, MPFR_RNDN);
    mpfr_t e;
    mpfr_init2(e, 53);
    mpfr_set_d(e, t * v.err, MPFR_RNDN);
    mpfr_add(sum, sum, e, MPFR_RNDN);  // all exact at 2200 bits
    mpfr_set(out, sum, MPFR_RNDN);
    const double d = mpfr_get_d(out, MPFR_RNDN);
    mpfr_clear(sum);
    mpfr_clear(out);
    mpfr_clear(e);
    return d;
}

TEST(ExactTrig, RoundingDecisionIsRightOrDeclined) {
    // Values beside the rounding boundaries of normal doubles, including
    // powers of two (whose ulp below is half the one above) and both signs.
    const double his[] = {1.0, 1.5, 0.75, 0x1.fffffffffffffp-1, 0x1p-30, 0x1.3p-30, 0.5,
                          0x1.0000000000001p0, 0x1p-1000};
    const double offsets[] = {0, 0x1p-60, 0x1p-45, 0x1p-20, 0.25, 0.5};  // in half-ulps
    const double errs[] = {0, 0x1p-70, 0x1p-62, 0x1p-46, 0x1p-44, 0x1p-21, 0x1p-19, 0.1};
    int wrong = 0, declined_easy = 0;
    std::string first;
    for (double h : his) {
        for (double sign : {1.0, -1.0}) {
            const double hi = sign * h;
            const uint64_t bits = std::bit_cast<uint64_t>(h);
            const double half_up = (std::bit_cast<double>(bits + 1) - h) / 2;
            const double half_down = (h - std::bit_cast<double>(bits - 1)) / 2;
            for (double side : {1.0, -1.0}) {
                const double half = side > 0 ? half_up : half_down;
                for (double offset : offsets) {
                    // lo at the boundary, then closer and closer to hi.
                    const double lo = sign * side * (half - offset * half);
                    for (double err_scale : errs) {
                        const detail::bounded v{hi, lo, err_scale * half};
                        const std::optional<double> r = detail::round_if_certain(v);
                        const double low = nearest_double(v, -1), high = nearest_double(v, 1);
                        if (r && !(same(*r, low) && same(*r, high)) && ++wrong <= 8) {
                            char line[200];
                            std::snprintf(line, sizeof line,
                                          "%a + %a within %a: certain of %a, ends round to %a "
                                          "and %a\n",
                                          hi, lo, v.err, *r, low, high);
                            first += line;
                        }
                        // Far from both boundaries: must be decided.
                        if (!r && offset >= 0.5 && err_scale <= 0x1p-19) ++declined_easy;
                    }
                }
            }
        }
    }
    EXPECT_EQ(wrong, 0) << first;
    EXPECT_EQ(declined_easy, 0);
}

// The points of a scan, several beams at a time: each x and y must be the
// correctly rounded product of the correctly rounded quotient v / unit and
// the beam's cosine or sine, as MPFR gives them, for beam counts that leave
// every remainder of the four-beam form.
TEST(BeamPoints, EveryPointIsTheRoundedQuotientTimesTheBeam) {
    std::mt19937_64 rng(0x5eed0b1);
    mismatches m;
    int points = 0;
    for (const float unit : {100.0f, 16.0f, 1000.0f, 1.0f, 0.001f, 3.7f}) {
        for (const int count : {1, 2, 3, 4, 5, 7, 181, 361, 1440}) {
            scanlist::scan_store store;
            store.angle_step = 0.5 * scanlist::degree_factor;
            store.start_angle = -90 * scanlist::degree_factor;
            scanlist::beam_table table;
            scanlist::build_beam_table(table, store);
            std::vector<unsigned char> values(2 * static_cast<size_t>(count));
            for (int i = 0; i < count; ++i) {
                const auto v = static_cast<uint16_t>(i == 0 ? 0x8000 : i == 1 ? 0x7fff : rng());
                values[2 * static_cast<size_t>(i)] = static_cast<unsigned char>(v & 0xff);
                values[2 * static_cast<size_t>(i) + 1] = static_cast<unsigned char>(v >> 8);
            }
            std::vector<double> xy(2 * static_cast<size_t>(count));
            scanlist::points_of_scan(table, values.data(), count, unit, xy.data());
            mpfr_t r, product;
            mpfr_init2(r, 53);
            mpfr_init2(product, 53);
            for (int i = 0; i < count; ++i) {
                const auto i_ = static_cast<size_t>(i);
                const auto v = static_cast<int16_t>(values[2 * i_] | values[2 * i_ + 1] << 8);
                mpfr_set_si(r, v, MPFR_RNDN);
                mpfr_div_d(r, r, unit, MPFR_RNDN);
                mpfr_mul_d(product, r, table.cosine[i_], MPFR_RNDN);
                m.check("x", v, xy[2 * i_], mpfr_get_d(product, MPFR_RNDN));
                mpfr_mul_d(product, r, table.sine[i_], MPFR_RNDN);
                m.check("y", v, xy[2 * i_ + 1], mpfr_get_d(product, MPFR_RNDN));
                ++points;
            }
            mpfr_clear(r);
            mpfr_clear(product);
        }
    }
    EXPECT_EQ(m.count, 0) << "of " << points << " points\n" << m.first;
}

}  // namespace
