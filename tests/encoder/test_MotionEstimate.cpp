// Motion search on synthetic pictures with known displacements, its bounds and rate term, and the
// motion-vector rate tables against the lengths of the coded vector differences.
#include "BitCost.h"
#include "MotionEstimate.h"
#include "TComPicYuv.h"
#include "common/interpolation_reference.h"
#include "common/picture_helpers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <thread>
#include <vector>

using namespace ovra;

namespace {

using interp_ref::clip1;

// The tables are process-wide and keep the lambda of their first use, so these tests use QPs
// above the encoder's range that nothing else asks for.

// Exposes the selected table for the tests.
struct TableProbe : BitCost
{
    // Points at the entry for difference 0 inside the table, so negative indices are valid and
    // give the cost of negative differences.
    const uint16_t* table() const { return m_costTable; }
};

// Bits of one coded motion-vector difference component: greater-than-0 flag, greater-than-1 flag,
// sign and the first-order Exp-Golomb remainder of |d| - 2.
int mvdComponentBits(int d)
{
    // The sign costs one bit whichever way it points, so the length depends on the magnitude
    // alone.
    d = std::abs(d);
    if (d == 0)
        return 1;
    if (d == 1)
        return 3;
    const int k = d - 2;
    // The three flag and sign bits plus the remainder's code, which grows by two bits each time
    // its range doubles. For d = 10, k is 8, log2(5) floors to 2, and the total is 3 + 4 + 2 = 9
    // bits.
    return 3 + 2 * (int)std::floor(std::log2(k / 2.0 + 1.0)) + 2;
}

TEST(BitCost, TablesFollowTheLogarithmicBitEstimate)
{
    struct Case { int qp; double lambda; };
    // Each test in this group takes QPs of its own. Reusing one with another lambda would return
    // the table built earlier and make the expected costs wrong.
    const Case cases[] = { { 60, 3.1 }, { 61, 9.87 }, { 62, 91.5 }, { 81, 2000.0 } };
    for (const Case& c : cases)
    {
        TableProbe bc;
        ASSERT_TRUE(bc.setQP(c.qp, c.lambda));
        for (int d : { 0, 1, 2, 3, 7, 100, 4095, 32767, 65535 })
        {
            // The factor 2.88539 is 2 / ln 2, so this is 2 * log2(d + 1) + 1.718 bits. A
            // difference of 1 gives 3.718; zero has its own constant because the formula would
            // give 1.718.
            const float bits = d ? logf((float)(d + 1)) * 2.88539f + 1.718f : 0.718f;
            // Entries are 16 bits wide, so costs saturate. With lambda 2000 and d = 65535 the
            // estimate is about 33.7 bits, or 67436, which is held at 65535.
            const double want = std::min(65535.0, std::floor(c.lambda * bits + 0.5));
            EXPECT_EQ(want, bc.table()[d]) << "qp " << c.qp << ", d " << d;
            EXPECT_EQ(want, bc.table()[-d]) << "qp " << c.qp << ", d " << -d;
        }
        // The table reaches one entry further on the negative side, and that entry repeats the
        // cost of the largest difference.
        EXPECT_EQ(bc.table()[65535], bc.table()[-65536]);
    }
}

TEST(BitCost, TablesModelTheCodedLengthOfVectorDifferences)
{
    const double lambda = 1024; // keeps the table's rounding far below one bit
    TableProbe bc;
    ASSERT_TRUE(bc.setQP(70, lambda));
    // Two 16-bit components differ by at most 65535 either way, so the loop covers all differences
    // a vector and its predictor can have.
    for (int d = -65535; d <= 65535; d++)
    {
        const double bits = bc.table()[d] / lambda;
        const int coded = mvdComponentBits(d);
        // The estimate is smooth while the coded length moves in steps of two bits. It falls
        // furthest behind just after a step, at large powers of two: about 2n + 1.718 against 2n +
        // 3 for d = 2^n, a gap near 1.282.
        ASSERT_GE(bits, coded - 1.29) << d;
        // The estimate is furthest ahead just before a step: d = 3 gives 5.718 against 5 coded
        // bits, and d = 7 gives 7.718 against 7.
        ASSERT_LE(bits, coded + 0.72) << d;
        if (d > 0)
        {
            ASSERT_GE(bc.table()[d], bc.table()[d - 1]) << d;
        }
    }
}

TEST(BitCost, VectorCostIsRelativeToThePredictorForAnyTwoVectors)
{
    const double lambda = 5.0;
    BitCost bc;
    ASSERT_TRUE(bc.setQP(63, lambda));
    // Recomputes a table entry from the formula in int arithmetic, so a difference that does not
    // fit in 16 bits is still costed by its true size.
    auto componentCost = [&](int d) {
        d = std::abs(d);
        const float bits = d ? logf((float)(d + 1)) * 2.88539f + 1.718f : 0.718f;
        return (uint32_t)std::min(65535.0, std::floor(lambda * bits + 0.5));
    };
    // The last two predictors sit at opposite corners of the 16-bit range, which pushes
    // differences close to 65535 and would expose wrapping in the subtraction.
    const MV mvps[] = { MV(0, 0), MV(13, -7), MV(-32768, 32767), MV(32767, -32768) };
    std::mt19937 rng(5);
    std::uniform_int_distribution<int> component(-32768, 32767);
    for (const MV& mvp : mvps)
    {
        bc.setMVP(mvp);
        // A vector equal to its predictor still pays for two zero components: 5 * 0.718 rounds to
        // 4, so the cost is 8.
        EXPECT_EQ(2 * componentCost(0), bc.mvcost(mvp));
        for (int i = 0; i < 2000; i++)
        {
            // The generator has a fixed seed, so a failing vector turns up again on the next run.
            const MV mv((int16_t)component(rng), (int16_t)component(rng));
            ASSERT_EQ(componentCost(mv.x - mvp.x) + componentCost(mv.y - mvp.y), bc.mvcost(mv))
                << "(" << mv.x << ", " << mv.y << ") against (" << mvp.x << ", " << mvp.y << ")";
        }
    }
}

TEST(BitCost, BitsOfADifferenceUseTheSignInterleavedCodeNumber)
{
    BitCost bc;
    ASSERT_TRUE(bc.setQP(64, 1.0));
    bc.setMVP(MV(4, -8));
    // Here the argument is a code number, not a difference: positive d maps to 2d and negative d
    // to 2|d| + 1. Against the predictor (4, -8), x = 5 gives 2, x = 3 gives 3, and y = 92 gives 2
    // * 100 = 200.
    auto size = [](int i) { return i ? logf((float)(i + 1)) * 2.88539f + 1.718f : 0.718f; };
    struct Case { MV mv; int codeX, codeY; };
    const Case cases[] = {
        { MV(4, -8), 0, 0 },
        { MV(5, -8), 2, 0 },
        { MV(3, -8), 3, 0 },
        { MV(4, 92), 0, 200 },
        { MV(-32764, 32767), 2 * 32768 + 1, 2 * 32775 },
    };
    // Both component sizes are added before the single rounding. For codes 2 and 0 that is 4.888 +
    // 0.718 + 0.5, cut to 6 bits.
    for (const Case& c : cases)
        EXPECT_EQ((uint32_t)(uint16_t)(size(c.codeX) + size(c.codeY) + 0.5f), bc.bitcost(c.mv)) << c.mv.x << ", " << c.mv.y;
}

TEST(BitCost, TheFirstTableOfAQpServesEveryLaterLambdaAndThread)
{
    TableProbe first;
    ASSERT_TRUE(first.setQP(65, 1.0));
    TableProbe later;
    ASSERT_TRUE(later.setQP(65, 50.0));
    EXPECT_EQ(first.table(), later.table());
    EXPECT_EQ(first.table()[10], later.table()[10]);
    // BC_MAX_QP is the first QP out of range. The call must fail and leave the table selected
    // before in place, which the next check confirms.
    EXPECT_FALSE(later.setQP(BitCost::BC_MAX_QP, 1.0));
    EXPECT_EQ(first.table(), later.table());

    // Many threads asking for new tables at once all get the one table of each QP.
    const int threads = 8;
    // Sized before the threads start, so no reallocation happens under them. Thread t writes slots
    // 4t to 4t + 3 and no others, which makes a lock around the vector unnecessary.
    std::vector<TableProbe> probes(threads * 4);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; t++)
        workers.emplace_back([&probes, t] {
            // The threads pass different lambdas for the same QP, so whichever comes first decides
            // the contents. The test compares table addresses, not costs, because the winner is
            // not known in advance.
            for (int q = 0; q < 4; q++)
                probes[t * 4 + q].setQP(72 + q, 2.0 + t);
        });
    for (std::thread& w : workers)
        w.join();
    for (int t = 0; t < threads; t++)
        for (int q = 0; q < 4; q++)
            ASSERT_EQ(probes[q].table(), probes[t * 4 + q].table()) << t << ", " << q;
}

