// Quantizer set-up, transform skip, lossless bypass, rounding offsets, sign hiding and the DC-only
// inverse shortcut of TComTrQuant.
#include "TComTrQuant.h"
#include "primitives.h"
#include "residual_bins.h"
#include "transform_reference.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace ovra;

namespace {

class TrQuant : public ::testing::Test
{
protected:
    void SetUp() override
    {
        initROM();
        m_saved = primitives;
        Setup_C_Primitives(primitives);
        Setup_C_DCTPrimitives(primitives);
        m_trQuant = std::make_unique<TComTrQuant>();
    }

    void TearDown() override { primitives = m_saved; }

    static TrQuantBlockInfo block(bool intra, bool intraSlice, bool signHiding)
    {
        TrQuantBlockInfo info = {};
        info.intra = intra;
        info.intraSlice = intraSlice;
        info.signHiding = signHiding;
        return info;
    }

    std::vector<int16_t> randomResidual(int n, int range)
    {
        std::uniform_int_distribution<int> value(-range, range);
        std::vector<int16_t> residual(n * n);
        for (int16_t& r : residual)
            r = (int16_t)value(m_rng);
        return residual;
    }

    EncoderPrimitives m_saved;
    std::unique_ptr<TComTrQuant> m_trQuant;
    std::mt19937 m_rng { 7 };
};

} // namespace

TEST_F(TrQuant, QpSetupMapsChromaAndSplitsPerAndRem)
{
    struct Case { int qp; TextType type; int bdOffset; int chromaOffset; int expected; };
    const Case cases[] =
    {
        { 37, TT_LUMA, 0, 5, 37 },   // luma ignores the chroma offset
        { 29, TT_CB, 0, 0, 29 },     // identity below 30
        { 30, TT_CB, 0, 0, 29 },
        { 34, TT_CR, 0, 0, 33 },
        { 43, TT_CB, 0, 0, 37 },
        { 44, TT_CB, 0, 0, 38 },     // qp - 6 above 43
        { 51, TT_CR, 0, 6, 51 },     // 57 is the top of the table
        { 51, TT_CR, 0, 12, 51 },    // beyond 57 clamps to the table's last entry
        { 3, TT_CB, 0, -12, 0 },     // clamped at -qpBdOffset
        { -10, TT_CB, 12, -5, 0 },   // negative values pass unmapped, then the offset is added
        { 35, TT_CB, 12, 0, 45 },    // mapped first (35 -> 33), then the offset
    };
    for (const Case& c : cases)
    {
        m_trQuant->setQPforQuant(c.qp, c.type, c.bdOffset, c.chromaOffset);
        EXPECT_EQ(m_trQuant->getQP(), c.expected) << c.qp << " offset " << c.chromaOffset;
        EXPECT_EQ(m_trQuant->getPer(), c.expected / 6);
        EXPECT_EQ(m_trQuant->getRem(), c.expected % 6);
    }
}

TEST_F(TrQuant, BypassKeepsTheResidualBothWays)
{
    TrQuantBlockInfo info = block(true, true, true);
    info.transquantBypass = true;
    for (int n : { 4, 32 })
    {
        std::vector<int16_t> residual = randomResidual(n, 255);
        residual[n * n - 1] = 0;
        uint32_t expectedSum = 0;
        for (int16_t r : residual)
            expectedSum += (uint32_t)std::abs(r);
        std::vector<int32_t> coeff(n * n);
        int32_t lastPos = 0;
        m_trQuant->setQPforQuant(51, TT_LUMA, 0, 0);
        EXPECT_EQ(m_trQuant->transformNxN(info, residual.data(), n, coeff.data(), n, n, TT_LUMA, &lastPos, false), expectedSum);
        for (int i = 0; i < n * n; i++)
            ASSERT_EQ(coeff[i], residual[i]);
        EXPECT_NE(lastPos, n * n - 1);

        std::vector<int16_t> back(n * n);
        m_trQuant->invtransformNxN(true, REG_DCT, back.data(), n, coeff.data(), n, n, 0, false, lastPos);
        EXPECT_EQ(back, residual);
    }
}

// At QP 4 the quantization step is 1 and the transform-skip scaling cancels exactly.
TEST_F(TrQuant, TransformSkipAtStepOneIsLossless)
{
    m_trQuant->setQPforQuant(4, TT_LUMA, 0, 0);
    for (int trial = 0; trial < 10; trial++)
    {
        std::vector<int16_t> residual = randomResidual(4, 255);
        std::vector<int32_t> levels(16);
        int32_t lastPos;
        m_trQuant->transformNxN(block(true, true, false), residual.data(), 4, levels.data(), 4, 4, TT_LUMA, &lastPos, true);
        for (int i = 0; i < 16; i++)
            ASSERT_EQ(levels[i], residual[i]);
        std::vector<int16_t> back(16);
        m_trQuant->invtransformNxN(false, 26, back.data(), 4, levels.data(), 4, 4, 0, true, lastPos);
        EXPECT_EQ(back, residual);
    }
}

// At QP 16 a transform-skip residual of 7 is 1.75 steps: 171/512 rounds it up, 85/512 does not.
TEST_F(TrQuant, RoundingOffsetFollowsTheSliceType)
{
    m_trQuant->setQPforQuant(16, TT_LUMA, 0, 0);
    struct Case { int16_t residual; bool intraSlice; int32_t level; };
    for (const Case& c : { Case{ 7, true, 2 }, Case{ 7, false, 1 }, Case{ -7, true, -2 }, Case{ -7, false, -1 },
                           Case{ 6, true, 1 }, Case{ 3, false, 0 } })
    {
        std::vector<int16_t> residual(16, 0);
        residual[5] = c.residual;
        std::vector<int32_t> levels(16);
        int32_t lastPos;
        uint32_t sum = m_trQuant->transformNxN(block(false, c.intraSlice, false), residual.data(), 4, levels.data(), 4, 4,
                                               TT_LUMA, &lastPos, true);
        EXPECT_EQ(levels[5], c.level) << c.residual << (c.intraSlice ? " I" : " P");
        EXPECT_EQ(sum, (uint32_t)std::abs(c.level));
        EXPECT_EQ(lastPos, c.level ? 5 : -1);
    }
}

TEST_F(TrQuant, DcOnlyShortcutEqualsTheFullInverse)
{
    struct Size { int n; uint32_t lumaIntraMode; };
    for (const Size& size : { Size{ 4, REG_DCT }, Size{ 8, 10 }, Size{ 16, REG_DCT }, Size{ 32, 26 } })
        for (int qp : { 0, 22, 51 })
            for (int32_t dc : { 1, -1, 37, -1000, 32767, -32768 })
            {
                const int n = size.n, log2Size = __builtin_ctz(n);
                m_trQuant->setQPforQuant(qp, TT_LUMA, 0, 0);
                std::vector<int32_t> levels(n * n, 0), scaled(n * n);
                levels[0] = dc;
                primitives.dequant(levels.data(), scaled.data(), n, n, qp / 6, qp % 6, false, log2Size, nullptr);
                std::vector<int16_t> expected(n * n), actual(n * n);
                primitives.idct[IDCT_4x4 + log2Size - 2](scaled.data(), expected.data(), n);
                m_trQuant->invtransformNxN(false, size.lumaIntraMode, actual.data(), n, levels.data(), n, n, 0, false, 0);
                ASSERT_EQ(actual, expected) << "size " << n << " qp " << qp << " dc " << dc;
            }
}

TEST_F(TrQuant, LumaIntra4x4TakesTheDstEvenForDcOnly)
{
    m_trQuant->setQPforQuant(30, TT_LUMA, 0, 0);
    std::vector<int32_t> levels(16, 0), scaled(16);
    levels[0] = 20;
    primitives.dequant(levels.data(), scaled.data(), 4, 4, 5, 0, false, 2, nullptr);
    std::vector<int16_t> expected(16), actual(16);
    primitives.idct[IDST_4x4](scaled.data(), expected.data(), 4);
    m_trQuant->invtransformNxN(false, 1, actual.data(), 4, levels.data(), 4, 4, 0, false, 0);
    EXPECT_EQ(actual, expected);
    EXPECT_NE(actual[0], actual[15]); // the DST of a DC coefficient is not flat
}

