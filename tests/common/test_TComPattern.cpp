// Intra references and prediction against a plain model of the standard's equations.
#include "TComPattern.h"
#include "TComPrediction.h"
#include "TComRom.h"
#include "primitives.h"
#include "intra_reference_model.h"
#include "picture_helpers.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

using namespace ovra;
using namespace ovra_test;

namespace {

// The largest block is 64x64 and its references reach 128 samples right and down. Starting at
// offset 8 they end at 136, within the 160 samples of a row or column.
const int PLANE_STRIDE = 160;
const int BLOCK_OFFSET = 8 * PLANE_STRIDE + 8; // room for the row above and the column left

// A square of samples with the block under test placed inside it, so references above and to the
// left are reached with coordinate -1.
struct Plane
{
    std::vector<pixel> samples = std::vector<pixel>(PLANE_STRIDE * PLANE_STRIDE);
    // Computed on each call, so a copied Plane points into its own samples.
    pixel* block() { return samples.data() + BLOCK_OFFSET; }
    int at(int x, int y) { return block()[y * PLANE_STRIDE + x]; }
};

Plane randomPlane(uint32_t seed)
{
    std::mt19937 rng(seed);
    Plane plane;
    for (pixel& s : plane.samples)
        s = (pixel)(rng() & 255);
    return plane;
}

// Neighbour unit flags in line order (left units bottom-up, corner, above units) from a sample
// predicate that is constant over each unit.
std::vector<uint8_t> unitFlags(const SampleAvailable& available, int n, int unitSize)
{
    // The references on each side run over twice the block size. For n = 8 and units of 4 there
    // are 4 units per side and 9 flags: 0 to 3 run up the left side from y = 15, 4 is the corner,
    // and 5 to 8 run right along the row above.
    const int perSide = 2 * n / unitSize;
    std::vector<uint8_t> flags(2 * perSide + 1);
    for (int u = 0; u < perSide; u++)
    {
        // Each flag is taken from one sample of its unit, the lowest for the left column and the
        // leftmost for the row above. That is why the predicate must not change within a unit.
        flags[u] = available(-1, 2 * n - 1 - u * unitSize);
        flags[perSide + 1 + u] = available(u * unitSize, -1);
    }
    flags[perSide] = available(-1, -1);
    return flags;
}

// Runs the substitution under test on a plane. The sample predicate is first reduced to unit
// flags, the form fillReferenceSamples takes.
void fillFromPlane(Plane& plane, const SampleAvailable& available, int n, int unitSize, pixel* adiBuf)
{
    std::vector<uint8_t> flags = unitFlags(available, n, unitSize);
    // A plain bool array is needed for the call. Its size would hold one flag per reference sample
    // of the largest block, so it is more than enough for flags per unit.
    bool boolFlags[4 * MAX_INTRA_REF_SIZE + 1];
    for (size_t i = 0; i < flags.size(); i++)
        boolFlags[i] = flags[i] != 0;
    TComPattern::fillReferenceSamples(plane.block(), PLANE_STRIDE, boolFlags, unitSize, n, adiBuf);
}

// Compares row 0 / column 0 of a buffer in the reference layout with the model.
void expectBufferEquals(IntraRefs& expected, const pixel* buf, const std::string& what)
{
    // Row 0 of the buffer holds the corner followed by the samples above, and column 0 holds the
    // same corner followed by the left samples, one buffer row apart.
    EXPECT_EQ(expected.p(-1, -1), buf[0]) << what << " corner";
    for (int i = 0; i < 2 * expected.n; i++)
    {
        EXPECT_EQ(expected.p(i, -1), buf[1 + i]) << what << " above x=" << i;
        EXPECT_EQ(expected.p(-1, i), buf[(1 + i) * REF_BUF_STRIDE]) << what << " left y=" << i;
    }
}

// Availability patterns over the neighbours of an n x n block, for units of unitSize samples.
struct AvailabilityCase
{
    const char* name;
    std::function<bool(int x, int y, int n, int unitSize)> available;
};

// In "every other unit" with n = 8 and units of 4, the left rows 0 to 3 and 8 to 11, the corner,
// and columns 4 to 7 and 12 to 15 above are usable. The gaps then have to be filled several times
// along the line, not just at its ends.
const AvailabilityCase availabilityCases[] = {
    { "nothing", [](int, int, int, int) { return false; } },
    { "everything", [](int, int, int, int) { return true; } },
    { "left column only", [](int x, int y, int, int) { return x < 0 && y >= 0; } },
    { "left without below-left", [](int x, int y, int n, int) { return x < 0 && y >= 0 && y < n; } },
    { "above row only", [](int, int y, int, int) { return y < 0; } },
    { "corner and above, no above-right", [](int x, int y, int n, int) { return (x < 0 && y < 0) || (y < 0 && x < n); } },
    { "corner only", [](int x, int y, int, int) { return x < 0 && y < 0; } },
    { "above-right only", [](int x, int y, int n, int) { return y < 0 && x >= n; } },
    { "below-left only", [](int x, int y, int n, int) { return x < 0 && y >= n; } },
    { "every other unit", [](int x, int y, int, int u) { return x < 0 ? (y < 0 || (y / u) % 2 == 0) : (x / u) % 2 == 1; } },
    { "second above unit missing", [](int x, int y, int, int u) { return !(y < 0 && x >= u && x < 2 * u); } },
};

class TComPatternTest : public ::testing::Test
{
protected:

