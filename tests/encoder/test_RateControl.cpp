// The per-picture QP controller against steps worked out by hand: the first I picture, a
// picture without cost, the step limits, the QP ceilings, the I rule after P pictures, the B
// rule, learning from the right picture when several are in flight, bit counting alone in
// constant-QP mode, and the rate-factor mode's calibration and independence of the bits.
#include "RateControl.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

using namespace ovra;

namespace {

// 176x144 with 64x64 CTUs: 6 CTUs, 30 pictures per second, 300 kb/s.
ovra_param_t abrParam(int kbps = 300)
{
    ovra_param_t param;
    ovra_param_default(&param);
    param.sourceWidth = 176;
    param.sourceHeight = 144;
    param.frameRate = 30;
    param.rcMode = 0;
    param.bitrate = kbps;
    param.keyframeMax = 250;
    return param;
}

RateControlPicture picture(SliceType type, int poc)
{
    RateControlPicture pic = {};
    pic.sliceType = type;
    pic.poc = poc;
    pic.referenced = true;
    return pic;
}

// Figures of the first I picture of cost 10000 at 300 kb/s: complexity-rate sum
// 0.01 x 700000^0.6 x sqrt(12) = 111.33955, blurred complexity 10000 / (1/30 / 0.04) = 12000,
// complexity term 12000^0.4 = 42.822547, window 300000 / 30 = 10000.
const double kInitialCplxrSum = 111.339546242089;
const double kFirstComplexityTerm = 42.82254737;
const double kFirstQscale = 0.47678430;  // 42.822547 / (10000 / 111.33955)
const double kStepLimit = 1.587401051968199; // 2^(4/6)

} // namespace

TEST(RateControl, QscaleAndQpConvertBothWays)
{
    EXPECT_NEAR(qp2qscale(24), 3.4, 1e-12);
    EXPECT_NEAR(qp2qscale(0), 0.2125, 1e-12);
    EXPECT_NEAR(qp2qscale(69), 615.4657423, 1e-6);
    EXPECT_NEAR(qscale2qp(3.4), 24, 1e-12);
}

TEST(RateControl, FirstIntraPictureTakesItsQscaleFromTheComplexityAlone)
{
    RateControl rc(abrParam());
    EXPECT_NEAR(rc.complexityRateSum(), kInitialCplxrSum, 1e-6);
    EXPECT_NEAR(rc.wantedBitsWindow(), 10000, 1e-9);

    EXPECT_EQ(rc.rateControlStart(picture(SLICE_I, 0), 10000), 7);
    EXPECT_NEAR(rc.lastQscale(), kFirstQscale, 1e-7);
    EXPECT_NEAR(rc.lastQpf(), 6.99524332, 1e-6);
    // P pictures start 1.4 times coarser (the single-precision ratio).
    EXPECT_NEAR(rc.lastQscaleOfType(SLICE_P), kFirstQscale * 1.3999999762, 1e-7);
    EXPECT_EQ(rc.picturesInFlight(), 1u);

    // Learning: bits x qscale(qpf) / complexity term join the sum; the window grows a picture.
    rc.rateControlEnd(0, 20000);
    EXPECT_NEAR(rc.complexityRateSum(), kInitialCplxrSum + 20000 * qp2qscale(6.99524332) / kFirstComplexityTerm, 1e-4);
    EXPECT_NEAR(rc.wantedBitsWindow(), 20000, 1e-9);
    EXPECT_EQ(rc.totalBits(), 20000);
    EXPECT_EQ(rc.picturesInFlight(), 0u);
}

TEST(RateControl, PictureWithoutCostTakesTheLastQscaleOfItsType)
{
    RateControl rc(abrParam());
    // Nothing known yet: the initial qscale 3.4 of QP 24, and nothing to learn from.
    EXPECT_EQ(rc.rateControlStart(picture(SLICE_I, 0), 0), 24);
    rc.rateControlEnd(0, 5000);
    EXPECT_NEAR(rc.complexityRateSum(), kInitialCplxrSum, 1e-9);
    EXPECT_TRUE(std::isfinite(rc.complexityRateSum()));

    // After a costed I picture, a P picture without cost takes P's qscale: 1.4 times the I's.
    RateControl second(abrParam());
    second.rateControlStart(picture(SLICE_I, 0), 10000);
    second.rateControlEnd(0, 10000);  // exactly the wanted bits: overflow 1
    second.rateControlStart(picture(SLICE_P, 1), 0);
    EXPECT_NEAR(second.lastQscale(), kFirstQscale * 1.3999999762, 1e-7);
}

