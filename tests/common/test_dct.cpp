// Transform, quantization and dequantization primitives against the standard's arithmetic written out
// here from its matrices. Every case runs over all kinds and sizes, so accelerated versions can be
// checked against the same tables.
#include "primitives.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

using namespace ovra;

namespace {

static const int kDct32[32][32] =
{
    {  64,  64,  64,  64,  64,  64,  64,  64,  64,  64,  64,  64,  64,  64,  64,  64,  64,  64,  64,  64,  64,  64,  64,  64,  64,  64,  64,  64,  64,  64,  64,  64 },
    {  90,  90,  88,  85,  82,  78,  73,  67,  61,  54,  46,  38,  31,  22,  13,   4,  -4, -13, -22, -31, -38, -46, -54, -61, -67, -73, -78, -82, -85, -88, -90, -90 },
    {  90,  87,  80,  70,  57,  43,  25,   9,  -9, -25, -43, -57, -70, -80, -87, -90, -90, -87, -80, -70, -57, -43, -25,  -9,   9,  25,  43,  57,  70,  80,  87,  90 },
    {  90,  82,  67,  46,  22,  -4, -31, -54, -73, -85, -90, -88, -78, -61, -38, -13,  13,  38,  61,  78,  88,  90,  85,  73,  54,  31,   4, -22, -46, -67, -82, -90 },
    {  89,  75,  50,  18, -18, -50, -75, -89, -89, -75, -50, -18,  18,  50,  75,  89,  89,  75,  50,  18, -18, -50, -75, -89, -89, -75, -50, -18,  18,  50,  75,  89 },
    {  88,  67,  31, -13, -54, -82, -90, -78, -46,  -4,  38,  73,  90,  85,  61,  22, -22, -61, -85, -90, -73, -38,   4,  46,  78,  90,  82,  54,  13, -31, -67, -88 },
    {  87,  57,   9, -43, -80, -90, -70, -25,  25,  70,  90,  80,  43,  -9, -57, -87, -87, -57,  -9,  43,  80,  90,  70,  25, -25, -70, -90, -80, -43,   9,  57,  87 },
    {  85,  46, -13, -67, -90, -73, -22,  38,  82,  88,  54,  -4, -61, -90, -78, -31,  31,  78,  90,  61,   4, -54, -88, -82, -38,  22,  73,  90,  67,  13, -46, -85 },
    {  83,  36, -36, -83, -83, -36,  36,  83,  83,  36, -36, -83, -83, -36,  36,  83,  83,  36, -36, -83, -83, -36,  36,  83,  83,  36, -36, -83, -83, -36,  36,  83 },
    {  82,  22, -54, -90, -61,  13,  78,  85,  31, -46, -90, -67,   4,  73,  88,  38, -38, -88, -73,  -4,  67,  90,  46, -31, -85, -78, -13,  61,  90,  54, -22, -82 },
    {  80,   9, -70, -87, -25,  57,  90,  43, -43, -90, -57,  25,  87,  70,  -9, -80, -80,  -9,  70,  87,  25, -57, -90, -43,  43,  90,  57, -25, -87, -70,   9,  80 },
    {  78,  -4, -82, -73,  13,  85,  67, -22, -88, -61,  31,  90,  54, -38, -90, -46,  46,  90,  38, -54, -90, -31,  61,  88,  22, -67, -85, -13,  73,  82,   4, -78 },
    {  75, -18, -89, -50,  50,  89,  18, -75, -75,  18,  89,  50, -50, -89, -18,  75,  75, -18, -89, -50,  50,  89,  18, -75, -75,  18,  89,  50, -50, -89, -18,  75 },
    {  73, -31, -90, -22,  78,  67, -38, -90, -13,  82,  61, -46, -88,  -4,  85,  54, -54, -85,   4,  88,  46, -61, -82,  13,  90,  38, -67, -78,  22,  90,  31, -73 },
    {  70, -43, -87,   9,  90,  25, -80, -57,  57,  80, -25, -90,  -9,  87,  43, -70, -70,  43,  87,  -9, -90, -25,  80,  57, -57, -80,  25,  90,   9, -87, -43,  70 },
    {  67, -54, -78,  38,  85, -22, -90,   4,  90,  13, -88, -31,  82,  46, -73, -61,  61,  73, -46, -82,  31,  88, -13, -90,  -4,  90,  22, -85, -38,  78,  54, -67 },
    {  64, -64, -64,  64,  64, -64, -64,  64,  64, -64, -64,  64,  64, -64, -64,  64,  64, -64, -64,  64,  64, -64, -64,  64,  64, -64, -64,  64,  64, -64, -64,  64 },
    {  61, -73, -46,  82,  31, -88, -13,  90,  -4, -90,  22,  85, -38, -78,  54,  67, -67, -54,  78,  38, -85, -22,  90,   4, -90,  13,  88, -31, -82,  46,  73, -61 },
    {  57, -80, -25,  90,  -9, -87,  43,  70, -70, -43,  87,   9, -90,  25,  80, -57, -57,  80,  25, -90,   9,  87, -43, -70,  70,  43, -87,  -9,  90, -25, -80,  57 },
    {  54, -85,  -4,  88, -46, -61,  82,  13, -90,  38,  67, -78, -22,  90, -31, -73,  73,  31, -90,  22,  78, -67, -38,  90, -13, -82,  61,  46, -88,   4,  85, -54 },
    {  50, -89,  18,  75, -75, -18,  89, -50, -50,  89, -18, -75,  75,  18, -89,  50,  50, -89,  18,  75, -75, -18,  89, -50, -50,  89, -18, -75,  75,  18, -89,  50 },
    {  46, -90,  38,  54, -90,  31,  61, -88,  22,  67, -85,  13,  73, -82,   4,  78, -78,  -4,  82, -73, -13,  85, -67, -22,  88, -61, -31,  90, -54, -38,  90, -46 },
    {  43, -90,  57,  25, -87,  70,   9, -80,  80,  -9, -70,  87, -25, -57,  90, -43, -43,  90, -57, -25,  87, -70,  -9,  80, -80,   9,  70, -87,  25,  57, -90,  43 },
    {  38, -88,  73,  -4, -67,  90, -46, -31,  85, -78,  13,  61, -90,  54,  22, -82,  82, -22, -54,  90, -61, -13,  78, -85,  31,  46, -90,  67,   4, -73,  88, -38 },
    {  36, -83,  83, -36, -36,  83, -83,  36,  36, -83,  83, -36, -36,  83, -83,  36,  36, -83,  83, -36, -36,  83, -83,  36,  36, -83,  83, -36, -36,  83, -83,  36 },
    {  31, -78,  90, -61,   4,  54, -88,  82, -38, -22,  73, -90,  67, -13, -46,  85, -85,  46,  13, -67,  90, -73,  22,  38, -82,  88, -54,  -4,  61, -90,  78, -31 },
    {  25, -70,  90, -80,  43,   9, -57,  87, -87,  57,  -9, -43,  80, -90,  70, -25, -25,  70, -90,  80, -43,  -9,  57, -87,  87, -57,   9,  43, -80,  90, -70,  25 },
    {  22, -61,  85, -90,  73, -38,  -4,  46, -78,  90, -82,  54, -13, -31,  67, -88,  88, -67,  31,  13, -54,  82, -90,  78, -46,   4,  38, -73,  90, -85,  61, -22 },
    {  18, -50,  75, -89,  89, -75,  50, -18, -18,  50, -75,  89, -89,  75, -50,  18,  18, -50,  75, -89,  89, -75,  50, -18, -18,  50, -75,  89, -89,  75, -50,  18 },
    {  13, -38,  61, -78,  88, -90,  85, -73,  54, -31,   4,  22, -46,  67, -82,  90, -90,  82, -67,  46, -22,  -4,  31, -54,  73, -85,  90, -88,  78, -61,  38, -13 },
    {   9, -25,  43, -57,  70, -80,  87, -90,  90, -87,  80, -70,  57, -43,  25,  -9,  -9,  25, -43,  57, -70,  80, -87,  90, -90,  87, -80,  70, -57,  43, -25,   9 },
    {   4, -13,  22, -31,  38, -46,  54, -61,  67, -73,  78, -82,  85, -88,  90, -90,  90, -90,  88, -85,  82, -78,  73, -67,  61, -54,  46, -38,  31, -22,  13,  -4 },
};

static const int kDst4[4][4] =
{
    { 29,  55,  74,  84 },
    { 74,  74,   0, -74 },
    { 84, -29, -74,  55 },
    { 55, -84,  74, -29 },
};

static const int kLevelScale[6] = { 40, 45, 51, 57, 64, 72 };

struct TransformKind
{
    const char* name;
    int size;
    bool dst;
    int slot; // index into both dct and idct
};

const TransformKind KINDS[] =
{
    { "DST 4x4", 4, true, DST_4x4 },
    { "DCT 4x4", 4, false, DCT_4x4 },
    { "DCT 8x8", 8, false, DCT_8x8 },
    { "DCT 16x16", 16, false, DCT_16x16 },
    { "DCT 32x32", 32, false, DCT_32x32 },
};

int log2Of(int n)
{
    int log2 = 0;
    while ((1 << log2) < n)
        log2++;
    return log2;
}

// Basis function k at sample n: the N-point DCT is every (32 / N)-th row of the 32-point matrix.
int basis(const TransformKind& kind, int k, int n)
{
    return kind.dst ? kDst4[k][n] : kDct32[k * (32 / kind.size)][n];
}

int64_t roundShift(int64_t value, int shift)
{
    return (value + ((int64_t)1 << (shift - 1))) >> shift;
}

int64_t clip16(int64_t value)
{
    return std::min<int64_t>(32767, std::max<int64_t>(-32768, value));
}

// The decoder's transformation: columns, (e + 64) >> 7 clipped to 16 bits, rows, (r + 2048) >> 12.
std::vector<int16_t> decoderInverse(const TransformKind& kind, const std::vector<int32_t>& coeff)
{
    const int n = kind.size;
    std::vector<int64_t> g(n * n);
    for (int x = 0; x < n; x++)
        for (int y = 0; y < n; y++)
        {
            int64_t e = 0;
            for (int k = 0; k < n; k++)
                e += (int64_t)basis(kind, k, y) * coeff[k * n + x];
            g[y * n + x] = clip16(roundShift(e, 7));
        }
    std::vector<int16_t> residual(n * n);
    for (int y = 0; y < n; y++)
        for (int x = 0; x < n; x++)
        {
            int64_t r = 0;
            for (int k = 0; k < n; k++)
                r += (int64_t)basis(kind, k, x) * g[y * n + k];
            residual[y * n + x] = (int16_t)roundShift(r, 12);
        }
    return residual;
}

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
                const int bdShift = 8 + log2Size - 5;
                for (int i = 0; i < n * n; i++)
                {
                    int64_t factorM = useScalingList ? m[i] : 16;
                    int64_t expected = clip16(roundShift((int64_t)levels[i] * factorM * kLevelScale[rem] * (1 << per), bdShift));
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
