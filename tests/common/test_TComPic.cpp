// Picture records: creation geometry, the lowres planes and the loop-filter block lists.
#include "picture_helpers.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace ovra;

namespace {

// One picture size and CTU size with the results create() should give. The first three expected
// fields count CTUs and 4x4 units, the last five describe the half-resolution planes. A partial
// CTU or 8x8 lowres block at the right or bottom edge counts as a whole one.
struct GeometryCase
{
    int width, height, ctu;
    uint32_t ctusPerRow, ctuRows, unitsPerCtu;
    int lowresWidth, lowresLines, lowresStride, blocksPerRow, blockRows;
};

// First row traced: 416 / 64 = 6.5 gives 7 CTUs per row, 240 / 64 = 3.75 gives 4 rows, and (64 /
// 4) squared gives 256 units. The lowres plane is 208x120, so 208 / 8 = 26 blocks by 120 / 8 = 15.
// Each lowres margin is ctu + 16 samples, hence the 160 added to the width before rounding.
const GeometryCase GEOMETRY_CASES[] =
{
    { 416, 240, 64, 7, 4, 256, 208, 120, 384, 26, 15 },   // 208 + 160 rounded up to 32
    { 176, 144, 64, 3, 3, 256, 88, 72, 256, 11, 9 },
    { 176, 144, 16, 11, 9, 16, 88, 72, 160, 11, 9 },      // 32-sample margins
    { 200, 120, 32, 7, 4, 64, 100, 60, 224, 13, 8 },      // partial lowres blocks
};

// SetUp picks no CTU size, so a test has to call setGeometry itself before it creates a picture.
struct PicFixture : ::testing::Test
{
    void SetUp() override
    {
        initROM();
        Setup_C_Primitives(primitives);
    }
    // The geometry is global state that outlives a test, so the 64-sample setting is put back
    // after tests that switch to 16 or 32.
    void TearDown() override { setGeometry(64); }
};

// Halves round up: avg(1, 2) is 2. Nesting it rounds at each level, so the result can exceed a
// single four-sample mean: samples 0, 1, 0, 0 give 1 here, but (1 + 2) >> 2 gives 0.
int avg(int a, int b) { return (a + b + 1) >> 1; }

} // namespace

TEST_F(PicFixture, CreationGeometryOfPlanesCtusRowsAndLowres)
{
    for (const GeometryCase& c : GEOMETRY_CASES)
    {
        setGeometry((uint32_t)c.ctu);
        TComPic pic;
        ASSERT_TRUE(pic.create(c.width, c.height, c.ctu, c.ctu, (int)g_maxCUDepth, TComCropWindow(), TComCropWindow(), 2));
        const TComPicSym& sym = pic.m_picSym;
        EXPECT_EQ(sym.m_ctusPerRow, c.ctusPerRow) << c.width;
        EXPECT_EQ(sym.m_ctuRows, c.ctuRows) << c.width;
        EXPECT_EQ(sym.m_ctuCount, c.ctusPerRow * c.ctuRows) << c.width;
        EXPECT_EQ(sym.m_unitsPerCtu, c.unitsPerCtu) << c.width;
        EXPECT_EQ(sym.m_unitWidth, 4u) << c.width;
        // The last CTU may lie partly outside the picture, yet its record still holds the full
        // number of units.
        EXPECT_EQ(pic.getCU(sym.m_ctuCount - 1)->m_numParts, c.unitsPerCtu) << c.width;
        EXPECT_EQ(pic.m_rowEncodedCount[c.ctuRows - 1], 0u) << c.width;
        EXPECT_EQ(pic.m_origPicYuv.m_lumaStride, c.width + 2 * (c.ctu + 16)) << c.width;
        // The chroma margin is not halved with the width: for 416 and CTU 64 the stride is 208 +
        // 160 = 368.
        EXPECT_EQ(pic.m_reconPicYuv.m_chromaStride, c.width / 2 + 2 * (c.ctu + 16)) << c.width;
        EXPECT_EQ(pic.getSlice()->m_pic, &pic);

        const Lowres& low = pic.m_lowres;
        EXPECT_TRUE(low.m_isLowres);
        EXPECT_EQ(low.m_width, c.lowresWidth) << c.width;
        EXPECT_EQ(low.m_lines, c.lowresLines) << c.width;
        EXPECT_EQ(low.m_stride, c.lowresStride) << c.width;
        EXPECT_EQ(low.m_blocksPerRow, c.blocksPerRow) << c.width;
        EXPECT_EQ(low.m_blockRows, c.blockRows) << c.width;
        EXPECT_EQ(low.m_fullPelPlane, low.m_lowresPlanes[0]);
        // Distance from the start of the allocation to sample (0, 0): the top margin rows plus the
        // left margin. For the first case that is 80 * 384 + 80 = 30800.
        EXPECT_EQ(low.m_lowresPlanes[3] - low.m_buffer[3], (c.ctu + 16) * c.lowresStride + c.ctu + 16) << c.width;
    }
}