    // The reference and prediction code calls through the global primitives table, so its intra
    // entries must be set before each test.
    void SetUp() override { Setup_C_IPredPrimitives(primitives); }

    std::vector<pixel> m_adiBuf = std::vector<pixel>(REF_BUF_SIZE);
};

} // namespace

// Runs every availability pattern at every block size. The same predicate drives the code and the
// model, so a difference can come from nothing but the substitution.
TEST_F(TComPatternTest, SubstitutionFollowsTheLineOfReferences)
{
    Plane plane = randomPlane(1);
    // A 4x4 luma unit covers 2x2 chroma samples, hence the unit size of 2. Chroma blocks end at
    // 32, and the 0 fills the unused fifth place.
    struct Geometry { int unitSize; int sizes[5]; };
    const Geometry geometries[] = { { 4, { 4, 8, 16, 32, 64 } }, { 2, { 4, 8, 16, 32, 0 } } }; // luma, chroma
    for (const Geometry& g : geometries)
        for (int n : g.sizes)
        {
            if (!n)
                continue;
            for (const AvailabilityCase& c : availabilityCases)
            {
                auto available = [&](int x, int y) { return c.available(x, y, n, g.unitSize); };
                fillFromPlane(plane, available, n, g.unitSize, m_adiBuf.data());
                IntraRefs expected = substitutedRefs(n, available, [&](int x, int y) { return plane.at(x, y); });
                expectBufferEquals(expected, m_adiBuf.data(),
                                   std::string(c.name) + " size " + std::to_string(n) + " unit " + std::to_string(g.unitSize));
            }
        }
}

// Checks two patterns against the plane itself rather than the model, so an error shared by the
// model and the code would still show.
TEST_F(TComPatternTest, MissingReferencesTakeTheNearestUsableSample)
{
    Plane plane = randomPlane(2);
    const int n = 8;
    // Left neighbours only: corner and above repeat the top-most left sample.
    fillFromPlane(plane, [](int x, int y) { return x < 0 && y >= 0 && y < 8; }, n, 4, m_adiBuf.data());
    const int topLeft = plane.at(-1, 0);
    // Index 0 is the corner, and 1 to 16 are the samples above and above-right. All of them come
    // after the left column on the reference line, so they take its last usable sample, at y = 0.
    for (int i = 0; i <= 2 * n; i++)
        EXPECT_EQ(topLeft, m_adiBuf[i]) << i;
    // and the missing below-left repeats the bottom-most available left sample
    for (int y = n; y < 2 * n; y++)
        EXPECT_EQ(plane.at(-1, n - 1), m_adiBuf[(1 + y) * REF_BUF_STRIDE]) << y;

    // Nothing usable: every sample is mid-grey.
    fillFromPlane(plane, [](int, int) { return false; }, n, 4, m_adiBuf.data());
    // Mid-grey is 128 for 8-bit samples. Index 0 is the corner in both checks, since row and
    // column share it.
    for (int i = 0; i <= 2 * n; i++)
    {
        EXPECT_EQ(128, m_adiBuf[i]);
        EXPECT_EQ(128, m_adiBuf[i * REF_BUF_STRIDE]);
    }
}

