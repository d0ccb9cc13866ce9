// Transform, quantization and dequantization primitives against the standard's arithmetic written out
// here from its matrices. Every case runs over all kinds and sizes, so accelerated versions can be
// checked against the same tables.
#include "primitives.h"
#include "primitive_cases.h"
#include "transform_reference.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

using namespace ovra;
using namespace transform_reference;

namespace {

// The forward matrix product: rows with shift log2(N) - 1, then columns with shift log2(N) + 6.
std::vector<int32_t> matrixForward(const TransformKind& kind, const std::vector<int16_t>& residual)
{
    const int n = kind.size;
    const int log2 = log2Of(n);
    std::vector<int64_t> rows(n * n);
    for (int y = 0; y < n; y++)
        for (int u = 0; u < n; u++)
        {
            int64_t sum = 0;
            for (int x = 0; x < n; x++)
                sum += (int64_t)basis(kind, u, x) * residual[y * n + x];
            rows[y * n + u] = roundShift(sum, log2 - 1);
        }
    std::vector<int32_t> coeff(n * n);
    for (int v = 0; v < n; v++)
        for (int u = 0; u < n; u++)
        {
            int64_t sum = 0;
            for (int y = 0; y < n; y++)
                sum += (int64_t)basis(kind, v, y) * rows[y * n + u];
            coeff[v * n + u] = (int32_t)roundShift(sum, log2 + 6);
        }
    return coeff;
}

class DctPrimitives : public ::testing::Test
{
protected:
    void SetUp() override { Setup_C_DCTPrimitives(m_p); }

    // Runs the forward slot on a block placed in a wider buffer whose margin holds extreme values.
    std::vector<int32_t> forward(const TransformKind& kind, const std::vector<int16_t>& residual)
    {
        const int n = kind.size, stride = n + 5;
        std::vector<int16_t> buffer(n * stride, -32768);
        for (int y = 0; y < n; y++)
            std::copy(&residual[y * n], &residual[y * n] + n, &buffer[y * stride]);
        std::vector<int32_t> coeff(n * n);
        m_p.dct[kind.slot](buffer.data(), coeff.data(), stride);
        return coeff;
    }

    // Runs the inverse slot into a wider buffer and checks that its margin is left alone.
    std::vector<int16_t> inverse(const TransformKind& kind, std::vector<int32_t> coeff)
    {
        const int n = kind.size, stride = n + 5;
        const int16_t guard = 12345;
        std::vector<int16_t> buffer(n * stride, guard);
        m_p.idct[kind.slot](coeff.data(), buffer.data(), stride);
        std::vector<int16_t> residual(n * n);
        for (int y = 0; y < n; y++)
        {
            std::copy(&buffer[y * stride], &buffer[y * stride] + n, &residual[y * n]);
            for (int x = n; x < stride; x++)
                EXPECT_EQ(buffer[y * stride + x], guard) << kind.name << " wrote outside the block";
        }
        return residual;
    }

    EncoderPrimitives m_p = {};
    std::mt19937 m_rng { 20130613 };
};

// Coefficient blocks of every character: random over the 16-bit range, sparse, and the extremes.
std::vector<std::vector<int32_t>> coefficientCases(int n, std::mt19937& rng)
{
    std::vector<std::vector<int32_t>> cases;
    std::uniform_int_distribution<int> full(-32768, 32767), small(-300, 300), pick(0, 9);
    for (int32_t value : { 32767, -32768 })
        cases.push_back(std::vector<int32_t>(n * n, value));
    for (int32_t dc : { 32767, -32768, 1, -1 })
    {
        std::vector<int32_t> c(n * n, 0);
        c[0] = dc;
        cases.push_back(c);
    }
    std::vector<int32_t> alternating(n * n);
    for (int i = 0; i < n * n; i++)
        alternating[i] = ((i / n + i % n) & 1) ? -32768 : 32767;
    cases.push_back(alternating);
    for (int trial = 0; trial < 20; trial++)
    {
        std::vector<int32_t> c(n * n);
        for (int32_t& v : c)
            v = trial < 10 ? full(rng) : (pick(rng) == 0 ? small(rng) : 0);
        cases.push_back(c);
    }
    return cases;
}

std::vector<std::vector<int16_t>> residualCases(int n, std::mt19937& rng)
{
    std::vector<std::vector<int16_t>> cases;
    std::uniform_int_distribution<int> full(-255, 255);
    for (int16_t value : { 255, -255, 0 })
        cases.push_back(std::vector<int16_t>(n * n, value));
    std::vector<int16_t> checker(n * n);
    for (int i = 0; i < n * n; i++)
        checker[i] = ((i / n + i % n) & 1) ? -255 : 255;
    cases.push_back(checker);
    for (int trial = 0; trial < 20; trial++)
    {
        std::vector<int16_t> r(n * n);
        for (int16_t& v : r)
            v = (int16_t)full(rng);
        cases.push_back(r);
    }
    return cases;
}

} // namespace

