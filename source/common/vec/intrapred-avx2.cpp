// AVX2 planar prediction for blocks of 16 samples and wider, 16 samples per step; smaller blocks
// keep the slot this set replaces.
#include "vec-util.h"

namespace ovra {

namespace {

intra_planar_t g_narrowerPlanar;

// Row y is ((N - 1 - x) left[y] + (x + 1) topRight + (N - 1 - y) above[x] + (y + 1) bottomLeft + N) >> shift.
// The part that does not depend on left[y] changes by bottomLeft - above[x] from row to row. The
// lanes are 16-bit and wrap: every final sum lies in 0 .. 65535 (at most 254 x 255 + 64), so the
// wrapped sums shift to the exact result.
template<int N, int Shift>
void predictPlanar(pixel* above, pixel* left, pixel* dst, intptr_t dstStride)
{
    constexpr int chunks = N / 16;
    const __m256i topRight = _mm256_set1_epi16(above[N]);
    const __m256i bottomLeft = _mm256_set1_epi16(left[N]);
    const __m256i ramp = _mm256_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    __m256i rest[chunks], delta[chunks], leftWeight[chunks];
    for (int c = 0; c < chunks; c++)
    {
        const int x = c * 16;
        const __m256i a = _mm256_cvtepu8_epi16(load16(above + x));
        const __m256i column = _mm256_add_epi16(ramp, _mm256_set1_epi16((int16_t)x));
        rest[c] = _mm256_add_epi16(_mm256_add_epi16(_mm256_mullo_epi16(a, _mm256_set1_epi16(N - 1)), bottomLeft),
                                   _mm256_add_epi16(_mm256_mullo_epi16(_mm256_add_epi16(column, _mm256_set1_epi16(1)), topRight),
                                                    _mm256_set1_epi16(N)));
        delta[c] = _mm256_sub_epi16(bottomLeft, a);
        leftWeight[c] = _mm256_sub_epi16(_mm256_set1_epi16(N - 1), column);
    }
    for (int y = 0; y < N; y++, dst += dstStride)
    {
        const __m256i l = _mm256_set1_epi16(left[y]);
        for (int c = 0; c < chunks; c++)
        {
            const __m256i sum = _mm256_srli_epi16(_mm256_add_epi16(rest[c], _mm256_mullo_epi16(leftWeight[c], l)), Shift);
            const __m128i packed = _mm_packus_epi16(_mm256_castsi256_si128(sum), _mm256_extracti128_si256(sum, 1));
            store16(dst + c * 16, packed);
            rest[c] = _mm256_add_epi16(rest[c], delta[c]);
        }
    }
}

void planar(pixel* above, pixel* left, pixel* dst, intptr_t dstStride, int size)
{
    switch (size)
    {
    case 16: predictPlanar<16, 5>(above, left, dst, dstStride); break;
    case 32: predictPlanar<32, 6>(above, left, dst, dstStride); break;
    case 64: predictPlanar<64, 7>(above, left, dst, dstStride); break;
    default: g_narrowerPlanar(above, left, dst, dstStride, size); break;
    }
}

} // namespace

void Setup_Vec_IPredPrimitives_avx2(EncoderPrimitives& p)
{
    if (p.intra_pred_planar != planar)
        g_narrowerPlanar = p.intra_pred_planar;
    p.intra_pred_planar = planar;
}

} // namespace ovra