// One 4x4 group in raster order (identity scan) so the positions read directly.
TEST(SignBitHiding, ChangesTheCheapestLevelOnlyOnAParityMismatch)
{
    struct Case
    {
        const char* name;
        int32_t levels[16];
        int32_t coeff[16];
        int32_t deltaU[16];
        int32_t expected[16];
    };
    const Case cases[] =
    {
        { "even sum matches a positive first level",
          { 1, 0, 0, 0, 1 }, { 4, 1, 1, 1, 4 }, { 90, 90, 90, 90, 90 }, { 1, 0, 0, 0, 1 } },
        { "first and last closer than 4",
          { 1, 0, 0, 2 }, { 4, 1, 1, 8 }, { 90, 90, 90, 90 }, { 1, 0, 0, 2 } },
        { "largest positive remainder goes up; nothing beyond the last level",
          { 2, 0, 0, 0, 1 }, { 8, 1, 1, 1, 4 }, { 10, 50, 50, 50, 100, 255 }, { 2, 0, 0, 0, 2 } },
        { "most negative remainder goes down",
          { 2, 0, 0, 0, 1 }, { 8, 1, 1, 1, 4 }, { -20, 0, 0, 0, -100 }, { 2, 0, 0, 0, 0 } },
        { "a first level of 1 never drops",
          { 1, 0, 0, 0, 2 }, { 4, 1, 1, 1, 8 }, { -200, 0, 0, 0, -10 }, { 1, 0, 0, 0, 1 } },
        { "32767 goes down instead of up",
          { 2, 0, 0, 0, 32767 }, { 8, 1, 1, 1, 32767 }, { 0, 0, 0, 0, 200 }, { 2, 0, 0, 0, 32766 } },
        { "-32768 goes toward zero instead of away",
          { -2, 0, 0, 0, -32768 }, { -8, -1, -1, -1, -32767 }, { 0, 0, 0, 0, 200 }, { -2, 0, 0, 0, -32767 } },
        { "a new first level with the wrong sign is not a candidate",
          { 0, 2, 0, 0, 0, 1 }, { -3, 8, 1, 1, 1, 4 }, { 250, 0, 0, 0, 0, 10 }, { 0, 2, 0, 0, 0, 2 } },
        { "a new first level with the hidden sign is",
          { 0, 2, 0, 0, 0, 1 }, { 3, 8, 1, 1, 1, 4 }, { 250, 0, 0, 0, 0, 10 }, { 1, 2, 0, 0, 0, 1 } },
        { "negative coefficient: a +1 change grows the magnitude",
          { -1, 0, 0, 0, -3 }, { -4, -1, -1, -1, -12 }, { 0, 0, 0, 0, 100 }, { -1, 0, 0, 0, -4 } },
    };
    uint32_t scan[16];
    for (uint32_t i = 0; i < 16; i++)
        scan[i] = i;
    for (const Case& c : cases)
    {
        int32_t levels[16];
        std::copy(c.levels, c.levels + 16, levels);
        TComTrQuant::signBitHidingHDQ(levels, c.coeff, scan, c.deltaU, 4, 4);
        EXPECT_EQ(std::vector<int32_t>(levels, levels + 16), std::vector<int32_t>(c.expected, c.expected + 16)) << c.name;
    }
}

// Groups other than the one holding the last level consider all 16 positions.
TEST(SignBitHiding, EarlierGroupsConsiderPositionsAfterTheirLastLevel)
{
    uint32_t scan[32];
    for (uint32_t i = 0; i < 32; i++)
        scan[i] = i;
    int32_t levels[32] = { 2, 0, 0, 0, 1 }, coeff[32], deltaU[32] = {};
    levels[20] = 3; // the block's last group: 3, odd, mismatches but spans no distance
    for (int i = 0; i < 32; i++)
        coeff[i] = levels[i] ? 4 * levels[i] : 1;
    deltaU[10] = 120;
    deltaU[4] = 60;
    TComTrQuant::signBitHidingHDQ(levels, coeff, scan, deltaU, 4, 8);
    EXPECT_EQ(levels[10], 1);
    EXPECT_EQ(levels[4], 1);
    EXPECT_EQ(levels[20], 3);
}

// A decoder infers the sign of each group's first level from the parity of its level sum whenever the
// first and last levels are 4 or more apart; sign hiding must make that hold, by changing one level
// of a group by one.
TEST_F(TrQuant, SignHidingMakesEveryLongGroupDecodable)
{
    int changedGroups = 0;
    for (int log2Size = 2; log2Size <= 5; log2Size++)
        for (int qp : { 12, 22, 32 })
            for (int trial = 0; trial < 4; trial++)
            {
                const int n = 1 << log2Size;
                m_trQuant->setQPforQuant(qp, TT_LUMA, 0, 0);
                std::vector<int16_t> residual = randomResidual(n, 60);
                std::vector<int32_t> plain(n * n), hidden(n * n);
                int32_t lastPos;
                m_trQuant->transformNxN(block(false, false, false), residual.data(), n, plain.data(), n, n, TT_LUMA, &lastPos, false);
                m_trQuant->transformNxN(block(false, false, true), residual.data(), n, hidden.data(), n, n, TT_LUMA, &lastPos, false);

                const uint32_t* scan = g_sigLastScan[0][log2Size - 1];
                for (int group = 0; group < n * n / 16; group++)
                {
                    int first = -1, last = -1, sum = 0, differences = 0;
                    for (int i = 0; i < 16; i++)
                    {
                        uint32_t pos = scan[group * 16 + i];
                        if (hidden[pos])
                        {
                            if (first < 0)
                                first = i;
                            last = i;
                            sum += std::abs(hidden[pos]);
                        }
                        if (hidden[pos] != plain[pos])
                        {
                            EXPECT_EQ(std::abs(hidden[pos] - plain[pos]), 1);
                            differences++;
                        }
                    }
                    EXPECT_LE(differences, 1);
                    changedGroups += differences;
                    if (first >= 0 && last - first >= 4)
                    {
                        EXPECT_EQ(sum & 1, hidden[scan[group * 16 + first]] < 0 ? 1 : 0)
                            << "size " << n << " qp " << qp << " group " << group;
                    }
                }
            }
    EXPECT_GT(changedGroups, 20);
}

// At QP 4 (step 1) the whole chain of transform, quantizer and scaling is close to lossless for every
// size, which ties the quantizer's shift to the scaling's for each size.
TEST_F(TrQuant, StepOneRoundTripStaysClose)
{
    m_trQuant->setQPforQuant(4, TT_LUMA, 0, 0);
    for (int n : { 4, 8, 16, 32 })
        for (bool intra : { false, true })
        {
            std::vector<int16_t> residual = randomResidual(n, 100), back(n * n);
            std::vector<int32_t> levels(n * n);
            int32_t lastPos;
            m_trQuant->transformNxN(block(intra, intra, false), residual.data(), n, levels.data(), n, n, TT_LUMA, &lastPos, false);
            m_trQuant->invtransformNxN(false, intra ? 1 : REG_DCT, back.data(), n, levels.data(), n, n, 0, false, lastPos);
            int worst = 0;
            for (int i = 0; i < n * n; i++)
                worst = std::max(worst, std::abs(back[i] - residual[i]));
            EXPECT_LE(worst, 2) << "size " << n << (intra ? " intra" : " inter");
        }
}

// ---- rate-distortion optimised quantization ----

namespace {

using residual_bins::residualBins;

const int ONE_BIT = 32768;

// Every context-coded bin at one bit: the rate model RDOQ prices must then match the syntax's bin
// count, which the test counts on its own.
void setOneBitPerBin(estBitsSbacStruct& est, uint32_t size)
{
    int32_t* all = reinterpret_cast<int32_t*>(&est);
    std::fill(all, all + sizeof(est) / sizeof(int32_t), ONE_BIT);
    const uint32_t maxGroup = residual_bins::lastGroup(size - 1);
    for (uint32_t g = 0; g <= maxGroup; g++)
        est.m_lastXCost[g] = est.m_lastYCost[g] = (int32_t)(g + (g < maxGroup ? 1 : 0)) * ONE_BIT;
}

struct RdoqBlock
{
    uint32_t log2Size;
    TextType type;
    bool intra;
    uint32_t scanIdx;
    bool transformSkip;
};

class Rdoq : public TrQuant
{
protected:
    void SetUp() override
    {
        TrQuant::SetUp();
        m_trQuant->init(32, true, true);
    }

    static TrQuantBlockInfo info(const RdoqBlock& b, bool signHiding)
    {
        TrQuantBlockInfo i = block(b.intra, true, signHiding);
        i.scanIdx = b.scanIdx;
        return i;
    }