const int PIC = 192;

// Search bounds are given in full samples, but predictors and results are in quarter samples; (18,
// 11) becomes (72, 44).
MV qpelOf(const MV& fullSamples) { return MV((int16_t)(fullSamples.x * 4), (int16_t)(fullSamples.y * 4)); }

struct MotionEstimateTest : ::testing::Test
{
    TComPicYuv ref;
    TComPicYuv src;
    MotionEstimate me;

    void SetUp() override
    {
        initROM();
        setGeometry(64);
        Setup_C_Primitives(primitives);
        ASSERT_TRUE(ref.createLuma(PIC, PIC, 64, 64, (int)g_maxCUDepth));
        ASSERT_TRUE(src.createLuma(PIC, PIC, 64, 64, (int)g_maxCUDepth));
        ASSERT_TRUE(me.isValid());
        // Lambda 1 keeps the rate small beside the distortion: a zero difference costs 1 per
        // component, so a vector equal to its predictor costs 2.
        ASSERT_TRUE(me.setQP(66, 1.0));
        // Only the plane is set here. A test fills src first and then picks its block with
        // setSourcePU, whose offset counts from this address.
        me.setSourcePlane(src.getLumaAddr(), src.getStride());
    }

    void TearDown() override
    {
        ref.destroyLuma();
        src.destroyLuma();
    }

