// Interpolation filters and the pixel / intermediate conversions on vectors, shared by the SSE4.1
// and AVX2 files. An Ops type supplies a vector type V holding `lanes` outputs as 16-bit values, its
// loads, stores and arithmetic. A row is filtered in steps of the widest Ops first, then of 8, 4, 2
// and 1 outputs for the rest, so any width is covered without writing past it. Each instruction
// set's file includes this with its own flags; everything here has internal linkage so that
// instantiations of different files are never merged by the linker.
#ifndef OVRA_VEC_INTERPOLATION_H
#define OVRA_VEC_INTERPOLATION_H

#include "ipfilter.h"
#include "primitives.h"

#include <smmintrin.h>

#include <cstring>
#include <type_traits>

namespace ovra {
namespace {

// The per-step kernels below take arrays of rows; inlined, those stay in registers.
#define OVRA_VEC_KERNEL inline __attribute__((always_inline))

// 128-bit vectors of which the first Lanes 16-bit lanes are outputs; narrower steps load and store
// only their own samples.
template<int Lanes>
struct Ops128
{
    using V = __m128i;
    using Family = Ops128<8>;  // the steps that share one set of Taps
    static const int lanes = Lanes;

    static V pixels(const pixel* p)
    {
        uint64_t v = 0;
        std::memcpy(&v, p, Lanes);
        return _mm_cvtepu8_epi16(_mm_cvtsi64_si128((long long)v));
    }

    static V shorts(const int16_t* p)
    {
        if constexpr (Lanes == 8)
            return _mm_loadu_si128((const __m128i*)p);
        uint64_t v = 0;
        std::memcpy(&v, p, 2 * Lanes);
        return _mm_cvtsi64_si128((long long)v);
    }

    // Lanes pixels as the low bytes, for interleave8.
    static V rowBytes(const pixel* p)
    {
        uint64_t v = 0;
        std::memcpy(&v, p, Lanes);
        return _mm_cvtsi64_si128((long long)v);
    }

    static V interleave8(V a, V b) { return _mm_unpacklo_epi8(a, b); }

    // The 16 pixels from p: the horizontal taps of 8 outputs. Narrower steps read past their last
    // tap (at most 5 pixels for the luma widths, a multiple of 4); reference rows carry margins
    // wider than the reach of any clipped motion vector plus these, so the reads stay in the row.
    static V window(const pixel* p) { return _mm_loadu_si128((const __m128i*)p); }

    // 16-bit lanes to pixels, saturated to 0..255.
    static void storePixels(pixel* p, V v)
    {
        const uint64_t packed = (uint64_t)_mm_cvtsi128_si64(_mm_packus_epi16(v, v));
        std::memcpy(p, &packed, Lanes);
    }

    static void storeShorts(int16_t* p, V v)
    {
        if constexpr (Lanes == 8)
            _mm_storeu_si128((__m128i*)p, v);
        else
        {
            const uint64_t low = (uint64_t)_mm_cvtsi128_si64(v);
            std::memcpy(p, &low, 2 * Lanes);
        }
    }

    static V bytes16(__m128i m) { return m; }
    static V set16(int v) { return _mm_set1_epi16((int16_t)v); }
    static V set32(int v) { return _mm_set1_epi32(v); }
    static V add16(V a, V b) { return _mm_add_epi16(a, b); }
    static V adds16(V a, V b) { return _mm_adds_epi16(a, b); }
    static V sub16(V a, V b) { return _mm_sub_epi16(a, b); }
    template<int n> static V shl16(V a) { return _mm_slli_epi16(a, n); }
    template<int n> static V sar16(V a) { return _mm_srai_epi16(a, n); }
    static V shuffle8(V a, V m) { return _mm_shuffle_epi8(a, m); }
    static V maddubs(V a, V b) { return _mm_maddubs_epi16(a, b); }
    static V unpacklo16(V a, V b) { return _mm_unpacklo_epi16(a, b); }
    static V unpackhi16(V a, V b) { return _mm_unpackhi_epi16(a, b); }
    static V madd16(V a, V b) { return _mm_madd_epi16(a, b); }
    static V add32(V a, V b) { return _mm_add_epi32(a, b); }
    template<int n> static V sar32(V a) { return _mm_srai_epi32(a, n); }
    static V packs32(V lo, V hi) { return _mm_packs_epi32(lo, hi); }
    // The low 16 bits of each 32-bit lane, without saturation.
    static V packLow16(V lo, V hi)
    {
        const V mask = _mm_set1_epi32(0xffff);
        return _mm_packus_epi32(_mm_and_si128(lo, mask), _mm_and_si128(hi, mask));
    }
};

// Byte shuffles of a window that put the pixels of taps 2k and 2k + 1 of output i into 16-bit lane i.
alignas(16) const int8_t kTapPairOrder[4][16] = {
    { 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8 },
    { 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10 },
    { 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12 },
    { 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14 },
};

// The taps of one call as the vectors of Family multiply with them: taps 2k and 2k + 1 side by side,
// as signed bytes in each 16-bit lane for pixel sources, as 16-bit values in each 32-bit lane for
// 16-bit sources.
template<class Family, int N, typename Src>
struct Taps
{
    typename Family::V pairs[N / 2];
    typename Family::V gather[N / 2];  // kTapPairOrder, for the horizontal pass

