// SSE4.1 down-scalers: the half-resolution planes for the lookahead, whose outputs are rounded
// averages of two rounded vertical averages, which pavgb / pavgw compute exactly as (a + b + 1) >> 1,
// and the 64-to-32 reductions of the intra search.
#include "vec-util.h"

namespace ovra {

namespace {

// Averages of the even and the odd bytes of the 32 bytes a, b: 16 outputs.
inline __m128i averagePairs(__m128i a, __m128i b)
{
    const __m128i even = _mm_set1_epi16(0xff);
    const __m128i lo = _mm_avg_epu16(_mm_and_si128(a, even), _mm_srli_epi16(a, 8));
    const __m128i hi = _mm_avg_epu16(_mm_and_si128(b, even), _mm_srli_epi16(b, 8));
    return _mm_packus_epi16(lo, hi);
}

// The slot as it was before this set, for the columns right of the last 8-column step.
downscale_t g_narrowerLowres;

// Reads one column and one row beyond 2 * width and 2 * height, as the portable version does, and
// no further: n outputs at x read source columns up to 2x + 2n.
void frame_init_lowres_core(pixel* src, pixel* dst0, pixel* dstH, pixel* dstV, pixel* dstHV, intptr_t srcStride,
                            intptr_t dstStride, int width, int height)
{
    const int whole = width & ~7;
    for (int y = 0; y < height; y++)
    {
        const pixel* s0 = src + 2 * y * srcStride;
        const pixel* s1 = s0 + srcStride;
        const pixel* s2 = s1 + srcStride;
        pixel* const out[4] = { dst0 + y * dstStride, dstH + y * dstStride, dstV + y * dstStride, dstHV + y * dstStride };
        int x = 0;
        for (; x + 16 <= width; x += 16)
        {
            const int i = 2 * x;
            // vertical averages of rows 0-1 and 1-2, at columns i .. i + 31 and i + 1 .. i + 32
            const __m128i top0 = _mm_avg_epu8(load16(s0 + i), load16(s1 + i));
            const __m128i top1 = _mm_avg_epu8(load16(s0 + i + 16), load16(s1 + i + 16));
            const __m128i topS0 = _mm_avg_epu8(load16(s0 + i + 1), load16(s1 + i + 1));
            const __m128i topS1 = _mm_avg_epu8(load16(s0 + i + 17), load16(s1 + i + 17));
            const __m128i bot0 = _mm_avg_epu8(load16(s1 + i), load16(s2 + i));
            const __m128i bot1 = _mm_avg_epu8(load16(s1 + i + 16), load16(s2 + i + 16));
            const __m128i botS0 = _mm_avg_epu8(load16(s1 + i + 1), load16(s2 + i + 1));
            const __m128i botS1 = _mm_avg_epu8(load16(s1 + i + 17), load16(s2 + i + 17));
            store16(out[0] + x, averagePairs(top0, top1));
            store16(out[1] + x, averagePairs(topS0, topS1));
            store16(out[2] + x, averagePairs(bot0, bot1));
            store16(out[3] + x, averagePairs(botS0, botS1));
        }
        if (x < whole)
        {
            const int i = 2 * x;
            const __m128i top = _mm_avg_epu8(load16(s0 + i), load16(s1 + i));
            const __m128i topS = _mm_avg_epu8(load16(s0 + i + 1), load16(s1 + i + 1));
            const __m128i bot = _mm_avg_epu8(load16(s1 + i), load16(s2 + i));
            const __m128i botS = _mm_avg_epu8(load16(s1 + i + 1), load16(s2 + i + 1));
            store8(out[0] + x, averagePairs(top, top));
            store8(out[1] + x, averagePairs(topS, topS));
            store8(out[2] + x, averagePairs(bot, bot));
            store8(out[3] + x, averagePairs(botS, botS));
        }
    }
    if (whole < width)
        g_narrowerLowres(src + 2 * whole, dst0 + whole, dstH + whole, dstV + whole, dstHV + whole, srcStride, dstStride,
                         width - whole, height);
}

// 64 outputs from 128 consecutive inputs; the stride is not used.
void scale1D_128to64(pixel* dst, pixel* src, intptr_t)
{
    for (int i = 0; i < 64; i += 16)
        store16(dst + i, averagePairs(load16(src + 2 * i), load16(src + 2 * i + 16)));
}

// The four-sample sum rounds once, so it is formed in full: horizontal pairs summed by pmaddubsw.
void scale2D_64to32(pixel* dst, pixel* src, intptr_t stride)
{
    const __m128i ones = _mm_set1_epi8(1);
    const __m128i two = _mm_set1_epi16(2);
    for (int y = 0; y < 32; y++, dst += 32, src += 2 * stride)
        for (int x = 0; x < 32; x += 8)
        {
            const __m128i top = _mm_maddubs_epi16(load16(src + 2 * x), ones);
            const __m128i bottom = _mm_maddubs_epi16(load16(src + stride + 2 * x), ones);
            const __m128i sum = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(top, bottom), two), 2);
            store8(dst + x, _mm_packus_epi16(sum, sum));
        }
}

} // namespace

void Setup_Vec_DownscalePrimitives_sse41(EncoderPrimitives& p)
{
    p.scale1D_128to64 = scale1D_128to64;
    p.scale2D_64to32 = scale2D_64to32;
    if (p.frame_init_lowres_core != frame_init_lowres_core)
        g_narrowerLowres = p.frame_init_lowres_core;
    p.frame_init_lowres_core = frame_init_lowres_core;
}

} // namespace ovra