    void fill(TComPicYuv& yuv, const std::function<int(int, int)>& value)
    {
        for (int y = 0; y < PIC; y++)
            for (int x = 0; x < PIC; x++)
                yuv.getLumaAddr()[y * yuv.getStride() + x] = (pixel)value(x, y);
        // Repeats the edge samples into the margins. Blocks displaced past the picture edge read
        // from there, so this has to follow any change of the samples.
        TComPicYuv::xExtendPicCompBorder(yuv.getLumaAddr(), yuv.getStride(), PIC, PIC, yuv.m_lumaMarginX, yuv.m_lumaMarginY);
    }

    pixel refAt(int x, int y) const
    {
        // Clamping the coordinates gives the same values as the extended margins, without limiting
        // how far outside a caller may ask.
        return ref.m_lumaOrigin[Clip3(0, PIC - 1, y) * ref.getStride() + Clip3(0, PIC - 1, x)];
    }

    // Source = the reference displaced by the quarter-sample vector d, interpolated as the
    // standard does.
    void displaceReference(MV d)
    {
        auto sample = [&](int x, int y) { return (int)refAt(x, y); };
        fill(src, [&](int x, int y) {
            // The shift floors and the mask keeps a fraction from 0 to 3, which also works for
            // negative vectors: -9 splits into -3 full samples and 3 quarters, or -2.25. The
            // interpolated value carries a factor of 64, removed with rounding by + 32 and >> 6.
            return clip1((interp_ref::standardSample(true, sample, x + (d.x >> 2), y + (d.y >> 2), d.x & 3, d.y & 3) + 32) >> 6);
        });
    }