// The filtered copy has two forms: the [1 2 1] filter, and a bilinear ramp for smooth 32x32
// references. The cases cover both forms and the conditions that rule the second one out.
TEST_F(TComPatternTest, FilteredCopyIsTheSmoothedReferences)
{
    Plane noisy = randomPlane(3);
    // A smooth ramp that the 32x32 bilinear rule accepts.
    Plane ramp;
    // The value grows by one per step, so second differences are zero. The references of a 32x32
    // block start at plane position 7 and end at 71, which gives at most 40 + 7 + 71 = 118, so
    // nothing they use wraps around.
    for (int y = 0; y < PLANE_STRIDE; y++)
        for (int x = 0; x < PLANE_STRIDE; x++)
            ramp.samples[y * PLANE_STRIDE + x] = (pixel)(40 + x + y);

    struct Case { const char* name; Plane* plane; int n; bool strong; bool expectBilinear; };
    // The bilinear form needs a size of 32, the strong setting and smooth references together. The
    // ramp cases drop one condition at a time, and "noisy 32" drops the smoothness.
    Case cases[] = {
        { "noisy 8", &noisy, 8, true, false },
        { "noisy 16", &noisy, 16, true, false },
        { "noisy 32 strong on", &noisy, 32, true, false },
        { "ramp 32 strong on", &ramp, 32, true, true },
        { "ramp 32 strong off", &ramp, 32, false, false },
        { "ramp 16 strong on", &ramp, 16, true, false },
        { "noisy 4", &noisy, 4, true, false },
    };
    for (Case& c : cases)
    {
        auto all = [](int, int) { return true; };
        fillFromPlane(*c.plane, all, c.n, 4, m_adiBuf.data());
        TComPattern::filterReferenceSamples(m_adiBuf.data(), c.n, c.strong);
        IntraRefs refs = substitutedRefs(c.n, all, [&](int x, int y) { return c.plane->at(x, y); });
        // Confirms that the model takes the branch the case is meant for. Without this, a change
        // to the sample data could leave one of the two forms untested.
        EXPECT_EQ(c.expectBilinear, bilinearSmoothing(refs, c.strong)) << c.name;
        IntraRefs expected = filteredRefs(refs, c.strong);
        // The smoothed copy follows the unfiltered one in the same buffer, 2n + 1 rows further on,
        // which is row 17 for an 8x8 block.
        expectBufferEquals(expected, m_adiBuf.data() + (2 * c.n + 1) * REF_BUF_STRIDE, c.name);
    }
}

TEST_F(TComPatternTest, StrongSmoothingNeedsSecondDifferencesBelowEight)
{
    // Flat references with the middle sample of the above row or the left column raised by d:
    // its second difference is 2d, so d = 3 keeps the bilinear form for the whole block and d = 4
    // falls back to the [1 2 1] filter.
    struct Case { bool inAboveRow; int deviation; bool bilinear; };
    // For d = 3 the second difference is |100 + 100 - 2 * 103| = 6, which is under 8. For d = 4 it
    // is 8, which is no longer under the limit. Each side is tested alone, because one failing
    // side is enough to reject the bilinear form.
    const Case cases[] = { { true, 3, true }, { true, 4, false }, { false, 3, true }, { false, 4, false } };
    for (const Case& c : cases)
    {
        Plane plane;
        std::fill(plane.samples.begin(), plane.samples.end(), 100);
        // Position 31 is the middle sample of the 64 on a side. In the row above it is x = 31, y =
        // -1, and in the left column it is x = -1, y = 31.
        plane.block()[c.inAboveRow ? -PLANE_STRIDE + 31 : 31 * PLANE_STRIDE - 1] = (pixel)(100 + c.deviation);
        auto all = [](int, int) { return true; };
        fillFromPlane(plane, all, 32, 4, m_adiBuf.data());
        TComPattern::filterReferenceSamples(m_adiBuf.data(), 32, true);

        IntraRefs refs = substitutedRefs(32, all, [&](int x, int y) { return plane.at(x, y); });
        ASSERT_EQ(c.bilinear, bilinearSmoothing(refs, true));
        IntraRefs expected = filteredRefs(refs, true);
        expectBufferEquals(expected, m_adiBuf.data() + 65 * REF_BUF_STRIDE, "deviation " + std::to_string(c.deviation));
        // Bilinear between equal ends is flat; the [1 2 1] filter spreads the bump.
        const pixel* filtered = m_adiBuf.data() + 65 * REF_BUF_STRIDE;
        // The corner takes index 0, so the sample at position 31 is found at index 32.
        const int middle = c.inAboveRow ? filtered[32] : filtered[32 * REF_BUF_STRIDE];
        // For d = 4 the [1 2 1] filter gives (400 + 8 + 2) >> 2 = 102, so a wrong choice of filter
        // shows in this one sample.
        EXPECT_EQ(c.bilinear ? 100 : (400 + 2 * c.deviation + 2) >> 2, middle);
    }
}