TEST_F(PicFixture, LowresTablesAreSizedByTheBFrameCount)
{
    setGeometry(64);
    TComPic pic;
    ASSERT_TRUE(pic.create(176, 144, 64, 64, 4, TComCropWindow(), TComCropWindow(), 3));
    const Lowres& low = pic.m_lowres;
    // With 3 B-frames the last allocated index is 3 + 1 = 4 for the SATD and cost tables, but 3
    // for the motion tables. Entries past the end must be null.
    EXPECT_NE(low.m_rowSatds[4][4], nullptr);
    EXPECT_EQ(low.m_rowSatds[5][5], nullptr);
    EXPECT_NE(low.m_lowresCosts[0][4], nullptr);
    EXPECT_NE(low.m_lowresMvs[1][3], nullptr);
    EXPECT_EQ(low.m_lowresMvs[1][4], nullptr);
    EXPECT_NE(low.m_lowresMvCosts[0][3], nullptr);

    TComPic tooMany;
    // One B-frame over the limit makes create() fail, and the failed picture must hold neither CTU
    // records nor a luma buffer.
    EXPECT_FALSE(tooMany.create(176, 144, 64, 64, 4, TComCropWindow(), TComCropWindow(), LOWRES_MAX_BFRAMES + 1));
    EXPECT_EQ(tooMany.m_picSym.m_ctus, nullptr);
    EXPECT_EQ(tooMany.m_origPicYuv.m_lumaAlloc, nullptr);
}

