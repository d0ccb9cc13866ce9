// The lookahead's picture cost estimate on half-resolution copies: intra, P and B estimates, the
// border rule, the caches and the fall-back for references beyond the lowres tables.
#include "GopFixture.h"
#include "Lookahead.h"
#include "TComPic.h"
#include "common/picture_helpers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <vector>

using namespace ovra;

namespace {

typedef std::function<int(int, int)> LumaPattern;

const int FLAT = 128;
const int BRIGHT = 10;  // a lowres block this much above the flat rest costs 32 x 10 by 8x8 Hadamard

// Flat, except the 16x16 full-resolution square that becomes lowres block (bx, by).
LumaPattern brightBlock(int bx, int by)
{
    return [bx, by](int x, int y) { return x / 16 == bx && y / 16 == by ? FLAT + BRIGHT : FLAT; };
}

int noise(int x, int y)
{
    uint32_t h = (uint32_t)x * 73856093u ^ (uint32_t)y * 19349663u;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    return 30 + (int)((h >> 15) % 196);
}

int smooth(int x, int y)
{
    return 128 + (int)std::lround(50 * std::sin(x * 0.19) + 40 * std::cos(y * 0.23) + 20 * std::sin((x + 2 * y) * 0.05));
}

class LookaheadCostTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        setGeometry(32);
        configure(0, 0);
    }

    void TearDown() override { setGeometry(64); }

    void configure(int bframes, int bframeBias, bool pyramid = false)
    {
        ovra_param_t param = gopTestParam();
        param.logLevel = OVRA_LOG_NONE;
        param.bframes = bframes;
        param.bframeBias = bframeBias;
        param.bPyramid = pyramid;
        ovra_setup_primitives(&param, -1);
        configureGOP(m_cfg, param);
        m_lookahead.reset(new Lookahead(&m_cfg));
        m_pictures.clear();
    }

    // A picture of the given size and POC whose luma follows pattern, with its lowres copy built.
    TComPic* picture(int width, int height, int poc, const LumaPattern& pattern)
    {
        std::unique_ptr<TComPic> pic(new TComPic);
        TComCropWindow window;
        EXPECT_TRUE(pic->create(width, height, 32, 32, 3, window, window, m_cfg.m_param.bframes));
        fillPlanes(*pic->getPicYuvOrg(), width, height,
                   [&](int plane, int x, int y) { return plane ? FLAT : pattern(x, y); });
        pic->getSlice()->m_poc = poc;
        m_lookahead->addPicture(pic.get());
        m_pictures.push_back(std::move(pic));
        return m_pictures.back().get();
    }

    static void predict(TComPic* pic, SliceType type, TComPic* ref0, TComPic* ref1 = nullptr)
    {
        TComSlice* slice = pic->getSlice();
        slice->m_sliceType = type;
        slice->m_refPicList[0][0] = ref0;
        slice->m_refPicList[1][0] = ref1;
    }

    // The rate of the zero vector against a zero predictor in the lookahead's vector-cost table
    // (selected by the first estimate).
    int zeroVectorCost()
    {
        m_lookahead->m_me.setMVP(MV());
        return (int)m_lookahead->m_me.mvcost(MV());
    }

    TEncCfg m_cfg;
    std::unique_ptr<Lookahead> m_lookahead;
    std::vector<std::unique_ptr<TComPic>> m_pictures;
};

// Full-resolution sizes; the lowres picture is half of it in 8x8 blocks.
struct IntraCase
{
    const char* name;
    int width, height;
    LumaPattern pattern;
    int brightIndex;   // block whose intra cost is 320, or -1
    int64_t expected;  // frame cost: border blocks count only in pictures at most 2 blocks wide or high
};

} // namespace

TEST_F(LookaheadCostTest, IntraEstimateTakesTheCheapestModeAndCountsBordersOnlyInNarrowPictures)
{
    const IntraCase cases[] = {
        { "interior block of a 6x6-block picture", 96, 96, brightBlock(2, 2), 2 + 2 * 6, 32 * BRIGHT },
        { "right border of a picture 2 blocks wide", 32, 96, brightBlock(1, 1), 1 + 1 * 2, 32 * BRIGHT },
        { "bottom border of a picture 2 blocks high", 96, 32, brightBlock(1, 1), 1 + 1 * 6, 32 * BRIGHT },
        { "right border of a picture 3 blocks wide", 48, 96, brightBlock(2, 1), 2 + 1 * 3, 0 },
        { "vertical stripes: the vertical mode", 96, 96, [](int x, int) { return 40 + 29 * ((x / 2) % 7); }, -1, 0 },
        { "horizontal stripes: the transposed horizontal mode", 96, 96,
          [](int, int y) { return 40 + 29 * ((y / 2) % 7); }, -1, 0 },
    };
    for (const IntraCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        TComPic* pic = picture(c.width, c.height, 0, c.pattern);
        predict(pic, SLICE_I, nullptr);
        EXPECT_EQ(c.expected, m_lookahead->getEstimatedPictureCost(pic));

        const Lowres& lowres = pic->m_lowres;
        EXPECT_TRUE(lowres.m_intraCalculated);
        EXPECT_EQ(c.expected, lowres.m_costEst[0][0]);
        int rowSum = 0;
        for (int y = 0; y < lowres.m_blockRows; y++)
            rowSum += lowres.m_rowSatds[0][0][y];
        EXPECT_EQ(c.brightIndex < 0 ? 0 : 32 * BRIGHT, rowSum);  // row sums take every block
        for (int i = 0; i < lowres.m_blocksPerRow * lowres.m_blockRows; i++)
        {
            EXPECT_EQ(i == c.brightIndex ? 32 * BRIGHT : 0, lowres.m_intraCost[i]) << "block " << i;
            EXPECT_EQ(lowres.m_intraCost[i], lowres.m_lowresCosts[0][0][i]) << "block " << i;  // intra, cost
        }
    }
}

