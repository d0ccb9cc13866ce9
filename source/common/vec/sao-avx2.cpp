// AVX2 SAO statistics: the edge-offset classes 32 samples at a time, the rest of a row as SSE4.1.
#include "sao-stats.h"

namespace ovra {

namespace {

// Sorts reconstructed samples into five edge classes by comparing each with two neighbours, and
// gathers per class a count and the sum of original minus reconstructed. Blocks of 32 samples
// collect in these wide sums and row remainders in the 128-bit EdgeSums. After the last row both
// merge and are added to the caller's arrays, which are not cleared here.
struct EdgeSums256
{
    __m256i count[5], org[5], rec[5];

    EdgeSums256()
    {
        for (int k = 0; k < 5; k++)
            count[k] = org[k] = rec[k] = _mm256_setzero_si256();
    }

    void add(__m256i rec32, __m256i a, __m256i b, __m256i org32)
    {
        // The byte compare is signed; flipping the top bit keeps the unsigned order: 200 and 100
        // become 72 and -28.
        const __m256i flip = _mm256_set1_epi8((char)0x80);
        const __m256i r = _mm256_xor_si256(rec32, flip);
        const __m256i sa = _mm256_xor_si256(a, flip);
        const __m256i sb = _mm256_xor_si256(b, flip);
        const __m256i signA = _mm256_sub_epi8(_mm256_cmpgt_epi8(sa, r), _mm256_cmpgt_epi8(r, sa));
        const __m256i signB = _mm256_sub_epi8(_mm256_cmpgt_epi8(sb, r), _mm256_cmpgt_epi8(r, sb));
        const __m256i edge = _mm256_add_epi8(signA, signB);
        const __m256i zero = _mm256_setzero_si256();
        for (int k = 0; k < 5; k++)
        {
            // A sample of 10 between neighbours of 12 has edge -1 - 1 = -2, so it matches k = 0.
            const __m256i match = _mm256_cmpeq_epi8(edge, _mm256_set1_epi8((char)(k - 2)));
            count[k] = _mm256_add_epi64(count[k], _mm256_sad_epu8(match, zero));
            org[k] = _mm256_add_epi64(org[k], _mm256_sad_epu8(_mm256_and_si256(org32, match), zero));
            rec[k] = _mm256_add_epi64(rec[k], _mm256_sad_epu8(_mm256_and_si256(rec32, match), zero));
        }
    }

    // Folds the two halves into the 128-bit sums.
    void foldInto(EdgeSums& sums) const
    {
        for (int k = 0; k < 5; k++)
        {
            sums.count[k] = _mm_add_epi64(sums.count[k], fold(count[k]));
            sums.org[k] = _mm_add_epi64(sums.org[k], fold(org[k]));
            sums.rec[k] = _mm_add_epi64(sums.rec[k], fold(rec[k]));
        }
    }

    static __m128i fold(__m256i v) { return _mm_add_epi64(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1)); }
};

void saoEdgeStats(const pixel* rec, intptr_t recStride, const pixel* org, intptr_t orgStride, int width, int height,
                  intptr_t offA, intptr_t offB, int32_t count[5], int32_t diffSum[5])
{
    EdgeSums256 wide;
    EdgeSums sums;
    for (int y = 0; y < height; y++, rec += recStride, org += orgStride)
    {
        int x = 0;
        for (; x + 32 <= width; x += 32)
            wide.add(load32(rec + x), load32(rec + x + offA), load32(rec + x + offB), load32(org + x));
        // With width 60, x is 32 here: 16 then 8 samples go to sums, the last 4 straight into
        // count and diffSum.
        edgeStatsRowTail(sums, rec, org, x, width, offA, offB, count, diffSum);
    }
    // Must come before addTo, which reads only the 128-bit sums and divides the 255 per match out
    // of the counts.
    wide.foldInto(sums);
    sums.addTo(count, diffSum);
}

} // namespace

void Setup_Vec_SaoPrimitives_avx2(EncoderPrimitives& p)
{
    p.saoEdgeStats = saoEdgeStats;
}

} // namespace ovra