TEST_F(DctPrimitives, InverseEqualsTheDecodersArithmetic)
{
    for (const TransformKind& kind : KINDS)
    {
        int index = 0;
        for (const std::vector<int32_t>& coeff : coefficientCases(kind.size, m_rng))
        {
            EXPECT_EQ(inverse(kind, coeff), decoderInverse(kind, coeff)) << kind.name << " case " << index;
            index++;
        }
    }
}

TEST_F(DctPrimitives, ForwardEqualsTheMatrixProduct)
{
    for (const TransformKind& kind : KINDS)
    {
        int index = 0;
        for (const std::vector<int16_t>& residual : residualCases(kind.size, m_rng))
        {
            EXPECT_EQ(forward(kind, residual), matrixForward(kind, residual)) << kind.name << " case " << index;
            index++;
        }
    }
}

// Without quantization the pair is the identity up to the rounding of four shifts and the slight
// non-orthogonality of the integer matrices, which grows with the size: measured at most 1 for 4x4 and
// 8x8, 3 to 4 for random 16x16 and 32x32 residuals and 6 for their +-255 checkerboard.
TEST_F(DctPrimitives, ForwardThenInverseStaysClose)
{
    for (const TransformKind& kind : KINDS)
    {
        const int bound = kind.size <= 8 ? 1 : 6;
        for (const std::vector<int16_t>& residual : residualCases(kind.size, m_rng))
        {
            std::vector<int16_t> back = inverse(kind, forward(kind, residual));
            int worst = 0;
            for (size_t i = 0; i < back.size(); i++)
                worst = std::max(worst, std::abs(back[i] - residual[i]));
            EXPECT_LE(worst, bound) << kind.name;
        }
    }
}

TEST_F(DctPrimitives, DequantEqualsTheDecodersScaling)
{
    std::uniform_int_distribution<int> level(-32768, 32767), factor(1, 255);
    for (int log2Size = 2; log2Size <= 5; log2Size++)
    {
        const int n = 1 << log2Size;
        std::vector<int32_t> levels(n * n);
        for (int i = 0; i < n * n; i++)
            levels[i] = i < 4 ? (i & 1 ? -32768 : 32767) : (i < 8 ? i - 6 : level(m_rng));
        for (int qp = 0; qp <= 51; qp++)
        {
            const int per = qp / 6, rem = qp % 6;
            std::vector<int32_t> m(n * n), scale(n * n);
            for (int i = 0; i < n * n; i++)
            {
                m[i] = factor(m_rng);
                scale[i] = m[i] * kLevelScale[rem];
            }
            for (bool useScalingList : { false, true })
            {
                std::vector<int32_t> coeff(n * n);
                m_p.dequant(levels.data(), coeff.data(), n, n, per, rem, useScalingList, log2Size, scale.data());
                for (int i = 0; i < n * n; i++)
                {
                    int64_t expected = decoderScale(levels[i], useScalingList ? m[i] : 16, qp, log2Size);
                    ASSERT_EQ(coeff[i], expected) << "size " << n << " qp " << qp << " list " << useScalingList << " at " << i;
                }
            }
        }
    }
}