TEST(RateControl, StepLimitsFollowTheOverflow)
{
    // At POC 1 the bits wanted so far are 10000 and the buffer is 2 x 0.1 x 300000 = 60000.
    struct Case
    {
        const char* what;
        int64_t intraBits;
        int64_t cost;
        double expectedOverLastP;  // the P picture's qscale over P's last qscale
    };
    const Case cases[] = {
        { "high cost, on target: one step up", 10000, 100000000, kStepLimit },
        { "low cost, on target: one step down", 10000, 1, 1 / kStepLimit },
        // Overflow 1 - 10000 / 60000 = 0.8333 below 0.9: the floor moves a second step down.
        { "low cost, under target: two steps down", 0, 1, 1 / (kStepLimit * kStepLimit) },
        // Overflow 1.5 above 1.1 widens the ceiling only from POC 4 on.
        { "high cost, over target early: one step up", 40000, 100000000, kStepLimit },
    };
    for (const Case& c : cases)
    {
        RateControl rc(abrParam());
        rc.rateControlStart(picture(SLICE_I, 0), 10000);
        rc.rateControlEnd(0, c.intraBits);
        const double lastP = rc.lastQscaleOfType(SLICE_P);
        rc.rateControlStart(picture(SLICE_P, 1), c.cost);
        EXPECT_NEAR(rc.lastQscale() / lastP, c.expectedOverLastP, 1e-9) << c.what;
        EXPECT_NEAR(rc.lastQscaleOfType(SLICE_P), rc.lastQscale(), 1e-12) << c.what;
    }

    // From POC 4 on, an overflow above 1.1 allows two steps up.
    RateControl rc(abrParam());
    for (int poc = 0; poc < 4; poc++)
    {
        rc.rateControlStart(picture(poc ? SLICE_P : SLICE_I, poc), 10000);
        rc.rateControlEnd(poc, 200000);
    }
    const double lastP = rc.lastQscaleOfType(SLICE_P);
    rc.rateControlStart(picture(SLICE_P, 4), 100000000);
    EXPECT_NEAR(rc.lastQscale() / lastP, kStepLimit * kStepLimit, 1e-9);
}

TEST(RateControl, QpStopsAt69AndTheSliceQpAt51)
{
    RateControl rc(abrParam(1));
    // Window 1000 / 30: the qscale is far above qscale(69) = 615.47.
    EXPECT_EQ(rc.rateControlStart(picture(SLICE_I, 0), 1000000000), 51);
    EXPECT_NEAR(rc.lastQpf(), 69, 1e-9);
    EXPECT_NEAR(rc.lastQscale(), qp2qscale(69), 1e-9);
    EXPECT_EQ(rc.picturesAboveQpRange(), 1);

    // The floor: a tiny cost at a huge rate stops at qscale(0), QP 0.
    RateControl rich(abrParam(1000000));
    EXPECT_EQ(rich.rateControlStart(picture(SLICE_I, 0), 1), 0);
    EXPECT_NEAR(rich.lastQscale(), 0.2125, 1e-12);
    EXPECT_EQ(rich.picturesAboveQpRange(), 0);
}

