// Interpolation filters on 16-bit samples (10-bit pixels or intermediates), shared by the SSE4.1
// and AVX2 files of the 10-bit encoder. Taps 2k and 2k + 1 multiply interleaved samples in one
// pmaddwd, so every sum is exact in 32 bits; rows go in steps of the widest vector, then of 8 and 4
// outputs, and the last 2 (chroma widths 2 and 6) one by one. Everything has internal linkage so
// that the instantiations of different files are never merged by the linker.
#ifndef OVRA_VEC_INTERPOLATION16_H
#define OVRA_VEC_INTERPOLATION16_H

#include "ipfilter.h"
#include "primitives.h"

#include <immintrin.h>

#include <type_traits>

namespace ovra {
namespace {

// The final step of one pass: the same arithmetic as the portable filters, on a 32-bit sum.
template<typename Src, typename Dst>
struct Finish
{
    // The source and destination types pick the branch, so a vector step and the one-by-one tail
    // must use the same pair to agree. For pixel to pixel, a sum of 32000 gives (32000 + 32) >> 6
    // = 500.
    static int scalar(int sum)
    {
        if constexpr (std::is_same<Src, pixel>::value && std::is_same<Dst, pixel>::value)
            return ClipPixel((sum + 32) >> 6);
        else if constexpr (std::is_same<Src, pixel>::value)
            return (int16_t)((sum >> IF_SAMPLE_SHIFT) - IF_INTERNAL_OFFS);
        else if constexpr (std::is_same<Dst, pixel>::value)
            return ClipPixel((sum + (IF_INTERNAL_OFFS << 6) + (1 << (5 + IF_PIXEL_SHIFT))) >> (6 + IF_PIXEL_SHIFT));
        else
            return (int16_t)(sum >> 6);
    }
};

// 128-bit steps: 8 outputs, or 4 (the low half).
struct Ops128
{
    using V = __m128i;
    static const int lanes = 8;
    // Four lanes read only 8 bytes and leave the upper half zero, so a narrow step touches no
    // samples beyond its own four.
    template<int Lanes> static V load(const void* p)
    {
        if constexpr (Lanes == 8)
            return _mm_loadu_si128((const __m128i*)p);
        return _mm_loadl_epi64((const __m128i*)p);
    }
    // The 4-lane form writes 8 bytes, which leaves whatever lies to the right of the block
    // unchanged.
    template<int Lanes> static void store(void* p, V v)
    {
        if constexpr (Lanes == 8)
            _mm_storeu_si128((__m128i*)p, v);
        else
            _mm_storel_epi64((__m128i*)p, v);
    }
    static V set32(int v) { return _mm_set1_epi32(v); }
    static V zero() { return _mm_setzero_si128(); }
    static V unpacklo(V a, V b) { return _mm_unpacklo_epi16(a, b); }
    static V unpackhi(V a, V b) { return _mm_unpackhi_epi16(a, b); }
    static V madd(V a, V b) { return _mm_madd_epi16(a, b); }
    static V add32(V a, V b) { return _mm_add_epi32(a, b); }
    static V sar32(V a, int n) { return _mm_sra_epi32(a, _mm_cvtsi32_si128(n)); }
    static V packs(V lo, V hi) { return _mm_packs_epi32(lo, hi); }
    // Signed 32-bit input is clamped to 0 .. 65535, which already does the lower half of a pixel
    // clip.
    static V packus(V lo, V hi) { return _mm_packus_epi32(lo, hi); }
    static V and32(V a, V b) { return _mm_and_si128(a, b); }
    // The comparison is unsigned because packus can leave values above 32767, which a signed
    // minimum would take for negative ones.
    static V min16(V a, V b) { return _mm_min_epu16(a, b); }
    static V set16(int v) { return _mm_set1_epi16((int16_t)v); }
};

#if defined(__AVX2__)
// 256-bit steps: 16 outputs. unpacklo / unpackhi work within 128-bit halves and packs undoes that.
struct Ops256
{
    using V = __m256i;
    static const int lanes = 16;
    // Lanes is ignored here and exists so that filterStep can call both Ops types alike; the width
    // is always 16 samples.
    template<int Lanes> static V load(const void* p) { return _mm256_loadu_si256((const __m256i*)p); }
    template<int Lanes> static void store(void* p, V v) { _mm256_storeu_si256((__m256i*)p, v); }
    static V set32(int v) { return _mm256_set1_epi32(v); }
    static V zero() { return _mm256_setzero_si256(); }
    // With 16 outputs, unpacklo yields sums 0-3 and 8-11 and unpackhi 4-7 and 12-15; packing the
    // two puts them back in order 0-15.
    static V unpacklo(V a, V b) { return _mm256_unpacklo_epi16(a, b); }
    static V unpackhi(V a, V b) { return _mm256_unpackhi_epi16(a, b); }
    static V madd(V a, V b) { return _mm256_madd_epi16(a, b); }
    static V add32(V a, V b) { return _mm256_add_epi32(a, b); }
    static V sar32(V a, int n) { return _mm256_sra_epi32(a, _mm_cvtsi32_si128(n)); }
    static V packs(V lo, V hi) { return _mm256_packs_epi32(lo, hi); }
    static V packus(V lo, V hi) { return _mm256_packus_epi32(lo, hi); }
    static V and32(V a, V b) { return _mm256_and_si256(a, b); }
    static V min16(V a, V b) { return _mm256_min_epu16(a, b); }
    static V set16(int v) { return _mm256_set1_epi16((int16_t)v); }
};
#endif

// `Lanes` outputs from x: the taps reach N / 2 - 1 samples before and N / 2 after, `step` apart.
template<class Ops, int Lanes, int N, typename Src, typename Dst>
inline __attribute__((always_inline)) void filterStep(const Src* src, intptr_t step, Dst* dst,
                                                      const typename Ops::V* pairs)
{
    using V = typename Ops::V;
    // For 8 outputs lo gathers sums 0-3 and hi sums 4-7. With 4 lanes hi carries no output, and
    // the store drops it.
    V lo = Ops::zero(), hi = Ops::zero();
    // With N = 8 the taps cover offsets -3 to +4 and with N = 4 offsets -1 to +2, so the caller
    // must provide readable samples that far outside the block.
    const Src* p = src - (N / 2 - 1) * step;
    for (int k = 0; k < N / 2; k++)
    {
        const V a = Ops::template load<Lanes>(p + 2 * k * step);
        const V b = Ops::template load<Lanes>(p + (2 * k + 1) * step);
        lo = Ops::add32(lo, Ops::madd(Ops::unpacklo(a, b), pairs[k]));
        hi = Ops::add32(hi, Ops::madd(Ops::unpackhi(a, b), pairs[k]));
    }
    V out;
    if constexpr (std::is_same<Src, pixel>::value && std::is_same<Dst, pixel>::value)
    {
        // Together packus and min16 act as ClipPixel: a sum of -100 becomes -68 >> 6 = -2 and then
        // 0, and 70000 becomes 1094 and then PIXEL_MAX.
        const V round = Ops::set32(32);
        out = Ops::min16(Ops::packus(Ops::sar32(Ops::add32(lo, round), 6), Ops::sar32(Ops::add32(hi, round), 6)),
                         Ops::set16(PIXEL_MAX));
    }
    else if constexpr (std::is_same<Src, pixel>::value)
    {
        // The shift comes before the offset and nothing is rounded, in the same order as the
        // scalar branch.
        const V offset = Ops::set32(-IF_INTERNAL_OFFS);
        out = Ops::packs(Ops::add32(Ops::sar32(lo, IF_SAMPLE_SHIFT), offset), Ops::add32(Ops::sar32(hi, IF_SAMPLE_SHIFT), offset));
    }
    else if constexpr (std::is_same<Dst, pixel>::value)
    {
        const int shift = 6 + IF_PIXEL_SHIFT;
        // The intermediates carry -IF_INTERNAL_OFFS, which taps adding up to 64 scale by 64; the
        // bias takes that out and adds half of the final divisor for rounding.
        const V bias = Ops::set32((IF_INTERNAL_OFFS << 6) + (1 << (shift - 1)));
        out = Ops::min16(Ops::packus(Ops::sar32(Ops::add32(lo, bias), shift), Ops::sar32(Ops::add32(hi, bias), shift)),
                         Ops::set16(PIXEL_MAX));
    }
    else
    {
        // The low 16 bits, as the portable filter keeps them.
        const V mask = Ops::set32(0xffff);
        // The mask keeps packus from clamping negatives: a sum of -128 shifts to -2, is masked to
        // 0xfffe and is stored as -2, where the unmasked value would become 0.
        out = Ops::packus(Ops::and32(Ops::sar32(lo, 6), mask), Ops::and32(Ops::sar32(hi, 6), mask));
    }
    Ops::template store<Lanes>(dst, out);
}

// Source and destination strides count samples, not bytes, since they are added to typed pointers.
template<class Ops, int N, bool vertical, typename Src, typename Dst>
void interpolate16(Src* src, intptr_t srcStride, Dst* dst, intptr_t dstStride, int width, int height, const int16_t* coeff)
{
    typename Ops::V pairs[N / 2];
    Ops128::V pairs128[N / 2];
    for (int k = 0; k < N / 2; k++)
    {
        // The even tap sits in the low half to match the unpack order. Its mask stops a negative
        // tap's sign bits from overwriting the odd one: taps -1 and 4 give 0x0004ffff.
        const int pair = (coeff[2 * k] & 0xffff) | (int)((uint32_t)coeff[2 * k + 1] << 16);
        pairs[k] = Ops::set32(pair);
        // The 8 and 4 output steps use 128-bit registers even when Ops is 256-bit, so they need
        // their own copy of the taps.
        pairs128[k] = Ops128::set32(pair);
    }
    // This distance between taps is all that separates the vertical filter from the horizontal
    // one.
    const intptr_t step = vertical ? srcStride : 1;
    for (int y = 0; y < height; y++, src += srcStride, dst += dstStride)
    {
        int x = 0;
        // At 16 lanes a width of 28 splits into 16 + 8 + 4; at 8 lanes this loop takes all the
        // eights and the next one finds nothing left.
        for (; x + Ops::lanes <= width; x += Ops::lanes)
            filterStep<Ops, Ops::lanes, N>(src + x, step, dst + x, pairs);
        for (; x + 8 <= width; x += 8)
            filterStep<Ops128, 8, N>(src + x, step, dst + x, pairs128);
        // Fewer than 8 outputs remain here, so a single test is enough.
        if (x + 4 <= width)
        {
            filterStep<Ops128, 4, N>(src + x, step, dst + x, pairs128);
            x += 4;
        }
        // Working singly avoids a vector store past the width; a width of 6 leaves x = 4 and 5 for
        // this loop.
        for (; x < width; x++)
        {
            int sum = 0;
            for (int k = 0; k < N; k++)
                sum += coeff[k] * src[x + (k - (N / 2 - 1)) * step];
            dst[x] = (Dst)Finish<Src, Dst>::scalar(sum);
        }
    }
}

// Slots are overwritten unconditionally, so when several sets are installed the last call wins.
template<class Ops>
void setInterpolation16(EncoderPrimitives& p)
{
    p.ipfilter_pp[FILTER_H_P_P_8] = interpolate16<Ops, NTAPS_LUMA, false, pixel, pixel>;
    p.ipfilter_pp[FILTER_H_P_P_4] = interpolate16<Ops, NTAPS_CHROMA, false, pixel, pixel>;
    p.ipfilter_pp[FILTER_V_P_P_8] = interpolate16<Ops, NTAPS_LUMA, true, pixel, pixel>;
    p.ipfilter_pp[FILTER_V_P_P_4] = interpolate16<Ops, NTAPS_CHROMA, true, pixel, pixel>;
    p.ipfilter_ps[FILTER_H_P_S_8] = interpolate16<Ops, NTAPS_LUMA, false, pixel, int16_t>;
    p.ipfilter_ps[FILTER_H_P_S_4] = interpolate16<Ops, NTAPS_CHROMA, false, pixel, int16_t>;
    p.ipfilter_ps[FILTER_V_P_S_8] = interpolate16<Ops, NTAPS_LUMA, true, pixel, int16_t>;
    p.ipfilter_ps[FILTER_V_P_S_4] = interpolate16<Ops, NTAPS_CHROMA, true, pixel, int16_t>;
    // Filters that read int16_t intermediates are installed in vertical form only, here and in the
    // ss slots below.
    p.ipfilter_sp[FILTER_V_S_P_8] = interpolate16<Ops, NTAPS_LUMA, true, int16_t, pixel>;
    p.ipfilter_sp[FILTER_V_S_P_4] = interpolate16<Ops, NTAPS_CHROMA, true, int16_t, pixel>;
    p.ipfilter_ss[FILTER_V_S_S_8] = interpolate16<Ops, NTAPS_LUMA, true, int16_t, int16_t>;
    p.ipfilter_ss[FILTER_V_S_S_4] = interpolate16<Ops, NTAPS_CHROMA, true, int16_t, int16_t>;
}

} // namespace
} // namespace ovra

#endif // OVRA_VEC_INTERPOLATION16_H
