// Quantizer set-up, transform skip, lossless bypass, rounding offsets, sign hiding and the DC-only
// inverse shortcut of TComTrQuant.
#include "TComTrQuant.h"
#include "primitives.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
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
