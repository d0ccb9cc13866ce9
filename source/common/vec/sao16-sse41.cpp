// SSE4.1 SAO edge statistics of 16-bit samples (the 10-bit encoder): the edge classes of 8 samples
// at a time, then 4, then one by one. Gives exactly the portable result.
#include "primitives.h"

#include <smmintrin.h>

namespace ovra {
namespace {

inline int signOf(int d) { return (d > 0) - (d < 0); }

// Per edge class, the matching samples' count and sum of org - rec in 32-bit lanes.
struct EdgeSums16
{
    __m128i count[5], diff[5];

    EdgeSums16()
    {
        for (int k = 0; k < 5; k++)
            count[k] = diff[k] = _mm_setzero_si128();
    }

    // The samples of rec at the 16-bit lanes set in `lanes`, with neighbours a and b.
    void add(__m128i rec, __m128i a, __m128i b, __m128i org, __m128i lanes)
    {
        // sign(r - x) = mask(x > r) - mask(r > x) with masks of 0 / -1; edge index - 2 = the sum
        const __m128i signA = _mm_sub_epi16(_mm_cmpgt_epi16(a, rec), _mm_cmpgt_epi16(rec, a));
        const __m128i signB = _mm_sub_epi16(_mm_cmpgt_epi16(b, rec), _mm_cmpgt_epi16(rec, b));
        const __m128i edge = _mm_add_epi16(signA, signB);
        const __m128i delta = _mm_sub_epi16(org, rec);
        const __m128i ones = _mm_set1_epi16(1);
        for (int k = 0; k < 5; k++)
        {
            const __m128i match = _mm_and_si128(_mm_cmpeq_epi16(edge, _mm_set1_epi16((short)(k - 2))), lanes);
            count[k] = _mm_sub_epi32(count[k], _mm_madd_epi16(match, ones));
            diff[k] = _mm_add_epi32(diff[k], _mm_madd_epi16(_mm_and_si128(delta, match), ones));
        }
    }

    void addTo(int32_t countOut[5], int32_t diffOut[5]) const
    {
        for (int k = 0; k < 5; k++)
        {
            __m128i c = _mm_add_epi32(count[k], _mm_shuffle_epi32(count[k], 0x4e));
            __m128i d = _mm_add_epi32(diff[k], _mm_shuffle_epi32(diff[k], 0x4e));
            c = _mm_add_epi32(c, _mm_shuffle_epi32(c, 0xb1));
            d = _mm_add_epi32(d, _mm_shuffle_epi32(d, 0xb1));
            countOut[k] += _mm_cvtsi128_si32(c);
            diffOut[k] += _mm_cvtsi128_si32(d);
        }
    }
};

inline __m128i load8(const pixel* p) { return _mm_loadu_si128((const __m128i*)p); }
inline __m128i load4(const pixel* p) { return _mm_loadl_epi64((const __m128i*)p); }

void saoEdgeStats(const pixel* rec, intptr_t recStride, const pixel* org, intptr_t orgStride, int width, int height,
                  intptr_t offA, intptr_t offB, int32_t count[5], int32_t diffSum[5])
{
    const __m128i all = _mm_set1_epi16(-1);
    const __m128i low = _mm_set_epi64x(0, -1);
    EdgeSums16 sums;
    for (int y = 0; y < height; y++, rec += recStride, org += orgStride)
    {
        int x = 0;
        for (; x + 8 <= width; x += 8)
            sums.add(load8(rec + x), load8(rec + x + offA), load8(rec + x + offB), load8(org + x), all);
        if (x + 4 <= width)
        {
            sums.add(load4(rec + x), load4(rec + x + offA), load4(rec + x + offB), load4(org + x), low);
            x += 4;
        }
        for (; x < width; x++)
        {
            const int edge = 2 + signOf(rec[x] - rec[x + offA]) + signOf(rec[x] - rec[x + offB]);
            count[edge]++;
            diffSum[edge] += org[x] - rec[x];
        }
    }
    sums.addTo(count, diffSum);
}

} // namespace

void Setup_Vec_SaoPrimitives16_sse41(EncoderPrimitives& p)
{
    p.saoEdgeStats = saoEdgeStats;
}

} // namespace ovra
