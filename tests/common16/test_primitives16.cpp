// The 10-bit encoder's primitives (this file is compiled for 16-bit samples, namespace ovra10): the
// portable Hadamard costs against their plain definition at the extremes of 10-bit differences,
// and every accelerated 16-bit kernel against the portable one for every size on random and
// extreme inputs, with the check that each level really installs them.
#include "loopfilter_cases.h"
#include "motion_cases.h"
#include "primitive_cases.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>

using namespace ovra;

namespace {

static_assert(sizeof(pixel) == 2 && PIXEL_MAX == 1023, "compiled for the 10-bit encoder");

// Entry (i, j) of the Sylvester Hadamard matrix of any power-of-two order.
int hadamardEntry(int i, int j) { return __builtin_popcount(i & j) & 1 ? -1 : 1; }

// Sum of the absolute coefficients of the n x n Hadamard transform of a - b at (x0, y0).
int hadamardSum(int n, const pixel* a, intptr_t sa, const pixel* b, intptr_t sb, int x0, int y0)
{
    int sum = 0;
    for (int v = 0; v < n; v++)
        for (int u = 0; u < n; u++)
        {
            int t = 0;
            for (int y = 0; y < n; y++)
                for (int x = 0; x < n; x++)
                    t += hadamardEntry(u, y) * hadamardEntry(v, x) * (a[(y0 + y) * sa + x0 + x] - b[(y0 + y) * sb + x0 + x]);
            sum += std::abs(t);
        }
    return sum;
}

// satd: 8x4 tiles (two 4x4 transforms halved together) where the width allows, else 4x4 tiles.
int plainSatd(int w, int h, const pixel* a, intptr_t sa, const pixel* b, intptr_t sb)
{
    int sum = 0;
    for (int y = 0; y < h; y += 4)
        for (int x = 0; x < w; x += w % 8 == 0 ? 8 : 4)
            sum += w % 8 == 0 ? (hadamardSum(4, a, sa, b, sb, x, y) + hadamardSum(4, a, sa, b, sb, x + 4, y)) >> 1
                              : hadamardSum(4, a, sa, b, sb, x, y) >> 1;
    return sum;
}

// Blocks of every satd tile at the largest 10-bit differences: a checkerboard of 0 and 1023
// against its inverse makes every 8x8 coefficient sum reach 64 x 1023, past 16 bits.
TEST(Primitives10, HadamardCostsMatchThePlainDefinitionAtTenBitExtremes)
{
    const EncoderPrimitives p = ovra_check::portablePrimitives();
    const int sizes[][2] = { { 4, 4 }, { 8, 4 }, { 8, 8 }, { 16, 16 }, { 32, 8 }, { 12, 16 } };
    ovra_check::Rng rng(23);
    for (int pattern = 0; pattern < 3; pattern++)
        for (const auto& s : sizes)
        {
            const int w = s[0], h = s[1], stride = 40;
            std::vector<pixel> a(stride * h), b(stride * h);
            for (int i = 0; i < stride * h; i++)
            {
                const bool odd = ((i % stride) + (i / stride)) & 1;
                a[i] = (pixel)(pattern == 0 ? (odd ? PIXEL_MAX : 0) : pattern == 1 ? PIXEL_MAX : rng.between(0, PIXEL_MAX));
                b[i] = (pixel)(pattern == 0 ? (odd ? 0 : PIXEL_MAX) : pattern == 1 ? 0 : rng.between(0, PIXEL_MAX));
            }
            const int part = PartitionFromSizes(w, h);
            EXPECT_EQ(p.satd[part](a.data(), stride, b.data(), stride), plainSatd(w, h, a.data(), stride, b.data(), stride))
                << w << "x" << h << " pattern " << pattern;
            if (w == 8 && h == 8)
            {
                EXPECT_EQ(p.sa8d[BLOCK_8x8](a.data(), stride, b.data(), stride),
                          (hadamardSum(8, a.data(), stride, b.data(), stride, 0, 0) + 2) >> 2)
                    << "pattern " << pattern;
            }
        }
}

// The largest 10-bit difference over 64x64 samples passes INT_MAX: the cost saturates there.
TEST(Primitives10, SquaredErrorOfTheLargestBlockSaturates)
{
    const EncoderPrimitives p = ovra_check::portablePrimitives();
    std::vector<pixel> black(64 * 64, 0), white(64 * 64, (pixel)PIXEL_MAX);
    const int part = PartitionFromSizes(64, 64);
    EXPECT_EQ(p.sse_pp[part](black.data(), 64, white.data(), 64), INT_MAX);
    EXPECT_EQ(p.sse_pp[PartitionFromSizes(32, 32)](black.data(), 64, white.data(), 64), 1024 * 1023 * 1023);
}

TEST(Simd16, InterpolationMatchesPortableAtEveryLevel)
{
    for (const std::string& mismatch : ovra_check::acceleratedMismatches(ovra_check::interpolationPrimitiveCases()))
        ADD_FAILURE() << mismatch;
}

TEST(Simd16, TransformsMatchPortableAtEveryLevel)
{
    for (const std::string& mismatch : ovra_check::acceleratedMismatches(ovra_check::transformPrimitiveCases()))
        ADD_FAILURE() << mismatch;
}

TEST(Simd16, IntraPredictionMatchesPortableAtEveryLevel)
{
    for (const std::string& mismatch : ovra_check::acceleratedMismatches(ovra_check::intraPrimitiveCases()))
        ADD_FAILURE() << mismatch;
}

TEST(Simd16, PixelSlotsMatchPortableAtEveryLevel)
{
    for (const std::string& mismatch : ovra_check::acceleratedMismatches(ovra_check::pixelPrimitiveCases()))
        ADD_FAILURE() << mismatch;
}

TEST(Simd16, LoopFilterSlotsMatchPortableAtEveryLevel)
{
    for (const std::string& mismatch : ovra_check::acceleratedMismatches(ovra_check::loopFilterPrimitiveCases()))
        ADD_FAILURE() << mismatch;
}

// A level that lost a registration would leave its slots portable, and every comparison above equal.
TEST(Simd16, LevelsFromSse41ReplaceTheSixteenBitSlots)
{
    if (instrset_detect() < 5)
        GTEST_SKIP() << "processor below SSE4.1";
    const EncoderPrimitives portable = ovra_check::portablePrimitives();
    for (int level : { 5, instrset_detect() })
    {
        const EncoderPrimitives p = ovra_check::acceleratedPrimitives(level);
        SCOPED_TRACE("level " + std::to_string(level));
        for (int i = 0; i < NUM_IPFILTER_P_P; i++)
            EXPECT_NE(p.ipfilter_pp[i], portable.ipfilter_pp[i]);
        for (int i = 0; i < NUM_IPFILTER_P_S; i++)
            EXPECT_NE(p.ipfilter_ps[i], portable.ipfilter_ps[i]);
        for (int i = 0; i < NUM_IPFILTER_S_P; i++)
            EXPECT_NE(p.ipfilter_sp[i], portable.ipfilter_sp[i]);
        for (int i = 0; i < NUM_IPFILTER_S_S; i++)
            EXPECT_NE(p.ipfilter_ss[i], portable.ipfilter_ss[i]);
        for (int part = 0; part < NUM_PARTITIONS; part++)
        {
            EXPECT_NE(p.sad[part], portable.sad[part]) << part;
            EXPECT_NE(p.sad_x3[part], portable.sad_x3[part]) << part;
            EXPECT_NE(p.sad_x4[part], portable.sad_x4[part]) << part;
            EXPECT_NE(p.satd[part], portable.satd[part]) << part;
            EXPECT_NE(p.sa8d_inter[part], portable.sa8d_inter[part]) << part;
            EXPECT_NE(p.sse_pp[part], portable.sse_pp[part]) << part;
        }
        for (int size = 0; size < NUM_SQUARE_BLOCKS; size++)
            EXPECT_NE(p.sa8d[size], portable.sa8d[size]) << size;
        for (int kind = 0; kind < NUM_DCTS; kind++)
            EXPECT_NE(p.dct[kind], portable.dct[kind]) << kind;
        for (int kind = 0; kind < NUM_IDCTS; kind++)
            EXPECT_NE(p.idct[kind], portable.idct[kind]) << kind;
        for (int size = 0; size < NUM_SQUARE_BLOCKS; size++)
            EXPECT_NE(p.intra_pred_allangs[size], portable.intra_pred_allangs[size]) << size;
        EXPECT_NE(p.quant, portable.quant);
        EXPECT_NE(p.dequant, portable.dequant);
        EXPECT_NE(p.addAvg, portable.addAvg);
        EXPECT_NE(p.saoEdgeStats, portable.saoEdgeStats);
    }
}

} // namespace
