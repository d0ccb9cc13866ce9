// Coding-unit block buffers: copies to and from pictures and between buffers, residual arithmetic.
#include "TComYuv.h"
#include "TShortYUV.h"
#include "TComPicYuv.h"
#include "common/geometry_fixture.h"

#include <gtest/gtest.h>

#include <random>

using namespace ovra;

namespace {

// Exercises TComYuv, which holds 8-bit samples, and TShortYUV, which holds 16-bit ones, through
// copies and sample arithmetic. SetUp sets up the shared encoder tables before each test body, so
// they are in place for every create and copy. The tests fill their inputs with a
// position-dependent pattern, seeded random samples or hand-picked values, run the call, and
// compare the result with offsets and sums worked out in the test itself. Where a destination is
// cleared first, a sample still at 0 shows what the call left alone. Chroma planes have half the
// luma width and height throughout.
struct YuvTest : ::testing::Test
{
    void SetUp() override { ovra_test::setUpPortableEncoderTables(); }
};

// Independent of the tables: column and row (in 4x4 units) of z-order unit z.
void unitPosition(int z, int& x, int& y)
{
    x = y = 0;
    for (int bit = 0; bit < 4; bit++)
    {
        // Even bits of z form the column and odd bits the row. Unit 52 is binary 110100: bits 2
        // and 4 give column 6, bit 5 gives row 4. Four bits per axis cover the 16 units along a
        // 64-sample CTU.
        x |= ((z >> (2 * bit)) & 1) << bit;
        y |= ((z >> (2 * bit + 1)) & 1) << bit;
    }
}

// The cast wraps the sum to the sample range. One column changes the value by 7 and one row by 13,
// so a copy that lands one sample off shows up as a mismatch.
pixel pattern(int plane, int x, int y) { return (pixel)(x * 7 + y * 13 + plane * 50); }

// Every visible sample of every plane of pic set to pattern, or to 0.
void fillPicture(TComPicYuv& pic, bool withPattern)
{
    for (int plane = 0; plane < 3; plane++)
    {
        int w = plane ? pic.m_picWidth / 2 : pic.m_picWidth;
        int h = plane ? pic.m_picHeight / 2 : pic.m_picHeight;
        pixel* origin = pic.getPlaneAddr(plane, 0, 0);
        // Rows advance by the plane's stride but only w samples are written, so storage beyond the
        // visible area is not set here. Checks against the pattern must therefore stay inside the
        // picture.
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++)
                origin[y * pic.getPlaneStride(plane) + x] = withPattern ? pattern(plane, x, y) : 0;
    }
}

template<typename Buffer>
void fillRandomly(Buffer& buf, std::mt19937& rng, int lo, int hi)
{
    std::uniform_int_distribution<int> dist(lo, hi);
    for (int plane = 0; plane < 3; plane++)
    {
        auto* p = buf.getPlaneAddr(plane, 0);
        int count = plane ? buf.m_cwidth * buf.m_cheight : buf.m_width * buf.m_height;
        // Samples are filled as one contiguous run, which relies on the stride being equal to the
        // plane width. The unary plus in the cast gives a plain arithmetic type instead of a
        // reference, and the assignment then narrows to the buffer's own sample type. Both lo and
        // hi can occur.
        for (int i = 0; i < count; i++)
            p[i] = (decltype(+*p))dist(rng);
    }
}

struct PictureBlockCase
{
    // ctu counts CTUs in raster order, unit is a z-order 4x4 index within that CTU, and size is
    // the luma side of the block.
    int ctu, unit, size;
};

} // namespace

