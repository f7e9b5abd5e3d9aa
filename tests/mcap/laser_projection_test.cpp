// The cloud beside a scan against laser_geometry's projectLaser worked out
// here with MPFR: angle_min + i * angle_increment in double from the
// message's float32 fields, its cosine and sine rounded to the nearest
// double by MPFR, x and y the double products with the range rounded to
// float32, and the ranges projectLaser keeps (range_min <= r < range_max).
#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>
#include <mpfr.h>

#include "export/laser_projection.h"
#include "scan/beam_table.h"
#include "scan/little_endian.h"
#include "support/memory_file_system.h"

namespace {

using namespace scanlist;

double mpfr_trig(double x, int (*f)(mpfr_ptr, mpfr_srcptr, mpfr_rnd_t)) {
    mpfr_t in, out;
    mpfr_init2(in, 53);
    mpfr_init2(out, 53);
    mpfr_set_d(in, x, MPFR_RNDN);
    f(out, in, MPFR_RNDN);
    const double r = mpfr_get_d(out, MPFR_RNDN);
    mpfr_clear(in);
    mpfr_clear(out);
    return r;
}

struct fan {
    double range_deg, resolution_deg;
    int beams;
    float unit;
};

TEST(LaserProjection, PointsAreProjectLasersWithCorrectlyRoundedTrig) {
    const fan fans[] = {{180, 0.5, 361, 100}, {359.75, 0.25, 1440, 1000}, {100, 0.25, 401, 16},
                        {270, 0.25, 1081, 1000}, {180, 1, 181, 1000}};
    constexpr float inf = std::numeric_limits<float>::infinity();
    for (const fan& f : fans) {
        laser_scan_constants c{};
        c.angle_min = static_cast<float>(-f.range_deg / 2 * degree_factor);
        c.angle_increment = static_cast<float>(f.resolution_deg * degree_factor);
        c.range_min = 1.0f / f.unit;
        c.range_max = 32767.0f / f.unit;
        // Every beam a range from this cycle: the limits exactly and just
        // inside and out, no return, NaN, negative, and ordinary ones.
        const float cycle[] = {c.range_min,
                               std::nextafter(c.range_min, 0.0f),
                               c.range_max,
                               std::nextafter(c.range_max, 0.0f),
                               inf,
                               -inf,
                               std::numeric_limits<float>::quiet_NaN(),
                               -0.5f,
                               0.0f,
                               1.0f,
                               12.345f / f.unit * 100,
                               7.25f};
        std::vector<unsigned char> ranges(4 * static_cast<size_t>(f.beams));
        std::vector<float> r(static_cast<size_t>(f.beams));
        for (int i = 0; i < f.beams; ++i) {
            r[i] = cycle[(i * 7 + i / 12) % std::size(cycle)];
            put_le<float>(ranges.data() + 4 * i, r[i]);
        }
        scanlist_test::memory_file_system memory;
        const laser_projection projection(memory.fs(), c, f.beams);
        ASSERT_TRUE(projection);
        std::vector<projected_point> got(static_cast<size_t>(f.beams));
        const size_t kept = projection.project(ranges.data(), got.data());

        size_t k = 0;
        for (int i = 0; i < f.beams; ++i) {
            if (!(r[i] >= c.range_min && r[i] < c.range_max)) continue;
            ASSERT_LT(k, kept) << f.beams << " beams: beam " << i << " left out";
            const double angle = static_cast<double>(c.angle_min) +
                                 static_cast<double>(i) * static_cast<double>(c.angle_increment);
            const double range = r[i];
            EXPECT_EQ(got[k].index, i);
            EXPECT_EQ(got[k].x, static_cast<float>(range * mpfr_trig(angle, mpfr_cos))) << i;
            EXPECT_EQ(got[k].y, static_cast<float>(range * mpfr_trig(angle, mpfr_sin))) << i;
            EXPECT_EQ(got[k].z, 0.0f);
            ++k;
        }
        EXPECT_EQ(kept, k) << f.beams << " beams";
    }
}

}  // namespace
