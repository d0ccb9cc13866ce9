// SSE4.1 intra prediction: DC and planar, and the angular modes (all 33 modes of a block at once for
// the mode search, and single modes). The two-tap interpolation ((32 - f) x a + f x b + 16) >> 5 is
// one multiply-add of byte pairs per sample; references, extension and edge filter are those of the
// portable version.
#include "transpose.h"
#include "vec-util.h"

#include <cstring>

namespace ovra {

namespace {

const int MAX_SIZE = 64;
const int angleTable[9] = { 0, 2, 5, 9, 13, 17, 21, 26, 32 };
const int invAngleTable[9] = { 0, 4096, 1638, 910, 630, 482, 390, 315, 256 };

inline __m128i interpolate(__m128i a, __m128i b, __m128i weights, __m128i round)
{
    return _mm_srli_epi16(_mm_add_epi16(_mm_maddubs_epi16(_mm_unpacklo_epi8(a, b), weights), round), 5);
}

// One row of N samples between ref[c] and ref[c + 1] at fraction frac (0 copies).
template<int N>
inline void predictRow(pixel* row, const pixel* ref, int frac)
{
    if (!frac)
    {
        std::memcpy(row, ref, N);
        return;
    }
    const __m128i weights = _mm_set1_epi16((int16_t)((frac << 8) | (32 - frac)));
    const __m128i round = _mm_set1_epi16(16);
    if (N == 4)
        store4(row, _mm_packus_epi16(interpolate(load4(ref), load4(ref + 1), weights, round), _mm_setzero_si128()));
    else if (N == 8)
        store8(row, _mm_packus_epi16(interpolate(load8(ref),
                                                                     load8(ref + 1), weights, round),
                                                         _mm_setzero_si128()));
    else
        for (int c = 0; c < N; c += 16)
        {
            const __m128i a = load16(ref + c);
            const __m128i b = load16(ref + c + 1);
            const __m128i lo = interpolate(a, b, weights, round);
            const __m128i hi = _mm_srli_epi16(_mm_add_epi16(_mm_maddubs_epi16(_mm_unpackhi_epi8(a, b), weights), round), 5);
            store16(row + c, _mm_packus_epi16(lo, hi));
        }
}

#include "intrapred-angular.h"

// A single mode into a strided block: horizontal modes are predicted in their vertical form and
// transposed on writing.
template<int N>
void singleAngular(pixel* dst, int dstStride, int mode, bool filter, pixel* refLeft, pixel* refAbove)
{
    alignas(16) pixel block[N * N];
    predictVerticalForm<N>(block, mode, filter, refLeft, refAbove);
    if (mode < 18)
        vec::transposeSquare<N>(dst, dstStride, block, N);
    else
        for (int y = 0; y < N; y++)
            std::memcpy(dst + y * dstStride, block + y * N, N);
}

void angular(pixel* dst, int dstStride, int size, int mode, bool filter, pixel* refLeft, pixel* refAbove)
{
    switch (size)
    {
    case 4: singleAngular<4>(dst, dstStride, mode, filter, refLeft, refAbove); break;
    case 8: singleAngular<8>(dst, dstStride, mode, filter, refLeft, refAbove); break;
    case 16: singleAngular<16>(dst, dstStride, mode, filter, refLeft, refAbove); break;
    case 32: singleAngular<32>(dst, dstStride, mode, filter, refLeft, refAbove); break;
    default: singleAngular<64>(dst, dstStride, mode, filter, refLeft, refAbove); break;
    }
}

// ---- DC and planar ----

// Sum of n samples, n = 4, 8 or a multiple of 16.
inline int sumSamples(const pixel* p, int n)
{
    if (n == 4)
        return _mm_cvtsi128_si32(_mm_sad_epu8(load4(p), _mm_setzero_si128()));
    __m128i acc = _mm_setzero_si128();
    if (n == 8)
        acc = _mm_sad_epu8(load8(p), acc);
    else
        for (int i = 0; i < n; i += 16)
            acc = _mm_add_epi64(acc, _mm_sad_epu8(load16(p + i), _mm_setzero_si128()));
    return _mm_cvtsi128_si32(acc) + _mm_extract_epi32(acc, 2);
}

// The first n (4 or 8) 16-bit lanes as pixels.
inline void storeRow8(pixel* dst, __m128i lanes, int n)
{
    const __m128i packed = _mm_packus_epi16(lanes, lanes);
    if (n == 4)
        store4(dst, packed);
    else
        store8(dst, packed);
}

void predictDC(pixel* above, pixel* left, pixel* dst, intptr_t dstStride, int size, int filter)
{
    const int dc = (sumSamples(above, size) + sumSamples(left, size) + size) >> (log2Of(size) + 1);
    const __m128i fill = _mm_set1_epi8((char)dc);
    for (int y = 0; y < size; y++)
    {
        pixel* row = dst + y * dstStride;
        if (size == 4)
            store4(row, fill);
        else if (size == 8)
            store8(row, fill);
        else
            for (int x = 0; x < size; x += 16)
                store16(row + x, fill);
    }
    if (!filter)
        return;

    // First row (above[x] + 3 dc + 2) >> 2, then its corner and the first column.
    const __m128i bias = _mm_set1_epi16((int16_t)(3 * dc + 2));
    const int step = size == 4 ? 4 : 8;
    for (int x = 0; x < size; x += step)
    {
        const __m128i a = _mm_cvtepu8_epi16(size == 4 ? load4(above + x) : load8(above + x));
        storeRow8(dst + x, _mm_srli_epi16(_mm_add_epi16(a, bias), 2), step);
    }
    dst[0] = (pixel)((above[0] + left[0] + 2 * dc + 2) >> 2);
    for (int y = 1; y < size; y++)
        dst[y * dstStride] = (pixel)((left[y] + 3 * dc + 2) >> 2);
}

// Row y is ((N - 1 - x) left[y] + (x + 1) topRight + (N - 1 - y) above[x] + (y + 1) bottomLeft + N) >> shift.
// The part that does not depend on left[y] changes by bottomLeft - above[x] from row to row. The
// lanes are 16-bit and wrap: every final sum lies in 0 .. 65535 (at most 254 x 255 + 64), so the
// wrapped sums shift to the exact result.
template<int N>
void predictPlanar(pixel* above, pixel* left, pixel* dst, intptr_t dstStride)
{
    constexpr int lanes = N == 4 ? 4 : 8;
    constexpr int chunks = N / lanes;
    const int shift = log2Of(N) + 1;
    const __m128i topRight = _mm_set1_epi16(above[N]);
    const __m128i bottomLeft = _mm_set1_epi16(left[N]);
    const __m128i ramp = _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7);
    __m128i rest[chunks], delta[chunks], leftWeight[chunks];
    for (int c = 0; c < chunks; c++)
    {
        const int x = c * lanes;
        const __m128i a = _mm_cvtepu8_epi16(N == 4 ? load4(above + x) : load8(above + x));
        const __m128i column = _mm_add_epi16(ramp, _mm_set1_epi16((int16_t)x)); // x .. x + 7
        rest[c] = _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(a, _mm_set1_epi16(N - 1)), bottomLeft),
                                _mm_add_epi16(_mm_mullo_epi16(_mm_add_epi16(column, _mm_set1_epi16(1)), topRight),
                                              _mm_set1_epi16(N)));
        delta[c] = _mm_sub_epi16(bottomLeft, a);
        leftWeight[c] = _mm_sub_epi16(_mm_set1_epi16(N - 1), column);
    }
    for (int y = 0; y < N; y++, dst += dstStride)
    {
        const __m128i l = _mm_set1_epi16(left[y]);
        for (int c = 0; c < chunks; c++)
        {
            const __m128i sum = _mm_add_epi16(rest[c], _mm_mullo_epi16(leftWeight[c], l));
            storeRow8(dst + c * lanes, _mm_srli_epi16(sum, shift), lanes);
            rest[c] = _mm_add_epi16(rest[c], delta[c]);
        }
    }
}

void planar(pixel* above, pixel* left, pixel* dst, intptr_t dstStride, int size)
{
    switch (size)
    {
    case 4: predictPlanar<4>(above, left, dst, dstStride); break;
    case 8: predictPlanar<8>(above, left, dst, dstStride); break;
    case 16: predictPlanar<16>(above, left, dst, dstStride); break;
    case 32: predictPlanar<32>(above, left, dst, dstStride); break;
    default: predictPlanar<64>(above, left, dst, dstStride); break;
    }
}

} // namespace

void Setup_Vec_IPredPrimitives_sse41(EncoderPrimitives& p)
{
    p.intra_pred_ang = angular;
    p.intra_pred_dc = predictDC;
    p.intra_pred_planar = planar;
    p.intra_pred_allangs[BLOCK_4x4] = allAngular<4>;
    p.intra_pred_allangs[BLOCK_8x8] = allAngular<8>;
    p.intra_pred_allangs[BLOCK_16x16] = allAngular<16>;
    p.intra_pred_allangs[BLOCK_32x32] = allAngular<32>;
    p.intra_pred_allangs[BLOCK_64x64] = allAngular<64>;
}

} // namespace ovra
