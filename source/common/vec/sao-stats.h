// The 16-sample step of the SAO edge statistics, shared by the SSE4.1 and AVX2 files. Each edge
// index keeps three 64-bit sums: 255 x its sample count (psadbw of the 0xff match mask) and the
// sums of the matching original and reconstructed samples, whose difference is the class's sum.
#ifndef OVRA_VEC_SAO_STATS_H
#define OVRA_VEC_SAO_STATS_H

#include "vec-util.h"

namespace ovra {
namespace {

struct EdgeSums
{
    __m128i count[5], org[5], rec[5];

    EdgeSums()
    {
        for (int k = 0; k < 5; k++)
            count[k] = org[k] = rec[k] = _mm_setzero_si128();
    }

    // The samples of rec at the byte lanes set in `lanes`, with neighbours a and b.
    void add(__m128i rec16, __m128i a, __m128i b, __m128i org16, __m128i lanes)
    {
        const __m128i flip = _mm_set1_epi8((char)0x80);
        const __m128i r = _mm_xor_si128(rec16, flip);
        const __m128i sa = _mm_xor_si128(a, flip);
        const __m128i sb = _mm_xor_si128(b, flip);
        // sign(r - x) = mask(x > r) - mask(r > x) with masks of 0 / -1; edge index - 2 = the sum
        const __m128i signA = _mm_sub_epi8(_mm_cmpgt_epi8(sa, r), _mm_cmpgt_epi8(r, sa));
        const __m128i signB = _mm_sub_epi8(_mm_cmpgt_epi8(sb, r), _mm_cmpgt_epi8(r, sb));
        const __m128i edge = _mm_add_epi8(signA, signB);
        const __m128i zero = _mm_setzero_si128();
        for (int k = 0; k < 5; k++)
        {
            const __m128i match = _mm_and_si128(_mm_cmpeq_epi8(edge, _mm_set1_epi8((char)(k - 2))), lanes);
            count[k] = _mm_add_epi64(count[k], _mm_sad_epu8(match, zero));
            org[k] = _mm_add_epi64(org[k], _mm_sad_epu8(_mm_and_si128(org16, match), zero));
            rec[k] = _mm_add_epi64(rec[k], _mm_sad_epu8(_mm_and_si128(rec16, match), zero));
        }
    }

    void addTo(int32_t countOut[5], int32_t diffOut[5]) const
    {
        for (int k = 0; k < 5; k++)
        {
            const __m128i c = _mm_add_epi64(count[k], _mm_unpackhi_epi64(count[k], count[k]));
            const __m128i d = _mm_sub_epi64(_mm_add_epi64(org[k], _mm_unpackhi_epi64(org[k], org[k])),
                                            _mm_add_epi64(rec[k], _mm_unpackhi_epi64(rec[k], rec[k])));
            countOut[k] += (int32_t)(_mm_cvtsi128_si64(c) / 255);
            diffOut[k] += (int32_t)_mm_cvtsi128_si64(d);
        }
    }
};

inline int signOf(int d) { return (d > 0) - (d < 0); }

// Columns x .. width - 1 of one row: 16 at a time, then 8, then one by one.
inline void edgeStatsRowTail(EdgeSums& sums, const pixel* rec, const pixel* org, int x, int width, intptr_t offA,
                             intptr_t offB, int32_t count[5], int32_t diffSum[5])
{
    const __m128i all = _mm_set1_epi8((char)0xff);
    for (; x + 16 <= width; x += 16)
        sums.add(load16(rec + x), load16(rec + x + offA), load16(rec + x + offB), load16(org + x), all);
    if (x + 8 <= width)
    {
        sums.add(load8(rec + x), load8(rec + x + offA), load8(rec + x + offB), load8(org + x), _mm_set_epi64x(0, -1));
        x += 8;
    }
    for (; x < width; x++)
    {
        const int edge = 2 + signOf(rec[x] - rec[x + offA]) + signOf(rec[x] - rec[x + offB]);
        count[edge]++;
        diffSum[edge] += org[x] - rec[x];
    }
}

} // namespace
} // namespace ovra

#endif // OVRA_VEC_SAO_STATS_H