// qBits 16 with scale 16384 makes the step 4: a level is |c| / 4 plus the rounding offset.
TEST_F(DctPrimitives, QuantRoundsWithTheSliceOffsetAndReportsTheRemainder)
{
    struct Case { const char* name; int32_t coeff; bool intra; int32_t level; int32_t deltaU; };
    const Case cases[] =
    {
        { "1.75 steps rounds up in I (171/512)", 7, true, 2, -64 },
        { "1.75 steps rounds down in P (85/512)", 7, false, 1, 192 },
        { "1.5 steps rounds down in I", 6, true, 1, 128 },
        { "negative keeps its sign", -6, true, -1, 128 },
        { "1.25 steps", 5, false, 1, 64 },
        { "0.5 steps is 0 in I", 2, true, 0, 128 },
        { "0.75 steps is 1 in I", 3, true, 1, -64 },
        { "zero", 0, true, 0, 0 },
    };
    const int qBits = 16;
    for (const Case& c : cases)
    {
        int32_t coeff[4] = { 0, c.coeff, 0, 0 }, scale[4] = { 16384, 16384, 16384, 16384 };
        int32_t deltaU[4], levels[4], lastPos = 99;
        const int add = (c.intra ? 171 : 85) << (qBits - 9);
        uint32_t sum = m_p.quant(coeff, scale, deltaU, levels, qBits, add, 4, &lastPos);
        EXPECT_EQ(levels[1], c.level) << c.name;
        EXPECT_EQ(deltaU[1], c.deltaU) << c.name;
        EXPECT_EQ(sum, (uint32_t)std::abs(c.level)) << c.name;
        EXPECT_EQ(lastPos, c.level ? 1 : -1) << c.name;
        EXPECT_EQ(levels[0] | levels[2] | levels[3], 0) << c.name;
    }
}

// A coded scaling list allows forward scales far above the flat ones: the product needs 64 bits and
// the stored level saturates at 16 bits, while the sum counts the true level.
TEST_F(DctPrimitives, QuantSaturatesLargeLevelsAndFindsTheLastOne)
{
    int32_t coeff[6] = { 32767, -32767, 0, 5, 0, 0 };
    int32_t scale[6] = { 26214 * 16, 26214 * 16, 1, 1 << 20, 1, 1 };
    int32_t deltaU[6], levels[6], lastPos = 0;
    const int qBits = 16;
    uint32_t sum = m_p.quant(coeff, scale, deltaU, levels, qBits, 1 << (qBits - 1), 6, &lastPos);
    const int64_t big = ((int64_t)32767 * 26214 * 16 + (1 << 15)) >> 16;
    EXPECT_EQ(levels[0], 32767);
    EXPECT_EQ(levels[1], -32768);
    EXPECT_EQ(levels[2], 0);
    EXPECT_EQ(levels[3], 80);
    EXPECT_EQ(lastPos, 3);
    EXPECT_EQ(sum, (uint32_t)(2 * big + 80));
}

// Every level this processor can run: each transform, quantization and dequantization slot a level
// replaces gives the portable results on random and extreme inputs, and the checker sees a fault.
TEST(TransformPrimitives, AcceleratedMatchesPortable)
{
    const std::vector<ovra_check::PrimitiveCase> cases = ovra_check::transformPrimitiveCases();
    for (const std::string& mismatch : ovra_check::acceleratedMismatches(cases))
        ADD_FAILURE() << mismatch;

    const EncoderPrimitives portable = ovra_check::portablePrimitives();
    EncoderPrimitives faulty = portable;
    faulty.idct[IDCT_8x8] = portable.idct[IDST_4x4];
    faulty.dct[DST_4x4] = portable.dct[DCT_4x4];
    for (const ovra_check::PrimitiveCase& c : cases)
        if (c.name == "idct DCT 8x8" || c.name == "dct DST 4x4")
        {
            EXPECT_NE(c.compare(portable, faulty), "") << c.name;
        }
}
