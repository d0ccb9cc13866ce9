// AVX2 interpolation: the steps of the SSE4.1 versions on 256-bit vectors, 16 outputs per step, the
// rest of a row with the 128-bit steps. Each gives exactly the portable result.
#include "interpolation.h"

#include <immintrin.h>

namespace ovra {

namespace {

// Two 128-bit lanes of 8 outputs each; every operation stays within its lane, as in Ops128.
struct Ops256
{
    using V = __m256i;
    using Family = Ops256;
    static const int lanes = 16;

    static V pixels(const pixel* p) { return _mm256_cvtepu8_epi16(_mm_loadu_si128((const __m128i*)p)); }
    static V shorts(const int16_t* p) { return _mm256_loadu_si256((const __m256i*)p); }

    // Pixels 0-7 from p in the low half of the low lane, 8-15 in the low half of the high lane.
    static V rowBytes(const pixel* p)
    {
        return _mm256_permute4x64_epi64(_mm256_castsi128_si256(_mm_loadu_si128((const __m128i*)p)), _MM_SHUFFLE(1, 1, 0, 0));
    }

    static V interleave8(V a, V b) { return _mm256_unpacklo_epi8(a, b); }

    // The 16 pixels from p in the low lane, from p + 8 in the high lane.
    static V window(const pixel* p)
    {
        return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128((const __m128i*)p)),
                                       _mm_loadu_si128((const __m128i*)(p + 8)), 1);
    }

    static void storePixels(pixel* p, V v)
    {
        const V packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(v, v), _MM_SHUFFLE(3, 1, 2, 0));
        _mm_storeu_si128((__m128i*)p, _mm256_castsi256_si128(packed));
    }

    static void storeShorts(int16_t* p, V v) { _mm256_storeu_si256((__m256i*)p, v); }

    static V bytes16(__m128i m) { return _mm256_broadcastsi128_si256(m); }
    static V set16(int v) { return _mm256_set1_epi16((int16_t)v); }
    static V set32(int v) { return _mm256_set1_epi32(v); }
    static V add16(V a, V b) { return _mm256_add_epi16(a, b); }
    static V adds16(V a, V b) { return _mm256_adds_epi16(a, b); }
    static V sub16(V a, V b) { return _mm256_sub_epi16(a, b); }
    template<int n> static V shl16(V a) { return _mm256_slli_epi16(a, n); }
    template<int n> static V sar16(V a) { return _mm256_srai_epi16(a, n); }
    static V shuffle8(V a, V m) { return _mm256_shuffle_epi8(a, m); }
    static V maddubs(V a, V b) { return _mm256_maddubs_epi16(a, b); }
    static V unpacklo16(V a, V b) { return _mm256_unpacklo_epi16(a, b); }
    static V unpackhi16(V a, V b) { return _mm256_unpackhi_epi16(a, b); }
    static V madd16(V a, V b) { return _mm256_madd_epi16(a, b); }
    static V add32(V a, V b) { return _mm256_add_epi32(a, b); }
    template<int n> static V sar32(V a) { return _mm256_srai_epi32(a, n); }
    static V packs32(V lo, V hi) { return _mm256_packs_epi32(lo, hi); }
    static V packLow16(V lo, V hi)
    {
        const V mask = _mm256_set1_epi32(0xffff);
        return _mm256_packus_epi32(_mm256_and_si256(lo, mask), _mm256_and_si256(hi, mask));
    }
};

} // namespace

void Setup_Vec_IPFilterPrimitives_avx2(EncoderPrimitives& p)
{
    setInterpolation<Ops256>(p);
}

} // namespace ovra