// Compares three statements of one rule: the table, the function and, up to 32x32, the model. The
// last check makes sure the pointer handed to prediction follows the same rule.
TEST_F(TComPatternTest, FilterRuleMatchesTheModeTable)
{
    for (uint32_t log2Size = 2; log2Size <= 6; log2Size++)
        for (uint32_t mode = 0; mode < 35; mode++)
        {
            EXPECT_EQ(IntraFilterType[log2Size - 2][mode] != 0, TComPattern::isFilteredMode(mode, log2Size))
                << "size " << (1 << log2Size) << " mode " << mode;
            if (log2Size <= 5)
            {
                EXPECT_EQ(usesFilteredRefs((int)mode, 1 << log2Size), TComPattern::isFilteredMode(mode, log2Size))
                    << "size " << (1 << log2Size) << " mode " << mode;
            }
            // The filtered copy begins 2n + 1 rows into the buffer, and (2 << log2Size) + 1 is
            // that number. For log2Size 3 it is 17.
            const pixel* expected = m_adiBuf.data() + (TComPattern::isFilteredMode(mode, log2Size) ? ((2 << log2Size) + 1) * REF_BUF_STRIDE : 0);
            EXPECT_EQ(expected, TComPattern::getPredictorPtr(mode, log2Size, m_adiBuf.data()));
        }
}

// Predicts each of the 35 modes from references built the way a caller would build them. This
// tests the choice between plain and filtered references together with the prediction equations.
TEST_F(TComPatternTest, LumaPredictionOfEveryModeAndSize)
{
    TComPrediction pred;
    // The prediction buffers are allocated here, so this has to precede the first use of
    // m_predBuf.
    ASSERT_TRUE(pred.initTempBuff());
    Plane noisy = randomPlane(4);
    Plane ramp;
    for (int y = 0; y < PLANE_STRIDE; y++)
        for (int x = 0; x < PLANE_STRIDE; x++)
            ramp.samples[y * PLANE_STRIDE + x] = (pixel)(200 - x + (y >> 1));
    struct Case { const char* name; Plane* plane; int n; };
    Case cases[] = { { "noisy", &noisy, 4 }, { "noisy", &noisy, 8 }, { "noisy", &noisy, 16 },
                     { "noisy", &noisy, 32 }, { "smooth", &ramp, 32 } };
    // Wider than the largest block, so code that stepped by the block size instead of the stride
    // would put its rows in the wrong place.
    const int dstStride = 40;
    std::vector<pixel> dst(dstStride * 32);
    for (Case& c : cases)
    {
        // Left half of the neighbours missing below, so substitution feeds the prediction too.
        auto available = [&](int x, int y) { return !(x < 0 && y >= c.n + 4); };
        fillFromPlane(*c.plane, available, c.n, 4, pred.m_predBuf);
        TComPattern::filterReferenceSamples(pred.m_predBuf, c.n, true);
        // The order of these three calls matters. Substitution writes the plain references, the
        // filter reads them and adds the smoothed copy, and this call then takes both forms into
        // the separate arrays.
        TComPattern::copyReferenceArrays(pred.m_predBuf, c.n, pred.m_refAbove, pred.m_refLeft, pred.m_refAboveFlt, pred.m_refLeftFlt);
        IntraRefs refs = substitutedRefs(c.n, available, [&](int x, int y) { return c.plane->at(x, y); });
        IntraRefs filtered = filteredRefs(refs, true);
        for (int mode = 0; mode < 35; mode++)
        {
            // The model is told which references to use, while predIntraLumaAng is handed just the
            // mode and the size. The last argument switches on the edge filters that belong to
            // luma.
            std::vector<int> expected = predictIntra(usesFilteredRefs(mode, c.n) ? filtered : refs, mode, true);
            pred.predIntraLumaAng(mode, dst.data(), dstStride, c.n);
            // Mismatches are counted so that a broken mode gives one failure line instead of up to
            // 1024.
            int mismatches = 0;
            for (int y = 0; y < c.n; y++)
                for (int x = 0; x < c.n; x++)
                    mismatches += expected[y * c.n + x] != dst[y * dstStride + x];
            EXPECT_EQ(0, mismatches) << c.name << " size " << c.n << " mode " << mode;
        }
    }
}

