// SSE4.1 squared errors and bi-prediction averages of 16-bit samples (the 10-bit encoder), 8 samples
// at a time with a 4-sample and a single-sample tail. Each gives exactly the portable result.
#include "ipfilter.h"
#include "primitives.h"

#include <smmintrin.h>

#include <algorithm>
#include <climits>
#include <utility>

namespace ovra {
namespace {

// Squares of 10-bit differences reach 2^20: a row of up to 64 fits the 32-bit lanes, and the rows
// are summed in 64-bit lanes, so the sum saturates at INT_MAX as the portable one does.
template<int W, int H>
int sse_pp(pixel* a, intptr_t strideA, pixel* b, intptr_t strideB)
{
    __m128i total = _mm_setzero_si128();
    for (int y = 0; y < H; y++, a += strideA, b += strideB)
    {
        __m128i row = _mm_setzero_si128();
        int x = 0;
        for (; x + 8 <= W; x += 8)
        {
            const __m128i d = _mm_sub_epi16(_mm_loadu_si128((const __m128i*)(a + x)), _mm_loadu_si128((const __m128i*)(b + x)));
            row = _mm_add_epi32(row, _mm_madd_epi16(d, d));
        }
        if (x < W)
        {
            const __m128i d = _mm_sub_epi16(_mm_loadl_epi64((const __m128i*)(a + x)), _mm_loadl_epi64((const __m128i*)(b + x)));
            row = _mm_add_epi32(row, _mm_madd_epi16(d, d));
        }
        total = _mm_add_epi64(total, _mm_add_epi64(_mm_cvtepu32_epi64(row), _mm_cvtepu32_epi64(_mm_unpackhi_epi64(row, row))));
    }
    const uint64_t sum = (uint64_t)_mm_cvtsi128_si64(total) + (uint64_t)_mm_extract_epi64(total, 1);
    return (int)std::min<uint64_t>(sum, INT_MAX);
}

constexpr int kSizes[8] = { 4, 8, 12, 16, 24, 32, 48, 64 };

template<int... Parts>
void setupSse(EncoderPrimitives& p, std::integer_sequence<int, Parts...>)
{
    ((p.sse_pp[Parts] = sse_pp<kSizes[Parts / 8], kSizes[Parts % 8]>), ...);
}

// Averages of n samples of a and b (n = 8, or 4 in the low half), clipped to the sample range.
inline __m128i average(const int16_t* a, const int16_t* b, int n)
{
    const int shift = IF_INTERNAL_PREC + 1 - BIT_DEPTH;
    const __m128i offset = _mm_set1_epi32(2 * IF_INTERNAL_OFFS + (1 << (shift - 1)));
    const __m128i va = n == 8 ? _mm_loadu_si128((const __m128i*)a) : _mm_loadl_epi64((const __m128i*)a);
    const __m128i vb = n == 8 ? _mm_loadu_si128((const __m128i*)b) : _mm_loadl_epi64((const __m128i*)b);
    const __m128i lo = _mm_add_epi32(_mm_add_epi32(_mm_cvtepi16_epi32(va), _mm_cvtepi16_epi32(vb)), offset);
    const __m128i hi = _mm_add_epi32(_mm_add_epi32(_mm_cvtepi16_epi32(_mm_unpackhi_epi64(va, va)),
                                                   _mm_cvtepi16_epi32(_mm_unpackhi_epi64(vb, vb))), offset);
    // packus clips below at 0, the minimum above at the largest sample
    return _mm_min_epu16(_mm_packus_epi32(_mm_srai_epi32(lo, shift), _mm_srai_epi32(hi, shift)), _mm_set1_epi16(PIXEL_MAX));
}

void addAvg(int width, int height, pixel* dst, intptr_t dstStride, int16_t* a, int16_t* b, intptr_t strideA,
            intptr_t strideB)
{
    const int shift = IF_INTERNAL_PREC + 1 - BIT_DEPTH;
    const int offset = 2 * IF_INTERNAL_OFFS + (1 << (shift - 1));
    for (int y = 0; y < height; y++, dst += dstStride, a += strideA, b += strideB)
    {
        int x = 0;
        for (; x + 8 <= width; x += 8)
            _mm_storeu_si128((__m128i*)(dst + x), average(a + x, b + x, 8));
        if (x + 4 <= width)
        {
            _mm_storel_epi64((__m128i*)(dst + x), average(a + x, b + x, 4));
            x += 4;
        }
        for (; x < width; x++)
            dst[x] = ClipPixel((a[x] + b[x] + offset) >> shift);
    }
}

} // namespace

void Setup_Vec_PixelOpsPrimitives16_sse41(EncoderPrimitives& p)
{
    setupSse(p, std::make_integer_sequence<int, NUM_PARTITIONS>());
    p.addAvg = addAvg;
}

} // namespace ovra