TEST_F(PicFixture, LowresPlanesAreTheFourHalfSampleAveragesWithExtendedBorders)
{
    setGeometry(64);
    const int width = 176, height = 144;
    TComPic pic;
    ASSERT_TRUE(pic.create(width, height, 64, 64, 4, TComCropWindow(), TComCropWindow(), 1));
    TComPicYuv& src = pic.m_origPicYuv;
    // margins hold junk that must not reach the lowres planes
    memset(src.m_lumaAlloc, 0xA5, (size_t)src.m_lumaStride * (height + 2 * src.m_lumaMarginY));
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++)
            src.m_lumaOrigin[y * src.m_lumaStride + x] = (pixel)((x * 7 + y * y * 3 + (x ^ y)) & 255);
    // the source sample at (x, y), its last column and row repeated beyond the picture
    auto s = [&](int x, int y) {
        return (int)src.m_lumaOrigin[std::min(y, height - 1) * src.m_lumaStride + std::min(x, width - 1)];
    };

    Lowres& low = pic.m_lowres;
    // Stale values planted so that the checks after init() prove it resets them.
    low.m_costEst[2][1] = 55;
    low.m_intraCalculated = true;
    low.init(src);
    EXPECT_FALSE(low.m_intraCalculated);
    EXPECT_EQ(low.m_costEst[2][1], -1);
    EXPECT_EQ(low.m_rowSatds[2][2][0], -1);
    EXPECT_EQ(low.m_lowresMvs[0][1][0].x, LOWRES_UNSEARCHED);

    for (int y = 0; y < low.m_lines; y++)
        for (int x = 0; x < low.m_width; x++)
        {
            // The planes start at offsets (0,0), (1,0), (0,1) and (1,1) in the source. Vertical
            // pairs are averaged first, and the order matters: a left column 0, 2 and right column
            // 1, 1 give 1, while averaging rows first gives 2. At x = 87 the column 2x + 2 = 176
            // is past the edge, so s() repeats column 175.
            int expected[4] = {
                avg(avg(s(2 * x, 2 * y), s(2 * x, 2 * y + 1)), avg(s(2 * x + 1, 2 * y), s(2 * x + 1, 2 * y + 1))),
                avg(avg(s(2 * x + 1, 2 * y), s(2 * x + 1, 2 * y + 1)), avg(s(2 * x + 2, 2 * y), s(2 * x + 2, 2 * y + 1))),
                avg(avg(s(2 * x, 2 * y + 1), s(2 * x, 2 * y + 2)), avg(s(2 * x + 1, 2 * y + 1), s(2 * x + 1, 2 * y + 2))),
                avg(avg(s(2 * x + 1, 2 * y + 1), s(2 * x + 1, 2 * y + 2)), avg(s(2 * x + 2, 2 * y + 1), s(2 * x + 2, 2 * y + 2))),
            };
            for (int plane = 0; plane < 4; plane++)
                ASSERT_EQ(low.m_lowresPlanes[plane][y * low.m_stride + x], expected[plane])
                    << "plane " << plane << " at " << x << "," << y;
        }

    // CTU size 64 plus 16, the full border on each side; the corner checks below read its
    // outermost samples.
    const int margin = 80;
    for (int plane = 0; plane < 4; plane++)
    {
        const pixel* p = low.m_lowresPlanes[plane];
        int last = (low.m_lines - 1) * low.m_stride + low.m_width - 1;
        EXPECT_EQ(p[-margin * low.m_stride - margin], p[0]) << plane;
        EXPECT_EQ(p[(low.m_lines - 1 + margin) * low.m_stride + low.m_width - 1 + margin], p[last]) << plane;
        EXPECT_EQ(p[-3 * low.m_stride + 17], p[17]) << plane;
        EXPECT_EQ(p[20 * low.m_stride - 1], p[20 * low.m_stride]) << plane;
    }
}

TEST_F(PicFixture, FilterBlocksCoverTheVisiblePartOfEachCtu)
{
    setGeometry(64);
    TComPic pic;
    ASSERT_TRUE(pic.create(176, 144, 64, 64, 4, TComCropWindow(), TComCropWindow(), 0));
    // The argument is an end address in 4x4 units: 9 CTUs of 256 units cover the whole 3x3
    // picture.
    pic.createNonDBFilterInfo(9 * 256);

    // CTU 8 is the bottom-right corner: 176 - 128 = 48 samples wide and 144 - 128 = 16 high, so
    // its last unit is at column 48 / 4 - 1 = 11 and row 16 / 4 - 1 = 3. A border flag is 1 where
    // a neighbouring CTU exists on that side.
    struct { uint32_t ctu; int posX, posY, width, height, lastX, lastY; uint8_t l, r, t, b, all; } cases[] = {
        { 0, 0, 0, 64, 64, 15, 15, 0, 1, 0, 1, 0 },
        { 4, 64, 64, 64, 64, 15, 15, 1, 1, 1, 1, 1 },
        { 2, 128, 0, 48, 64, 11, 15, 1, 0, 0, 1, 0 },
        { 8, 128, 128, 48, 16, 11, 3, 1, 0, 1, 0, 0 },
    };
    for (const auto& c : cases)
    {
        const TComDataCU& cu = *pic.getCU(c.ctu);
        ASSERT_EQ(cu.m_ndbfBlocks.size(), 1u) << c.ctu;
        const NDBFBlockInfo& b = cu.m_ndbfBlocks[0];
        EXPECT_EQ(b.startSU, 0) << c.ctu;
        // Unit addresses run in z-order, so the last visible raster position is converted; for CTU
        // 8 it is 3 * 16 + 11 = 59.
        EXPECT_EQ(b.endSU, (int)g_rasterToZscan[c.lastY * 16 + c.lastX]) << c.ctu;
        EXPECT_EQ(b.posX, c.posX) << c.ctu;
        EXPECT_EQ(b.posY, c.posY) << c.ctu;
        EXPECT_EQ(b.width, c.width) << c.ctu;
        EXPECT_EQ(b.height, c.height) << c.ctu;
        EXPECT_EQ(b.widthSU * 4, c.width) << c.ctu;
        EXPECT_EQ(b.isBorderAvailable[SGU_L], c.l) << c.ctu;
        EXPECT_EQ(b.isBorderAvailable[SGU_R], c.r) << c.ctu;
        EXPECT_EQ(b.isBorderAvailable[SGU_T], c.t) << c.ctu;
        EXPECT_EQ(b.isBorderAvailable[SGU_B], c.b) << c.ctu;
        EXPECT_EQ(b.isBorderAvailable[SGU_TL], c.t && c.l) << c.ctu;
        EXPECT_EQ(b.isBorderAvailable[SGU_BR], c.b && c.r) << c.ctu;
        EXPECT_EQ(b.allBordersAvailable, c.all) << c.ctu;
    }

    // a slice ending after CTU 3 leaves the rest without blocks
    pic.createNonDBFilterInfo(4 * 256);
    // CTU 4 had a block from the earlier call, so this also checks that a rebuild clears old
    // lists.
    EXPECT_EQ(pic.getCU(3)->m_ndbfBlocks.size(), 1u);
    EXPECT_TRUE(pic.getCU(4)->m_ndbfBlocks.empty());
    pic.destroyNonDBFilterInfo();
    EXPECT_TRUE(pic.getCU(3)->m_ndbfBlocks.empty());
}