// Chroma prediction must use the unfiltered references for every mode and leave the block edges
// alone, so the model gets the plain references and false for the edge filters.
TEST_F(TComPatternTest, ChromaPredictionHasNoFilters)
{
    TComPrediction pred;
    ASSERT_TRUE(pred.initTempBuff());
    Plane cb = randomPlane(5);
    Plane cr = randomPlane(6);
    const int dstStride = 40;
    std::vector<pixel> dst(dstStride * 32);
    for (int n : { 4, 8, 16, 32 })
    {
        auto available = [&](int x, int y) { return !(y < 0 && x >= n); }; // no above-right
        fillFromPlane(cb, available, n, 2, TComPattern::getAdiCbBuf(pred.m_predBuf));
        // Both chroma planes share one buffer, and the start of the Cr part depends on the block
        // size. Filling both before predicting either would reveal an overlap, because Cr would
        // then have overwritten Cb.
        fillFromPlane(cr, available, n, 2, TComPattern::getAdiCrBuf(n, n, pred.m_predBuf));
        Plane* planes[2] = { &cb, &cr };
        pixel* bufs[2] = { TComPattern::getAdiCbBuf(pred.m_predBuf), TComPattern::getAdiCrBuf(n, n, pred.m_predBuf) };
        for (int plane = 0; plane < 2; plane++)
        {
            IntraRefs refs = substitutedRefs(n, available, [&](int x, int y) { return planes[plane]->at(x, y); });
            for (int mode = 0; mode < 35; mode++)
            {
                std::vector<int> expected = predictIntra(refs, mode, false);
                pred.predIntraChromaAng(bufs[plane], mode, dst.data(), dstStride, n);
                int mismatches = 0;
                for (int y = 0; y < n; y++)
                    for (int x = 0; x < n; x++)
                        mismatches += expected[y * n + x] != dst[y * dstStride + x];
                EXPECT_EQ(0, mismatches) << "plane " << plane << " size " << n << " mode " << mode;
            }
        }
    }
}

TEST_F(TComPatternTest, EdgeFilterOfTheVerticalModeEndsAtSixteen)
{
    // Mode 26 copies the above row (100); for luma blocks up to 16x16 the first column moves half
    // way towards the left references (200) from the corner (100). Chroma never does.
    TComPrediction pred;
    ASSERT_TRUE(pred.initTempBuff());
    Plane plane;
    // The samples left of the block become 200 from its first row down, while the corner and the
    // row above stay at 100.
    for (int y = 0; y < PLANE_STRIDE; y++)
        for (int x = 0; x < PLANE_STRIDE; x++)
            plane.samples[y * PLANE_STRIDE + x] = (pixel)(x < 8 && y >= 8 ? 200 : 100);
    std::vector<pixel> dst(32 * 32);
    for (int n : { 16, 32 })
    {
        fillFromPlane(plane, [](int, int) { return true; }, n, 4, pred.m_predBuf);
        TComPattern::filterReferenceSamples(pred.m_predBuf, n, false);
        TComPattern::copyReferenceArrays(pred.m_predBuf, n, pred.m_refAbove, pred.m_refLeft, pred.m_refAboveFlt, pred.m_refLeftFlt);
        pred.predIntraLumaAng(26, dst.data(), n, n);
        for (int y = 0; y < n; y++)
        {
            // The first column is 100 + ((200 - 100) >> 1) = 150 where the edge filter applies.
            // The column beside it must remain 100 at both sizes.
            EXPECT_EQ(n == 16 ? 150 : 100, dst[y * n]) << n << " row " << y;
            EXPECT_EQ(100, dst[y * n + 1]) << n << " row " << y;
        }
        // The unfiltered references lie at the start of m_predBuf, so the same samples serve as
        // chroma references, and even the 16x16 block must keep a plain first column.
        pred.predIntraChromaAng(pred.m_predBuf, 26, dst.data(), n, n);
        for (int y = 0; y < n; y++)
            EXPECT_EQ(100, dst[y * n]) << "chroma " << n << " row " << y;
    }
}

// References gathered from a coded picture: availability by picture border, coding order (the
// standard's z-scan rule) and constrained intra, judged here from sample positions alone.
namespace {

// Adds random samples and prediction modes to the coded picture, along with a checker that works
// out from picture coordinates which neighbours are usable, without using the code's own neighbour
// lookup.
struct CodedPictureFixture : PictureFixture
{
    std::vector<pixel> m_adiBuf = std::vector<pixel>(REF_BUF_SIZE);