    // Blurred noise: features of about ten samples in every direction, so the distortion falls
    // steadily toward the true displacement.
    void fillSmoothTexture(TComPicYuv& yuv)
    {
        const int radius = 5;
        std::mt19937 rng(17);
        std::uniform_int_distribution<int> noise(0, 255);
        std::vector<int> raw(PIC * PIC), across(PIC * PIC);
        for (int& v : raw)
            v = noise(rng);
        for (int y = 0; y < PIC; y++)
            for (int x = 0; x < PIC; x++)
            {
                int sum = 0;
                for (int k = -radius; k <= radius; k++)
                    sum += raw[y * PIC + Clip3(0, PIC - 1, x + k)];
                // Holds plain sums of 11 samples across; the division waits until the vertical
                // pass has summed 11 of these, so rounding happens once.
                across[y * PIC + x] = sum;
            }
        fill(yuv, [&](int x, int y) {
            int sum = 0;
            for (int k = -radius; k <= radius; k++)
                sum += across[Clip3(0, PIC - 1, y + k) * PIC + x];
            // Averaging 121 samples flattens the noise, so its distance from 128 is stretched four
            // times: a mean of 138 becomes 168. fill casts without clipping, which limits how far
            // this gain can be raised.
            return 128 + (sum / ((2 * radius + 1) * (2 * radius + 1)) - 128) * 4;
        });
    }

    ReferencePlanes* planes() { return ref.generateMotionReference(nullptr); }
};

struct MethodCase { int method; int merange; };
const MethodCase methods[] = { { DIA_SEARCH, 16 }, { HEX_SEARCH, 16 }, { UMH_SEARCH, 16 }, { STAR_SEARCH, 16 }, { FULL_SEARCH, 16 } };

TEST_F(MotionEstimateTest, EveryMethodFindsAKnownDisplacement)
{
    fillSmoothTexture(ref);
    // Far displacements are searched from a predictor near them, as the encoder's predictors are.
    struct Case { MV displacement; MV mvp; int x, y, width, height; };
    const Case cases[] = {
        { MV(20, -12), MV(), 64, 64, 16, 16 },             // integer (5, -3)
        { MV(-9, 6), MV(), 80, 40, 32, 16 },               // (-2.25, 1.5)
        { MV(3, -2), MV(), 100, 100, 8, 8 },               // (0.75, -0.5)
        { MV(-26, -31), MV(-18, -25), 72, 96, 12, 16 },    // (-6.5, -7.75)
        { MV(13, 17), MV(), 40, 120, 24, 32 },             // (3.25, 4.25)
        { MV(-41, 50), MV(-35, 43), 96, 48, 64, 64 },      // (-10.25, 12.5)
    };
    // All three candidates are zero vectors, so they give no hint of where the displacement lies.
    const MV candidates[3];
    for (const Case& c : cases)
    {
        displaceReference(c.displacement);
        const int offset = c.y * src.getStride() + c.x;
        me.setSourcePU(offset, c.width, c.height);
        for (const MethodCase& m : methods)
        {
            me.setSearchMethod(m.method);
            MV found;
            // The window of 16 full samples is 64 quarter samples each way, which leaves room for
            // the largest component here, 50.
            const int cost = me.motionEstimate(planes(), MV(-16, -16), MV(16, 16), c.mvp, 3, candidates, m.merange, found);
            EXPECT_EQ(c.displacement, found) << ovra_motion_est_names[m.method] << ": (" << found.x << ", " << found.y
                                             << ") for (" << c.displacement.x << ", " << c.displacement.y << ")";
            me.setMVP(c.mvp);
            // The source was made with the same interpolation the search uses, so the distortion
            // at the true vector is zero and the cost is just the rate against c.mvp. setMVP above
            // selects that predictor for mvcost.
            EXPECT_EQ((int)me.mvcost(c.displacement), cost) << ovra_motion_est_names[m.method];
        }
    }
}

