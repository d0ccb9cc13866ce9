// Intra prediction primitives against a plain model of the standard's planar, DC and angular
// equations, for every mode and block size, on random and extreme neighbours.
#include "primitive_cases.h"
#include "primitives.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

using namespace ovra;

namespace {

const int intraPredAngle[35] = {
    0, 0, 32, 26, 21, 17, 13, 9, 5, 2, 0, -2, -5, -9, -13, -17, -21, -26,
    -32, -26, -21, -17, -13, -9, -5, -2, 0, 2, 5, 9, 13, 17, 21, 26, 32 };

// invAngle of modes 11..25.
const int invAngle[15] = { -4096, -1638, -910, -630, -482, -390, -315, -256, -315, -390, -482, -630, -910, -1638, -4096 };

int clip1(int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

int log2Of(int n)
{
    int log2 = 0;
    while ((1 << log2) < n)
        log2++;
    return log2;
}

// Neighbours of an N x N block: p(x, -1) for x = -1 .. 2N - 1 and p(-1, y) for y = -1 .. 2N - 1.
struct Neighbours
{
    int size;
    std::vector<int> top;  // top[x + 1] = p(x, -1); top[0] is the corner
    std::vector<int> left; // left[y + 1] = p(-1, y); left[0] is the corner too

    int p(int x, int y) const { return y < 0 ? top[x + 1] : left[y + 1]; }
};

// The standard's prediction of one mode; edgeFilters enables the DC, mode 10 and mode 26 boundary
// filters (luma below 32x32). Result in raster order.
std::vector<int> standardPrediction(const Neighbours& nb, int mode, bool edgeFilters)
{
    const int n = nb.size;
    const int shift = log2Of(n) + 1;
    std::vector<int> pred(n * n);
    auto at = [&](int x, int y) -> int& { return pred[y * n + x]; };

    if (mode == 0)
    {
        for (int y = 0; y < n; y++)
            for (int x = 0; x < n; x++)
                at(x, y) = ((n - 1 - x) * nb.p(-1, y) + (x + 1) * nb.p(n, -1) +
                            (n - 1 - y) * nb.p(x, -1) + (y + 1) * nb.p(-1, n) + n) >> shift;
        return pred;
    }
    if (mode == 1)
    {
        int sum = n;
        for (int i = 0; i < n; i++)
            sum += nb.p(i, -1) + nb.p(-1, i);
        const int dcVal = sum >> shift;
        for (int& v : pred)
            v = dcVal;
        if (edgeFilters)
        {
            at(0, 0) = (nb.p(-1, 0) + 2 * dcVal + nb.p(0, -1) + 2) >> 2;
            for (int x = 1; x < n; x++)
                at(x, 0) = (nb.p(x, -1) + 3 * dcVal + 2) >> 2;
            for (int y = 1; y < n; y++)
                at(0, y) = (nb.p(-1, y) + 3 * dcVal + 2) >> 2;
        }
        return pred;
    }

    const bool vertical = mode >= 18;
    const int angle = intraPredAngle[mode];
    auto mainSample = [&](int i) { return vertical ? nb.p(-1 + i, -1) : nb.p(-1, -1 + i); };
    auto sideSample = [&](int i) { return vertical ? nb.p(-1, -1 + i) : nb.p(-1 + i, -1); };

    std::vector<int> refStore(3 * n + 1);
    int* ref = refStore.data() + n; // ref[-n .. 2n]
    for (int x = 0; x <= n; x++)
        ref[x] = mainSample(x);
    if (angle < 0 && ((n * angle) >> 5) < -1)
    {
        for (int x = (n * angle) >> 5; x <= -1; x++)
            ref[x] = sideSample((x * invAngle[mode - 11] + 128) >> 8);
    }
    else if (angle >= 0)
    {
        for (int x = n + 1; x <= 2 * n; x++)
            ref[x] = mainSample(x);
    }

    // a runs across the main reference's direction, b along it.
    for (int a = 0; a < n; a++)
    {
        const int iIdx = ((a + 1) * angle) >> 5;
        const int iFact = ((a + 1) * angle) & 31;
        for (int b = 0; b < n; b++)
        {
            const int v = iFact ? ((32 - iFact) * ref[b + iIdx + 1] + iFact * ref[b + iIdx + 2] + 16) >> 5
                                : ref[b + iIdx + 1];
            if (vertical)
                at(b, a) = v;
            else
                at(a, b) = v;
        }
    }
    if (edgeFilters && mode == 26)
        for (int y = 0; y < n; y++)
            at(0, y) = clip1(nb.p(0, -1) + ((nb.p(-1, y) - nb.p(-1, -1)) >> 1));
    if (edgeFilters && mode == 10)
        for (int x = 0; x < n; x++)
            at(x, 0) = clip1(nb.p(-1, 0) + ((nb.p(x, -1) - nb.p(-1, -1)) >> 1));
    return pred;
}

// Neighbour value by its index along one side (0 = corner) and the side (0 top, 1 left).
typedef std::function<int(int index, int side, std::mt19937& rng)> NeighbourRule;

struct NeighbourPattern
{
    const char* name;
    NeighbourRule value;
};

const NeighbourPattern patterns[] = {
    { "random", [](int, int, std::mt19937& rng) { return (int)(rng() & 255); } },
    { "all0", [](int, int, std::mt19937&) { return 0; } },
    { "all255", [](int, int, std::mt19937&) { return 255; } },
    { "random0or255", [](int, int, std::mt19937& rng) { return (rng() & 1) ? 255 : 0; } },
    // The boundary filters add half the side gradient: these drive them past 255 and below 0.
    { "corner0rest255", [](int i, int, std::mt19937&) { return i == 0 ? 0 : 255; } },
    { "corner255rest0", [](int i, int, std::mt19937&) { return i == 0 ? 255 : 0; } },
    // Only the top row bright: steep gradients between the two sides.
    { "top255left0", [](int i, int side, std::mt19937&) { return i > 0 && side == 0 ? 255 : 0; } },
};

Neighbours makeNeighbours(int size, const NeighbourPattern& pattern, std::mt19937& rng)
{
    Neighbours nb{ size, std::vector<int>(2 * size + 1), std::vector<int>(2 * size + 1) };
    nb.top[0] = nb.left[0] = pattern.value(0, 0, rng);
    for (int i = 1; i <= 2 * size; i++)
    {
        nb.top[i] = pattern.value(i, 0, rng);
        nb.left[i] = pattern.value(i, 1, rng);
    }
    return nb;
}

// One side's references as a caller lays them out: 2N + 1 samples from the corner, placed N - 1
// samples into a larger array whose other samples hold garbage.
struct RefArray
{
    std::vector<pixel> store;
    int size;

    RefArray(const std::vector<int>& samples, int n) : store(4 * n + 1, 0x5a), size(n)
    {
        for (int i = 0; i <= 2 * n; i++)
            store[n - 1 + i] = (pixel)samples[i];
    }
    pixel* corner() { return store.data() + size - 1; }
    bool holds(const std::vector<int>& samples) const
    {
        for (int i = 0; i <= 2 * size; i++)
            if (store[size - 1 + i] != samples[i])
                return false;
        return true;
    }
};

// Destination with a stride wider than the block and guard samples around it.
struct DstBlock
{
    static constexpr pixel GUARD = 0xa5;
    int size;
    int stride;
    std::vector<pixel> store;

    explicit DstBlock(int n) : size(n), stride(n + 3), store((n + 2) * stride, GUARD) {}
    pixel* origin() { return store.data() + stride; }

    ::testing::AssertionResult equals(const std::vector<int>& expected) const
    {
        for (int i = 0; i < (int)store.size(); i++)
        {
            const int row = i / stride - 1, col = i % stride;
            const bool inside = row >= 0 && row < size && col < size;
            const int want = inside ? expected[row * size + col] : GUARD;
            if (store[i] != want)
                return ::testing::AssertionFailure() << (inside ? "sample" : "guard") << " (x " << col << ", y " << row
                                                     << ") is " << (int)store[i] << ", expected " << want;
        }
        return ::testing::AssertionSuccess();
    }
};

std::vector<int> transposed(const std::vector<int>& block, int n)
{
    std::vector<int> t(n * n);
    for (int y = 0; y < n; y++)
        for (int x = 0; x < n; x++)
            t[x * n + y] = block[y * n + x];
    return t;
}

// A primitive table under test: the portable one, later also the accelerated ones.
struct PrimitiveSet
{
    const char* name;
    void (*setup)(EncoderPrimitives&);
};

class IntraPredTest : public ::testing::TestWithParam<PrimitiveSet>
{
protected:
    void SetUp() override { GetParam().setup(prim); }
    EncoderPrimitives prim{};
};

const int sizes[] = { 4, 8, 16, 32, 64 };

TEST_P(IntraPredTest, EveryModeMatchesStandard)
{
    std::mt19937 rng(1234);
    for (int size : sizes)
        for (const NeighbourPattern& pattern : patterns)
            for (int filter = 0; filter <= 1; filter++)
                for (int mode = 0; mode <= 34; mode++)
                {
                    SCOPED_TRACE(std::string(pattern.name) + " size " + std::to_string(size) + " mode " +
                                 std::to_string(mode) + " filter " + std::to_string(filter));
                    const Neighbours nb = makeNeighbours(size, pattern, rng);
                    RefArray above(nb.top, size), left(nb.left, size);
                    DstBlock dst(size);
                    if (mode == 0)
                        prim.intra_pred_planar(above.corner() + 1, left.corner() + 1, dst.origin(), dst.stride, size);
                    else if (mode == 1)
                        prim.intra_pred_dc(above.corner() + 1, left.corner() + 1, dst.origin(), dst.stride, size, filter);
                    else
                        prim.intra_pred_ang(dst.origin(), dst.stride, size, mode, filter != 0, left.corner(), above.corner());
                    ASSERT_TRUE(dst.equals(standardPrediction(nb, mode, filter != 0)));
                    ASSERT_TRUE(above.holds(nb.top) && left.holds(nb.left)) << "references were modified";
                }
}

// The mode search's all-modes primitive equals the single-mode one with the references selected by
// the smoothing rule (filtered when min(|m - 26|, |m - 10|) exceeds the size's threshold), the
// horizontal modes transposed.
TEST_P(IntraPredTest, AllAngularModesMatchSingleMode)
{
    const int threshold[5] = { 10, 7, 1, 0, 10 };
    std::mt19937 rng(99);
    for (int sizeIdx = 0; sizeIdx < 5; sizeIdx++)
        for (const NeighbourPattern& pattern : patterns)
            for (int luma = 0; luma <= 1; luma++)
            {
                const int size = sizes[sizeIdx];
                SCOPED_TRACE(std::string(pattern.name) + " size " + std::to_string(size) + " luma " + std::to_string(luma));
                const Neighbours plain = makeNeighbours(size, pattern, rng);
                const Neighbours smoothed = makeNeighbours(size, patterns[0], rng);
                RefArray above(plain.top, size), left(plain.left, size);
                RefArray aboveFlt(smoothed.top, size), leftFlt(smoothed.left, size);
                std::vector<pixel> all(33 * size * size);
                prim.intra_pred_allangs[sizeIdx](all.data(), above.corner(), left.corner(), aboveFlt.corner(),
                                                 leftFlt.corner(), luma != 0);

                for (int mode = 2; mode <= 34; mode++)
                {
                    const int distance = std::min(std::abs(mode - 26), std::abs(mode - 10));
                    const bool useFiltered = distance > threshold[sizeIdx];
                    RefArray modeAbove(useFiltered ? smoothed.top : plain.top, size);
                    RefArray modeLeft(useFiltered ? smoothed.left : plain.left, size);
                    DstBlock single(size);
                    prim.intra_pred_ang(single.origin(), single.stride, size, mode, luma != 0, modeLeft.corner(), modeAbove.corner());

                    std::vector<int> expected(size * size);
                    for (int y = 0; y < size; y++)
                        for (int x = 0; x < size; x++)
                            expected[y * size + x] = single.origin()[y * single.stride + x];
                    if (mode < 18)
                        expected = transposed(expected, size);
                    const pixel* got = all.data() + (mode - 2) * size * size;
                    ASSERT_TRUE(std::equal(expected.begin(), expected.end(), got)) << "mode " << mode;
                }
                ASSERT_TRUE(above.holds(plain.top) && left.holds(plain.left) && aboveFlt.holds(smoothed.top) &&
                            leftFlt.holds(smoothed.left)) << "references were modified";
            }
}

std::string setName(const ::testing::TestParamInfo<PrimitiveSet>& set) { return set.param.name; }

// The table of this processor's level.
void setupAccelerated(EncoderPrimitives& p)
{
    Setup_C_Primitives(p);
    Setup_Vector_Primitives(p, instrset_detect());
    Setup_Assembly_Primitives(p, instrset_detect());
}

INSTANTIATE_TEST_SUITE_P(Portable, IntraPredTest, ::testing::Values(PrimitiveSet{ "C", Setup_C_IPredPrimitives }), setName);
INSTANTIATE_TEST_SUITE_P(Detected, IntraPredTest, ::testing::Values(PrimitiveSet{ "Accelerated", setupAccelerated }), setName);

} // namespace

// Every level this processor can run: the angular slots a level replaces give the portable results
// on random and extreme references, and the checker sees a fault.
TEST(IntraPrimitives, AcceleratedMatchesPortable)
{
    const std::vector<ovra_check::PrimitiveCase> cases = ovra_check::intraPrimitiveCases();
    for (const std::string& mismatch : ovra_check::acceleratedMismatches(cases))
        ADD_FAILURE() << mismatch;

    const EncoderPrimitives portable = ovra_check::portablePrimitives();
    EncoderPrimitives faulty = portable;
    faulty.intra_pred_allangs[BLOCK_8x8] = portable.intra_pred_allangs[BLOCK_4x4];
    for (const ovra_check::PrimitiveCase& c : cases)
        if (c.name == "intra_pred_allangs 8x8")
        {
            EXPECT_NE(c.compare(portable, faulty), "") << c.name;
        }
}