TEST(RateControl, IntraPictureAfterPPicturesFollowsTheirAverageQp)
{
    RateControl rc(abrParam());
    rc.rateControlStart(picture(SLICE_I, 0), 10000);
    const double qpf0 = rc.lastQpf();
    rc.rateControlEnd(0, 10000);
    rc.rateControlStart(picture(SLICE_P, 1), 5000);
    const double qpf1 = rc.lastQpf();
    rc.rateControlEnd(1, 3000);

    // Decaying sums: the I picture's QP counts with the I offset 6 x log2(1.4) = 2.91256.
    const double norm = (0.01 * 0.95 + 1) * 0.95 + 1;
    const double sum = ((0.24 * 0.95 + qpf0 + 2.91256082) * 0.95) + qpf1;
    rc.rateControlStart(picture(SLICE_I, 2), 99999999);  // the cost does not matter
    EXPECT_NEAR(rc.lastQscale(), qp2qscale(sum / norm) / 1.3999999762, 1e-6);
    EXPECT_NEAR(rc.lastQscaleOfType(SLICE_I), rc.lastQscale(), 1e-12);

    // With every picture intra the rule never applies: the step limit holds the change.
    ovra_param_t intraOnly = abrParam();
    intraOnly.keyframeMax = 1;
    RateControl allIntra(intraOnly);
    allIntra.rateControlStart(picture(SLICE_I, 0), 10000);
    allIntra.rateControlEnd(0, 10000);
    allIntra.rateControlStart(picture(SLICE_I, 1), 100000000);
    EXPECT_NEAR(allIntra.lastQscale(), kFirstQscale * kStepLimit, 1e-7);
}

TEST(RateControl, BPicturesTakeTheirReferencesQpPlusAnOffset)
{
    // B offset 6 x log2(1.3) = 2.27107: half of it for a referenced B picture.
    struct Case
    {
        const char* what;
        SliceType type0, type1;
        int qp0, qp1;
        bool referenced;
        int expectedQp;
    };
    const Case cases[] = {
        // (30 x 3 + 34 x 1) / 4 = 31 by distance (1 to list 0, 3 to list 1), + 2.27 = 33.27
        { "two P references", SLICE_P, SLICE_P, 30, 34, false, 33 },
        { "referenced B", SLICE_P, SLICE_P, 30, 34, true, 32 },
        // (30 + 34) / 2 + 2.91 (the I offset) + 2.27 = 37.18
        { "two I references", SLICE_I, SLICE_I, 30, 34, false, 37 },
        { "I in list 0 takes list 1", SLICE_I, SLICE_P, 20, 40, false, 42 },
        { "I in list 1 takes list 0", SLICE_P, SLICE_I, 20, 40, false, 22 },
    };
    for (const Case& c : cases)
    {
        RateControl rc(abrParam());
        RateControlPicture pic = picture(SLICE_B, 5);
        pic.referenced = c.referenced;
        pic.refs[0] = { c.type0, c.qp0, 4 };
        pic.refs[1] = { c.type1, c.qp1, 8 };
        EXPECT_EQ(rc.rateControlStart(pic, 12345), c.expectedQp) << c.what;
    }
}

TEST(RateControl, LearnsFromThePictureWhoseBitsItCounts)
{
    // One picture at a time.
    RateControl sequential(abrParam());
    sequential.rateControlStart(picture(SLICE_I, 0), 10000);
    sequential.rateControlEnd(0, 30000);

    // Two in flight: the end of POC 0 must still learn from POC 0's qpf and complexity term.
    RateControl overlapped(abrParam());
    overlapped.rateControlStart(picture(SLICE_I, 0), 10000);
    overlapped.rateControlStart(picture(SLICE_P, 1), 400000);
    EXPECT_EQ(overlapped.picturesInFlight(), 2u);
    overlapped.rateControlEnd(0, 30000);
    EXPECT_NEAR(overlapped.complexityRateSum(), sequential.complexityRateSum(), 1e-9);
    EXPECT_EQ(overlapped.picturesInFlight(), 1u);
}

TEST(RateControl, ConstantQpModeOnlyCountsBits)
{
    ovra_param_t param = abrParam();
    param.rcMode = 1;
    RateControl rc(param);
    const double sum = rc.complexityRateSum();
    rc.rateControlEnd(0, 1234);
    rc.rateControlEnd(1, 766);
    EXPECT_EQ(rc.totalBits(), 2000);
    EXPECT_EQ(rc.complexityRateSum(), sum);
    EXPECT_EQ(rc.wantedBitsWindow(), 0);
}