TEST_F(YuvTest, BlocksRoundTripThroughPictures)
{
    // At 416x240 there are 7 CTUs per row and 4 rows. CTU 6 starts at x = 384 and unit 21 is
    // column 7, so that block begins at x = 412 and only 4 of its 8 columns are visible. The block
    // of CTU 27 begins at (444, 252), so the whole output picture must stay 0.
    const PictureBlockCase cases[] = {
        { 0, 0, 64 },     // a whole CTU
        { 8, 64, 32 },    // top-right quadrant of an inner CTU
        { 13, 176, 16 },  // a 16x16 inside the bottom-left quadrant of the last CTU of row 1
        { 27, 255, 4 },   // last unit of the last CTU, below the picture
        { 6, 21, 8 },     // right-most CTU, straddling the picture's right edge
    };
    TComPicYuv pic, out;
    ASSERT_TRUE(pic.create(416, 240, 64, 64, 4));
    ASSERT_TRUE(out.create(416, 240, 64, 64, 4));
    fillPicture(pic, true);

    for (const PictureBlockCase& c : cases)
    {
        int ctuX = (c.ctu % pic.m_ctusPerRow) * 64, ctuY = (c.ctu / pic.m_ctusPerRow) * 64;
        int ux, uy;
        unitPosition(c.unit, ux, uy);
        int blockX = ctuX + ux * 4, blockY = ctuY + uy * 4;

        TComYuv yuv;
        ASSERT_TRUE(yuv.create(c.size, c.size));
        yuv.copyFromPicYuv(&pic, c.ctu, c.unit);
        // Cleared for every case, or the block written by the previous one would count as a stray
        // write.
        fillPicture(out, false);
        yuv.copyToPicYuv(&out, c.ctu, c.unit);

        for (int plane = 0; plane < 3; plane++)
        {
            int shift = plane ? 1 : 0;
            int size = c.size >> shift, bx = blockX >> shift, by = blockY >> shift;
            int w = out.m_picWidth >> shift, h = out.m_picHeight >> shift;
            pixel* buf = yuv.getPlaneAddr(plane, 0);
            pixel* picOrigin = out.getPlaneAddr(plane, 0, 0);
            int wrong = 0;
            // First half of the round trip: the buffer must hold the pattern. Samples past the
            // right or bottom edge are skipped because fillPicture gave them no value.
            for (int y = 0; y < size; y++)
                for (int x = 0; x < size; x++)
                    if (bx + x < w && by + y < h)
                        wrong += buf[y * yuv.getPlaneStride(plane) + x] != pattern(plane, bx + x, by + y);
            // Second half: the whole visible plane is scanned, so both a missing sample inside the
            // block and a write outside it are counted.
            for (int y = 0; y < h; y++)
                for (int x = 0; x < w; x++)
                {
                    bool inside = x >= bx && x < bx + size && y >= by && y < by + size;
                    wrong += picOrigin[y * out.getPlaneStride(plane) + x] != (inside ? pattern(plane, x, y) : 0);
                }
            EXPECT_EQ(wrong, 0) << "ctu " << c.ctu << " unit " << c.unit << " plane " << plane;
        }
    }
}

TEST_F(YuvTest, CopyToPicAtDepthTakesThePartOfTheBuffer)
{
    TComPicYuv pic;
    ASSERT_TRUE(pic.create(128, 64, 64, 64, 4));
    fillPicture(pic, false);
    TComYuv yuv;
    ASSERT_TRUE(yuv.create(64, 64));
    std::mt19937 rng(1);
    fillRandomly(yuv, rng, 0, 255);

    // part 3 at depth 1 is the bottom-right 32x32 quarter; it goes to unit 192 of CTU 1
    yuv.copyToPicYuv(&pic, 1, 192, 1, 3);
    for (int plane = 0; plane < 3; plane++)
    {
        // s is both the side of the quarter and its offset in the buffer: luma starts at row 32,
        // column 32, and chroma at row 16, column 16.
        int s = plane ? 16 : 32;
        for (int y = 0; y < s; y++)
            for (int x = 0; x < s; x++)
                ASSERT_EQ(pic.getPlaneAddr(plane, 1, 192)[y * pic.getPlaneStride(plane) + x],
                          yuv.getPlaneAddr(plane, 0)[(y + s) * yuv.getPlaneStride(plane) + x + s]) << plane;
    }
}

TEST_F(YuvTest, PartCopiesBetweenBuffers)
{
    std::mt19937 rng(2);
    TComYuv small, big, back, same;
    ASSERT_TRUE(small.create(16, 16));
    ASSERT_TRUE(big.create(64, 64));
    ASSERT_TRUE(back.create(16, 16));
    ASSERT_TRUE(same.create(64, 64));
    fillRandomly(small, rng, 0, 255);
    // The zero background is needed twice: for the two samples beside the block, and for the
    // whole-buffer comparisons with a cleared destination further down.
    big.clear();

    const int unit = 52; // unit column 6, row 4: luma (24, 16)
    small.copyToPartYuv(&big, unit);
    EXPECT_EQ(big.getLumaAddr(unit), big.m_lumaBuf + 16 * 64 + 24);
    EXPECT_EQ(big.getCbAddr(unit), big.m_cbBuf + 8 * 32 + 12);
    big.copyPartToYuv(&back, unit);
    for (int plane = 0; plane < 3; plane++)
    {
        // The 16x16 luma and 8x8 chroma planes are compared as byte runs, which works because
        // samples are one byte and these buffers have no gap between rows.
        int count = plane ? 64 : 256;
        EXPECT_EQ(memcmp(small.getPlaneAddr(plane, 0), back.getPlaneAddr(plane, 0), count), 0) << plane;
    }
    // Columns 23 and 40 are the direct neighbours of the block's first row, which covers columns
    // 24 to 39.
    EXPECT_EQ(big.m_lumaBuf[16 * 64 + 23], 0);
    EXPECT_EQ(big.m_lumaBuf[16 * 64 + 40], 0);

    // part to part keeps the unit; the chroma form with a plane copies only that plane
    same.clear();
    big.copyPartToPartYuv(&same, unit, 16, 16);
    EXPECT_EQ(memcmp(big.m_lumaBuf, same.m_lumaBuf, 64 * 64), 0);
    EXPECT_EQ(memcmp(big.m_crBuf, same.m_crBuf, 32 * 32), 0);
    same.clear();
    big.copyPartToPartChroma(&same, unit, 16, 16, 0);
    EXPECT_EQ(memcmp(big.m_cbBuf, same.m_cbBuf, 32 * 32), 0);
    // The OR is 0 only if both samples are, so neither Cr nor luma was touched at the block's
    // start when plane 0, Cb, was asked for.
    EXPECT_EQ(same.getCrAddr(unit)[0] | same.getLumaAddr(unit)[0], 0);
    big.copyPartToPartChroma(&big, unit, 16, 16, 2); // onto itself: nothing to do
    EXPECT_EQ(memcmp(big.m_cbBuf, same.m_cbBuf, 32 * 32), 0);
}

