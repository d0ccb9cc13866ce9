// Checker cases of the interpolation slots: every pass, tap count, fraction and block width of luma
// and chroma prediction (and odd widths beyond them), on the input patterns of primitive_cases.h.
// The same cases time the slots for the benchmark.
#ifndef OVRA_MOTION_CASES_H
#define OVRA_MOTION_CASES_H

#include "ipfilter.h"
#include "primitive_cases.h"

namespace ovra_check {

// Intermediates of whole pixels ((pixel << IF_PIXEL_SHIFT) - 8192), the range of a real first pass.
const Range kPixelIntermediates = { -ovra::IF_INTERNAL_OFFS, (ovra::PIXEL_MAX << ovra::IF_PIXEL_SHIFT) - ovra::IF_INTERNAL_OFFS };

// (src, srcStride, dst, dstStride, width, height, coeff): the source covers the rows and columns the
// taps reach around the block.
template<typename Src, typename Dst>
struct FilterHarness
{
    int width, height, taps;
    bool vertical;
    Range range;
    const int16_t* coeff;
    Block<Src> src;
    Block<Dst> dst[2];

    void prepare(const InputPattern& pattern, Rng& rng)
    {
        src.reset(height + taps, strideFor(width + taps, pattern, 0));
        src.fill(pattern, range, 0, rng);
        for (Block<Dst>& d : dst)
            d.reset(height, strideFor(width, pattern, 1));
    }

    Src* blockOrigin() { return src.origin() + (taps / 2 - 1) * (vertical ? src.stride() : 1); }

    template<typename Fn>
    void call(Fn fn, int side)
    {
        fn(blockOrigin(), src.stride(), dst[side].origin(), dst[side].stride(), width, height, coeff);
    }

    std::string mismatch() { return dst[0].differs("dst", dst[1]); }
};

// (src, srcStride, dst, dstStride, width, height): ipfilterConvert_p_s and _s_p, on the blocks of a copy.
template<typename Src, typename Dst>
struct ConvertHarness : CopyHarness<Dst, Src>
{
    template<typename Fn>
    void call(Fn fn, int side)
    {
        fn(this->src.origin(), this->src.stride(), this->dst[side].origin(), this->dst[side].stride(), this->width,
           this->height);
    }
};

// Every interpolation slot at the block sizes of its component, every fraction, and for 16-bit
// sources both the intermediates a first pass makes and the whole 16-bit range.
inline std::vector<PrimitiveCase> interpolationPrimitiveCases()
{
    using P = EncoderPrimitives;
    std::vector<PrimitiveCase> cases;
    static const int lumaSizes[][2] = { { 4, 8 }, { 8, 4 }, { 12, 16 }, { 16, 12 }, { 24, 32 }, { 32, 8 },
                                        { 48, 64 }, { 64, 16 }, { 5, 3 }, { 13, 2 } };
    static const int chromaSizes[][2] = { { 2, 4 }, { 4, 2 }, { 6, 8 }, { 8, 16 }, { 12, 6 }, { 16, 4 },
                                          { 24, 32 }, { 32, 32 }, { 5, 3 }, { 13, 2 } };
    for (bool luma : { true, false })
    {
        const int taps = luma ? ovra::NTAPS_LUMA : ovra::NTAPS_CHROMA;
        const int fractions = luma ? 4 : 8;
        const char* tapName = luma ? "8" : "4";
        const int i8 = luma ? 0 : 1;  // index of the slot within each pair of tap counts
        for (const auto& wh : luma ? lumaSizes : chromaSizes)
        {
            const int w = wh[0], h = wh[1];
            for (int frac = 1; frac < fractions; frac++)
            {
                const int16_t* coeff = luma ? ovra::g_lumaFilter[frac] : ovra::g_chromaFilter[frac];
                const std::string tail = std::string("_") + tapName + " " + sizeName(w, h) + " frac " + std::to_string(frac);
                cases.push_back(makeCase("ipfilter_pp H" + tail, FilterHarness<pixel, pixel>{ w, h, taps, false, kPixels, coeff, {}, {} },
                                         [i8](const P& p) { return p.ipfilter_pp[ovra::FILTER_H_P_P_8 + i8]; }));
                cases.push_back(makeCase("ipfilter_pp V" + tail, FilterHarness<pixel, pixel>{ w, h, taps, true, kPixels, coeff, {}, {} },
                                         [i8](const P& p) { return p.ipfilter_pp[ovra::FILTER_V_P_P_8 + i8]; }));
                cases.push_back(makeCase("ipfilter_ps H" + tail, FilterHarness<pixel, int16_t>{ w, h, taps, false, kPixels, coeff, {}, {} },
                                         [i8](const P& p) { return p.ipfilter_ps[ovra::FILTER_H_P_S_8 + i8]; }));
                cases.push_back(makeCase("ipfilter_ps V" + tail, FilterHarness<pixel, int16_t>{ w, h, taps, true, kPixels, coeff, {}, {} },
                                         [i8](const P& p) { return p.ipfilter_ps[ovra::FILTER_V_P_S_8 + i8]; }));
                for (const Range& range : { kPixelIntermediates, kShorts })
                {
                    const std::string kind = range.lo == kShorts.lo ? " 16-bit" : "";
                    cases.push_back(makeCase("ipfilter_sp V" + tail + kind,
                                             FilterHarness<int16_t, pixel>{ w, h, taps, true, range, coeff, {}, {} },
                                             [i8](const P& p) { return p.ipfilter_sp[ovra::FILTER_V_S_P_8 + i8]; }));
                    cases.push_back(makeCase("ipfilter_ss V" + tail + kind,
                                             FilterHarness<int16_t, int16_t>{ w, h, taps, true, range, coeff, {}, {} },
                                             [i8](const P& p) { return p.ipfilter_ss[ovra::FILTER_V_S_S_8 + i8]; }));
                }
            }
        }
    }
    for (const auto& wh : { std::pair<int, int>{ 2, 4 }, { 6, 8 }, { 12, 16 }, { 16, 4 }, { 24, 32 }, { 64, 64 }, { 13, 3 } })
    {
        const std::string size = " " + sizeName(wh.first, wh.second);
        cases.push_back(makeCase("ipfilterConvert_p_s" + size, ConvertHarness<pixel, int16_t>{ { wh.first, wh.second, kPixels, {}, {} } },
                                 [](const P& p) { return p.ipfilterConvert_p_s; }));
        for (const Range& range : { kPixelIntermediates, kShorts })
            cases.push_back(makeCase("ipfilterConvert_s_p" + size + (range.lo == kShorts.lo ? " 16-bit" : ""),
                                     ConvertHarness<int16_t, pixel>{ { wh.first, wh.second, range, {}, {} } },
                                     [](const P& p) { return p.ipfilterConvert_s_p; }));
    }
    return cases;
}

} // namespace ovra_check

#endif // OVRA_MOTION_CASES_H