    // Forward transform output the quantizer sees.
    std::vector<int32_t> coefficients(const RdoqBlock& b, std::vector<int16_t> residual)
    {
        const int n = 1 << b.log2Size;
        std::vector<int32_t> coeff(n * n);
        if (b.transformSkip)
            primitives.cvt16to32_shl(coeff.data(), residual.data(), n, 7 - (int)b.log2Size, n);
        else
        {
            bool dst = b.intra && b.type == TT_LUMA && n == 4;
            primitives.dct[dst ? (int)DST_4x4 : (int)DCT_4x4 + (int)b.log2Size - 2](residual.data(), coeff.data(), n);
        }
        return coeff;
    }

    // D + lambda x R in squared residual units and bits: the coefficient error after the decoder's
    // scaling, brought back to the residual's scale, and the bins of the levels plus their cbf.
    static double rdCost(const RdoqBlock& b, const std::vector<int32_t>& coeff, const std::vector<int32_t>& levels,
                         int qp, double lambda, bool signHiding)
    {
        double distortion = 0;
        for (size_t i = 0; i < coeff.size(); i++)
        {
            double err = coeff[i] - transform_reference::decoderScale(levels[i], 16, qp, (int)b.log2Size);
            distortion += err * err;
        }
        distortion /= std::pow(4.0, 7 - (int)b.log2Size);
        return distortion + lambda * (1 + residualBins(levels.data(), b.log2Size, b.scanIdx, signHiding));
    }

    std::vector<int32_t> quantize(const RdoqBlock& b, std::vector<int16_t> residual, bool signHiding, int32_t* lastPos,
                                  uint32_t* sum = nullptr)
    {
        const int n = 1 << b.log2Size;
        std::vector<int32_t> levels(n * n, 12345);
        uint32_t s = m_trQuant->transformNxN(info(b, signHiding), residual.data(), n, levels.data(), n, n, b.type, lastPos,
                                             b.transformSkip);
        if (sum)
            *sum = s;
        return levels;
    }

    // Residuals with a falling spectrum: a smooth ramp plus noise.
    std::vector<int16_t> naturalResidual(int n, int amplitude, int noise)
    {
        std::uniform_int_distribution<int> slope(-amplitude, amplitude), jitter(-noise, noise);
        const int gx = slope(m_rng), gy = slope(m_rng);
        std::vector<int16_t> residual(n * n);
        for (int y = 0; y < n; y++)
            for (int x = 0; x < n; x++)
                residual[y * n + x] = (int16_t)((gx * (2 * x - n) + gy * (2 * y - n)) / (2 * n) + jitter(m_rng));
        return residual;
    }
};

const RdoqBlock RDOQ_BLOCKS[] =
{
    { 2, TT_LUMA, true, 0, false },  // DST
    { 2, TT_LUMA, true, 1, false },
    { 2, TT_CB, true, 2, false },
    { 2, TT_LUMA, true, 0, true },   // transform skip
    { 3, TT_LUMA, true, 2, false },
    { 3, TT_CR, true, 0, false },
    { 3, TT_LUMA, false, 0, false },
    { 4, TT_LUMA, false, 0, false },
    { 4, TT_CB, true, 0, false },
    { 5, TT_LUMA, true, 0, false },
    { 5, TT_LUMA, false, 0, false },
};

std::string describe(const RdoqBlock& b)
{
    return std::to_string(1 << b.log2Size) + (b.type == TT_LUMA ? " luma" : " chroma") + (b.intra ? " intra" : " inter") +
           " scan " + std::to_string(b.scanIdx) + (b.transformSkip ? " skip" : "");
}

} // namespace

// With no weight on the rate every decision minimises the distortion: each level is the nearest one,
// no group and no trailing level is dropped.
TEST_F(Rdoq, AtLambdaZeroEqualsNearestLevelQuantization)
{
    m_trQuant->setLambda(0);
    for (const RdoqBlock& b : RDOQ_BLOCKS)
        for (int qp : { 5, 21, 39 })
        {
            const int n = 1 << b.log2Size;
            setOneBitPerBin(m_trQuant->m_estBits, n);
            m_trQuant->setQPforQuant(qp, b.type, 0, 0);
            std::vector<int16_t> residual = naturalResidual(n, 120, 25);
            std::vector<int32_t> coeff = coefficients(b, residual);
            const int qBits = 14 + m_trQuant->getPer() + 7 - (int)b.log2Size;
            std::vector<int32_t> scale(n * n, g_quantScales[m_trQuant->getRem()]), deltaU(n * n), nearest(n * n);
            int32_t nearestLast, lastPos;
            primitives.quant(coeff.data(), scale.data(), deltaU.data(), nearest.data(), qBits, 1 << (qBits - 1), n * n, &nearestLast);
            uint32_t sum;
            std::vector<int32_t> levels = quantize(b, residual, false, &lastPos, &sum);
            ASSERT_EQ(levels, nearest) << describe(b) << " qp " << qp;
            uint32_t expectedSum = 0;
            for (int32_t l : nearest)
                expectedSum += (uint32_t)std::abs(l);
            EXPECT_EQ(sum, expectedSum);
            // the last level in scan order
            const uint32_t* scan = g_sigLastScan[b.scanIdx][b.log2Size - 1];
            int s = n * n - 1;
            while (s >= 0 && !nearest[scan[s]])
                s--;
            EXPECT_EQ(lastPos, s >= 0 ? (int32_t)scan[s] : -1) << describe(b);
        }
}

// A 4x4 transform-skip block with a strong DC and one level of exactly one step at the last scan
// position: the level costs the distance to it in last-position bins, significance flags, greater-1
// flag and sign (about 20 bits) and saves 64 in squared error.
TEST_F(Rdoq, DropsATrailingIsolatedOneOnlyWhenItsBitsOutweighItsDistortion)
{
    const RdoqBlock b = { 2, TT_LUMA, true, 0, true };
    const uint32_t lastBlkPos = g_sigLastScan[0][1][15];
    const int qp = 22; // step 8 for a transform-skipped 4x4 residual
    struct Case { double lambda; int32_t expectedTrailing; };
    for (const Case& c : { Case{ 0.05, 1 }, Case{ 1.0, 1 }, Case{ 10.0, 0 }, Case{ 30.0, 0 } })
        for (int sign : { 1, -1 })
        {
            setOneBitPerBin(m_trQuant->m_estBits, 4);
            m_trQuant->setQPforQuant(qp, TT_LUMA, 0, 0);
            m_trQuant->setLambda(c.lambda);
            std::vector<int16_t> residual(16, 0);
            residual[0] = 80; // ten steps
            residual[lastBlkPos] = (int16_t)(8 * sign);
            int32_t lastPos;
            std::vector<int32_t> levels = quantize(b, residual, false, &lastPos);
            EXPECT_EQ(levels[lastBlkPos], sign * c.expectedTrailing) << "lambda " << c.lambda;
            EXPECT_EQ(levels[0], 10) << "lambda " << c.lambda;
            EXPECT_EQ(lastPos, c.expectedTrailing ? (int32_t)lastBlkPos : 0);

            // The choice is the cheaper of the two in D + lambda x R counted independently.
            std::vector<int32_t> other = levels;
            other[lastBlkPos] = c.expectedTrailing ? 0 : sign;
            std::vector<int32_t> coeff = coefficients(b, residual);
            EXPECT_LT(rdCost(b, coeff, levels, qp, c.lambda, false), rdCost(b, coeff, other, qp, c.lambda, false))
                << "lambda " << c.lambda;
        }
}