TEST_F(YuvTest, ShortBuffersWidenAndNarrow)
{
    std::mt19937 rng(3);
    TComYuv src, dst;
    TShortYUV wide, wideCopy;
    ASSERT_TRUE(src.create(32, 32));
    ASSERT_TRUE(dst.create(32, 32));
    ASSERT_TRUE(wide.create(32, 32));
    ASSERT_TRUE(wideCopy.create(32, 32));
    fillRandomly(src, rng, 0, 255);
    dst.clear();
    wide.clear();

    const int unit = 4; // the top-right 16x16 at (16, 0)
    // The block goes from 8 to 16 bits, then between two 16-bit buffers, then back to 8 bits.
    // wideCopy needs no clearing since only the block just written to it is read.
    src.copyPartToPartYuv(&wide, unit, 16, 16);
    wide.copyPartToPartYuv(&wideCopy, unit, 16, 16);
    wideCopy.copyPartToPartYuv(&dst, unit, 16, 16);
    for (int plane = 0; plane < 3; plane++)
    {
        int s = plane ? 8 : 16;
        for (int y = 0; y < s; y++)
            for (int x = 0; x < s; x++)
            {
                pixel v = src.getPlaneAddr(plane, unit)[y * src.getPlaneStride(plane) + x];
                ASSERT_EQ(wide.getPlaneAddr(plane, unit)[y * wide.getPlaneStride(plane) + x], v);
                ASSERT_EQ(dst.getPlaneAddr(plane, unit)[y * dst.getPlaneStride(plane) + x], v);
            }
    }
    EXPECT_EQ(dst.m_lumaBuf[0], 0) << "outside the block";

    // 300 is 256 + 44. This copy wraps instead of clamping, unlike the addClip methods, so callers
    // must bring samples into range beforehand.
    wide.getLumaAddr(unit)[0] = 300;
    wide.copyPartToPartLuma(&dst, unit, 16, 16);
    EXPECT_EQ(dst.getLumaAddr(unit)[0], 44) << "narrowing keeps the low 8 bits";
}

TEST_F(YuvTest, ResidualRoundTripsAndClips)
{
    std::mt19937 rng(4);
    TComYuv orig, pred, recon;
    TShortYUV resi, sum;
    for (TComYuv* b : { &orig, &pred, &recon })
        ASSERT_TRUE(b->create(32, 32));
    ASSERT_TRUE(resi.create(32, 32));
    ASSERT_TRUE(sum.create(32, 32));
    fillRandomly(orig, rng, 0, 255);
    fillRandomly(pred, rng, 0, 255);
    recon.clear();

    const int partIdx = 3, size = 16; // 16x16 blocks in raster order: part 3 is at (16, 16)
    // Differences lie in -255..255 and need the 16-bit buffer. Adding the same prediction back
    // gives the original exactly, so clipping never acts here and is tested separately below.
    resi.subtract(&orig, &pred, partIdx, size);
    recon.addClip(&pred, &resi, partIdx, size);
    for (int plane = 0; plane < 3; plane++)
    {
        int s = plane ? 8 : 16, stride = plane ? 16 : 32;
        // First sample of part 3: 16 * 32 + 16 = 528 in luma, 8 * 16 + 8 = 136 in chroma.
        int start = s * stride + s;
        for (int y = 0; y < s; y++)
            for (int x = 0; x < s; x++)
            {
                int i = start + y * stride + x;
                ASSERT_EQ(resi.getPlaneAddr(plane, 0)[i], orig.getPlaneAddr(plane, 0)[i] - pred.getPlaneAddr(plane, 0)[i]);
                ASSERT_EQ(recon.getPlaneAddr(plane, 0)[i], orig.getPlaneAddr(plane, 0)[i]);
            }
    }
    EXPECT_EQ(recon.m_lumaBuf[0], 0) << "other parts untouched";

    // clipping of the 16-bit and 8-bit sums
    TShortYUV a, b;
    ASSERT_TRUE(a.create(8, 8));
    ASSERT_TRUE(b.create(8, 8));
    a.m_lumaBuf[0] = -300; b.m_lumaBuf[0] = 20;
    a.m_lumaBuf[1] = 200;  b.m_lumaBuf[1] = 100;
    a.m_lumaBuf[2] = 5;    b.m_lumaBuf[2] = 6;
    // The sums are -280, 300 and 11, which hit the lower bound, the upper bound and neither.
    // Sources are 8 wide and the destination 32, but the checked samples lie in row 0, where the
    // index is the same for both.
    sum.addClipLuma(&a, &b, 0, 8);
    EXPECT_EQ(sum.m_lumaBuf[0], 0);
    EXPECT_EQ(sum.m_lumaBuf[1], 255);
    EXPECT_EQ(sum.m_lumaBuf[2], 11);

    TComYuv p, q;
    ASSERT_TRUE(p.create(8, 8));
    ASSERT_TRUE(q.create(8, 8));
    p.m_lumaBuf[0] = 200; q.m_lumaBuf[0] = 100;
    p.m_lumaBuf[1] = 20;  q.m_lumaBuf[1] = 30;
    recon.addClipLuma(&p, &q, 0, 8);
    EXPECT_EQ(recon.m_lumaBuf[0], 255);
    EXPECT_EQ(recon.m_lumaBuf[1], 50);
}

