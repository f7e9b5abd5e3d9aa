#include "scan/beam_table.h"

#include "platform/cpu_features.h"
#include "scan/exact_trig.h"
#include "scan/little_endian.h"

#if defined(SCANLIST_X86_DISPATCH)
#include <immintrin.h>
#endif

namespace scanlist {

namespace {

void fill_beam_table(beam_table& table, const scan_store& store, beam_frame frame) {
    for (int i = 0; i < max_points_per_scan; ++i) {
        // Correctly rounded, so every platform's table is the same.
        const sin_cos sc = correctly_rounded_sincos(beam_angle(store, i, frame));
        table.sine[static_cast<size_t>(i)] = sc.sin;
        table.cosine[static_cast<size_t>(i)] = sc.cos;
    }
}

}  // namespace

void build_beam_table(beam_table& table, const scan_store& store) {
    fill_beam_table(table, store, beam_frame::listing);
}

void build_beam_table(beam_table& table, const scan_store& store, beam_frame frame) {
    fill_beam_table(table, store, frame);
}

double beam_angle_degrees(const scan_store& store, int i, beam_frame frame) {
    const double resolution = store.angular_resolution;
    const double range = store.angular_range;
    const double offset = frame == beam_frame::ros ? -range / 2.0 : (180.0 - range) / 2.0;
    return static_cast<double>(i) * resolution + offset;
}

namespace {

#if defined(SCANLIST_X86_DISPATCH)
__attribute__((target("avx2"))) int points_four_at_a_time(const beam_table& table,
                                                           const unsigned char* values, int count,
                                                           double unit, double* xy) {
    const __m256d divisor = _mm256_set1_pd(unit);
    int i = 0;
    for (; i + 4 <= count; i += 4) {
        // Four little-endian int16 values, widened exactly to doubles.
        const __m128i raw = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(values + 2 * i));
        const __m256d r = _mm256_div_pd(_mm256_cvtepi32_pd(_mm_cvtepi16_epi32(raw)), divisor);
        const __m256d x = _mm256_mul_pd(r, _mm256_loadu_pd(&table.cosine[static_cast<size_t>(i)]));
        const __m256d y = _mm256_mul_pd(r, _mm256_loadu_pd(&table.sine[static_cast<size_t>(i)]));
        const __m256d even = _mm256_unpacklo_pd(x, y);  // x0 y0 x2 y2
        const __m256d odd = _mm256_unpackhi_pd(x, y);   // x1 y1 x3 y3
        _mm256_storeu_pd(xy + 2 * i, _mm256_permute2f128_pd(even, odd, 0x20));
        _mm256_storeu_pd(xy + 2 * i + 4, _mm256_permute2f128_pd(even, odd, 0x31));
    }
    return i;
}
#endif

}  // namespace

void points_of_scan(const beam_table& table, const unsigned char* values, int count, double unit,
                    double* xy) {
    int i = 0;
#if defined(SCANLIST_X86_DISPATCH)
    if (cpu_has_avx2()) i = points_four_at_a_time(table, values, count, unit, xy);
#endif
    for (; i < count; ++i) {
        const auto v = value_at(values, i);
        const beam_point p = point_of(table, i, v, unit);
        xy[2 * i] = p.x;
        xy[2 * i + 1] = p.y;
    }
}

}  // namespace scanlist