// Against the plain quantizer (the encoder's rounding offsets) RDOQ must not lose in D + lambda x R
// as the syntax counts it, and over many blocks must win clearly (measured: 1 to 14 %). Each level
// is chosen greedily, blind to what a new level does to the levels coded after it (their share of
// the eight greater-1 flags, the Rice adaptation); a block may lose up to about half a bit to that,
// so one bit is allowed per block.
TEST_F(Rdoq, NeverCostsMoreThanThePlainQuantizer)
{
    struct Setting { int qp; double lambda; };
    for (const RdoqBlock& b : RDOQ_BLOCKS)
        for (const Setting& setting : { Setting{ 22, 5.7 }, Setting{ 32, 57.0 }, Setting{ 37, 140.0 } })
        {
            double rdoqTotal = 0, plainTotal = 0;
            for (int trial = 0; trial < 12; trial++)
            {
                const int n = 1 << b.log2Size;
                setOneBitPerBin(m_trQuant->m_estBits, n);
                m_trQuant->setQPforQuant(setting.qp, b.type, 0, 0);
                m_trQuant->setLambda(setting.lambda);
                std::vector<int16_t> residual = naturalResidual(n, 160, 30);
                std::vector<int32_t> coeff = coefficients(b, residual);
                int32_t lastPos;
                m_trQuant->init(32, true, true);
                std::vector<int32_t> rdoq = quantize(b, residual, false, &lastPos);
                m_trQuant->init(32, false, false);
                std::vector<int32_t> plain = quantize(b, residual, false, &lastPos);
                const int qp = m_trQuant->getQP();
                const double rdoqCost = rdCost(b, coeff, rdoq, qp, setting.lambda, false);
                const double plainCost = rdCost(b, coeff, plain, qp, setting.lambda, false);
                EXPECT_LE(rdoqCost, plainCost + setting.lambda)
                    << describe(b) << " qp " << setting.qp << " trial " << trial;
                rdoqTotal += rdoqCost;
                plainTotal += plainCost;
            }
            EXPECT_LT(rdoqTotal, 0.99 * plainTotal) << describe(b) << " qp " << setting.qp;
        }
}

namespace {

// Rates of any shape: each context's bins cost from 0.05 to 7 bits.
void setRandomRates(estBitsSbacStruct& est, std::mt19937& rng)
{
    std::uniform_int_distribution<int32_t> rate(ONE_BIT / 20, 7 * ONE_BIT);
    int32_t* all = reinterpret_cast<int32_t*>(&est);
    for (size_t i = 0; i < sizeof(est) / sizeof(int32_t); i++)
        all[i] = rate(rng);
}

// The decoder infers each long group's first sign from the parity of its level sum.
void expectHiddenSignsDecodable(const std::vector<int32_t>& levels, const uint32_t* scan, const std::string& what)
{
    for (size_t group = 0; group < levels.size() / 16; group++)
    {
        int first = -1, last = -1, sum = 0;
        for (int i = 0; i < 16; i++)
            if (int32_t level = levels[scan[group * 16 + i]])
            {
                if (first < 0)
                    first = i;
                last = i;
                sum += std::abs(level);
            }
        if (first >= 0 && last - first >= 4)
        {
            EXPECT_EQ(sum & 1, levels[scan[group * 16 + first]] < 0 ? 1 : 0) << what << " group " << group;
        }
    }
}

} // namespace

// Cost-driven sign hiding on top of RDOQ, under arbitrary rate tables and lambdas (0 included): every
// long group decodes, each group differs from the unhidden levels by at most one level by one, and
// lastPos still names the last non-zero level in scan order.
TEST_F(Rdoq, SignHidingKeepsEveryLongGroupDecodable)
{
    std::uniform_real_distribution<double> lambdaPick(0.5, 200.0);
    int changed = 0;
    for (const RdoqBlock& b : RDOQ_BLOCKS)
        for (int trial = 0; trial < 8; trial++)
        {
            const int n = 1 << b.log2Size;
            setRandomRates(m_trQuant->m_estBits, m_rng);
            const double lambda = trial == 0 ? 0.0 : lambdaPick(m_rng);
            m_trQuant->setLambda(lambda);
            m_trQuant->setQPforQuant(trial & 1 ? 22 : 32, b.type, 0, 0);
            std::vector<int16_t> residual = naturalResidual(n, 200, 40);
            int32_t lastPos, hiddenLast;
            uint32_t sum, hiddenSum;
            std::vector<int32_t> plain = quantize(b, residual, false, &lastPos, &sum);
            std::vector<int32_t> hidden = quantize(b, residual, true, &hiddenLast, &hiddenSum);
            const std::string what = describe(b) + " lambda " + std::to_string(lambda);
            EXPECT_EQ(hiddenSum, sum) << what; // the sum before hiding

            const uint32_t* scan = g_sigLastScan[b.scanIdx][b.log2Size - 1];
            expectHiddenSignsDecodable(hidden, scan, what);
            for (int group = 0; group < n * n / 16; group++)
            {
                int differences = 0;
                for (int i = 0; i < 16; i++)
                {
                    const uint32_t pos = scan[group * 16 + i];
                    if (hidden[pos] != plain[pos])
                    {
                        EXPECT_EQ(std::abs(hidden[pos] - plain[pos]), 1) << what;
                        differences++;
                    }
                }
                EXPECT_LE(differences, 1) << what;
                changed += differences;
            }

            int s = n * n - 1;
            while (s >= 0 && !hidden[scan[s]])
                s--;
            EXPECT_EQ(hiddenLast, s >= 0 ? (int32_t)scan[s] : -1) << what;
        }
    EXPECT_GT(changed, 20);
}

// The plain quantizer's lastPos after sign hiding, which can drop the last level or add one beyond it
// in raster order: it still names the last non-zero level.
TEST_F(TrQuant, SignHidingKeepsLastPosOnANonZeroLevel)
{
    int dropped = 0;
    for (int trial = 0; trial < 200; trial++)
    {
        const int n = 8;
        m_trQuant->setQPforQuant(27, TT_LUMA, 0, 0);
        std::vector<int16_t> residual = randomResidual(n, 40);
        std::vector<int32_t> plain(n * n), hidden(n * n);
        int32_t plainLast, hiddenLast;
        m_trQuant->transformNxN(block(false, false, false), residual.data(), n, plain.data(), n, n, TT_LUMA, &plainLast, false);
        m_trQuant->transformNxN(block(false, false, true), residual.data(), n, hidden.data(), n, n, TT_LUMA, &hiddenLast, false);
        int last = n * n - 1;
        while (last >= 0 && !hidden[last])
            last--;
        ASSERT_EQ(hiddenLast, last) << "trial " << trial;
        dropped += hiddenLast != plainLast;
    }
    EXPECT_GT(dropped, 0);
}

TEST_F(Rdoq, QuantizationEdgeCases)
{
    const RdoqBlock skip4 = { 2, TT_LUMA, true, 0, true };
    m_trQuant->setLambda(1.0);
    setOneBitPerBin(m_trQuant->m_estBits, 4);

    // |c| x q far beyond 2^31: the scaled level saturates at 2^31 - 1 - add, the largest level of the
    // block's shift (qBits 19 at QP 0).
    {
        m_trQuant->setQPforQuant(0, TT_LUMA, 0, 0);
        std::vector<int16_t> residual(16, 0);
        residual[0] = 32767;
        residual[5] = -32767;
        int32_t lastPos;
        uint32_t sum;
        std::vector<int32_t> levels = quantize(skip4, residual, false, &lastPos, &sum);
        EXPECT_EQ(levels[0], 4095);
        EXPECT_EQ(levels[5], -4095);
        EXPECT_EQ(sum, 8190u);
    }

    // Sign hiding never raises a level beyond 32767, the largest a stream may carry: a saturated DC
    // level of 32767 whose remainder makes raising it the cheapest parity fix goes down instead.
    {
        const RdoqBlock skip32 = { 5, TT_LUMA, true, 0, true };
        setOneBitPerBin(m_trQuant->m_estBits, 32);
        m_trQuant->setQPforQuant(0, TT_LUMA, 0, 0);
        m_trQuant->setLambda(0.01);
        std::vector<int16_t> residual(1024, 0);
        residual[0] = 32767;
        residual[g_sigLastScan[0][4][5]] = 5; // eight steps: the group sums to an odd 32775
        int32_t lastPos;
        std::vector<int32_t> unhidden = quantize(skip32, residual, false, &lastPos);
        ASSERT_EQ(unhidden[0], 32767);
        ASSERT_EQ(unhidden[g_sigLastScan[0][4][5]], 8);
        std::vector<int32_t> hidden = quantize(skip32, residual, true, &lastPos);
        EXPECT_EQ(hidden[0], 32766);
        EXPECT_EQ(hidden[g_sigLastScan[0][4][5]], 8);
        m_trQuant->setLambda(1.0);
    }

    // Every coefficient below half a step: nothing coded, every level written 0.
    for (const RdoqBlock& b : RDOQ_BLOCKS)
    {
        const int n = 1 << b.log2Size;
        setOneBitPerBin(m_trQuant->m_estBits, n);
        m_trQuant->setQPforQuant(45, b.type, 0, 0);
        std::vector<int16_t> residual = randomResidual(n, 2);
        int32_t lastPos = 7;
        uint32_t sum = 99;
        std::vector<int32_t> levels = quantize(b, residual, true, &lastPos, &sum);
        EXPECT_EQ(sum, 0u) << describe(b);
        EXPECT_EQ(lastPos, -1) << describe(b);
        EXPECT_EQ(levels, std::vector<int32_t>(n * n, 0)) << describe(b);
    }
}

