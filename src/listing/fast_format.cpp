#include "listing/fast_format.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace scanlist {

keyed_fixed3_table::keyed_fixed3_table() {
    for (uint32_t k = 0; k < keyed_limit; ++k) {
        char* at = items_[k].text;
        at = fast_format_detail::put_uint32(k / 1000, at);
        std::memcpy(at, &fast_format_detail::decimals[4 * (k % 1000)], 4);
        items_[k].length = static_cast<unsigned char>(at + 4 - items_[k].text);
    }
}

const keyed_fixed3_table& keyed_fixed3() {
    static const keyed_fixed3_table table;
    return table;
}

void classify_fixed3(const double* values, uint32_t* keys, size_t count) {
    size_t i = 0;
#if defined(__SSE2__)
    // fixed3_key on two lanes at once, operation for operation.
    const __m128d sign_bit = _mm_set1_pd(-0.0);
    const __m128d thousand = _mm_set1_pd(1000.0);
    const __m128d two52 = _mm_set1_pd(0x1p52);
    const __m128d half = _mm_set1_pd(0.5);
    const __m128d relative = _mm_set1_pd(0x1p-50);
    const __m128d absolute = _mm_set1_pd(0x1p-1000);
    const __m128d limit = _mm_set1_pd(100.0);
    const __m128d zero = _mm_setzero_pd();
    const __m128i two52_bits = _mm_castpd_si128(two52);
    const __m128i sign32 = _mm_set1_epi64x(0x80000000);
    const __m128i low32 = _mm_set1_epi64x(0xffffffff);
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
        const __m128i key = _mm_or_si128(
            _mm_and_si128(fast, _mm_or_si128(k, _mm_and_si128(negative, sign32))),
            _mm_andnot_si128(fast, low32));
        // The low 32 bits of each lane, side by side.
        _mm_storel_epi64(reinterpret_cast<__m128i*>(keys + i),
                         _mm_shuffle_epi32(key, _MM_SHUFFLE(3, 1, 2, 0)));
    }
#endif
    for (; i < count; ++i) keys[i] = fixed3_key(values[i]);
}

}  // namespace scanlist