TEST_F(YuvTest, AverageOfBiasedPredictions)
{
    // For 10 and 11 the intermediates add up to 1344 - 16384. Without the two biases, 1344 / 128
    // is 10.5, and the expected 11 fixes that halves round up.
    struct { int a, b, expected; } cases[] = {
        { 100, 100, 100 }, { 0, 0, 0 }, { 255, 255, 255 }, { 10, 20, 15 }, { 10, 11, 11 },
    };
    TShortYUV a, b;
    TComYuv avg;
    ASSERT_TRUE(a.create(16, 16));
    ASSERT_TRUE(b.create(16, 16));
    ASSERT_TRUE(avg.create(16, 16));
    for (auto c : cases)
    {
        // a sample v in 16-bit intermediate form is (v << 6) - 8192
        for (int plane = 0; plane < 3; plane++)
            for (int i = 0; i < (plane ? 64 : 256); i++)
            {
                a.getPlaneAddr(plane, 0)[i] = (int16_t)((c.a << 6) - 8192);
                b.getPlaneAddr(plane, 0)[i] = (int16_t)((c.b << 6) - 8192);
            }
        avg.clear();
        avg.addAvg(&a, &b, 0, 16, 16);
        for (int plane = 0; plane < 3; plane++)
            for (int i = 0; i < (plane ? 64 : 256); i++)
                ASSERT_EQ(avg.getPlaneAddr(plane, 0)[i], c.expected) << c.a << " " << c.b << " plane " << plane;
    }

    // only the 8x8 block at unit 12 (luma (8, 8)) is written
    avg.clear();
    // a and b still hold the last case, 10 and 11, hence the 11 expected inside the block. The
    // zeros are checked one column to its left in luma and one row above it in Cb.
    avg.addAvg(&a, &b, 12, 8, 8);
    EXPECT_EQ(avg.m_lumaBuf[8 * 16 + 8], 11);
    EXPECT_EQ(avg.m_lumaBuf[8 * 16 + 7], 0);
    EXPECT_EQ(avg.m_cbBuf[4 * 8 + 4], 11);
    EXPECT_EQ(avg.m_cbBuf[3 * 8 + 4], 0);
}

TEST_F(YuvTest, RemoveHighFreqClips)
{
    TComYuv self, other;
    ASSERT_TRUE(self.create(8, 8));
    ASSERT_TRUE(other.create(8, 8));
    self.clear();
    other.clear();
    // Each row is self, other, expected. The result is twice self minus other, clipped: 200 - 90 =
    // 110, 400 - 50 = 350 becomes 255, and 20 - 50 = -30 becomes 0.
    const int values[][3] = { { 100, 90, 110 }, { 200, 50, 255 }, { 10, 50, 0 } };
    for (int i = 0; i < 3; i++)
    {
        self.m_lumaBuf[i] = (pixel)values[i][0];
        other.m_lumaBuf[i] = (pixel)values[i][1];
    }
    self.m_crBuf[0] = 30;
    other.m_crBuf[0] = 20;
    self.removeHighFreq(&other, 0, 8, 8);
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(self.m_lumaBuf[i], values[i][2]) << i;
    EXPECT_EQ(self.m_crBuf[0], 40);
}
