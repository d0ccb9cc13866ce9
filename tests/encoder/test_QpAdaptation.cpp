// Adaptive quantisation offsets from the source's block energy, the QP of a CU area from them,
// and the lambda of a CU QP.
#include "QpAdaptation.h"
#include "Lowres.h"
#include "TComPic.h"
#include "common/picture_helpers.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace ovra;

namespace {

// 176x144: 11 x 9 blocks of 16x16. Columns 0..4 flat grey, columns 5..10 a checkerboard of the
// given amplitude around grey.
struct AqFixture : PictureFixture
{
    ovra_param_t param;

    void SetUp() override
    {
        PictureFixture::SetUp();
        ovra_param_default(&param);
        param.sourceWidth = WIDTH;
        param.sourceHeight = HEIGHT;
    }

    void fillSource(int amplitude)
    {
        fillPlanes(*pic.getPicYuvOrg(), WIDTH, HEIGHT, [amplitude](int plane, int x, int y) {
            const int edge = plane ? 40 : 80;
            return x < edge ? 128 : 128 + (((x + y) & 1) ? amplitude : -amplitude);
        });
    }

    double offset(int bx, int by) const { return pic.m_lowres.m_qpOffsets[by * 11 + bx]; }
};

} // namespace

TEST_F(AqFixture, OffsetsFollowTheLogOfTheEnergyAndScaleWithTheStrength)
{
    ASSERT_EQ(pic.m_lowres.m_qpOffsets.size(), 99u);
    fillSource(20);
    // Luma only: four 8x8 sub-blocks of 64 samples off by 20 from their mean.
    const double energy = 256 * 400;
    param.aqMode = 1;
    for (double strength : { 1.0, 0.5, 2.0 })
    {
        param.aqStrength = strength;
        computeAqOffsets(&pic, param);
        EXPECT_NEAR(offset(0, 0), strength * 1.0397 * (0 - 14.427), 1e-9);  // flat: energy taken as 1
        EXPECT_NEAR(offset(7, 3), strength * 1.0397 * (log2(energy) - 14.427), 1e-9);
        EXPECT_DOUBLE_EQ(offset(4, 8), offset(0, 0));
    }
    param.aqMode = 0;
    computeAqOffsets(&pic, param);
    for (double o : pic.m_lowres.m_qpOffsets)
        EXPECT_EQ(o, 0.0);
}

TEST_F(AqFixture, EdgesBetweenFlatSubBlocksAndChromaDetailCountAsFlat)
{
    // Luma flat in each 8x8 half of every block but 50 apart between halves; chroma a checkerboard.
    fillPlanes(*pic.getPicYuvOrg(), WIDTH, HEIGHT, [](int plane, int x, int y) {
        return plane ? 128 + (((x + y) & 1) ? 30 : -30) : (x & 8) ? 150 : 100;
    });
    param.aqMode = 1;
    param.aqStrength = 1;
    computeAqOffsets(&pic, param);
    for (double o : pic.m_lowres.m_qpOffsets)
        EXPECT_NEAR(o, 1.0397 * (0 - 14.427), 1e-9);
}

TEST_F(AqFixture, AutoStrengthLowersFlatBlocksRaisesTexturedOnesAndScales)
{
    param.aqMode = 2;
    for (int amplitude : { 20, 40 })
    {
        fillSource(amplitude);
        param.aqStrength = 1;
        computeAqOffsets(&pic, param);
        const double flat = offset(0, 0), textured = offset(10, 8);
        EXPECT_LT(flat, 0) << amplitude;
        EXPECT_GT(textured, 0) << amplitude;
        EXPECT_DOUBLE_EQ(offset(3, 5), flat);
        param.aqStrength = 2.5;
        computeAqOffsets(&pic, param);
        EXPECT_NEAR(offset(0, 0), 2.5 * flat, 1e-9);
        EXPECT_NEAR(offset(10, 8), 2.5 * textured, 1e-9);
    }
    param.aqStrength = 0;
    computeAqOffsets(&pic, param);
    EXPECT_EQ(offset(10, 8), 0.0);
}

TEST_F(AqFixture, AreaQpRoundsTheMeanOffsetOfTheBlocksInsideAndClips)
{
    std::vector<double>& offsets = pic.m_lowres.m_qpOffsets;
    for (int by = 0; by < 9; by++)
        for (int bx = 0; bx < 11; bx++)
            offsets[by * 11 + bx] = bx == 10 ? 9.0 : (bx + by) % 2 ? 1.0 : -0.4;
    const struct { int x, y, size, sliceQp, expected; } cases[] = {
        { 0, 0, 16, 30, 30 },   // -0.4 rounds to 0
        { 16, 0, 16, 30, 31 },
        { 0, 0, 32, 30, 30 },   // mean of 1, 1, -0.4, -0.4 = 0.3
        { 0, 0, 64, 30, 30 },
        { 160, 0, 32, 30, 39 }, // only column 10 lies inside the picture: 9
        { 160, 128, 32, 45, 51 },
        { 0, 0, 16, 0, 0 },     // never below the lowest QP
        { 16, 0, 16, 51, 51 },
    };
    for (const auto& c : cases)
        EXPECT_EQ(areaQp(pic.m_lowres, c.sliceQp, 0, c.x, c.y, c.size), c.expected) << c.x << "," << c.y << " " << c.size;
}

TEST(QpAdaptation, LambdaDoublesEveryThreeQpAndGroupsAreThirtyTwoAtMost)
{
    EXPECT_DOUBLE_EQ(lambdaForQp(57.0, 30, 30, 0), 57.0);
    EXPECT_NEAR(lambdaForQp(57.0, 30, 33, 0), 114.0, 1e-9);
    EXPECT_NEAR(lambdaForQp(57.0, 30, 24, 0), 14.25, 1e-9);
    // Above the lowest level a CU's lambda is the slice rule's at its own QP, the level factor
    // (QP - 12) / 6 within 2..4 included.
    const auto sliceRule = [](int qp) { return pow(2.0, (qp - 12) / 3.0) * 0.4624 * std::min(std::max((qp - 12) / 6.0, 2.0), 4.0); };
    for (int sliceQp : { 20, 30, 40 })
        for (int qp : { 10, 22, 27, 30, 33, 38, 45, 51 })
            EXPECT_NEAR(lambdaForQp(sliceRule(sliceQp), sliceQp, qp, 2) / sliceRule(qp), 1.0, 1e-12) << sliceQp << " " << qp;
    ovra_param_t param;
    ovra_param_default(&param);
    EXPECT_FALSE(perCuQpEnabled(param));
    param.aqMode = 2;
    EXPECT_TRUE(perCuQpEnabled(param));
    for (int ctu : { 16, 32, 64 })
    {
        param.maxCUSize = ctu;
        EXPECT_EQ(quantGroupSize(param), std::min(ctu, 32));
    }
}