    void SetUp() override
    {
        PictureFixture::SetUp();
        Setup_C_IPredPrimitives(primitives);
        std::mt19937 rng(7);
        TComPicYuv* recon = pic.getPicYuvRec();
        // Filling starts at the allocation, not at the picture origin, so the margins hold random
        // values too. A reference wrongly read from outside the picture then differs from the
        // model with high probability.
        pixel* planes[3] = { recon->m_lumaAlloc, recon->m_cbAlloc, recon->m_crAlloc };
        const size_t sizes[3] = { (size_t)recon->m_lumaStride * (HEIGHT + 2 * recon->m_lumaMarginY),
                                  (size_t)recon->m_chromaStride * (HEIGHT / 2 + 2 * recon->m_chromaMarginY),
                                  (size_t)recon->m_chromaStride * (HEIGHT / 2 + 2 * recon->m_chromaMarginY) };
        for (int plane = 0; plane < 3; plane++)
            for (size_t i = 0; i < sizes[plane]; i++)
                planes[plane][i] = (pixel)(rng() & 255);
        // Every CTU belongs to the slice; units are intra or inter at random.
        for (uint32_t addr = 0; addr < pic.getNumCUsInFrame(); addr++)
        {
            ctu(addr).initCU(&pic, addr);
            // About three units in four are intra. Modes change from unit to unit, without regard
            // to CU shapes, which makes constrained intra leave gaps at many places along the
            // line.
            for (uint32_t i = 0; i < ctu(addr).m_numParts; i++)
                ctu(addr).m_predModes[i] = (rng() & 3) ? MODE_INTRA : MODE_INTER;
        }
    }

    // Whether the luma sample (x, y) of the picture may serve as a reference of the block whose
    // top-left sample is (blockX, blockY).
    bool lumaUsable(int x, int y, int blockX, int blockY)
    {
        if (x < 0 || y < 0 || x >= WIDTH || y >= HEIGHT)
            return false;
        // Rounded up, so a partial CTU at the right border gets an address of its own.
        const int ctusPerRow = (WIDTH + 63) / 64;
        const uint32_t ctuAddr = (uint32_t)((y / 64) * ctusPerRow + x / 64);
        const uint32_t curAddr = (uint32_t)((blockY / 64) * ctusPerRow + blockX / 64);
        // Units are 4x4 samples with 16 per row of a 64x64 CTU, and the table gives their position
        // in coding order.
        const uint32_t unit = g_rasterToZscan[((y % 64) / 4) * 16 + (x % 64) / 4];
        const uint32_t curUnit = g_rasterToZscan[((blockY % 64) / 4) * 16 + (blockX % 64) / 4];
        // A neighbour must come before the block in coding order. For a block at (8, 0), unit 4,
        // the sample below-left at (7, 8) lies in unit 9, which is not coded yet and so is not
        // usable.
        if (ctuAddr > curAddr || (ctuAddr == curAddr && unit >= curUnit))
            return false;
        // Constrained intra also demands that the neighbour itself was coded intra, judged by the
        // unit that holds the sample.
        return !pps.m_constrainedIntraPred || ctu(ctuAddr).m_predModes[unit] == MODE_INTRA;
    }

    int reconSample(int plane, int x, int y)
    {
        TComPicYuv* recon = pic.getPicYuvRec();
        const pixel* origin = plane == 0 ? recon->getLumaAddr() : plane == 1 ? recon->getCbAddr() : recon->getCrAddr();
        return origin[y * recon->getPlaneStride(plane) + x];
    }

    // Checks luma (both copies) and chroma references of the transform block at unit absPartIdx
    // of cu, trDepth below it, against the model.
    void checkBlock(const TComDataCU& cu, uint32_t absPartIdx, uint32_t trDepth)
    {
        // A record for part of a CTU counts its units from its own start, so its offset in the CTU
        // is added. For a whole CTU the offset is 0.
        const uint32_t ctuIdx = cu.m_absPartIdx + absPartIdx;
        const int ctusPerRow = (WIDTH + 63) / 64;
        const int blockX = (int)((cu.m_ctuAddr % ctusPerRow) * 64 + g_rasterToPelX[g_zscanToRaster[ctuIdx]]);
        const int blockY = (int)((cu.m_ctuAddr / ctusPerRow) * 64 + g_rasterToPelY[g_zscanToRaster[ctuIdx]]);
        const int n = (int)cu.m_widths[0] >> trDepth;
        if (blockX + n > WIDTH || blockY + n > HEIGHT)
            return; // such a block is never coded
        const std::string where = "block " + std::to_string(n) + " at " + std::to_string(blockX) + "," +
                                  std::to_string(blockY) + (pps.m_constrainedIntraPred ? " constrained" : "");

        // The model asks about positions relative to the block, and these lambdas shift them to
        // picture positions.
        auto usable = [&](int x, int y) { return lumaUsable(blockX + x, blockY + y, blockX, blockY); };
        IntraRefs refs = substitutedRefs(n, usable, [&](int x, int y) { return reconSample(0, blockX + x, blockY + y); });
        TComPattern::initAdiPattern(&cu, absPartIdx, trDepth, m_adiBuf.data());
        expectBufferEquals(refs, m_adiBuf.data(), where);
        // The comparison of the smoothed copy stops at 32x32, the largest transform block. For
        // 64x64 just the substitution is checked.
        if (n <= 32)
        {
            IntraRefs filtered = filteredRefs(refs, sps.m_strongIntraSmoothing);
            expectBufferEquals(filtered, m_adiBuf.data() + (2 * n + 1) * REF_BUF_STRIDE, where + " filtered");
        }

        if (n < 8)
            return; // 4x4 luma blocks share the chroma block of their 8x8 parent
        const int c = n / 2;
        TComPattern::initAdiPatternChroma(&cu, absPartIdx, trDepth, m_adiBuf.data());
        // A chroma position is judged by the luma sample at twice its distance from the block.
        // Chroma x = -1 becomes luma x = -2, still inside the unit next to the block.
        auto chromaUsable = [&](int x, int y) { return lumaUsable(blockX + 2 * x, blockY + 2 * y, blockX, blockY); };
        for (int plane = 1; plane <= 2; plane++)
        {
            IntraRefs chroma = substitutedRefs(c, chromaUsable, [&](int x, int y) {
                return reconSample(plane, blockX / 2 + x, blockY / 2 + y);
            });
            pixel* buf = plane == 1 ? TComPattern::getAdiCbBuf(m_adiBuf.data()) : TComPattern::getAdiCrBuf(c, c, m_adiBuf.data());
            expectBufferEquals(chroma, buf, where + " plane " + std::to_string(plane));
        }
    }

