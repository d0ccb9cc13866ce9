// Portable interpolation primitives: the 8-tap luma and 4-tap chroma fractional-sample filters in
// their pixel and 16-bit intermediate forms, and the conversions between the two forms.
#include "ipfilter.h"
#include "primitives.h"

namespace ovra {

const int16_t g_lumaFilter[4][NTAPS_LUMA] =
{
    {  0, 0,   0, 64,  0,   0, 0,  0 },
    { -1, 4, -10, 58, 17,  -5, 1,  0 },
    { -1, 4, -11, 40, 40, -11, 4, -1 },
    {  0, 1,  -5, 17, 58, -10, 4, -1 }
};

const int16_t g_chromaFilter[8][NTAPS_CHROMA] =
{
    {  0, 64,  0,  0 },
    { -2, 58, 10, -2 },
    { -4, 54, 16, -2 },
    { -6, 46, 28, -4 },
    { -4, 36, 36, -4 },
    { -4, 28, 46, -6 },
    { -2, 16, 54, -4 },
    { -2, 10, 58, -2 }
};

namespace {

// Filter sum of pixels, taken to the final sample (the taps weigh 64 at every depth).
inline pixel pixelFromPixels(int sum) { return ClipPixel((sum + 32) >> 6); }

// Filter sum of pixels, kept as a 16-bit intermediate.
inline int16_t intermediateFromPixels(int sum) { return (int16_t)((sum >> IF_SAMPLE_SHIFT) - IF_INTERNAL_OFFS); }

// Filter sum of intermediates, taken to the final sample: the offset of the taps
// (IF_INTERNAL_OFFS x 64) comes back, the 2-D shift of 6 and the output shift round once.
inline pixel pixelFromIntermediates(int sum)
{
    const int shift = 6 + IF_PIXEL_SHIFT;
    return ClipPixel((sum + (IF_INTERNAL_OFFS << 6) + (1 << (shift - 1))) >> shift);
}

// Filter sum of intermediates, kept as an intermediate (the offset is carried through the shift).
inline int16_t intermediateFromIntermediates(int sum) { return (int16_t)(sum >> 6); }

// Widest block the filters are asked for (luma 64).
const int MAX_FILTER_WIDTH = 64;

// Applies an N-tap filter horizontally or vertically to rows of `width` samples; src points at
// the integer position of the block's first sample and the taps reach N / 2 - 1 samples before it
// and N / 2 after it. Tap by tap over a whole row, so that each pass is a plain loop over x, which
// the compiler vectorises when the width is a constant.
template<int N, bool vertical, typename Src, typename Dst, Dst (*finish)(int), int W>
void filterRows(Src* src, intptr_t srcStride, Dst* dst, intptr_t dstStride, int width, int height, const int16_t* coeff)
{
    const int w = W ? W : width;
    int sums[MAX_FILTER_WIDTH];
    const intptr_t step = vertical ? srcStride : 1;
    src -= (N / 2 - 1) * step;
    for (int y = 0; y < height; y++)
    {
        for (int x = 0; x < w; x++)
            sums[x] = 0;
        for (int tap = 0; tap < N; tap++)
        {
            const int c = coeff[tap];
            const Src* row = src + tap * step;
            for (int x = 0; x < w; x++)
                sums[x] += c * row[x];
        }
        for (int x = 0; x < w; x++)
            dst[x] = finish(sums[x]);
        src += srcStride;
        dst += dstStride;
    }
}

// Block widths of luma (4 .. 64) and chroma (2 .. 32) predictions get their own loops.
template<int N, bool vertical, typename Src, typename Dst, Dst (*finish)(int)>
void interpolate(Src* src, intptr_t srcStride, Dst* dst, intptr_t dstStride, int width, int height, const int16_t* coeff)
{
    switch (width)
    {
    case 2:  filterRows<N, vertical, Src, Dst, finish, 2>(src, srcStride, dst, dstStride, width, height, coeff); break;
    case 4:  filterRows<N, vertical, Src, Dst, finish, 4>(src, srcStride, dst, dstStride, width, height, coeff); break;
    case 6:  filterRows<N, vertical, Src, Dst, finish, 6>(src, srcStride, dst, dstStride, width, height, coeff); break;
    case 8:  filterRows<N, vertical, Src, Dst, finish, 8>(src, srcStride, dst, dstStride, width, height, coeff); break;
    case 12: filterRows<N, vertical, Src, Dst, finish, 12>(src, srcStride, dst, dstStride, width, height, coeff); break;
    case 16: filterRows<N, vertical, Src, Dst, finish, 16>(src, srcStride, dst, dstStride, width, height, coeff); break;
    case 24: filterRows<N, vertical, Src, Dst, finish, 24>(src, srcStride, dst, dstStride, width, height, coeff); break;
    case 32: filterRows<N, vertical, Src, Dst, finish, 32>(src, srcStride, dst, dstStride, width, height, coeff); break;
    case 48: filterRows<N, vertical, Src, Dst, finish, 48>(src, srcStride, dst, dstStride, width, height, coeff); break;
    case 64: filterRows<N, vertical, Src, Dst, finish, 64>(src, srcStride, dst, dstStride, width, height, coeff); break;
    default: filterRows<N, vertical, Src, Dst, finish, 0>(src, srcStride, dst, dstStride, width, height, coeff); break;
    }
}

void filterConvertPelToShort(pixel* src, intptr_t srcStride, int16_t* dst, intptr_t dstStride, int width, int height)
{
    for (int y = 0; y < height; y++)
    {
        for (int x = 0; x < width; x++)
            dst[x] = (int16_t)((src[x] << IF_PIXEL_SHIFT) - IF_INTERNAL_OFFS);
        src += srcStride;
        dst += dstStride;
    }
}

void filterConvertShortToPel(int16_t* src, intptr_t srcStride, pixel* dst, intptr_t dstStride, int width, int height)
{
    for (int y = 0; y < height; y++)
    {
        for (int x = 0; x < width; x++)
            dst[x] = ClipPixel((src[x] + IF_INTERNAL_OFFS + (1 << (IF_PIXEL_SHIFT - 1))) >> IF_PIXEL_SHIFT);
        src += srcStride;
        dst += dstStride;
    }
}

} // namespace

void Setup_C_IPFilterPrimitives(EncoderPrimitives& p)
{
    p.ipfilter_pp[FILTER_H_P_P_8] = interpolate<NTAPS_LUMA, false, pixel, pixel, pixelFromPixels>;
    p.ipfilter_pp[FILTER_H_P_P_4] = interpolate<NTAPS_CHROMA, false, pixel, pixel, pixelFromPixels>;
    p.ipfilter_pp[FILTER_V_P_P_8] = interpolate<NTAPS_LUMA, true, pixel, pixel, pixelFromPixels>;
    p.ipfilter_pp[FILTER_V_P_P_4] = interpolate<NTAPS_CHROMA, true, pixel, pixel, pixelFromPixels>;

    p.ipfilter_ps[FILTER_H_P_S_8] = interpolate<NTAPS_LUMA, false, pixel, int16_t, intermediateFromPixels>;
    p.ipfilter_ps[FILTER_H_P_S_4] = interpolate<NTAPS_CHROMA, false, pixel, int16_t, intermediateFromPixels>;
    p.ipfilter_ps[FILTER_V_P_S_8] = interpolate<NTAPS_LUMA, true, pixel, int16_t, intermediateFromPixels>;
    p.ipfilter_ps[FILTER_V_P_S_4] = interpolate<NTAPS_CHROMA, true, pixel, int16_t, intermediateFromPixels>;

    p.ipfilter_sp[FILTER_V_S_P_8] = interpolate<NTAPS_LUMA, true, int16_t, pixel, pixelFromIntermediates>;
    p.ipfilter_sp[FILTER_V_S_P_4] = interpolate<NTAPS_CHROMA, true, int16_t, pixel, pixelFromIntermediates>;

    p.ipfilter_ss[FILTER_V_S_S_8] = interpolate<NTAPS_LUMA, true, int16_t, int16_t, intermediateFromIntermediates>;
    p.ipfilter_ss[FILTER_V_S_S_4] = interpolate<NTAPS_CHROMA, true, int16_t, int16_t, intermediateFromIntermediates>;

    p.ipfilterConvert_p_s = filterConvertPelToShort;
    p.ipfilterConvert_s_p = filterConvertShortToPel;
}

} // namespace ovra