// --rdoq and --rdoqts choose the quantizer per kind of block. At lambda 0 RDOQ rounds to the nearest
// level; the plain quantizer of an I slice rounds up only from 1 - 171/512 of a step: a transform-skip
// residual of 5 at QP 22 (0.625 steps) tells them apart.
TEST_F(Rdoq, SwitchesSelectTheQuantizerPerKindOfBlock)
{
    m_trQuant->setLambda(0);
    setOneBitPerBin(m_trQuant->m_estBits, 4);
    m_trQuant->setQPforQuant(22, TT_LUMA, 0, 0);
    std::vector<int16_t> residual(16, 0);
    residual[0] = 5;
    struct Case { bool rdoq; bool rdoqts; bool transformSkip; int32_t level; };
    const Case cases[] =
    {
        { true, false, true, 0 },  // transform skip follows --rdoqts
        { false, true, true, 1 },
        { true, true, true, 1 },
        { false, false, true, 0 },
    };
    for (const Case& c : cases)
    {
        m_trQuant->init(32, c.rdoq, c.rdoqts);
        const RdoqBlock b = { 2, TT_LUMA, true, 0, c.transformSkip };
        int32_t lastPos;
        EXPECT_EQ(quantize(b, residual, false, &lastPos)[0], c.level) << "rdoq " << c.rdoq << " rdoqts " << c.rdoqts;
    }

    // Ordinary blocks follow --rdoq.
    const RdoqBlock dct8 = { 3, TT_LUMA, false, 0, false };
    setOneBitPerBin(m_trQuant->m_estBits, 8);
    std::vector<int16_t> natural = naturalResidual(8, 100, 30);
    int32_t lastPos;
    m_trQuant->init(32, false, true);
    std::vector<int32_t> plain = quantize(dct8, natural, false, &lastPos);
    m_trQuant->init(32, true, false);
    std::vector<int32_t> rdoq = quantize(dct8, natural, false, &lastPos);
    std::vector<int32_t> coeff = coefficients(dct8, natural);
    const int qBits = 14 + 3 + 7 - 3;
    std::vector<int32_t> scale(64, g_quantScales[4]), deltaU(64), expectedPlain(64), nearest(64);
    primitives.quant(coeff.data(), scale.data(), deltaU.data(), expectedPlain.data(), qBits, 171 << (qBits - 9), 64, &lastPos);
    primitives.quant(coeff.data(), scale.data(), deltaU.data(), nearest.data(), qBits, 1 << (qBits - 1), 64, &lastPos);
    EXPECT_EQ(plain, expectedPlain);
    EXPECT_EQ(rdoq, nearest);
    EXPECT_NE(expectedPlain, nearest);
}

// Reconstruction with a scaling list against the decoder, written from the standard: the scaling
// factor m(x, y) of each size upsampled from the coded 8x8 matrix (16x16 in pairs, 32x32 in fours)
// with the DC value at (0, 0), the scaling with m, then the inverse transform from the matrices.
// The 32x32 inter luma list is the second 32x32 list of the record.
TEST_F(TrQuant, ScalingListReconstructionEqualsTheDecoder)
{
    std::uniform_int_distribution<int> factor(1, 255), level(-300, 300), pick(0, 5);
    TComScalingList record;
    for (int size = 0; size < SCALING_LIST_SIZE_NUM; size++)
        for (int list = 0; list < SCALING_LIST_NUM; list++)
        {
            if (size == 3 && list % 3 != 0)
                continue;
            int32_t* coef = record.getScalingListAddress(size, list);
            for (int i = 0; i < TComScalingList::getCoefNum(size); i++)
                coef[i] = factor(m_rng);
            record.setScalingListDC(size, list, factor(m_rng));
        }
    m_trQuant->setScalingList(record);

    for (int size = 0; size < SCALING_LIST_SIZE_NUM; size++)
        for (int list = 0; list < SCALING_LIST_NUM; list++)
        {
            if (size == 3 && list % 3 != 0)
                continue;
            const int log2Size = size + 2, n = 1 << log2Size;
            const int coded = std::min(n, 8), ratio = n / coded;
            const int32_t* coef = record.getScalingListAddress(size, list);
            const bool dst = n == 4 && list == 0;
            const transform_reference::TransformKind& kind = transform_reference::KINDS[dst ? 0 : size + 1];
            for (int qp : { 0, 17, 30, 51 })
            {
                m_trQuant->setQPforQuant(qp, TT_LUMA, 0, 0);
                std::vector<int32_t> levels(n * n, 0), scaled(n * n);
                for (int i = 0; i < n * n; i++)
                    levels[i] = pick(m_rng) == 0 ? level(m_rng) : 0;
                levels[0] = qp == 0 ? -32768 : level(m_rng);
                levels[n * n - 1] = 32767; // scaled beyond 16 bits: clipped before the transform
                for (int y = 0; y < n; y++)
                    for (int x = 0; x < n; x++)
                    {
                        int64_t m = (ratio > 1 && x == 0 && y == 0) ? record.getScalingListDC(size, list)
                                                                    : coef[(y / ratio) * coded + x / ratio];
                        scaled[y * n + x] = transform_reference::decoderScale(levels[y * n + x], m, qp, log2Size);
                    }
                std::vector<int16_t> residual(n * n);
                m_trQuant->invtransformNxN(false, dst ? 1 : REG_DCT, residual.data(), n, levels.data(), n, n, list, false, n * n - 1);
                ASSERT_EQ(residual, transform_reference::decoderInverse(kind, scaled))
                    << "size " << n << " list " << list << " qp " << qp;
            }
        }
}

// The forward scales of a scaling list are the inverse of its dequantization: with factor m a
// position's step is m / 16 of the flat step, and each coefficient comes back within the rounding of
// its own step (2/3 of it for the plain quantizer of an I slice, 1/2 for RDOQ at lambda 0).
TEST_F(Rdoq, ScalingListQuantizesWithEachPositionsStep)
{
    std::uniform_int_distribution<int> factor(6, 120);
    TComScalingList record;
    for (int size = 0; size < SCALING_LIST_SIZE_NUM; size++)
        for (int list = 0; list < SCALING_LIST_NUM; list++)
        {
            int32_t* coef = record.getScalingListAddress(size, list);
            for (int i = 0; i < TComScalingList::getCoefNum(size); i++)
                coef[i] = factor(m_rng);
            record.setScalingListDC(size, list, factor(m_rng));
        }
    m_trQuant->setScalingList(record);
    m_trQuant->setLambda(0);

    for (const RdoqBlock& b : RDOQ_BLOCKS)
        for (bool rdoq : { false, true })
        {
            const int n = 1 << b.log2Size, qp = 27;
            m_trQuant->init(32, rdoq, rdoq);
            setOneBitPerBin(m_trQuant->m_estBits, n);
            m_trQuant->setQPforQuant(qp, TT_LUMA, 0, 0);
            std::vector<int16_t> residual = naturalResidual(n, 250, 60);
            std::vector<int32_t> coeff = coefficients(b, residual);
            int32_t lastPos;
            std::vector<int32_t> levels = quantize(b, residual, false, &lastPos);

            const int size = b.log2Size - 2;
            const int list = TComTrQuant::getScalingListType(b.type, b.intra);
            const int coded = std::min(n, 8), ratio = n / coded;
            const int32_t* coef = record.getScalingListAddress(size, list);
            const double flatStep = std::pow(2.0, (qp - 4) / 6.0) * std::pow(2.0, 7 - (int)b.log2Size);
            for (int y = 0; y < n; y++)
                for (int x = 0; x < n; x++)
                {
                    const int m = (ratio > 1 && x == 0 && y == 0) ? record.getScalingListDC(size, list)
                                                                  : coef[(y / ratio) * coded + x / ratio];
                    const double step = flatStep * m / 16;
                    const int32_t back = transform_reference::decoderScale(levels[y * n + x], m, qp, (int)b.log2Size);
                    ASSERT_LE(std::abs(back - coeff[y * n + x]), (rdoq ? 0.5 : 0.67) * step + 1)
                        << describe(b) << (rdoq ? " rdoq" : " plain") << " at " << x << "," << y;
                }
        }
}