TEST_F(LookaheadCostTest, StaticPictureCostsOnlyTheZeroVectorAsP)
{
    TComPic* ref = picture(96, 96, 0, noise);
    TComPic* pic = picture(96, 96, 1, noise);
    predict(pic, SLICE_P, ref);

    const int64_t cost = m_lookahead->getEstimatedPictureCost(pic);
    EXPECT_EQ(16 * zeroVectorCost(), cost);  // the 4x4 interior blocks of the 6x6

    const Lowres& lowres = pic->m_lowres;
    EXPECT_EQ(0, lowres.m_intraMbs[1]);
    EXPECT_GT(lowres.m_costEst[0][0], 100 * cost);  // intra came along and is far dearer
    for (int i = 0; i < 36; i++)
    {
        EXPECT_EQ(MV(), lowres.m_lowresMvs[0][0][i]) << "block " << i;
        EXPECT_EQ((1 << 14) | zeroVectorCost(), lowres.m_lowresCosts[1][0][i]) << "block " << i;
    }
}

TEST_F(LookaheadCostTest, ShiftedPictureFindsTheHalvedShift)
{
    // Moved 4 right and 2 up at full resolution: 2 right and 1 up at lowres.
    TComPic* ref = picture(128, 128, 0, smooth);
    TComPic* pic = picture(128, 128, 1, [](int x, int y) { return smooth(x - 4, y + 2); });
    predict(pic, SLICE_P, ref);

    const int64_t cost = m_lookahead->getEstimatedPictureCost(pic);
    const Lowres& lowres = pic->m_lowres;
    for (int y = 1; y < 7; y++)
        for (int x = 1; x < 7; x++)
        {
            const int i = x + y * 8;
            EXPECT_EQ(MV(-8, 4), lowres.m_lowresMvs[0][0][i]) << "block " << x << "," << y;
            EXPECT_EQ(1, lowres.m_lowresCosts[1][0][i] >> 14) << "block " << x << "," << y;
        }
    EXPECT_EQ(0, lowres.m_intraMbs[1]);
    EXPECT_LT(cost * 20, lowres.m_costEst[0][0]);
}

TEST_F(LookaheadCostTest, CachedCostsAndVectorsAreReused)
{
    TComPic* ref = picture(96, 96, 0, noise);
    TComPic* pic = picture(96, 96, 1, noise);
    TComPic* next = picture(96, 96, 2, [](int x, int y) { return noise(y + 7, x + 3); });
    predict(pic, SLICE_P, ref);
    const int64_t pCost = m_lookahead->getEstimatedPictureCost(pic);
    Lowres& lowres = pic->m_lowres;

    // The frame cost comes from its cache.
    lowres.m_costEst[1][0] = 12345;
    EXPECT_EQ(12345, m_lookahead->getEstimatedPictureCost(pic));

    // Without the cached cost the estimate runs again, on the cached list-0 vectors and costs.
    lowres.m_costEst[1][0] = -1;
    for (int i = 0; i < 36; i++)
        lowres.m_lowresMvCosts[0][0][i] = 7;
    EXPECT_EQ(16 * 7, m_lookahead->getEstimatedPictureCost(pic));

    // A B estimate at the same list-0 distance searches list 1 only; the unrelated list-1
    // picture costs more than 7 everywhere, so every block keeps the planted list-0 cost.
    predict(pic, SLICE_B, ref, next);
    EXPECT_EQ(16 * 7 * 100 / 120, m_lookahead->getEstimatedPictureCost(pic));
    for (int i = 0; i < 36; i++)
    {
        EXPECT_GT(lowres.m_lowresMvCosts[1][0][i], 7) << "block " << i;
        EXPECT_EQ((1 << 14) | 7, lowres.m_lowresCosts[1][1][i]) << "block " << i;
    }
    EXPECT_GT(pCost, 0);
}