TEST_F(MotionEstimateTest, EveryMethodWalksAConvexDistortionToAFarDisplacement)
{
    // A bowl under the block: the distortion of a displacement of it is a cone, so every pattern
    // has to follow its moves all the way to the minimum.
    const MV displacements[] = { MV(18, 11), MV(-9, 21), MV(25, -3) };
    for (const MV& d : displacements)
    {
        // The block spans 60 to 75, so 68 is near its middle. Placing the reference bowl at 68 + d
        // puts its lowest point under the block once the block is displaced by d.
        const int cx = 68 + d.x, cy = 68 + d.y;
        auto bowl = [&](int x, int y) { return std::min(255, ((x - cx) * (x - cx) + (y - cy) * (y - cy)) / 20); };
        fill(ref, bowl);
        fill(src, [&](int x, int y) { return bowl(x + d.x, y + d.y); });
        me.setSourcePU(60 * src.getStride() + 60, 16, 16);
        for (const MethodCase& m : methods)
        {
            me.setSearchMethod(m.method);
            MV found;
            // The range of 32 matters for methods that move one sample at a time: (-9, 21) is 30
            // such steps from the zero start.
            me.motionEstimate(planes(), MV(-32, -32), MV(32, 32), MV(), 0, nullptr, 32, found);
            EXPECT_EQ(qpelOf(d), found) << ovra_motion_est_names[m.method] << ": (" << found.x << ", " << found.y << ") for ("
                                       << d.x << ", " << d.y << ")";
        }
    }
}

TEST_F(MotionEstimateTest, AmongEqualDistortionsTheRateTermPrefersThePredictor)
{
    // Period 8 across: every displacement by a multiple of 8 samples matches exactly.
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> value(0, 120);
    int columns[8], rows[PIC];
    for (int& c : columns)
        c = value(rng);
    for (int& r : rows)
        r = value(rng);
    // Both terms stay at or below 120, so the sum fits in 8 bits. The rows have no period, which
    // leaves only horizontal shifts as exact matches.
    fill(ref, [&](int x, int y) { return columns[x & 7] + rows[y]; });
    fill(src, [&](int x, int y) { return columns[x & 7] + rows[y]; });
    me.setSourcePU(80 * src.getStride() + 80, 16, 16);
    const MV predictors[] = { MV(30, 0), MV(-34, 1), MV(64, 0) };
    // In quarter samples the matches lie 32 apart. From predictor 30, the vector 32 costs 5 + 1
    // while the zero vector, an equally exact match, costs 12 + 1, so 32 has to win.
    const MV nearest[] = { MV(32, 0), MV(-32, 0), MV(64, 0) };
    for (int i = 0; i < 3; i++)
    {
        for (const MethodCase& m : methods)
        {
            me.setSearchMethod(m.method);
            MV found;
            me.motionEstimate(planes(), MV(-24, -24), MV(24, 24), predictors[i], 0, nullptr, m.merange, found);
            EXPECT_EQ(nearest[i], found) << ovra_motion_est_names[m.method] << " with predictor " << predictors[i].x;
        }
    }
}

TEST_F(MotionEstimateTest, VectorsStayWithinTheSearchBoundsAndTheCostIsHadamard)
{
    std::mt19937 rng(3);
    std::uniform_int_distribution<int> noise(0, 255);
    fill(ref, [&](int, int) { return noise(rng); });
    fill(src, [&](int, int) { return noise(rng); });
    struct Window { MV min, max, mvp; int x, y; };
    const Window windows[] = {
        { MV(-3, -2), MV(4, 1), MV(0, 0), 96, 96 },
        { MV(-40, -40), MV(-30, -35), MV(0, 0), 96, 96 },      // zero vector outside the window
        { MV(-5, 0), MV(5, 6), MV(-200, 300), 0, 0 },          // predictor far outside, clipped
        { MV(-70, -70), MV(-60, -62), MV(-300, -310), 0, 0 },  // wholly in the top-left margin
        { MV(10, 12), MV(30, 33), MV(41, 45), 128, 160 },
    };
    // The outer two candidates lie 100 samples away, outside all the windows, so a search that
    // took a candidate unclipped would break the bounds check.
    const MV candidates[3] = { MV(-400, 0), MV(12, -12), MV(400, 400) };
    for (const Window& w : windows)
    {
        me.setSourcePU(w.y * src.getStride() + w.x, 16, 16);
        for (const MethodCase& m : methods)
        {
            me.setSearchMethod(m.method);
            MV found;
            const int cost = me.motionEstimate(planes(), w.min, w.max, w.mvp, 3, candidates, m.merange, found);
            EXPECT_TRUE(found.x >= 4 * w.min.x && found.x <= 4 * w.max.x && found.y >= 4 * w.min.y && found.y <= 4 * w.max.y)
                << ovra_motion_est_names[m.method] << ": (" << found.x << ", " << found.y << ") outside (" << w.min.x << ", "
                << w.min.y << ") .. (" << w.max.x << ", " << w.max.y << ")";
            me.setMVP(w.mvp);
            // Recomputes the cost at the returned vector: Hadamard distortion for the 16x16 block
            // plus the rate. The rate is taken against w.mvp as passed in, even where the start
            // point had to be clipped into the window.
            EXPECT_EQ(me.subpelCompare(planes(), found, primitives.satd[BLK_16x16]) + (int)me.mvcost(found), cost)
                << ovra_motion_est_names[m.method];
        }
    }
}