TEST_F(PicFixture, ColocatedMotionKeepsEachBlocksFirstUnitAndLeavesTheCtuRecord)
{
    for (int ctu : { 64, 16 })
    {
        setGeometry(ctu);
        TComPic pic;
        ASSERT_TRUE(pic.create(176, 144, ctu, ctu, ctu == 64 ? 4 : 2, TComCropWindow(), TComCropWindow(), 0));
        const uint32_t units = pic.m_picSym.m_unitsPerCtu;
        for (uint32_t addr = 0; addr < pic.getNumCUsInFrame(); addr++)
        {
            TComDataCU& cu = *pic.getCU(addr);
            for (uint32_t z = 0; z < units; z++)
                for (int list = 0; list < 2; list++)
                {
                    // Vectors differ by unit, list and CTU, so a value taken from the wrong place
                    // shows up. The prediction mode alternates per group of 16 units, starting
                    // with inter.
                    cu.m_motion[list].m_mvs[z] = MV((int16_t)(z + list), (int16_t)addr);
                    cu.m_motion[list].m_refIndices[z] = (int8_t)(z % 3);
                    cu.m_predModes[z] = (uint8_t)((z / 16) % 2 ? MODE_INTRA : MODE_INTER);
                }
            pic.storeColocatedMotion(addr);
        }
        // Reading back starts only after all CTUs are stored, which exposes a store that
        // overwrites another CTU's entries.
        for (uint32_t addr = 0; addr < pic.getNumCUsInFrame(); addr++)
            for (uint32_t z = 0; z < units; z++)
            {
                // For z = 37 the first unit is 32: block 2, inter, list 1 vector x = 33, reference
                // index 32 % 3 = 2.
                const uint32_t first = z & ~15u;  // 16 units of 4x4 per 16x16 block
                const ColocatedMotion& col = pic.getColocatedMotion(addr, z);
                EXPECT_EQ(col.isInter, (first / 16) % 2 == 0) << ctu << " " << z;
                for (int list = 0; list < 2; list++)
                {
                    // Intra blocks are checked too: their vectors and reference indices are still
                    // copied, and only isInter tells them apart.
                    EXPECT_EQ(col.mv[list], MV((int16_t)(first + list), (int16_t)addr)) << ctu << " " << z;
                    EXPECT_EQ(col.refIdx[list], (int8_t)(first % 3)) << ctu << " " << z;
                    // The CTU's own motion must keep its value for every 4x4 unit, not the reduced
                    // one.
                    EXPECT_EQ(pic.getCU(addr)->m_motion[list].m_mvs[z], MV((int16_t)(z + list), (int16_t)addr));
                }
            }
    }
}