// A scaling list of 16 everywhere has the flat list's scales but takes the quantizer's per-position
// path; the one-scale path must decide exactly the same at every size, scan, plane and rate table.
TEST_F(Rdoq, OneScalePathEqualsThePerPositionPath)
{
    TComScalingList sixteen;
    for (int size = 0; size < SCALING_LIST_SIZE_NUM; size++)
        for (int list = 0; list < SCALING_LIST_NUM; list++)
        {
            int32_t* coef = sixteen.getScalingListAddress(size, list);
            std::fill(coef, coef + TComScalingList::getCoefNum(size), 16);
            sixteen.setScalingListDC(size, list, 16);
        }
    std::uniform_real_distribution<double> lambdaPick(0.5, 300.0);
    int coded = 0;
    for (uint32_t log2Size = 2; log2Size <= 5; log2Size++)
        for (uint32_t scanIdx = 0; scanIdx < (log2Size <= 3 ? 3u : 1u); scanIdx++)
            for (TextType type : { TT_LUMA, TT_CR })
                for (int trial = 0; trial < 6 && (type == TT_LUMA || log2Size < 5); trial++) // chroma blocks end at 16x16
                {
                    const RdoqBlock b = { log2Size, type, (trial & 1) != 0, scanIdx, false };
                    const int n = 1 << log2Size;
                    const bool signHiding = trial >= 2;
                    setRandomRates(m_trQuant->m_estBits, m_rng);
                    m_trQuant->setLambda(lambdaPick(m_rng));
                    m_trQuant->setQPforQuant(trial < 3 ? 22 : 37, type, 0, 0);
                    const std::vector<int16_t> residual = naturalResidual(n, 40 * (trial + 1), 10 * trial + 5);
                    int32_t lastPos[2];
                    uint32_t sum[2];
                    m_trQuant->setFlatScalingList();
                    const std::vector<int32_t> flat = quantize(b, residual, signHiding, &lastPos[0], &sum[0]);
                    m_trQuant->setScalingList(sixteen);
                    const std::vector<int32_t> listed = quantize(b, residual, signHiding, &lastPos[1], &sum[1]);
                    ASSERT_EQ(flat, listed) << describe(b) << " trial " << trial;
                    EXPECT_EQ(lastPos[0], lastPos[1]) << describe(b) << " trial " << trial;
                    EXPECT_EQ(sum[0], sum[1]) << describe(b) << " trial " << trial;
                    coded += sum[0] > 0;
                }
    EXPECT_GT(coded, 40); // most blocks carry levels to decide
}

namespace {

// sig_coeff_flag context of (x, y) from the standard's derivation (plane-relative, as the rate record
// holds it); prevCsbf is the coded flag of the group to the right plus twice that of the group below.
int standardSigCtx(uint32_t x, uint32_t y, uint32_t log2Size, uint32_t scanIdx, bool luma, int prevCsbf)
{
    static const int ctxIdxMap[16] = { 0, 1, 4, 5, 2, 3, 4, 5, 6, 6, 8, 8, 7, 7, 8, 8 };
    if (log2Size == 2)
        return ctxIdxMap[(y << 2) + x];
    if (x + y == 0)
        return 0;
    const uint32_t xS = x >> 2, yS = y >> 2, xP = x & 3, yP = y & 3;
    static const int pattern[4][4][4] =
    {
        { { 2, 1, 1, 0 }, { 1, 1, 0, 0 }, { 1, 0, 0, 0 }, { 0, 0, 0, 0 } },
        { { 2, 2, 2, 2 }, { 1, 1, 1, 1 }, { 0, 0, 0, 0 }, { 0, 0, 0, 0 } },
        { { 2, 1, 0, 0 }, { 2, 1, 0, 0 }, { 2, 1, 0, 0 }, { 2, 1, 0, 0 } },
        { { 2, 2, 2, 2 }, { 2, 2, 2, 2 }, { 2, 2, 2, 2 }, { 2, 2, 2, 2 } },
    };
    int sigCtx = pattern[prevCsbf][yP][xP];
    if (luma)
        return sigCtx + (xS + yS > 0 ? 3 : 0) + (log2Size == 3 ? (scanIdx == 0 ? 9 : 15) : 21);
    return sigCtx + (log2Size == 3 ? 9 : 12);
}

} // namespace

// RDOQ prices each significance flag with the rate of its own context. A block of levels of exactly
// one step keeps every level at one bit per bin; making the 1 of one context expensive drops exactly
// the levels whose coded flag uses that context, the contexts derived from the group flags of the
// result as a decoder derives them. The cases keep the last position.
TEST_F(Rdoq, SignificanceRatesFollowTheStandardsContexts)
{
    struct Case { RdoqBlock block; int ctx; };
    const Case cases[] =
    {
        { { 2, TT_LUMA, true, 1, true }, 4 },
        { { 2, TT_CB, true, 2, true }, 6 },
        { { 3, TT_LUMA, true, 2, true }, 15 + 3 + 1 },
        { { 3, TT_LUMA, true, 0, true }, 9 + 2 },
        { { 3, TT_CR, true, 0, true }, 9 + 1 },
        { { 4, TT_LUMA, false, 0, true }, 21 + 3 + 2 },
        { { 4, TT_LUMA, false, 0, true }, 0 },
        { { 4, TT_CB, false, 0, true }, 12 + 2 },
        { { 5, TT_LUMA, true, 0, true }, 21 + 2 },
    };
    m_trQuant->setLambda(10);
    for (const Case& c : cases)
    {
        const RdoqBlock& b = c.block;
        const uint32_t n = 1u << b.log2Size, groups = n >> 2;
        setOneBitPerBin(m_trQuant->m_estBits, n);
        m_trQuant->m_estBits.m_sigFlagCost[c.ctx][1] = 40 * ONE_BIT;
        m_trQuant->setQPforQuant(22, TT_LUMA, 0, 0); // transform skip: a residual of 8 is one step
        std::vector<int16_t> residual(n * n, 8);
        int32_t lastPos;
        std::vector<int32_t> levels = quantize(b, residual, false, &lastPos);
        const uint32_t* scan = g_sigLastScan[b.scanIdx][b.log2Size - 1];
        ASSERT_EQ(lastPos, (int32_t)scan[n * n - 1]) << describe(b) << " ctx " << c.ctx;

        std::vector<int> coded(groups * groups, 0);
        for (uint32_t i = 0; i < n * n; i++)
            coded[((i >> b.log2Size) >> 2) * groups + ((i & (n - 1)) >> 2)] |= levels[i] != 0;
        int dropped = 0;
        for (uint32_t s = 0; s + 1 < n * n; s++)
        {
            const uint32_t pos = scan[s], x = pos & (n - 1), y = pos >> b.log2Size, xS = x >> 2, yS = y >> 2;
            // the first position of a coded group other than the first and the last is inferred
            // when nothing else in it is coded
            bool othersZero = true;
            for (uint32_t t = (s & ~15u) + 1; t < (s & ~15u) + 16; t++)
                othersZero = othersZero && !levels[scan[t]];
            if ((s & 15) == 0 && s > 0 && (s >> 4) < n * n / 16 - 1 && othersZero)
                continue;
            const int prevCsbf = (xS + 1 < groups ? coded[yS * groups + xS + 1] : 0) +
                                 2 * (yS + 1 < groups ? coded[(yS + 1) * groups + xS] : 0);
            const bool expensive = standardSigCtx(x, y, b.log2Size, b.scanIdx, b.type == TT_LUMA, prevCsbf) == c.ctx;
            EXPECT_EQ(levels[pos], expensive ? 0 : 1) << describe(b) << " ctx " << c.ctx << " at " << x << "," << y;
            dropped += expensive;
        }
        EXPECT_GT(dropped, 0) << describe(b) << " ctx " << c.ctx;
    }
}