    // Every transform block of every size in the CU.
    void checkEveryBlock(const TComDataCU& cu)
    {
        for (uint32_t trDepth = 0; (cu.m_widths[0] >> trDepth) >= 4; trDepth++)
        {
            // Each transform depth quarters the blocks. A 64x64 CU has 256 units, so the step goes
            // 256, 64, 16, 4, 1, ending at single 4x4 blocks.
            const uint32_t step = cu.m_numParts >> (2 * trDepth);
            for (uint32_t absPartIdx = 0; absPartIdx < cu.m_numParts; absPartIdx += step)
                checkBlock(cu, absPartIdx, trDepth);
        }
    }
};

} // namespace

TEST_F(CodedPictureFixture, ReferencesOfEveryBlockFollowBordersAndCodingOrder)
{
    // Corner, top row, left column, interior, right column (48 wide) and bottom row (16 high).
    for (bool constrained : { false, true })
    {
        pps.m_constrainedIntraPred = constrained;
        sps.m_strongIntraSmoothing = constrained; // both settings of the smoothing, in passing
        for (uint32_t addr : { 0u, 1u, 3u, 4u, 5u, 7u })
            checkEveryBlock(ctu(addr));
    }
}

TEST_F(CodedPictureFixture, SubCURecordFindsItsNeighboursInThePicture)
{
    // The last 32x32 quadrant of an interior CTU, searched in a record of its own: neighbours
    // outside it come from the picture's CTU records.
    pps.m_constrainedIntraPred = true;
    TComDataCU& parent = ctu(4);
    TComDataCU sub;
    ASSERT_TRUE(sub.create(64, 32, 32, 4));
    // Quadrant 3 has the other three quadrants coded before it, while quadrant 1 has its
    // below-left neighbours in quadrant 2, which comes later and must count as missing.
    for (uint32_t quadrant : { 1u, 3u })
    {
        sub.initSubCU(parent, quadrant, 1, SLICE_QP);
        // The checker judges modes by the picture's records and the code may read them from sub,
        // so both have to hold the same modes for constrained intra to agree.
        for (uint32_t i = 0; i < sub.m_numParts; i++)
            sub.m_predModes[i] = parent.m_predModes[sub.m_absPartIdx + i];
        checkEveryBlock(sub);
    }
}

// The first block of the picture has no neighbours, so every reference is 128. Any mode that
// interpolates, averages or copies equal values must return the same value, filtered or not.
TEST_F(CodedPictureFixture, PictureCornerPredictsMidGrey)
{
    TComPrediction pred;
    ASSERT_TRUE(pred.initTempBuff());
    std::vector<pixel> dst(16 * 16);
    // These depths give blocks of 16, 8 and 4 samples, all at the top-left of CTU 0.
    for (uint32_t trDepth : { 2u, 3u, 4u })
    {
        const int n = 64 >> trDepth;
        TComPattern::initAdiPattern(&ctu(0), 0, trDepth, pred.m_predBuf, pred.m_refAbove, pred.m_refLeft,
                                    pred.m_refAboveFlt, pred.m_refLeftFlt);
        for (uint32_t mode = 0; mode < 35; mode++)
        {
            pred.predIntraLumaAng(mode, dst.data(), n, n);
            for (int i = 0; i < n * n; i++)
                ASSERT_EQ(128, dst[i]) << "size " << n << " mode " << mode;
        }
    }
}

