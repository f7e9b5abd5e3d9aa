#include "listing/fast_format.h"

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "platform/cpu_features.h"

namespace scanlist {

size_t format_fixed3(double value, char* out) {
    return static_cast<size_t>(put_fixed3(value, out) - out);
}

namespace {

#if defined(__SSE2__) && defined(SCANLIST_X86_DISPATCH)
#define SCANLIST_HAVE_AVX2_KEYS 1
// fixed3_key on four lanes at once, operation for operation: the same IEEE
// products, sums and comparisons as the scalar and two-lane forms, so the
// keys are identical whichever form runs. The whole part is k * 67109 >> 26,
// which equals k / 1000 for every k below 100000 (the tests check each one).
// Returns how many values it classified; clears `all_keyed` when one of
// them took slow_key.
__attribute__((target("avx2"))) size_t classify_four_at_a_time(const double* values,
                                                                uint32_t* keys, size_t count,
                                                                bool& all_keyed) {
    const __m256d sign_bit = _mm256_set1_pd(-0.0);
    const __m256d thousand = _mm256_set1_pd(1000.0);
    const __m256d two52 = _mm256_set1_pd(0x1p52);
    const __m256d half = _mm256_set1_pd(0.5);
    const __m256d relative = _mm256_set1_pd(0x1p-50);
    const __m256d absolute = _mm256_set1_pd(0x1p-1000);
    const __m256d limit = _mm256_set1_pd(keyed_magnitude);
    const __m256d zero = _mm256_setzero_pd();
    const __m256i two52_bits = _mm256_castpd_si256(two52);
    const __m256i negative_offset = _mm256_set1_epi64x(negative_heads);
    const __m256i by_1000 = _mm256_set1_epi64x(67109), c1000 = _mm256_set1_epi64x(1000);
    const __m256i slow = _mm256_set1_epi64x(slow_key);
    const __m256i low_halves = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
    __m256i every_fast = _mm256_set1_epi64x(-1);
    size_t i = 0;
    for (; i + 4 <= count; i += 4) {
        const __m256d v = _mm256_loadu_pd(values + i);
        const __m256d magnitude = _mm256_andnot_pd(sign_bit, v);
        const __m256d w = _mm256_mul_pd(magnitude, thousand);
        const __m256d t = _mm256_add_pd(w, two52);
        const __m256d d = _mm256_sub_pd(w, _mm256_sub_pd(t, two52));
        const __m256d room = _mm256_sub_pd(half, _mm256_andnot_pd(sign_bit, d));
        const __m256d margin = _mm256_add_pd(_mm256_mul_pd(w, relative), absolute);
        const __m256i fast = _mm256_castpd_si256(_mm256_and_pd(
            _mm256_cmp_pd(room, margin, _CMP_GT_OQ), _mm256_cmp_pd(magnitude, limit, _CMP_LT_OQ)));
        const __m256i negative = _mm256_castpd_si256(_mm256_cmp_pd(v, zero, _CMP_LT_OQ));
        const __m256i k = _mm256_sub_epi64(_mm256_castpd_si256(t), two52_bits);
        const __m256i whole = _mm256_srli_epi64(_mm256_mul_epu32(k, by_1000), 26);
        const __m256i head = _mm256_add_epi64(whole, _mm256_and_si256(negative, negative_offset));
        const __m256i rest = _mm256_sub_epi64(k, _mm256_mul_epu32(whole, c1000));
        const __m256i key =
            _mm256_blendv_epi8(slow, _mm256_or_si256(head, _mm256_slli_epi64(rest, 16)), fast);
        every_fast = _mm256_and_si256(every_fast, fast);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(keys + i),
                         _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(key, low_halves)));
    }
    if (_mm256_movemask_pd(_mm256_castsi256_pd(every_fast)) != 0xf) all_keyed = false;
    return i;
}

#endif

}  // namespace

bool classify_fixed3(const double* values, uint32_t* keys, size_t count) {
    size_t i = 0;
    bool all_keyed = true;
#if defined(SCANLIST_HAVE_AVX2_KEYS)
    if (cpu_has_avx2()) i = classify_four_at_a_time(values, keys, count, all_keyed);
#endif
#if defined(__SSE2__)
    // fixed3_key on two lanes at once, operation for operation.
    const __m128d sign_bit = _mm_set1_pd(-0.0);
    const __m128d thousand = _mm_set1_pd(1000.0);
    const __m128d two52 = _mm_set1_pd(0x1p52);
    const __m128d half = _mm_set1_pd(0.5);
    const __m128d relative = _mm_set1_pd(0x1p-50);
    const __m128d absolute = _mm_set1_pd(0x1p-1000);
    const __m128d limit = _mm_set1_pd(keyed_magnitude);
    const __m128d zero = _mm_setzero_pd();
    const __m128i two52_bits = _mm_castpd_si128(two52);
    const __m128i negative_offset = _mm_set1_epi64x(negative_heads);
    const __m128i by_1000 = _mm_set1_epi64x(67109), c1000 = _mm_set1_epi64x(1000);
    const __m128i slow = _mm_set1_epi64x(slow_key);
    __m128i every_fast = _mm_set1_epi64x(-1);
    for (; i + 2 <= count; i += 2) {
        const __m128d v = _mm_loadu_pd(values + i);
        const __m128d magnitude = _mm_andnot_pd(sign_bit, v);
        const __m128d w = _mm_mul_pd(magnitude, thousand);
        const __m128d t = _mm_add_pd(w, two52);
        const __m128d d = _mm_sub_pd(w, _mm_sub_pd(t, two52));
        const __m128d room = _mm_sub_pd(half, _mm_andnot_pd(sign_bit, d));
        const __m128d margin = _mm_add_pd(_mm_mul_pd(w, relative), absolute);
        const __m128i fast =
            _mm_castpd_si128(_mm_and_pd(_mm_cmpgt_pd(room, margin), _mm_cmplt_pd(magnitude, limit)));
        const __m128i negative = _mm_castpd_si128(_mm_cmplt_pd(v, zero));
        const __m128i k = _mm_sub_epi64(_mm_castpd_si128(t), two52_bits);
        const __m128i whole = _mm_srli_epi64(_mm_mul_epu32(k, by_1000), 26);
        const __m128i head = _mm_add_epi64(whole, _mm_and_si128(negative, negative_offset));
        const __m128i rest = _mm_sub_epi64(k, _mm_mul_epu32(whole, c1000));
        const __m128i packed = _mm_or_si128(head, _mm_slli_epi64(rest, 16));
        const __m128i key =
            _mm_or_si128(_mm_and_si128(fast, packed), _mm_andnot_si128(fast, slow));
        every_fast = _mm_and_si128(every_fast, fast);
        // The low 32 bits of each lane, side by side.
        _mm_storel_epi64(reinterpret_cast<__m128i*>(keys + i),
                         _mm_shuffle_epi32(key, _MM_SHUFFLE(3, 1, 2, 0)));
    }
    if (_mm_movemask_pd(_mm_castsi128_pd(every_fast)) != 0x3) all_keyed = false;
#endif
    for (; i < count; ++i) {
        keys[i] = fixed3_key(values[i]);
        if (keys[i] == slow_key) all_keyed = false;
    }
    return all_keyed;
}

}  // namespace scanlist
