// Checker cases beyond the common table: DC and planar intra prediction at every size, the
// run-time-width copies and sums at widths that take every vector step and the sample-by-sample
// rest, and the 32-to-16-bit conversions on values that do not fit 16 bits.
#ifndef OVRA_SIMD_PIXEL_CASES_H
#define OVRA_SIMD_PIXEL_CASES_H

#include "primitive_cases.h"

namespace ovra_check {

// intra_pred_dc / intra_pred_planar: above and left lines of 2N samples past the corner, a strided
// destination.
struct DcPlanarHarness
{
    int size;
    bool filter; // DC only
    Block<pixel> above, left;
    Block<pixel> dst[2];

    void prepare(const InputPattern& pattern, Rng& rng)
    {
        above.reset(1, 2 * size);
        left.reset(1, 2 * size);
        above.fill(pattern, kPixels, 0, rng);
        left.fill(pattern, kPixels, 1, rng);
        for (Block<pixel>& d : dst)
            d.reset(size, strideFor(size, pattern, 2));
    }

    void call(ovra::intra_dc_t fn, int side)
    {
        fn(above.origin(), left.origin(), dst[side].origin(), dst[side].stride(), size, filter);
    }

    void call(ovra::intra_planar_t fn, int side)
    {
        fn(above.origin(), left.origin(), dst[side].origin(), dst[side].stride(), size);
    }

    std::string mismatch() { return dst[0].differs("dst", dst[1]); }
};

inline std::vector<PrimitiveCase> simdPixelCases()
{
    using P = EncoderPrimitives;
    std::vector<PrimitiveCase> cases;
    for (int i = 0; i < ovra::NUM_SQUARE_BLOCKS; i++)
    {
        const int n = 4 << i;
        const std::string size = " " + sizeName(n, n);
        cases.push_back(makeCase("intra_pred_planar" + size, DcPlanarHarness{ n, false, {}, {}, {} },
                                 [](const P& p) { return p.intra_pred_planar; }));
        for (bool filter : { false, true })
            cases.push_back(makeCase("intra_pred_dc" + size + (filter ? " filtered" : ""),
                                     DcPlanarHarness{ n, filter, {}, {}, {} },
                                     [](const P& p) { return p.intra_pred_dc; }));
    }

    // 12 = 8 + 4, 31 = 16 + 8 + 4 + 3, 1 = no vector step at all
    for (const auto& wh : { std::pair<int, int>{ 12, 3 }, { 31, 2 }, { 1, 5 } })
        addCopyAndSumCases(cases, wh.first, wh.second);

    for (int count : { 15, 1024 })
    {
        const std::string n = " " + std::to_string(count);
        cases.push_back(makeCase("cvt16to32" + n, FlatConvertHarness<int16_t, int32_t>{ count, kShorts, {}, {} },
                                 [](const P& p) { return p.cvt16to32; }));
        cases.push_back(makeCase("cvt32to16 beyond 16 bits" + n,
                                 FlatConvertHarness<int32_t, int16_t>{ count, Range{ -(1 << 30), 1 << 30 }, {}, {} },
                                 [](const P& p) { return p.cvt32to16; }));
        for (int shift : { 1, 7 })
            cases.push_back(makeCase("cvt32to16_shr beyond 16 bits" + n + " >>" + std::to_string(shift),
                                     ShiftDownHarness{ count, shift, true, {}, {} }, [](const P& p) { return p.cvt32to16_shr; }));
    }
    for (const auto& wh : { std::pair<int, int>{ 16, 2 }, { 47, 3 } })
        cases.push_back(makeCase("frame_init_lowres_core " + sizeName(wh.first, wh.second),
                                 LowresHarness{ wh.first, wh.second, {}, {} },
                                 [](const P& p) { return p.frame_init_lowres_core; }));
    return cases;
}

} // namespace ovra_check

#endif // OVRA_SIMD_PIXEL_CASES_H
