#include "scan/beam_table.h"

#include <bit>
#include <mutex>

#include "platform/cpu_features.h"
#include "scan/exact_trig.h"
#include "scan/little_endian.h"

#if defined(SCANLIST_X86_DISPATCH)
#include <immintrin.h>
#endif

namespace scanlist {

void compute_beam_table(beam_table& table, const scan_store& store, beam_frame frame) {
    for (int i = 0; i < max_points_per_scan; ++i) {
        // Correctly rounded, so every platform's table is the same.
        const sin_cos sc = correctly_rounded_sincos(beam_angle(store, i, frame));
        table.sine[static_cast<size_t>(i)] = sc.sin;
        table.cosine[static_cast<size_t>(i)] = sc.cos;
    }
}

namespace {

// A geometry by the bits of its two doubles: equal keys, equal tables
// (-0 and 0, or two NaNs, are told apart, which costs at most a rebuild).
struct geometry_key {
    uint64_t step, start;
    bool operator==(const geometry_key&) const = default;
};

geometry_key key_of(double angle_step, double start_angle) {
    return {std::bit_cast<uint64_t>(angle_step), std::bit_cast<uint64_t>(start_angle)};
}

// The tables built last, the least recently used one replaced first.
// last_use 0 marks an empty entry.
struct beam_cache {
    std::mutex lock;
    uint64_t clock = 0;
    uint64_t computed = 0;
    std::array<geometry_key, cached_beam_geometries> keys{};
    std::array<uint64_t, cached_beam_geometries> last_use{};
    std::array<beam_table, cached_beam_geometries> tables{};

    // The entry of `key`, or -1; the caller holds the lock.
    int find(const geometry_key& key) const {
        for (size_t e = 0; e < cached_beam_geometries; ++e)
            if (last_use[e] != 0 && keys[e] == key) return static_cast<int>(e);
        return -1;
    }
    int least_recent() const {
        size_t oldest = 0;
        for (size_t e = 1; e < cached_beam_geometries; ++e)
            if (last_use[e] < last_use[oldest]) oldest = e;
        return static_cast<int>(oldest);
    }
};

// Static storage, made on first use (thread-safe): no allocation.
beam_cache& the_cache() {
    static beam_cache cache;
    return cache;
}

// compute_beam_table through the cache: the table depends on the step and
// the frame's start angle alone.
void cached_beam_table(beam_table& table, const scan_store& store, beam_frame frame) {
    const geometry_key key = key_of(store.angle_step, start_angle(store, frame));
    beam_cache& cache = the_cache();
    {
        const std::lock_guard<std::mutex> guard(cache.lock);
        if (const int e = cache.find(key); e >= 0) {
            const auto at = static_cast<size_t>(e);
            table = cache.tables[at];
            cache.last_use[at] = ++cache.clock;
            return;
        }
        ++cache.computed;
    }
    // Outside the lock: other threads' geometries need not wait for this
    // one. Two threads that miss the same geometry at once both compute it,
    // and get the same bits.
    compute_beam_table(table, store, frame);
    const std::lock_guard<std::mutex> guard(cache.lock);
    if (cache.find(key) >= 0) return;
    const auto at = static_cast<size_t>(cache.least_recent());
    cache.keys[at] = key;
    cache.tables[at] = table;
    cache.last_use[at] = ++cache.clock;
}

}  // namespace

void build_beam_table(beam_table& table, const scan_store& store) {
    cached_beam_table(table, store, beam_frame::listing);
}

void build_beam_table(beam_table& table, const scan_store& store, beam_frame frame) {
    cached_beam_table(table, store, frame);
}

uint64_t beam_tables_computed() {
    beam_cache& cache = the_cache();
    const std::lock_guard<std::mutex> guard(cache.lock);
    return cache.computed;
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
