// Interpolation primitives against a plain model of the standard's fractional-sample interpolation
// (8-tap luma, 4-tap chroma), every fraction and block size, in one and two stages.
#include "ipfilter.h"
#include "primitives.h"
#include "interpolation_reference.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

using namespace ovra;

namespace {

using interp_ref::lumaTaps;
using interp_ref::chromaTaps;
using interp_ref::clip1;

// One filter family with its slots and the block sizes the encoder asks of it.
struct FilterKind
{
    const char* name;
    int taps;
    int fractions;
    const int* (*tapsOf)(int frac);
    const int16_t* (*coeffOf)(int frac);
    int ppH, ppV, psH, psV, sp, ss;
    std::vector<int> sizes;
};

const FilterKind kinds[] = {
    { "luma", 8, 4, [](int f) { return lumaTaps[f]; }, [](int f) { return g_lumaFilter[f]; },
      FILTER_H_P_P_8, FILTER_V_P_P_8, FILTER_H_P_S_8, FILTER_V_P_S_8, FILTER_V_S_P_8, FILTER_V_S_S_8,
      { 4, 8, 12, 16, 24, 32, 48, 64 } },
    { "chroma", 4, 8, [](int f) { return chromaTaps[f]; }, [](int f) { return g_chromaFilter[f]; },
      FILTER_H_P_P_4, FILTER_V_P_P_4, FILTER_H_P_S_4, FILTER_V_P_S_4, FILTER_V_S_P_4, FILTER_V_S_S_4,
      { 2, 4, 6, 8, 12, 16, 24, 32 } },
};

const int MARGIN = 4;            // reference samples before the block (taps reach 3 back)
const int PLANE_STRIDE = 64 + 13; // odd, wider than any block and its taps
const int PLANE_ROWS = 64 + 12;

// Reference plane; the block's first sample sits at (MARGIN, MARGIN).
struct Plane
{
    std::vector<pixel> samples;
    int operator()(int x, int y) const { return samples[(y + MARGIN) * PLANE_STRIDE + x + MARGIN]; }
    pixel* block() { return samples.data() + MARGIN * PLANE_STRIDE + MARGIN; }
};

// The standard's 14-bit prediction sample at block position (x, y), before weighting.
int standardSample(const FilterKind& kind, const Plane& ref, int x, int y, int xFrac, int yFrac)
{
    return interp_ref::standardSample(kind.taps == 8, ref, x, y, xFrac, yFrac);
}

// Default uni-prediction rounding of a 14-bit sample.
int finalSample(int sample14) { return clip1((sample14 + 32) >> 6); }

// Destination block with a wider stride and guard values around it.
template<typename T>
struct DstBlock
{
    static constexpr T GUARD = (T)0x5a5a;
    int width, height, stride;
    std::vector<T> store;

    DstBlock(int w, int h) : width(w), height(h), stride(w + 5), store((h + 2) * stride, GUARD) {}
    T* origin() { return store.data() + stride; }

