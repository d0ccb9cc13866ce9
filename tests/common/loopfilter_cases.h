// Checker cases of the loop-filter slots: the SAO edge and band statistics over every block shape a
// CTU hands them (full, margins, odd widths) with each edge class's neighbour offsets, and the
// deblocking filters across columns and rows at thresholds that reach the strong, normal and
// no-filter paths, on the input patterns of primitive_cases.h.
#ifndef OVRA_LOOPFILTER_CASES_H
#define OVRA_LOOPFILTER_CASES_H

#include "primitive_cases.h"

#include <type_traits>

namespace ovra_check {

// The reconstruction has a one-sample border around the block for the edge neighbours.
struct SaoStatsHarness
{
    int width, height;
    int dx[2], dy[2];  // neighbours a and b; all zero for band offset
    bool band;
    Block<pixel> rec, org;
    int32_t count[2][32] = {};
    int32_t diff[2][32] = {};

    void prepare(const InputPattern& pattern, Rng& rng)
    {
        rec.reset(height + 2, strideFor(width + 2, pattern, 0));
        org.reset(height, strideFor(width, pattern, 1));
        rec.fill(pattern, kPixels, 0, rng);
        org.fill(pattern, kPixels, 1, rng);
        // both sides start from the same non-zero sums: the slot adds to them
        for (int side = 0; side < 2; side++)
            for (int i = 0; i < 32; i++)
            {
                count[side][i] = 1000 + i;
                diff[side][i] = -7 * i;
            }
    }

    template<typename Fn>
    void call(Fn fn, int side)
    {
        pixel* block = rec.origin() + rec.stride() + 1;
        if constexpr (std::is_same_v<Fn, ovra::saoBandStats_t>)
            fn(block, rec.stride(), org.origin(), org.stride(), width, height, count[side], diff[side]);
        else
            fn(block, rec.stride(), org.origin(), org.stride(), width, height, dy[0] * rec.stride() + dx[0],
               dy[1] * rec.stride() + dx[1], count[side], diff[side]);
    }

    std::string mismatch()
    {
        for (int i = 0; i < 32; i++)
        {
            std::string why = resultDiffers(("count of class " + std::to_string(i)).c_str(), count[0][i], count[1][i]);
            if (why.empty())
                why = resultDiffers(("difference sum of class " + std::to_string(i)).c_str(), diff[0][i], diff[1][i]);
            if (!why.empty())
                return why;
        }
        return std::string();
    }
};

// A luma segment or chroma edge in the middle of a block with four samples on each side; the
// edge runs between columns (vertical) or rows. Samples of the q side are smoothed toward the p
// side's for some rounds so that the activity decisions pass and the filters run.
struct DeblockHarness
{
    bool luma, vertical;
    int lines, beta, tc;
    bool filterP, filterQ;
    Block<pixel> src;
    Block<pixel> dst[2];

    int rows() const { return vertical ? lines : 8; }
    int columns() const { return vertical ? 8 : lines; }

    void prepare(const InputPattern& pattern, Rng& rng)
    {
        src.reset(rows(), strideFor(columns(), pattern, 0));
        src.fill(pattern, kPixels, 0, rng);
        if (pattern.fill == Fill::Random && (rng.next() & 1))
        {
            // a gentle ramp with a step at the edge and small noise
            const int base = rng.between(0, 255), step = rng.between(-40, 40), slope = rng.between(-3, 3);
            for (int l = 0; l < lines; l++)
                for (int i = 0; i < 8; i++)
                    at(src, l, i) = (pixel)ovra::Clip3(0, 255, base + slope * i + (i >= 4 ? step : 0) + rng.between(-2, 2));
        }
        for (Block<pixel>& d : dst)
            d.reset(rows(), src.stride());
    }

    pixel& at(Block<pixel>& b, int line, int i) { return vertical ? b.origin()[line * b.stride() + i] : b.origin()[i * b.stride() + line]; }

    template<typename Fn>
    void call(Fn fn, int side)
    {
        Block<pixel>& d = dst[side];
        std::memcpy(d.origin(), src.origin(), (size_t)rows() * src.stride());
        const intptr_t across = vertical ? 1 : d.stride();
        const intptr_t along = vertical ? d.stride() : 1;
        pixel* q = d.origin() + 4 * across;
        // the two slots share one signature: the fourth argument is beta for luma, lines for chroma
        fn(q, across, along, luma ? beta : lines, tc, filterP, filterQ);
    }

    std::string mismatch() { return dst[0].differs("dst", dst[1]); }
};

inline std::vector<PrimitiveCase> loopFilterPrimitiveCases()
{
    using P = EncoderPrimitives;
    std::vector<PrimitiveCase> cases;
    // a CTU, its margins and the odd widths of the picture's edges, luma and chroma
    static const int saoSizes[][2] = { { 64, 64 }, { 63, 60 }, { 59, 61 }, { 32, 32 }, { 31, 30 }, { 27, 29 },
                                       { 5, 64 }, { 64, 3 }, { 16, 1 }, { 8, 2 }, { 7, 3 }, { 1, 1 }, { 100, 9 } };
    static const int edgeDx[4][2] = { { -1, 1 }, { 0, 0 }, { -1, 1 }, { 1, -1 } };
    static const int edgeDy[4][2] = { { 0, 0 }, { -1, 1 }, { -1, 1 }, { -1, 1 } };
    for (const auto& wh : saoSizes)
    {
        const std::string size = " " + sizeName(wh[0], wh[1]);
        for (int type = 0; type < 4; type++)
            cases.push_back(makeCase("saoEdgeStats class " + std::to_string(type) + size,
                                     SaoStatsHarness{ wh[0], wh[1], { edgeDx[type][0], edgeDx[type][1] },
                                                      { edgeDy[type][0], edgeDy[type][1] }, false, {}, {} },
                                     [](const P& p) { return p.saoEdgeStats; }));
        cases.push_back(makeCase("saoBandStats" + size, SaoStatsHarness{ wh[0], wh[1], { 0, 0 }, { 0, 0 }, true, {}, {} },
                                 [](const P& p) { return p.saoBandStats; }));
    }
    // beta and tc of low, middle and high QPs and of the largest offsets
    static const int thresholds[][2] = { { 6, 1 }, { 18, 1 }, { 38, 4 }, { 64, 24 }, { 64, 1 }, { 8, 24 } };
    for (bool vertical : { true, false })
        for (const auto& bt : thresholds)
            for (int sides = 1; sides < 4; sides++)
            {
                const bool p = sides & 1, q = sides & 2;
                const std::string name = std::string(vertical ? " vertical" : " horizontal") + " beta " + std::to_string(bt[0]) +
                                         " tc " + std::to_string(bt[1]) + (p ? " P" : "") + (q ? " Q" : "");
                cases.push_back(makeCase("deblockLuma" + name, DeblockHarness{ true, vertical, 4, bt[0], bt[1], p, q, {}, {} },
                                         [](const P& t) { return t.deblockLuma; }));
                for (int lines : { 2, 4, 3 })
                    cases.push_back(makeCase("deblockChroma " + std::to_string(lines) + " lines" + name,
                                             DeblockHarness{ false, vertical, lines, 0, bt[1], p, q, {}, {} },
                                             [](const P& t) { return t.deblockChroma; }));
            }
    return cases;
}

} // namespace ovra_check

#endif // OVRA_LOOPFILTER_CASES_H