TEST_F(CodedPictureFixture, ConstrainedIntraSubstitutesAnInterAbove)
{
    // Block 8x8 at the top-left of CTU 4: the row above lies in CTU 1, coded inter; the corner
    // (CTU 0) and the left column (CTU 3) are intra. With constrained intra the above row repeats
    // the corner sample; without, it is the reconstruction.
    memset(ctu(0).m_predModes, MODE_INTRA, ctu(0).m_numParts);
    // The whole CTU above is made inter, so both the 8 samples above the block and the 8
    // above-right of it are unusable when intra is constrained.
    memset(ctu(1).m_predModes, MODE_INTER, ctu(1).m_numParts);
    memset(ctu(3).m_predModes, MODE_INTRA, ctu(3).m_numParts);
    for (bool constrained : { false, true })
    {
        pps.m_constrainedIntraPred = constrained;
        TComPattern::initAdiPattern(&ctu(4), 0, 3, m_adiBuf.data());
        // The CTU starts at (64, 64), so its corner neighbour is sample (63, 63), the last one of
        // CTU 0. It comes just before the row above on the reference line and is therefore the
        // value that gets repeated.
        const int corner = reconSample(0, 63, 63);
        ASSERT_EQ(corner, m_adiBuf[0]);
        for (int x = 0; x < 16; x++)
            EXPECT_EQ(constrained ? corner : reconSample(0, 64 + x, 63), m_adiBuf[1 + x]) << constrained << " x=" << x;
        // The left column is intra and coded earlier, so it must be the reconstruction in both
        // settings, which shows that substitution leaves usable samples alone.
        for (int y = 0; y < 8; y++)
            EXPECT_EQ(reconSample(0, 63, 64 + y), m_adiBuf[(1 + y) * REF_BUF_STRIDE]) << constrained << " y=" << y;
    }
}

TEST_F(CodedPictureFixture, PatternRecordsTheBlockPositionAndPictureEdges)
{
    TComDataCU sub;
    ASSERT_TRUE(sub.create(64, 32, 32, 4));
    // The index absPartIdx counts from the start of the quadrant, and x and y are the expected
    // luma position in the picture. In the last case CTU 4 starts at (64, 64), quadrant 3 adds
    // (32, 32), and 16 units skip one 16x16 block to the right, giving (112, 96).
    struct Case { uint32_t ctuAddr; uint32_t quadrant; uint32_t absPartIdx; uint32_t trDepth; int x; int y; };
    const Case cases[] = {
        { 0, 0, 0, 1, 0, 0 },     // picture corner
        { 0, 1, 0, 2, 32, 0 },    // top edge
        { 0, 2, 4, 2, 8, 32 },    // second 8x8 of the lower-left quadrant
        { 3, 0, 0, 0, 0, 64 },    // left edge
        { 4, 3, 16, 1, 112, 96 }  // interior: second 16x16 of the last quadrant
    };
    for (const Case& c : cases)
    {
        sub.initSubCU(ctu(c.ctuAddr), c.quadrant, 1, SLICE_QP);
        TComPattern pattern;
        pattern.initPattern(&sub, c.trDepth, c.absPartIdx);
        // The record covers a 32x32 quadrant, so transform depth 2 gives an 8x8 block.
        const int n = 32 >> c.trDepth;
        TComPicYuv* recon = pic.getPicYuvRec();
        // Comparing addresses checks the position and the stride at once. The chroma origin below
        // must sit at half the luma position in both directions.
        EXPECT_EQ(recon->getLumaAddr() + c.y * recon->getStride() + c.x, pattern.m_patternY.m_patternOrigin) << c.x << "," << c.y;
        EXPECT_EQ(recon->getCrAddr() + c.y / 2 * recon->getCStride() + c.x / 2, pattern.m_patternCr.m_patternOrigin);
        EXPECT_EQ(n, pattern.m_patternY.m_roiWidth);
        EXPECT_EQ(n / 2, pattern.m_patternCb.m_roiHeight);
        EXPECT_EQ(recon->getCStride(), pattern.m_patternCb.m_patternStride);
        // The left offset is set when the block has a column to its left inside the picture, and
        // the above offset likewise for a row above. Testing one on luma and the other on Cr
        // covers two planes with one pair of checks.
        EXPECT_EQ(c.x > 0, pattern.m_patternY.m_offsetLeft) << c.x << "," << c.y;
        EXPECT_EQ(c.y > 0, pattern.m_patternCr.m_offsetAbove) << c.x << "," << c.y;
    }
}