TEST_F(MotionEstimateTest, DiamondStopsAfterTheSearchRangeWhileStillImproving)
{
    // A ramp displaced by 20 samples: every step toward it lowers the distortion.
    fill(ref, [](int x, int y) { return x + y / 2; });
    // Inside the block the values stay near 100, so the limit of 255 does not flatten the ramp
    // there. One sample to the right lowers the difference by 1 per pixel, one sample down by only
    // about half, so the search heads along x.
    fill(src, [](int x, int y) { return std::min(255, x + 20 + y / 2); });
    me.setSourcePU(48 * src.getStride() + 40, 16, 16);
    me.setSearchMethod(DIA_SEARCH);
    for (int merange : { 1, 3, 6 })
    {
        MV found;
        me.motionEstimate(planes(), MV(-32, -32), MV(32, 32), MV(), 0, nullptr, merange, found);
        // Each step covers one full sample, so merange 3 ends near 12 quarter samples, well short
        // of the match at 80. The tolerance of 3 leaves room for the fractional refinement
        // afterwards.
        EXPECT_LE(std::abs(found.x - 4 * merange), 3) << merange << ": " << found.x;
        EXPECT_LE(std::abs(found.y), 3) << merange;
    }
}

TEST_F(MotionEstimateTest, WeightedReferencesAreMatchedThroughTheirWeights)
{
    // The block is the weighted copy of the texture at d1; the reference also holds, at d2, a copy
    // of the block itself. Only the unweighted view matches the copy; the weighted view must find
    // the texture the weights turn into the block.
    WpScalingParam wp;
    wp.m_present = true;
    wp.m_log2Denom = 6;
    wp.m_weight = 40;
    wp.m_offset = 10;
    // Scales by 40/64 with rounding and then adds the offset: 128 becomes 80 + 10 = 90.
    auto weighted = [&](int v) { return ((v * wp.m_weight + 32) >> 6) + wp.m_offset; };
    const int bx = 64, by = 64, size = 16;
    // Full-sample displacements, chosen so that the two 16x16 areas do not overlap: x runs from 69
    // to 84 at d1 and from 52 to 67 at d2. An overlap would let the planted copy overwrite the
    // texture the weighted search must find.
    const MV d1(5, -3), d2(-12, 10);
    fillSmoothTexture(ref);
    // A snapshot is needed because the next fill overwrites ref while still reading the original
    // texture.
    std::vector<int> texture(PIC * PIC);
    for (int y = 0; y < PIC; y++)
        for (int x = 0; x < PIC; x++)
            texture[y * PIC + x] = refAt(x, y);
    auto inBlock = [&](int x, int y, MV d) {
        return x >= bx + d.x && x < bx + d.x + size && y >= by + d.y && y < by + d.y + size;
    };
    fill(ref, [&](int x, int y) {
        // Moves the position from the d2 area back to the block and on to d1, so the area at d2
        // holds exactly the samples the source block will have.
        if (inBlock(x, y, d2))
            return weighted(texture[(y - d2.y + d1.y) * PIC + x - d2.x + d1.x]);
        return texture[y * PIC + x];
    });
    fill(src, [&](int x, int y) {
        return inBlock(x, y, MV()) ? weighted(texture[(y + d1.y) * PIC + x + d1.x]) : 128;
    });
    me.setSourcePU(by * src.getStride() + bx, size, size);
    const MV candidates[3];
    for (int method : { STAR_SEARCH, FULL_SEARCH })
    {
        me.setSearchMethod(method);
        MV found;
        me.motionEstimate(planes(), MV(-16, -16), MV(16, 16), MV(), 3, candidates, 16, found);
        EXPECT_EQ(MV(4 * d2.x, 4 * d2.y), found) << ovra_motion_est_names[method] << " unweighted";
        // The same picture is searched again with the weights applied. The copy at d2 is now
        // weighted a second time and stops matching, while the texture at d1 turns into the block.
        const int cost = me.motionEstimate(ref.generateMotionReference(&wp), MV(-16, -16), MV(16, 16), MV(), 3, candidates,
                                           16, found);
        EXPECT_EQ(MV(4 * d1.x, 4 * d1.y), found) << ovra_motion_est_names[method] << " weighted";
        // The weighted prediction there reproduces the block, so only the vector's rate remains.
        me.setMVP(MV());
        EXPECT_EQ((int)me.mvcost(found), cost) << ovra_motion_est_names[method];
    }
}