namespace {

// 176x144 in rate-factor mode: 11 x 9 lowres blocks, so an average P picture costs 99 x 80 lowres
// units; at 30 pictures per second the blur divides costs by 1/30 / 0.04.
ovra_param_t crfParam(double crf)
{
    ovra_param_t param = abrParam();
    param.rcMode = 2;
    param.rfConstant = crf;
    return param;
}

const double kAverageCrfCost = 99 * 80 * (1.0 / 30 / 0.04);

} // namespace

TEST(RateControl, RateFactorGivesAnAveragePictureItsQpAndFollowsTheComplexity)
{
    for (double crf : { 0.0, 18.0, 28.5, 40.25 })
    {
        // Twice the cost weighs 2^0.4 times the qscale with the default --qcomp 0.6: 2.4 QP more.
        const struct { double costFactor; double qpAbove; } cases[] = { { 1, 0 }, { 2, 2.4 }, { 0.5, -2.4 }, { 32, 12 } };
        for (auto& c : cases)
        {
            RateControl rc(crfParam(crf));
            rc.rateControlStart(picture(SLICE_P, 0), (int64_t)(kAverageCrfCost * c.costFactor + 0.5));
            EXPECT_NEAR(rc.lastQpf(), std::max(0.0, crf + c.qpAbove), 1e-3) << crf << " x" << c.costFactor;
        }
    }
    // --qcomp 1 is constant QP, whatever the cost.
    ovra_param_t flat = crfParam(30);
    flat.complexityCompress = 1;
    RateControl rc(flat);
    rc.rateControlStart(picture(SLICE_P, 0), 123456);
    EXPECT_NEAR(rc.lastQpf(), 30, 1e-9);
}

TEST(RateControl, RateFactorStartsIntraBelowTheFactorAndLimitsTheSteps)
{
    RateControl rc(crfParam(28));
    // The first picture: the P level (QP 28) less 6 log2(1.4), whatever its cost.
    EXPECT_EQ(rc.rateControlStart(picture(SLICE_I, 0), 999999), 25);
    EXPECT_NEAR(rc.lastQpf(), 28 - 6 * log2(1.3999999762), 1e-6);
    EXPECT_NEAR(rc.lastQscaleOfType(SLICE_P), qp2qscale(28), 1e-6);
    // A P picture far above average rises by the step limit (--qp-step 4) only, the next by another.
    EXPECT_EQ(rc.rateControlStart(picture(SLICE_P, 1), 100000000), 32);
    EXPECT_NEAR(rc.lastQpf(), 32, 1e-6);
    EXPECT_EQ(rc.rateControlStart(picture(SLICE_P, 2), 100000000), 36);
}

TEST(RateControl, RateFactorQpsDoNotDependOnTheBitsOrWhenTheyArrive)
{
    // The same pictures with the bits reported at once, or three pictures late and ten times
    // larger (more frame encoders, another stream): the same QPs.
    const int64_t costs[] = { 40000, 9000, 12000, 3000, 30000, 8000, 8000, 15000, 9000 };
    std::vector<int> qps[2];
    for (int run = 0; run < 2; run++)
    {
        RateControl rc(crfParam(26.5));
        const int delay = run ? 3 : 0;
        for (int poc = 0; poc < 9; poc++)
        {
            RateControlPicture pic = picture(poc == 0 ? SLICE_I : (poc % 4 == 2 ? SLICE_B : SLICE_P), poc);
            pic.refs[0] = { SLICE_P, qps[run].empty() ? 26 : qps[run].back(), poc - 1 };
            pic.refs[1] = { SLICE_P, 27, poc + 1 };
            qps[run].push_back(rc.rateControlStart(pic, costs[poc]));
            if (poc >= delay)
                rc.rateControlEnd(poc - delay, (run ? 10 : 1) * costs[poc] * 3);
        }
    }
    EXPECT_EQ(qps[0], qps[1]);
    // The costs do move the QPs.
    EXPECT_NE(*std::min_element(qps[0].begin() + 1, qps[0].end()), *std::max_element(qps[0].begin() + 1, qps[0].end()));
}