    explicit Taps(const int16_t* coeff)
    {
        for (int k = 0; k < N / 2; k++)
        {
            const int c0 = coeff[2 * k], c1 = coeff[2 * k + 1];
            if constexpr (std::is_same<Src, pixel>::value)
            {
                pairs[k] = Family::set16((c0 & 0xff) | ((c1 & 0xff) << 8));
                gather[k] = Family::bytes16(_mm_load_si128((const __m128i*)kTapPairOrder[k]));
            }
            else
                pairs[k] = Family::set32((c0 & 0xffff) | (int)((uint32_t)c1 << 16));
        }
    }
};

// Sums of the N taps for the outputs at p (16-bit lanes); the taps reach N / 2 - 1 pixels before p.
// No partial sum leaves 16 bits: the taps of a fraction add up to at most 112 x 255 in magnitude.
template<class Ops, int N>
OVRA_VEC_KERNEL typename Ops::V horizontalSums(const pixel* p, const Taps<typename Ops::Family, N, pixel>& t)
{
    const typename Ops::V w = Ops::window(p - (N / 2 - 1));
    typename Ops::V sum = Ops::maddubs(Ops::shuffle8(w, t.gather[0]), t.pairs[0]);
    for (int k = 1; k < N / 2; k++)
        sum = Ops::add16(sum, Ops::maddubs(Ops::shuffle8(w, t.gather[k]), t.pairs[k]));
    return sum;
}

// Vertical sums over the pixel rows r[0..N-1] of the taps (16-bit lanes, bounded as above): the
// rows of taps 2k and 2k + 1 interleaved byte by byte.
template<class Ops, int N>
OVRA_VEC_KERNEL typename Ops::V verticalPixelSums(const typename Ops::V* r, const Taps<typename Ops::Family, N, pixel>& t)
{
    typename Ops::V sum = Ops::maddubs(Ops::interleave8(r[0], r[1]), t.pairs[0]);
#pragma GCC unroll 4
    for (int k = 1; k < N / 2; k++)
        sum = Ops::add16(sum, Ops::maddubs(Ops::interleave8(r[2 * k], r[2 * k + 1]), t.pairs[k]));
    return sum;
}

// Vertical sums over the rows of intermediates r[0..N-1] of the taps, as 32-bit lanes: `lo` holds
// the outputs of the low half of each 128-bit lane, `hi` those of the high half (undone by packs32).
template<class Ops, int N>
OVRA_VEC_KERNEL void verticalShortSums(const typename Ops::V* r, const Taps<typename Ops::Family, N, int16_t>& t, typename Ops::V& lo,
                       typename Ops::V& hi)
{
    lo = Ops::madd16(Ops::unpacklo16(r[0], r[1]), t.pairs[0]);
    hi = Ops::madd16(Ops::unpackhi16(r[0], r[1]), t.pairs[0]);
#pragma GCC unroll 4
    for (int k = 1; k < N / 2; k++)
    {
        lo = Ops::add32(lo, Ops::madd16(Ops::unpacklo16(r[2 * k], r[2 * k + 1]), t.pairs[k]));
        hi = Ops::add32(hi, Ops::madd16(Ops::unpackhi16(r[2 * k], r[2 * k + 1]), t.pairs[k]));
    }
}

// Outputs of 16-bit sums over pixels: rounded to pixels, or offset into intermediates.
template<class Ops, typename Dst>
OVRA_VEC_KERNEL void storePixelSums(Dst* dst, typename Ops::V sum)
{
    if constexpr (std::is_same<Dst, pixel>::value)
        Ops::storePixels(dst, Ops::template sar16<6>(Ops::add16(sum, Ops::set16(32))));
    else
        Ops::storeShorts(dst, Ops::sub16(sum, Ops::set16(IF_INTERNAL_OFFS)));
}

// Outputs of 32-bit sums over intermediates: to pixels (the offset of the taps comes back and both
// shifts of 6 round once), or to intermediates keeping the low 16 bits.
template<class Ops, typename Dst>
OVRA_VEC_KERNEL void storeShortSums(Dst* dst, typename Ops::V lo, typename Ops::V hi)
{
    if constexpr (std::is_same<Dst, pixel>::value)
    {
        const typename Ops::V bias = Ops::set32((IF_INTERNAL_OFFS << 6) + 2048);
        Ops::storePixels(dst, Ops::packs32(Ops::template sar32<12>(Ops::add32(lo, bias)),
                                           Ops::template sar32<12>(Ops::add32(hi, bias))));
    }
    else
        Ops::storeShorts(dst, Ops::packLow16(Ops::template sar32<6>(lo), Ops::template sar32<6>(hi)));
}

// A column strip of Ops::lanes outputs from top to bottom; src is the first tap's row. Each source
// row is loaded once and kept while the taps reach it.
template<class Ops, int N, typename Src, typename Dst>
void verticalStrip(const Src* src, intptr_t srcStride, Dst* dst, intptr_t dstStride, int height,
                   const Taps<typename Ops::Family, N, Src>& t)
{
    auto load = [](const Src* p) {
        if constexpr (std::is_same<Src, pixel>::value)
            return Ops::rowBytes(p);
        else
            return Ops::shorts(p);
    };
    typename Ops::V r[N];
#pragma GCC unroll 8
    for (int k = 0; k < N - 1; k++)
        r[k] = load(src + k * srcStride);
    src += (N - 1) * srcStride;
    for (int y = 0; y < height; y++, src += srcStride, dst += dstStride)
    {
        r[N - 1] = load(src);
        if constexpr (std::is_same<Src, pixel>::value)
            storePixelSums<Ops>(dst, verticalPixelSums<Ops, N>(r, t));
        else
        {
            typename Ops::V lo, hi;
            verticalShortSums<Ops, N>(r, t, lo, hi);
            storeShortSums<Ops>(dst, lo, hi);
        }
#pragma GCC unroll 8
        for (int k = 0; k < N - 1; k++)
            r[k] = r[k + 1];
    }
}

// Calls step(Ops(), x) across a row of `width` samples, in steps of Wide, then of 8, 4, 2 and 1.
template<class Wide, class Step>
inline void acrossRow(int width, Step step)
{
    int x = 0;
    auto span = [&](auto ops) {
        for (; x + decltype(ops)::lanes <= width; x += decltype(ops)::lanes)
            step(ops, x);
    };
    span(Wide());
    if constexpr (Wide::lanes > 8)
        span(Ops128<8>());
    span(Ops128<4>());
    span(Ops128<2>());
    span(Ops128<1>());
}

// An N-tap filter over a width x height block; src points at the integer position of the first
// sample. Wide is the widest Ops of the instruction set; the 128-bit taps serve every narrower step.
// The horizontal pass runs row by row, the vertical pass column strip by column strip.
template<class Wide, int N, bool vertical, typename Src, typename Dst>
void interpolate(Src* src, intptr_t srcStride, Dst* dst, intptr_t dstStride, int width, int height, const int16_t* coeff)
{
    const Taps<Wide, N, Src> wide(coeff);
    const Taps<Ops128<8>, N, Src> narrow(coeff);
    auto tapsOf = [&](auto ops) -> const Taps<typename decltype(ops)::Family, N, Src>& {
        if constexpr (std::is_same<typename decltype(ops)::Family, Ops128<8>>::value)
            return narrow;
        else
            return wide;
    };
    if constexpr (vertical)
        acrossRow<Wide>(width, [&](auto ops, int x) {
            verticalStrip<decltype(ops), N>(src - (N / 2 - 1) * srcStride + x, srcStride, dst + x, dstStride, height, tapsOf(ops));
        });
    else
        for (int y = 0; y < height; y++, src += srcStride, dst += dstStride)
            acrossRow<Wide>(width, [&](auto ops, int x) {
                storePixelSums<decltype(ops)>(dst + x, horizontalSums<decltype(ops), N>(src + x, tapsOf(ops)));
            });
}

// Pixels to intermediates: (pixel << 6) - offset.
template<class Wide>
void convertPixelsToShorts(pixel* src, intptr_t srcStride, int16_t* dst, intptr_t dstStride, int width, int height)
{
    for (int y = 0; y < height; y++, src += srcStride, dst += dstStride)
        acrossRow<Wide>(width, [&](auto ops, int x) {
            using Ops = decltype(ops);
            Ops::storeShorts(dst + x, Ops::sub16(Ops::template shl16<6>(Ops::pixels(src + x)), Ops::set16(IF_INTERNAL_OFFS)));
        });
}

// Intermediates to pixels: clip((v + offset + 32) >> 6). A saturated sum stands for a result of at
// least 512, which clips to 255 as the exact one does.
template<class Wide>
void convertShortsToPixels(int16_t* src, intptr_t srcStride, pixel* dst, intptr_t dstStride, int width, int height)
{
    for (int y = 0; y < height; y++, src += srcStride, dst += dstStride)
        acrossRow<Wide>(width, [&](auto ops, int x) {
            using Ops = decltype(ops);
            Ops::storePixels(dst + x, Ops::template sar16<6>(Ops::adds16(Ops::shorts(src + x), Ops::set16(IF_INTERNAL_OFFS + 32))));
        });
}

// Fills the interpolation slots with the versions whose widest steps are Wide.
template<class Wide>
void setInterpolation(EncoderPrimitives& p)
{
    p.ipfilter_pp[FILTER_H_P_P_8] = interpolate<Wide, NTAPS_LUMA, false, pixel, pixel>;
    p.ipfilter_pp[FILTER_H_P_P_4] = interpolate<Wide, NTAPS_CHROMA, false, pixel, pixel>;
    p.ipfilter_pp[FILTER_V_P_P_8] = interpolate<Wide, NTAPS_LUMA, true, pixel, pixel>;
    p.ipfilter_pp[FILTER_V_P_P_4] = interpolate<Wide, NTAPS_CHROMA, true, pixel, pixel>;

    p.ipfilter_ps[FILTER_H_P_S_8] = interpolate<Wide, NTAPS_LUMA, false, pixel, int16_t>;
    p.ipfilter_ps[FILTER_H_P_S_4] = interpolate<Wide, NTAPS_CHROMA, false, pixel, int16_t>;
    p.ipfilter_ps[FILTER_V_P_S_8] = interpolate<Wide, NTAPS_LUMA, true, pixel, int16_t>;
    p.ipfilter_ps[FILTER_V_P_S_4] = interpolate<Wide, NTAPS_CHROMA, true, pixel, int16_t>;

    p.ipfilter_sp[FILTER_V_S_P_8] = interpolate<Wide, NTAPS_LUMA, true, int16_t, pixel>;
    p.ipfilter_sp[FILTER_V_S_P_4] = interpolate<Wide, NTAPS_CHROMA, true, int16_t, pixel>;

    p.ipfilter_ss[FILTER_V_S_S_8] = interpolate<Wide, NTAPS_LUMA, true, int16_t, int16_t>;
    p.ipfilter_ss[FILTER_V_S_S_4] = interpolate<Wide, NTAPS_CHROMA, true, int16_t, int16_t>;

    p.ipfilterConvert_p_s = convertPixelsToShorts<Wide>;
    p.ipfilterConvert_s_p = convertShortsToPixels<Wide>;
}

#undef OVRA_VEC_KERNEL

} // namespace
} // namespace ovra

#endif // OVRA_VEC_INTERPOLATION_H
