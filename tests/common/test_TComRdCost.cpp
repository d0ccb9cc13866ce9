// Fixed-point lambda and chroma weights of the rate-distortion cost.
#include "TComRdCost.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace ovra;

// Compares the fixed-point factors and the costs built from them with values worked out by hand.
// Setting lambda fills both the plain and the square-root factor with 16 fraction bits, and each
// cost call then adds a rounded product to the distortion. Factors are floored but products
// rounded half up, so the cases sit close to those edges.
TEST(TComRdCost, LambdaIsFlooredIntoSixteenFractionBits)
{
    struct Case { double lambda; uint64_t fixed; uint64_t sqrtFixed; };
    const Case cases[] = {
        { 0.1, 6553, 20724 },           // 6553.6 floors, not rounds
        { 0.5, 32768, 46340 },
        { 0.49999, 32767, 46340 },
        { 57.3, 3755212, 496086 },
        { 1000.7, 65581875, 2073155 },
    };
    for (const Case& c : cases)
    {
        TComRdCost rd;
        rd.setLambda(c.lambda);
        EXPECT_DOUBLE_EQ(c.lambda, rd.m_lambda);
        EXPECT_DOUBLE_EQ(std::sqrt(c.lambda), rd.m_lambdaSqrt);
        EXPECT_EQ(c.fixed, rd.m_lambdaFixed) << c.lambda;
        EXPECT_EQ(c.sqrtFixed, rd.m_lambdaSqrtFixed) << c.lambda;
    }
}

TEST(TComRdCost, BitCostRoundsHalfUp)
{
    TComRdCost rd;
    rd.setLambda(0.5);                       // exactly half a unit per bit
    EXPECT_EQ(1u, rd.calcRdCost(0, 1));
    EXPECT_EQ(102u, rd.calcRdCost(100, 3));  // 1.5 rounds to 2
    rd.setLambda(0.49999);                   // floored just below one half
    // 0.49999 is stored as 32767, and 32767 + 32768 = 65535 is one short of a whole unit, so the
    // shift by 16 gives 0.
    EXPECT_EQ(0u, rd.calcRdCost(0, 1));
    rd.setLambda(0.1);
    EXPECT_EQ(101u, rd.calcRdCost(100, 10)); // 0.99994 rounds to 1
}

TEST(TComRdCost, EstimateCostUsesSquareRootLambda)
{
    TComRdCost rd;
    rd.setLambda(57.3);
    // The square root of 57.3 is about 7.57, and 7 * 7.57 rounds to 53.
    EXPECT_EQ(1000u + 53u, rd.calcRdSADCost(1000, 7));
    EXPECT_EQ(1000u + 401u, rd.calcRdCost(1000, 7)); // 7 * 57.3 = 401.1
}

TEST(TComRdCost, LargeBitCountsDoNotOverflow)
{
    TComRdCost rd;
    rd.setLambda(1000.7);
    // The product of 65581875 and 1000000 needs 64 bits. The floored factor puts the result 3
    // below the exact 1000700000.
    EXPECT_EQ(1000699997u, rd.calcRdCost(0, 1000000));
}

TEST(TComRdCost, ChromaWeightsHaveEightFractionBits)
{
    TComRdCost rd;
    EXPECT_EQ(1000u, rd.scaleChromaDistCb(1000)); // unset weights are 1.0
    rd.setCbDistortionWeight(std::pow(2.0, 1.0 / 3));
    rd.setCrDistortionWeight(std::pow(2.0, -2.0 / 3));
    // 1.2599 * 256 = 322.5 is floored to 322; rounding would give 323.
    EXPECT_EQ(322u, rd.m_weightCb);
    EXPECT_EQ(161u, rd.m_weightCr);
    EXPECT_EQ(1258u, rd.scaleChromaDistCb(1000));
    EXPECT_EQ(629u, rd.scaleChromaDistCr(1000));
    EXPECT_EQ(1u, rd.scaleChromaDistCr(1)); // 0.63 rounds up
    EXPECT_EQ(1u, rd.scaleChromaDistCr(2)); // 1.26 rounds down

    rd.setCbDistortionWeight(std::pow(2.0, 4.0 / 3));
    EXPECT_EQ(10078125000u, rd.scaleChromaDistCb(4000000000u)); // beyond 32 bits
}