TEST_F(MotionEstimateTest, HalfResolutionReferencesAverageTheNearestHalfSamplePlanes)
{
    // Four planes of the half-sample grid: full, horizontal half, vertical half, diagonal half.
    TComPicYuv planeStore[4];
    std::mt19937 rng(9);
    std::uniform_int_distribution<int> noise(0, 255);
    ReferencePlanes lowres;
    lowres.m_isLowres = true;
    for (int p = 0; p < 4; p++)
    {
        ASSERT_TRUE(planeStore[p].createLuma(PIC, PIC, 64, 64, (int)g_maxCUDepth));
        // Each plane gets noise of its own, so reading the wrong plane or position changes the sum
        // below.
        fill(planeStore[p], [&](int, int) { return noise(rng); });
        lowres.m_lowresPlanes[p] = planeStore[p].getLumaAddr();
    }
    lowres.m_fullPelPlane = lowres.m_lowresPlanes[0];
    // One stride serves all four planes because they are created with identical dimensions.
    lowres.m_stride = planeStore[0].getStride();
    fill(src, [&](int, int) { return noise(rng); });

    const int bx = 40, by = 56;
    me.setSourcePU(by * src.getStride() + bx, 8, 8);
    // Sample at half-grid position (hx, hy) relative to the block's sample (x, y).
    auto half = [&](int x, int y, int hx, int hy) {
        // The low bit of each coordinate picks the plane, x as bit 0 and y as bit 1, and the
        // remaining bits move by full samples. Position (1, 0) reads plane 1, (0, 1) plane 2 and
        // (1, 1) plane 3.
        const pixel* plane = lowres.m_lowresPlanes[(hx & 1) | ((hy & 1) << 1)];
        return (int)plane[(by + y + (hy >> 1)) * lowres.m_stride + bx + x + (hx >> 1)];
    };
    for (int qy = -7; qy <= 7; qy++)
    {
        for (int qx = -7; qx <= 7; qx++)
        {
            const int hx0 = qx >> 1, hy0 = qy >> 1;
            // An odd quarter position lies between two half positions: -3 lies between -2 and -1.
            // An even one gives the same position twice, and the average returns that sample. With
            // both components odd, two diagonal neighbours are averaged, not four.
            const int hx1 = hx0 + (qx & 1), hy1 = hy0 + (qy & 1);
            int sad = 0;
            for (int y = 0; y < 8; y++)
                for (int x = 0; x < 8; x++)
                    sad += std::abs(me.m_fenc[y * ENC_STRIDE + x] - ((half(x, y, hx0, hy0) + half(x, y, hx1, hy1) + 1) >> 1));
            ASSERT_EQ(sad, me.subpelCompare(&lowres, MV((int16_t)qx, (int16_t)qy), primitives.sad[BLK_8x8])) << qx << ", " << qy;
        }
    }
    // TearDown releases just ref and src, so the planes created in this test are freed here.
    for (TComPicYuv& p : planeStore)
        p.destroyLuma();
}

} // namespace