// Greater-1 flags priced by their context: with every level at exactly two steps each level is 2,
// unless the greater-1 flag it would carry is made expensive, which leaves it at 1. The context is
// 4 x ctxSet + greater1Ctx; the first group processed (the last in scan order) takes set 2 for luma,
// later groups add 1 after a group that ended on a greater-1 flag of 1, group 0 starts from set 0.
// Scan positions are listed from the end; levels past the eighth of a group carry no flag.
TEST_F(Rdoq, GreaterOneRatesFollowTheContextProgression)
{
    struct Case { const char* name; int expensiveCtx; std::vector<int> onesAtScanPos; };
    const Case cases[] =
    {
        { "first flag of the first group: set 2, ctx 1", 9, { 63 } },
        { "after a 2 the group stays at ctx 0", 8, { 62, 61, 60, 59, 58, 57, 56 } },
        { "middle groups after a greater-1 flag: set 3", 13, { 47, 31 } },
        { "group 0 after a greater-1 flag: set 1", 5, { 15 } },
        { "unused set: nothing changes", 1, {} },
    };
    const RdoqBlock b = { 3, TT_LUMA, true, 0, true };
    const uint32_t* scan = g_sigLastScan[0][2];
    m_trQuant->setLambda(10);
    m_trQuant->setQPforQuant(22, TT_LUMA, 0, 0);
    for (const Case& c : cases)
    {
        setOneBitPerBin(m_trQuant->m_estBits, 8);
        m_trQuant->m_estBits.m_gt1Cost[c.expensiveCtx][1] = 40 * ONE_BIT;
        std::vector<int16_t> residual(64, 16);
        int32_t lastPos;
        std::vector<int32_t> levels = quantize(b, residual, false, &lastPos);
        std::vector<int32_t> expected(64, 2);
        for (int s : c.onesAtScanPos)
            expected[scan[s]] = 1;
        EXPECT_EQ(levels, expected) << c.name;
    }
}

// The last position is priced with the coded (x, y) order: a vertical scan codes the column as y.
// Last-x prefixes beyond 0 made expensive, a lone one-step level at (0, 7) costs them for the
// vertical scan only, one at (7, 0) for the others.
TEST_F(Rdoq, LastPositionRatesFollowTheCodedOrder)
{
    struct Case { uint32_t scanIdx; uint32_t x, y; bool kept; };
    const Case cases[] =
    {
        { 2, 0, 7, false }, { 2, 7, 0, true },
        { 1, 0, 7, true },  { 1, 7, 0, false },
        { 0, 0, 7, true },  { 0, 7, 0, false },
    };
    m_trQuant->setLambda(1); // the level saves 64 in squared error, its bits without the penalty are fewer
    m_trQuant->setQPforQuant(22, TT_LUMA, 0, 0);
    for (const Case& c : cases)
    {
        setOneBitPerBin(m_trQuant->m_estBits, 8);
        for (int g = 1; g < NUM_LAST_PREFIX_COSTS; g++)
            m_trQuant->m_estBits.m_lastXCost[g] += 200 * ONE_BIT;
        const RdoqBlock b = { 3, TT_LUMA, true, c.scanIdx, true };
        std::vector<int16_t> residual(64, 0);
        residual[0] = 40;
        residual[c.y * 8 + c.x] = 8;
        int32_t lastPos;
        std::vector<int32_t> levels = quantize(b, residual, false, &lastPos);
        EXPECT_EQ(levels[c.y * 8 + c.x], c.kept ? 1 : 0) << "scan " << c.scanIdx << " at " << c.x << "," << c.y;
        EXPECT_EQ(levels[0], 5);
        EXPECT_EQ(lastPos, c.kept ? (int32_t)(c.y * 8 + c.x) : 0);
    }
}

// Coding a block at all costs its cbf: the plane's cbf by transform depth (luma 1 at depth 0, else 0;
// chroma the depth, after the five luma entries), or rqt_root_cbf for the luma of an inter CU at
// depth 0. Only the entry the block uses decides: its 1 made expensive leaves a block of two levels
// uncoded, its 0 made expensive codes a weak level that is otherwise not worth its bits.
TEST_F(Rdoq, CodedBlockFlagRateFollowsPlaneDepthAndPredictionMode)
{
    struct Case { TextType type; bool intra; uint32_t trDepth; int cbfEntry; };
    const Case cases[] =
    {
        { TT_LUMA, true, 0, 1 }, { TT_LUMA, true, 1, 0 }, { TT_LUMA, false, 1, 0 }, { TT_LUMA, false, 0, -1 },
        { TT_CB, true, 0, 5 },   { TT_CR, false, 0, 5 },  { TT_CB, true, 2, 7 },
    };
    m_trQuant->setLambda(10);
    for (const Case& c : cases)
        for (int expensiveBin : { 1, 0 })
            for (int expensive = -1; expensive < 10; expensive++)
            {
                setOneBitPerBin(m_trQuant->m_estBits, 4);
                estBitsSbacStruct& est = m_trQuant->m_estBits;
                (expensive < 0 ? est.m_rootCbfCost[0] : est.m_cbfCost[expensive])[expensiveBin] = 100 * ONE_BIT;
                m_trQuant->setQPforQuant(22, c.type, 0, 0);
                const RdoqBlock b = { 2, c.type, c.intra, 0, true };
                TrQuantBlockInfo i = info(b, false);
                i.trDepth = c.trDepth;
                std::vector<int16_t> residual(16, 0);
                if (expensiveBin == 1)
                {
                    residual[0] = 24; // three and two steps
                    residual[1] = 16;
                }
                else
                    residual[0] = 6;  // 0.75 steps: saves 32 in squared error for about 5 bits
                std::vector<int32_t> levels(16);
                int32_t lastPos;
                uint32_t sum = m_trQuant->transformNxN(i, residual.data(), 4, levels.data(), 4, 4, c.type, &lastPos, true);
                const bool used = expensive == c.cbfEntry;
                const uint32_t expected = expensiveBin == 1 ? (used ? 0u : 5u) : (used ? 1u : 0u);
                EXPECT_EQ(sum, expected) << "plane " << c.type << " intra " << c.intra << " depth " << c.trDepth
                                         << " expensive " << expensive << " bin " << expensiveBin;
            }
}

// A group costs its coded_sub_block_flag, whose context is 1 when the group to the right or below is
// coded. In a 16x16 block with full groups at (2, 0) (the last), (1, 0) (right neighbour coded) and
// (0, 2) (no coded neighbour), an expensive flag of context 1 drops the group at (1, 0) only, one of
// context 0 the group at (0, 2) only.
TEST_F(Rdoq, GroupFlagRateDecidesWholeGroups)
{
    const RdoqBlock b = { 4, TT_LUMA, false, 0, true };
    m_trQuant->setLambda(10);
    m_trQuant->setQPforQuant(22, TT_LUMA, 0, 0);
    auto fillGroup = [](std::vector<int16_t>& residual, int cgX, int cgY)
    {
        for (int y = 0; y < 4; y++)
            for (int x = 0; x < 4; x++)
                residual[(cgY * 4 + y) * 16 + cgX * 4 + x] = 8;
    };
    auto groupSum = [](const std::vector<int32_t>& levels, int cgX, int cgY)
    {
        int sum = 0;
        for (int y = 0; y < 4; y++)
            for (int x = 0; x < 4; x++)
                sum += std::abs(levels[(cgY * 4 + y) * 16 + cgX * 4 + x]);
        return sum;
    };
    for (int expensiveCtx : { -1, 0, 1 })
    {
        setOneBitPerBin(m_trQuant->m_estBits, 16);
        if (expensiveCtx >= 0)
            m_trQuant->m_estBits.m_cgFlagCost[expensiveCtx][1] = 200 * ONE_BIT;
        std::vector<int16_t> residual(256, 0);
        residual[0] = 40;
        fillGroup(residual, 2, 0);
        fillGroup(residual, 1, 0);
        fillGroup(residual, 0, 2);
        int32_t lastPos;
        std::vector<int32_t> levels = quantize(b, residual, false, &lastPos);
        EXPECT_EQ(groupSum(levels, 2, 0), 16) << "expensive " << expensiveCtx;
        EXPECT_EQ(groupSum(levels, 1, 0), expensiveCtx == 1 ? 0 : 16) << "expensive " << expensiveCtx;
        EXPECT_EQ(groupSum(levels, 0, 2), expensiveCtx == 0 ? 0 : 16) << "expensive " << expensiveCtx;
        EXPECT_EQ(levels[0], 5);
    }
}

