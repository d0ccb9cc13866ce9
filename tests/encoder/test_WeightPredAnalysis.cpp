// Weight estimation on pictures made from one another by a known scale and offset, the check
// that drops weights which do not pay, the denominator retries and the coded chroma offsets.
#include "TComPicYuv.h"
#include "WeightPredAnalysis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>

using namespace ovra;

namespace {

const int W = 64;
const int H = 48;

struct Picture
{
    TComPicYuv yuv;
    Picture() { EXPECT_TRUE(yuv.create(W, H, 16, 16, 2)); }
    ~Picture() { yuv.destroy(); }
};

// A textured picture: sample value = f(plane, x, y), clipped to 8 bits.
void fill(Picture& p, const std::function<double(int, int, int)>& f)
{
    for (int plane = 0; plane < 3; plane++)
    {
        pixel* row = plane == 0 ? p.yuv.getLumaAddr() : plane == 1 ? p.yuv.getCbAddr() : p.yuv.getCrAddr();
        const int stride = plane ? p.yuv.getCStride() : p.yuv.getStride();
        for (int y = 0; y < (plane ? H / 2 : H); y++, row += stride)
            for (int x = 0; x < (plane ? W / 2 : W); x++)
                row[x] = (pixel)std::min(255.0, std::max(0.0, std::floor(f(plane, x, y) + 0.5)));
    }
}

double texture(int plane, int x, int y)
{
    const double centre = plane ? 128 : 120;
    const double amplitude = plane ? 20 : 60;
    return centre + amplitude * std::sin(0.37 * x + 0.11 * plane) * std::cos(0.23 * y + 0.05 * x);
}

// The analysis set up for cur predicted from `refs` (list 0 only).
std::unique_ptr<WeightPredAnalysis> analysisOf(Picture& cur, std::vector<Picture*> refs)
{
    auto a = std::make_unique<WeightPredAnalysis>();
    a->m_numLists = 1;
    a->m_numRef[0] = (int)refs.size();
    a->m_curPicture = &cur.yuv;
    WeightPredAnalysis::calcAcDc(cur.yuv, a->m_cur);
    for (size_t i = 0; i < refs.size(); i++)
    {
        a->m_refPicture[0][i] = &refs[i]->yuv;
        WeightPredAnalysis::calcAcDc(refs[i]->yuv, a->m_ref[0][i]);
    }
    return a;
}

TEST(WeightPredAnalysis, FindsTheScaleAndOffsetOfAFade)
{
    struct Case { double scale; double lumaOffset; };
    for (Case c : { Case{ 0.75, 10 }, Case{ 0.5, -8 }, Case{ 1.3, 4 } })
    {
        Picture ref, cur;
        fill(ref, texture);
        // Luma scaled and offset, chroma scaled about the neutral value 128.
        fill(cur, [&](int plane, int x, int y) {
            const double v = texture(plane, x, y);
            return plane ? 128 + (v - 128) * c.scale : v * c.scale + c.lumaOffset;
        });
        auto a = analysisOf(cur, { &ref });
        const int denom = a->xEstimateWPParam();
        ASSERT_EQ(denom, 6);
        const double one = 64;
        for (int comp = 0; comp < 3; comp++)
        {
            const WpScalingParam& wp = a->m_wp[0][0][comp];
            SCOPED_TRACE("scale " + std::to_string(c.scale) + " comp " + std::to_string(comp));
            EXPECT_TRUE(wp.m_present);
            EXPECT_EQ(wp.m_log2Denom, 6u);
            EXPECT_NEAR(wp.m_weight, c.scale * one, 1.0);
            const double expectedOffset = comp ? 128 - 128 * c.scale : c.lumaOffset;
            EXPECT_NEAR(wp.m_offset, expectedOffset, 2.0);
        }
    }
}

TEST(WeightPredAnalysis, DropsWeightsThatGainLessThanOnePercent)
{
    struct Case { const char* name; std::function<double(int, int, int)> cur; bool kept; };
    const Case cases[] = {
        { "same picture", texture, false },
        // An offset of 1 removes the whole error of the luma plane.
        { "luma one brighter", [](int p, int x, int y) { return texture(p, x, y) + (p ? 0 : 1); }, true },
        { "halved", [](int p, int x, int y) { return p ? 128 + (texture(p, x, y) - 128) / 2 : texture(p, x, y) / 2; }, true },
    };
    for (const Case& c : cases)
    {
        Picture ref, cur;
        fill(ref, texture);
        fill(cur, c.cur);
        auto a = analysisOf(cur, { &ref });
        const int denom = a->xEstimateWPParam();
        bool any = false;
        for (int comp = 0; comp < 3; comp++)
        {
            const WpScalingParam& wp = a->m_wp[0][0][comp];
            any |= wp.m_present;
            if (!wp.m_present)
            {
                EXPECT_EQ(wp.m_weight, 1 << denom) << c.name;
                EXPECT_EQ(wp.m_offset, 0) << c.name;
                EXPECT_EQ(wp.m_log2Denom, (uint32_t)denom) << c.name;
            }
        }
        EXPECT_EQ(any, c.kept) << c.name;
    }
}

TEST(WeightPredAnalysis, RetriesWithSmallerDenominatorsUntilTheWeightDeltaFits)
{
    struct Case { double contrast; int refs; int denom; };
    // Contrast 1.5: weight 96 at denominator 6, 192 at 7 (deltas 32, 64).
    // Contrast 3: 192 at 6 (delta 128) does not fit, 96 at 5 does; 384 at 7 neither.
    // Contrast 10: fits at denominator 3 (80, delta 72) only.
    for (Case c : { Case{ 1.5, 1, 6 }, Case{ 1.5, 4, 7 }, Case{ 3, 1, 5 }, Case{ 3, 4, 5 }, Case{ 10, 1, 3 } })
    {
        Picture ref, cur;
        fill(ref, [](int p, int x, int y) { return 128 + (texture(p, x, y) - 128) / 12; });
        fill(cur, [&](int p, int x, int y) { return 128 + (texture(p, x, y) - 128) * c.contrast / 12; });
        std::vector<Picture*> refs(c.refs, &ref);
        auto a = analysisOf(cur, refs);
        EXPECT_EQ(a->xEstimateWPParam(), c.denom) << "contrast " << c.contrast << " refs " << c.refs;
        // The next larger denominator, when one was tried, fails on the weight range.
        if (c.denom < (c.refs > 3 ? 7 : 6))
        {
            EXPECT_FALSE(a->xUpdatingWPParameters(c.denom + 1)) << "contrast " << c.contrast;
        }
        ASSERT_TRUE(a->xUpdatingWPParameters(c.denom));
        const int delta = a->m_wp[0][0][0].m_weight - (1 << c.denom);
        EXPECT_NEAR(a->m_wp[0][0][0].m_weight, c.contrast * (1 << c.denom), 0.1 * c.contrast * (1 << c.denom));
        EXPECT_TRUE(delta >= -128 && delta <= 127) << delta;
    }
}

TEST(WeightPredAnalysis, ChromaOffsetsSurviveTheCodedDeltaRange)
{
    // Every offset the estimate can produce is coded by a delta in range that the decoder turns
    // back into the same offset, for every denominator and weight, including those where the
    // plain difference to the prediction lies far outside the delta's range.
    for (int denom = 0; denom <= 7; denom++)
        for (int weight = (1 << denom) - 128; weight <= (1 << denom) + 127; weight++)
            for (int desired = -2000; desired <= 2000; desired += 7)
            {
                const int offset = chromaOffsetFromDelta(chromaOffsetDelta(desired, weight, denom), weight, denom);
                ASSERT_GE(offset, -128);
                ASSERT_LE(offset, 127);
                const int delta = chromaOffsetDelta(offset, weight, denom);
                ASSERT_GE(delta, -512);
                ASSERT_LE(delta, 511);
                ASSERT_EQ(chromaOffsetFromDelta(delta, weight, denom), offset)
                    << "denom " << denom << " weight " << weight << " desired " << desired;
            }
    // Within range the delta is the plain difference to 128 - ((128 x weight) >> denom).
    EXPECT_EQ(chromaOffsetDelta(5, 40, 5), 5 + ((128 * 40) >> 5) - 128);
    EXPECT_EQ(chromaOffsetFromDelta(-100, 64, 6), -100);
    // Beyond it the offset saturates: weight 1 at denominator 0 predicts 0, delta 511 is the most.
    EXPECT_EQ(chromaOffsetFromDelta(chromaOffsetDelta(300, 1, 0), 1, 0), 127);
}

TEST(WeightPredAnalysis, ActivityZeroReferenceKeepsUnitWeight)
{
    Picture ref, cur;
    fill(ref, [](int, int, int) { return 100.0; });
    fill(cur, [](int p, int x, int y) { return texture(p, x, y); });
    auto a = analysisOf(cur, { &ref });
    ASSERT_EQ(a->m_ref[0][0][0].m_ac, 0);
    ASSERT_TRUE(a->xUpdatingWPParameters(6));
    EXPECT_EQ(a->m_wp[0][0][0].m_weight, 64);
    EXPECT_EQ(a->m_wp[0][0][0].m_offset, a->m_cur[0].m_dc - 100);
}

} // namespace