TEST_F(LookaheadCostTest, BEstimateIsScaledByTheBframeBias)
{
    for (int bias : { 0, 30, -20 })
    {
        SCOPED_TRACE(bias);
        configure(8, bias);
        TComPic* ref0 = picture(96, 96, 0, noise);
        TComPic* pic = picture(96, 96, 1, noise);
        TComPic* ref1 = picture(96, 96, 2, noise);
        predict(pic, SLICE_B, ref0, ref1);
        // Static: every interior block costs the zero vector (2 at lambda 1: 32 in all, so 21 with
        // --bframe-bias 30).
        const int64_t cost = m_lookahead->getEstimatedPictureCost(pic);
        const uint64_t raw = 16 * (uint64_t)zeroVectorCost();
        EXPECT_EQ((int64_t)(raw * 100 / (uint64_t)(120 + bias)), cost);
        EXPECT_EQ((int64_t)(raw * 100 / (uint64_t)(120 + bias)), pic->m_lowres.m_costEst[1][1]);
        int rowSum = 0;
        for (int y = 0; y < 6; y++)
            rowSum += pic->m_lowres.m_rowSatds[1][1][y];
        EXPECT_EQ(36 * zeroVectorCost(), rowSum);  // unscaled, every block
    }
}

TEST_F(LookaheadCostTest, PlacedStructureEstimatesABlendOfItsReferencesByTheirAverage)
{
    // The B picture is the average of two unrelated pictures: neither alone predicts it, the
    // average of the two zero-vector predictions nearly does. The design's structure keeps the
    // better single list.
    const LumaPattern other = [](int x, int y) { return noise(y + 5, x + 11); };
    const LumaPattern blend = [&](int x, int y) { return (noise(x, y) + other(x, y) + 1) / 2; };
    int64_t costs[2];
    for (bool placed : { false, true })
    {
        SCOPED_TRACE(placed ? "placed structure" : "design's structure");
        configure(8, 0, placed);
        ASSERT_EQ(placed, m_cfg.m_placedStructure);
        TComPic* ref0 = picture(96, 96, 0, noise);
        TComPic* pic = picture(96, 96, 1, blend);
        TComPic* ref1 = picture(96, 96, 2, other);
        predict(pic, SLICE_B, ref0, ref1);
        costs[placed] = m_lookahead->getEstimatedPictureCost(pic);
        for (int y = 1; y < 5; y++)
            for (int x = 1; x < 5; x++)
            {
                const int chosen = pic->m_lowres.m_lowresCosts[1][1][x + 6 * y] >> 14;
                if (placed)
                    EXPECT_EQ(3, chosen) << "block " << x << "," << y;
                else
                    EXPECT_TRUE(chosen == 1 || chosen == 2) << "block " << x << "," << y;
            }
    }
    EXPECT_LT(costs[1] * 4, costs[0]);
}

TEST_F(LookaheadCostTest, ReferenceBeyondTheLowresTablesGivesTheIntraEstimate)
{
    struct Case { int bframes; int distance; };
    for (const Case& c : { Case{ 0, 2 }, Case{ 8, 10 }, Case{ 8, 250 }, Case{ 8, 300 } })
    {
        SCOPED_TRACE(c.distance);
        configure(c.bframes, 0);
        TComPic* ref = picture(96, 96, 0, noise);
        TComPic* pic = picture(96, 96, c.distance, brightBlock(2, 2));
        predict(pic, SLICE_P, ref);
        EXPECT_EQ(32 * BRIGHT, m_lookahead->getEstimatedPictureCost(pic));
        EXPECT_TRUE(pic->m_lowres.m_intraCalculated);
        for (int d = 1; d <= c.bframes + 1; d++)
            EXPECT_EQ(-1, pic->m_lowres.m_costEst[d][0]);
    }

    // A B picture whose list-1 reference is out of reach likewise.
    configure(0, 0);
    TComPic* before = picture(96, 96, 0, noise);
    TComPic* bPic = picture(96, 96, 1, brightBlock(2, 2));
    TComPic* after = picture(96, 96, 3, noise);
    predict(bPic, SLICE_B, before, after);
    EXPECT_EQ(32 * BRIGHT, m_lookahead->getEstimatedPictureCost(bPic));
    EXPECT_EQ(-1, bPic->m_lowres.m_costEst[1][1]);

    // At the farthest distance the tables hold it is a P estimate.
    configure(8, 0);
    TComPic* ref = picture(96, 96, 0, noise);
    TComPic* pic = picture(96, 96, 9, noise);
    predict(pic, SLICE_P, ref);
    const int64_t cost = m_lookahead->getEstimatedPictureCost(pic);
    EXPECT_EQ(16 * zeroVectorCost(), cost);
    EXPECT_EQ(16 * zeroVectorCost(), pic->m_lowres.m_costEst[9][0]);
}

TEST_F(LookaheadCostTest, UnknownSliceTypeHasNoEstimate)
{
    TComPic* pic = picture(96, 96, 0, noise);
    predict(pic, (SliceType)3, nullptr);
    EXPECT_EQ(-1, m_lookahead->getEstimatedPictureCost(pic));
    EXPECT_FALSE(pic->m_lowres.m_intraCalculated);
}