    // expected(x, y) gives the wanted sample.
    template<typename F>
    ::testing::AssertionResult equals(F expected) const
    {
        for (int i = 0; i < (int)store.size(); i++)
        {
            const int row = i / stride - 1, col = i % stride;
            const bool inside = row >= 0 && row < height && col < width;
            const int want = inside ? expected(col, row) : GUARD;
            if (store[i] != want)
                return ::testing::AssertionFailure() << (inside ? "sample" : "guard") << " (x " << col << ", y " << row
                                                     << ") is " << (int)store[i] << ", expected " << want;
        }
        return ::testing::AssertionSuccess();
    }
};

struct Pattern
{
    const char* name;
    int (*value)(const FilterKind& kind, int x, int y, std::mt19937& rng);
};

// Sign of the middle fraction's tap that sample offset x falls on, relative to the block start.
int tapSign(const FilterKind& kind, int x)
{
    const int period = kind.taps;
    const int tap = ((x + kind.taps / 2 - 1) % period + period) % period;
    return kind.tapsOf(kind.fractions / 2)[tap] > 0 ? 1 : -1;
}

const Pattern patterns[] = {
    { "random", [](const FilterKind&, int, int, std::mt19937& rng) { return (int)(rng() & 255); } },
    { "all0", [](const FilterKind&, int, int, std::mt19937&) { return 0; } },
    { "all255", [](const FilterKind&, int, int, std::mt19937&) { return 255; } },
    { "random0or255", [](const FilterKind&, int, int, std::mt19937& rng) { return (rng() & 1) ? 255 : 0; } },
    // 255 under every positive product of middle-fraction taps, 0 elsewhere: the largest sums the
    // filters can make, in one and two dimensions, for every tap-period-th sample.
    { "peak", [](const FilterKind& kind, int x, int y, std::mt19937&) { return tapSign(kind, x) * tapSign(kind, y) > 0 ? 255 : 0; } },
    { "trough", [](const FilterKind& kind, int x, int y, std::mt19937&) { return tapSign(kind, x) * tapSign(kind, y) < 0 ? 255 : 0; } },
};

Plane makePlane(const FilterKind& kind, const Pattern& pattern, std::mt19937& rng)
{
    Plane plane{ std::vector<pixel>(PLANE_STRIDE * PLANE_ROWS) };
    for (int y = 0; y < PLANE_ROWS; y++)
        for (int x = 0; x < PLANE_STRIDE; x++)
            plane.samples[y * PLANE_STRIDE + x] = (pixel)pattern.value(kind, x - MARGIN, y - MARGIN, rng);
    return plane;
}

struct PrimitiveSet
{
    const char* name;
    void (*setup)(EncoderPrimitives&);
};

class IPFilterTest : public ::testing::TestWithParam<PrimitiveSet>
{
protected:
    void SetUp() override { GetParam().setup(prim); }
    EncoderPrimitives prim{};
};

// Each slot against the standard at every fraction and every block size of both filter families:
// one-direction filters straight to pixels and to intermediates, and the two-stage path (horizontal
// into intermediates over the extra tap rows, then vertical to pixels or to intermediates).
TEST_P(IPFilterTest, EverySlotMatchesStandardInterpolation)
{
    std::mt19937 rng(7);
    for (const FilterKind& kind : kinds)
        for (const Pattern& pattern : patterns)
        {
            Plane ref = makePlane(kind, pattern, rng);
            const intptr_t back = kind.taps / 2 - 1;
            for (int width : kind.sizes)
                for (int height : kind.sizes)
                    for (int xFrac = 0; xFrac < kind.fractions; xFrac++)
                        for (int yFrac = 0; yFrac < kind.fractions; yFrac++)
                        {
                            SCOPED_TRACE(std::string(kind.name) + " " + pattern.name + " " + std::to_string(width) + "x" +
                                         std::to_string(height) + " frac (" + std::to_string(xFrac) + ", " +
                                         std::to_string(yFrac) + ")");
                            auto pixelAt = [&](int x, int y) { return finalSample(standardSample(kind, ref, x, y, xFrac, yFrac)); };
                            auto intermediateAt = [&](int x, int y) { return standardSample(kind, ref, x, y, xFrac, yFrac) - 8192; };

                            if (yFrac == 0)
                            {
                                DstBlock<pixel> pp(width, height);
                                prim.ipfilter_pp[kind.ppH](ref.block(), PLANE_STRIDE, pp.origin(), pp.stride, width, height, kind.coeffOf(xFrac));
                                ASSERT_TRUE(pp.equals(pixelAt)) << "ipfilter_pp horizontal";
                                DstBlock<int16_t> ps(width, height);
                                prim.ipfilter_ps[kind.psH](ref.block(), PLANE_STRIDE, ps.origin(), ps.stride, width, height, kind.coeffOf(xFrac));
                                ASSERT_TRUE(ps.equals(intermediateAt)) << "ipfilter_ps horizontal";
                            }
                            if (xFrac == 0)
                            {
                                DstBlock<pixel> pp(width, height);
                                prim.ipfilter_pp[kind.ppV](ref.block(), PLANE_STRIDE, pp.origin(), pp.stride, width, height, kind.coeffOf(yFrac));
                                ASSERT_TRUE(pp.equals(pixelAt)) << "ipfilter_pp vertical";
                                DstBlock<int16_t> ps(width, height);
                                prim.ipfilter_ps[kind.psV](ref.block(), PLANE_STRIDE, ps.origin(), ps.stride, width, height, kind.coeffOf(yFrac));
                                ASSERT_TRUE(ps.equals(intermediateAt)) << "ipfilter_ps vertical";
                            }

                            const int rows = height + kind.taps - 1;
                            std::vector<int16_t> scratch(width * rows);
                            prim.ipfilter_ps[kind.psH](ref.block() - back * PLANE_STRIDE, PLANE_STRIDE, scratch.data(), width,
                                                       width, rows, kind.coeffOf(xFrac));
                            DstBlock<pixel> sp(width, height);
                            prim.ipfilter_sp[kind.sp](scratch.data() + back * width, width, sp.origin(), sp.stride, width, height,
                                                      kind.coeffOf(yFrac));
                            ASSERT_TRUE(sp.equals(pixelAt)) << "ipfilter_ps then ipfilter_sp";
                            DstBlock<int16_t> ss(width, height);
                            prim.ipfilter_ss[kind.ss](scratch.data() + back * width, width, ss.origin(), ss.stride, width, height,
                                                      kind.coeffOf(yFrac));
                            ASSERT_TRUE(ss.equals(intermediateAt)) << "ipfilter_ps then ipfilter_ss";
                        }
        }
}

TEST_P(IPFilterTest, ConvertPixelToIntermediateIsTheIntegerSample)
{
    const int blockSizes[] = { 2, 4, 6, 8, 12, 16, 24, 32, 48, 64 };
    std::mt19937 rng(11);
    for (const Pattern& pattern : patterns)
    {
        Plane ref = makePlane(kinds[0], pattern, rng);
        for (int width : blockSizes)
            for (int height : blockSizes)
            {
                SCOPED_TRACE(std::string(pattern.name) + " " + std::to_string(width) + "x" + std::to_string(height));
                DstBlock<int16_t> dst(width, height);
                prim.ipfilterConvert_p_s(ref.block(), PLANE_STRIDE, dst.origin(), dst.stride, width, height);
                ASSERT_TRUE(dst.equals([&](int x, int y) { return (ref(x, y) << 6) - 8192; }));
            }
    }
}

// Every 16-bit value goes back to a pixel by the standard's uni-prediction rounding.
TEST_P(IPFilterTest, ConvertIntermediateToPixelRoundsAndClipsEveryValue)
{
    const int width = 256, height = 256;
    std::vector<int16_t> src(width * height);
    for (int i = 0; i < width * height; i++)
        src[i] = (int16_t)(i - 32768);
    DstBlock<pixel> dst(width, height);
    prim.ipfilterConvert_s_p(src.data(), width, dst.origin(), dst.stride, width, height);
    ASSERT_TRUE(dst.equals([&](int x, int y) { return finalSample(src[y * width + x] + 8192); }));
}

TEST_P(IPFilterTest, ConversionsRoundTripEveryPixel)
{
    std::vector<pixel> src(256), back(256);
    std::vector<int16_t> mid(256);
    for (int i = 0; i < 256; i++)
        src[i] = (pixel)i;
    prim.ipfilterConvert_p_s(src.data(), 16, mid.data(), 16, 16, 16);
    prim.ipfilterConvert_s_p(mid.data(), 16, back.data(), 16, 16, 16);
    EXPECT_EQ(src, back);
    EXPECT_EQ(-8192, mid[0]);
    EXPECT_EQ(8128, mid[255]);
}

std::string setName(const ::testing::TestParamInfo<PrimitiveSet>& set) { return set.param.name; }

INSTANTIATE_TEST_SUITE_P(Portable, IPFilterTest, ::testing::Values(PrimitiveSet{ "C", Setup_C_IPFilterPrimitives }), setName);

} // namespace