// Where sign hiding has to change a group, RDOQ's choice is the cheapest of the allowed changes in
// D + lambda x R as the syntax counts it (sign hiding on). Its rate estimate of a change is blind to
// the Rice adaptation of the levels after it (a 3 raised to 4 can cost three more bins later), so a
// group may miss by a few bits, but on average (measured: 0.12 bit) it takes the cheapest. The
// allowed changes: +-1 on a non-zero level (not the first level of 1 going to 0), +1 on a zero one
// (before the first level only with the hidden sign), nothing beyond the block's last level.
TEST_F(Rdoq, SignHidingTakesTheCheapestAllowedChange)
{
    int groupsChecked = 0;
    double excessBits = 0;
    for (const RdoqBlock& b : RDOQ_BLOCKS)
        for (int trial = 0; trial < 6; trial++)
        {
            const int n = 1 << b.log2Size;
            const double lambda = trial < 3 ? 5.0 : 60.0;
            setOneBitPerBin(m_trQuant->m_estBits, n);
            m_trQuant->setLambda(lambda);
            m_trQuant->setQPforQuant(trial < 3 ? 22 : 32, b.type, 0, 0);
            const int qp = m_trQuant->getQP();
            std::vector<int16_t> residual = naturalResidual(n, 200, 40);
            std::vector<int32_t> coeff = coefficients(b, residual);
            int32_t lastPos;
            const std::vector<int32_t> unhidden = quantize(b, residual, false, &lastPos);
            const std::vector<int32_t> hidden = quantize(b, residual, true, &lastPos);
            const uint32_t* scan = g_sigLastScan[b.scanIdx][b.log2Size - 1];

            int blockLast = n * n - 1;
            while (blockLast >= 0 && !unhidden[scan[blockLast]])
                blockLast--;
            for (int group = 0; group < n * n / 16; group++)
            {
                std::vector<int32_t> chosen = unhidden;
                bool changed = false;
                for (int i = 0; i < 16; i++)
                {
                    const uint32_t pos = scan[group * 16 + i];
                    chosen[pos] = hidden[pos];
                    changed = changed || hidden[pos] != unhidden[pos];
                }
                if (!changed)
                    continue;
                int first = 0;
                while (!unhidden[scan[group * 16 + first]])
                    first++;
                const int hiddenSign = unhidden[scan[group * 16 + first]] < 0;
                const int top = group == blockLast >> 4 ? blockLast & 15 : 15;
                double best = 1e300;
                for (int i = 0; i <= top; i++)
                {
                    const uint32_t pos = scan[group * 16 + i];
                    const int32_t level = unhidden[pos];
                    const int direction = coeff[pos] < 0 ? -1 : 1;
                    for (int change : { 1, -1 })
                    {
                        if (!level && (change < 0 || (i < first && (coeff[pos] < 0) != (hiddenSign == 1))))
                            continue;
                        if (level && change < 0 && i == first && std::abs(level) == 1)
                            continue;
                        std::vector<int32_t> candidate = unhidden;
                        candidate[pos] += level ? change * (level < 0 ? -1 : 1) : direction;
                        best = std::min(best, rdCost(b, coeff, candidate, qp, lambda, true));
                    }
                }
                excessBits += (rdCost(b, coeff, chosen, qp, lambda, true) - best) / lambda;
                EXPECT_LE(rdCost(b, coeff, chosen, qp, lambda, true), best + 4 * lambda)
                    << describe(b) << " trial " << trial << " group " << group;
                groupsChecked++;
            }
        }
    EXPECT_GT(groupsChecked, 30);
    EXPECT_LT(excessBits / groupsChecked, 0.15);
}

namespace {

// Hands out fixed rates and records each request.
class RecordingEstimator final : public CoeffRateEstimator
{
public:
    estBitsSbacStruct rates;
    int calls = 0;
    int width = 0, height = 0;
    TextType type = TT_LUMA;

    void estimateBit(estBitsSbacStruct* est, int w, int h, TextType t) override
    {
        *est = rates;
        calls++;
        width = w;
        height = h;
        type = t;
    }
};

} // namespace

// Rates named through setRateEstimator decide exactly as the same rates filled in beforehand; they
// are asked for once per block that has a level, never for a block that quantizes to nothing, and
// serve one block only.
TEST_F(Rdoq, RatesFromTheEstimatorEqualRatesFilledBeforehand)
{
    m_trQuant->setLambda(60);
    for (const RdoqBlock& b : RDOQ_BLOCKS)
    {
        const int n = 1 << b.log2Size;
        m_trQuant->setQPforQuant(27, b.type, 0, 0);
        RecordingEstimator estimator;
        setRandomRates(estimator.rates, m_rng);
        const std::vector<int16_t> residual = naturalResidual(n, 200, 40);

        m_trQuant->m_estBits = estimator.rates;
        int32_t expectedLast, last;
        const std::vector<int32_t> expected = quantize(b, residual, true, &expectedLast);

        setOneBitPerBin(m_trQuant->m_estBits, n); // what a stale table would decide from
        m_trQuant->setRateEstimator(&estimator);
        EXPECT_EQ(quantize(b, residual, true, &last), expected) << describe(b);
        EXPECT_EQ(last, expectedLast) << describe(b);
        EXPECT_EQ(estimator.calls, 1) << describe(b);
        EXPECT_EQ(estimator.width, n) << describe(b);
        EXPECT_EQ(estimator.height, n) << describe(b);
        EXPECT_EQ(estimator.type, b.type) << describe(b);

        // Served one block: the next one without a request is not priced by it.
        quantize(b, residual, true, &last);
        EXPECT_EQ(estimator.calls, 1) << describe(b);

        m_trQuant->setRateEstimator(&estimator);
        EXPECT_EQ(quantize(b, std::vector<int16_t>(n * n, 0), true, &last), std::vector<int32_t>(n * n, 0));
        EXPECT_EQ(estimator.calls, 1) << describe(b) << ": a block without levels needs no rates";
    }
}

namespace {

// Prices from a few state bytes of its own, as an entropy coder prices from its context states.
class StatefulEstimator final : public CoeffRateEstimator
{
public:
    uint8_t states[6] = { 1, 2, 3, 4, 5, 6 };
    int calls = 0;

    void estimateBit(estBitsSbacStruct* est, int w, int, TextType t) override
    {
        int32_t* all = reinterpret_cast<int32_t*>(est);
        for (size_t i = 0; i < sizeof(*est) / sizeof(int32_t); i++)
            all[i] = ONE_BIT / 4 + (int32_t)((states[i % 6] * 2654435761u + i * 40503u + (uint32_t)w * 7 + t) % (6u * ONE_BIT));
        calls++;
    }

    const void* coeffStates(size_t& bytes) const override
    {
        bytes = sizeof(states);
        return states;
    }
};

} // namespace

// Rates are priced again exactly when the estimator's states, the plane kind or the block size
// differ from those of the rates at hand, and cached rates decide as freshly priced ones.
TEST_F(Rdoq, CachedRatesFollowTheEstimatorStates)
{
    m_trQuant->setLambda(40);
    StatefulEstimator estimator;
    struct Step
    {
        RdoqBlock block;
        int changedState; // state byte changed before the block, -1 none
        bool priced;
    };
    const Step steps[] = {
        { { 3, TT_LUMA, true, 0, false }, -1, true },
        { { 3, TT_LUMA, true, 0, false }, -1, false },
        { { 3, TT_LUMA, false, 2, false }, -1, false },  // other settings, same size and plane
        { { 3, TT_CB, true, 0, false }, -1, true },      // chroma has its own rates
        { { 3, TT_CR, true, 0, false }, -1, false },
        { { 4, TT_LUMA, true, 0, false }, -1, true },    // and each size
        { { 3, TT_LUMA, true, 0, false }, 5, true },     // any state changed
        { { 3, TT_LUMA, true, 0, false }, -1, false },
        { { 4, TT_LUMA, true, 0, false }, -1, true },    // priced from the states before the change
        { { 3, TT_CB, true, 0, false }, 0, true },
    };
    for (size_t i = 0; i < sizeof(steps) / sizeof(steps[0]); i++)
    {
        const Step& step = steps[i];
        const RdoqBlock& b = step.block;
        const int n = 1 << b.log2Size;
        if (step.changedState >= 0)
            estimator.states[step.changedState] ^= 0x40;
        m_trQuant->setQPforQuant(27, b.type, 0, 0);
        const std::vector<int16_t> residual = naturalResidual(n, 200, 40);

        estimator.estimateBit(&m_trQuant->m_estBits, n, n, b.type);
        int32_t expectedLast, last;
        const std::vector<int32_t> expected = quantize(b, residual, true, &expectedLast);

        const int before = estimator.calls;
        m_trQuant->setRateEstimator(&estimator);
        EXPECT_EQ(quantize(b, residual, true, &last), expected) << "step " << i;
        EXPECT_EQ(last, expectedLast) << "step " << i;
        EXPECT_EQ(estimator.calls - before, step.priced ? 1 : 0) << "step " << i;
    }
}

