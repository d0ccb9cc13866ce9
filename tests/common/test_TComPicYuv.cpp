// Padded picture planes: geometry, border extension, copies and motion references.
#include "TComPicYuv.h"
#include "MotionReference.h"
#include "common/geometry_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <vector>
#include <unistd.h>

using namespace ovra;

namespace {

// GoogleTest builds a fresh fixture for each TEST_F and calls SetUp before the body, so the table
// setup has run before a test creates its first picture.
struct PicYuvTest : ::testing::Test
{
    void SetUp() override { ovra_test::setUpPortableEncoderTables(); }
};

// A view aliases the picture's own memory: writes through origin change the picture, and the view
// is valid only as long as those planes are. origin is the top-left visible sample, so negative
// rows and columns down to -marginY and -marginX address the margin.
struct PlaneView
{
    const char* name;
    pixel* origin;
    int stride, width, height, marginX, marginY;
};

// Chroma is half the luma size in both directions, while its margins are read from the picture
// rather than halved here, because the two directions scale differently (80 across and 40 down
// against 80 and 80 for luma in the geometry test).
std::vector<PlaneView> planesOf(TComPicYuv& pic)
{
    int cw = pic.m_picWidth / 2, ch = pic.m_picHeight / 2;
    return {
        { "Y", pic.m_lumaOrigin, pic.m_lumaStride, pic.m_picWidth, pic.m_picHeight, pic.m_lumaMarginX, pic.m_lumaMarginY },
        { "Cb", pic.m_cbOrigin, pic.m_chromaStride, cw, ch, pic.m_chromaMarginX, pic.m_chromaMarginY },
        { "Cr", pic.m_crOrigin, pic.m_chromaStride, cw, ch, pic.m_chromaMarginX, pic.m_chromaMarginY },
    };
}

// Margins are filled as well as visible samples, so a margin sample that a later call fails to
// write keeps noise and shows up in a comparison. The fixed seed makes a failure repeatable, and
// different seeds give pictures that differ.
void fillAllocationRandomly(TComPicYuv& pic, unsigned seed)
{
    std::mt19937 rng(seed);
    for (const PlaneView& p : planesOf(pic))
        for (int y = -p.marginY; y < p.height + p.marginY; y++)
            for (int x = -p.marginX; x < p.width + p.marginX; x++)
                p.origin[y * p.stride + x] = (pixel)rng();
}

// Turns a margin coordinate into the nearest picture coordinate: with bounds 0 and 39, -80 gives
// 0, 119 gives 39 and 20 stays 20. It needs lo <= hi.
int clampInt(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

} // namespace

TEST_F(PicYuvTest, GeometryOf416x240With64x64Ctus)
{
    TComPicYuv pic;
    ASSERT_TRUE(pic.create(416, 240, 64, 64, 4));
    // The strides follow from these margins: 416 + 2 * 80 = 576 for luma and 208 + 2 * 80 = 368
    // for chroma. The picture is not a whole number of CTUs, so 6.5 by 3.75 rounds up to 7 by 4.
    EXPECT_EQ(pic.m_lumaMarginX, 80);
    EXPECT_EQ(pic.m_lumaMarginY, 80);
    EXPECT_EQ(pic.m_chromaMarginX, 80);
    EXPECT_EQ(pic.m_chromaMarginY, 40);
    EXPECT_EQ(pic.m_lumaStride, 576);
    EXPECT_EQ(pic.m_chromaStride, 368);
    EXPECT_EQ(pic.m_ctusPerRow, 7);
    EXPECT_EQ(pic.m_ctuRows, 4);
    EXPECT_EQ(pic.m_lumaOrigin - pic.m_lumaAlloc, 80 * 576 + 80);
    EXPECT_EQ(pic.m_cbOrigin - pic.m_cbAlloc, 40 * 368 + 80);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(pic.m_lumaAlloc) % 32, 0u);

    // CTU 8 is row 1, column 1; raster unit 17 is unit row 1, column 1
    EXPECT_EQ(pic.m_ctuOffsetLuma[8], 576 * 64 + 64);
    EXPECT_EQ(pic.m_ctuOffsetChroma[8], 368 * 32 + 32);
    EXPECT_EQ(pic.m_unitOffsetLuma[17], 576 * 4 + 4);
    EXPECT_EQ(pic.m_unitOffsetChroma[17], 368 * 2 + 2);
    // The unit argument here is in z-order, unlike the raster-indexed offset tables: unit 3 is the
    // fourth 4x4 block of the first 8x8, at row 4, column 4. Added to CTU 8 at (64, 64) this gives
    // row 68, column 68.
    EXPECT_EQ(pic.getLumaAddr(8, 3), pic.m_lumaOrigin + 576 * 68 + 68);

    // the last unit of the last CTU lies below the picture, still inside the margin
    pixel* lastLuma = pic.getLumaAddr(27, 255) + 3 * 576 + 3;
    // CTU 27 is row 3, column 6, so it starts at row 192, column 384. Unit 255 starts 60 samples
    // further each way and the added 3 reaches the CTU's last sample, at row 255 and column 447 of
    // a 416x240 picture.
    EXPECT_EQ(lastLuma, pic.m_lumaOrigin + (192 + 63) * 576 + 384 + 63);
    EXPECT_LT(lastLuma, pic.m_lumaAlloc + 576 * (240 + 160));
    pixel* lastCr = pic.getCrAddr(27, 255) + 368 + 1;
    EXPECT_LT(lastCr, pic.m_crAlloc + 368 * (120 + 80));
}

TEST_F(PicYuvTest, BorderExtensionCopiesTheNearestPictureSample)
{
    TComPicYuv pic;
    ASSERT_TRUE(pic.create(40, 24, 64, 64, 4));
    fillAllocationRandomly(pic, 1);
    for (const PlaneView& p : planesOf(pic))
    {
        TComPicYuv::xExtendPicCompBorder(p.origin, p.stride, p.width, p.height, p.marginX, p.marginY);
        // With no slack between rows, the scan below covers every sample of each row, margins
        // included.
        ASSERT_EQ(p.stride, p.width + 2 * p.marginX);
        int wrong = 0;
        for (int y = -p.marginY; y < p.height + p.marginY; y++)
            for (int x = -p.marginX; x < p.width + p.marginX; x++)
            {
                pixel nearest = p.origin[clampInt(y, 0, p.height - 1) * p.stride + clampInt(x, 0, p.width - 1)];
                // Mismatches are counted rather than asserted one by one, so a broken plane gives
                // a single failure with its total and the other planes are still checked.
                wrong += p.origin[y * p.stride + x] != nearest;
            }
        EXPECT_EQ(wrong, 0) << p.name;
    }
}

TEST_F(PicYuvTest, RowBorderExtensionTouchesOnlyItsBand)
{
    TComPicYuv pic;
    ASSERT_TRUE(pic.create(40, 24, 64, 64, 4));
    fillAllocationRandomly(pic, 2);
    // A snapshot of the whole luma allocation, 24 picture rows plus 80 margin rows above and
    // below, taken before the call so that untouched samples can be compared with their old
    // values.
    std::vector<pixel> before(pic.m_lumaAlloc, pic.m_lumaAlloc + pic.m_lumaStride * (24 + 160));

    const int bandStart = 8, bandRows = 8, margin = pic.m_lumaMarginX, stride = pic.m_lumaStride;
    primitives.extendRowBorder(pic.m_lumaOrigin + bandStart * stride, stride, 40, bandRows, margin);
    for (int y = -pic.m_lumaMarginY; y < 24 + pic.m_lumaMarginY; y++)
        for (int x = -margin; x < 40 + margin; x++)
        {
            pixel got = pic.m_lumaOrigin[y * stride + x];
            bool inBandMargin = y >= bandStart && y < bandStart + bandRows && (x < 0 || x >= 40);
            // Only the left and right margins of rows 8 to 15 may change, each taking column 0 or
            // 39 of its own row. Elsewhere the snapshot decides; it starts at the allocation, so
            // the margins are added to the index and y = -80, x = -80 maps to element 0.
            pixel expected = inBandMargin ? pic.m_lumaOrigin[y * stride + clampInt(x, 0, 39)]
                                          : before[(y + pic.m_lumaMarginY) * stride + x + margin];
            ASSERT_EQ(got, expected) << "row " << y << " column " << x;
        }
}

TEST_F(PicYuvTest, CopyFromPictureHonoursStridesAndConvertsDepths)
{
    const int w = 16, h = 8;
    // The source rows are wider than the picture, 24 against 16 for luma and 12 against 8 for
    // chroma, so a copy that confused stride with width would pick up wrong samples from the
    // second row on.
    std::vector<uint8_t> y(24 * h), cb(12 * h / 2), cr(12 * h / 2);
    for (size_t i = 0; i < y.size(); i++)
        y[i] = (uint8_t)i;
    for (size_t i = 0; i < cb.size(); i++)
    {
        // Cb runs from 100 to 147 and Cr from 200 down to 153, so the ranges never meet and
        // swapped chroma planes would be caught.
        cb[i] = (uint8_t)(100 + i);
        cr[i] = (uint8_t)(200 - i);
    }
    ovra_picture_t in = {};
    in.planes[0] = y.data();
    in.planes[1] = cb.data();
    in.planes[2] = cr.data();
    in.stride[0] = 24;
    in.stride[1] = in.stride[2] = 12;
    in.bitDepth = 8;

    TComPicYuv pic;
    ASSERT_TRUE(pic.create(w, h, 64, 64, 4));
    // Zeroing first gives the check just right of the picture a known value; the source holds 16
    // at that column, so copying one sample too many would show.
    memset(pic.m_lumaAlloc, 0, pic.m_lumaStride * (h + 2 * pic.m_lumaMarginY));
    ASSERT_TRUE(pic.copyFromPicture(in, w, h));
    for (int row = 0; row < h; row++)
        for (int col = 0; col < w; col++)
            ASSERT_EQ(pic.m_lumaOrigin[row * pic.m_lumaStride + col], y[row * 24 + col]);
    for (int row = 0; row < h / 2; row++)
        for (int col = 0; col < w / 2; col++)
        {
            ASSERT_EQ(pic.m_cbOrigin[row * pic.m_chromaStride + col], cb[row * 12 + col]);
            ASSERT_EQ(pic.m_crOrigin[row * pic.m_chromaStride + col], cr[row * 12 + col]);
        }
    EXPECT_EQ(pic.m_lumaOrigin[w], 0) << "nothing written past the picture width";

    in.bitDepth = 17;
    // assign with the same size keeps the buffer, so in.planes[0] stays valid. The first copy left
    // 0 in the top-left sample, which tells it apart from the new source value 7.
    y.assign(y.size(), 7);
    EXPECT_FALSE(pic.copyFromPicture(in, w, h));
    EXPECT_EQ(pic.m_lumaOrigin[0], 0) << "a refused picture leaves the planes alone";

    // 10-bit samples (little-endian words, strides in bytes) come to 8 bits rounded, clipped at 255.
    const int deep[] = { 0, 1, 2, 513, 514, 1022, 1023, 4095 };
    for (int i = 0; i < 8; i++)
    {
        y[2 * i] = (uint8_t)(deep[i] & 0xff);
        y[2 * i + 1] = (uint8_t)(deep[i] >> 8);
    }
    in.bitDepth = 10;
    in.stride[0] = 24;
    ASSERT_TRUE(pic.copyFromPicture(in, 8, 2));
    // Each value is (v + 2) >> 2, then clipped: 513 gives 515 >> 2 = 128, 514 gives 516 >> 2 =
    // 129, and 1022 gives 256, which clips to 255. 4095 lies outside the 10-bit range and must
    // clip too rather than wrap.
    const int rounded[] = { 0, 0, 1, 128, 129, 255, 255, 255 };
    for (int i = 0; i < 8; i++)
        EXPECT_EQ(pic.m_lumaOrigin[i], rounded[i]) << deep[i];
}

TEST_F(PicYuvTest, CopyFromSmallerPictureRepeatsLastColumnAndRow)
{
    // A 10x6 picture in 16x8 planes: luma pads 6 columns and 2 rows, chroma (5x3 in 8x4) 3 and 1.
    const int w = 10, h = 6, planeW = 16, planeH = 8;
    // The source is packed with stride equal to width, so reading past a row's end would fetch the
    // next row's first sample: after y[9] = 28 comes y[10] = 31, where the padding must repeat 28.
    // No formula below wraps, so the samples within a plane are all distinct.
    std::vector<uint8_t> y(w * h), cb(w / 2 * h / 2), cr(w / 2 * h / 2);
    for (size_t i = 0; i < y.size(); i++)
        y[i] = (uint8_t)(3 * i + 1);
    for (size_t i = 0; i < cb.size(); i++)
    {
        cb[i] = (uint8_t)(50 + 7 * i);
        cr[i] = (uint8_t)(250 - 5 * i);
    }
    ovra_picture_t in = {};
    in.planes[0] = y.data();
    in.planes[1] = cb.data();
    in.planes[2] = cr.data();
    in.stride[0] = w;
    in.stride[1] = in.stride[2] = w / 2;
    in.bitDepth = 8;

    TComPicYuv pic;
    ASSERT_TRUE(pic.create(planeW, planeH, 64, 64, 4));
    ASSERT_TRUE(pic.copyFromPicture(in, w, h));
    // Clamping row and column to the source size gives the expected padding: luma row 7, column 15
    // must equal source row 5, column 9, which is y[59] = 178. A failed ASSERT inside the lambda
    // leaves only the lambda, so the remaining planes are still compared.
    auto expectPadded = [](const pixel* plane, int stride, const std::vector<uint8_t>& src, int srcW, int srcH,
                           int padW, int padH, const char* name)
    {
        for (int row = 0; row < padH; row++)
            for (int col = 0; col < padW; col++)
                ASSERT_EQ(plane[row * stride + col], src[std::min(row, srcH - 1) * srcW + std::min(col, srcW - 1)])
                    << name << " at " << col << "," << row;
    };
    expectPadded(pic.m_lumaOrigin, pic.m_lumaStride, y, w, h, planeW, planeH, "luma");
    expectPadded(pic.m_cbOrigin, pic.m_chromaStride, cb, w / 2, h / 2, planeW / 2, planeH / 2, "cb");
    expectPadded(pic.m_crOrigin, pic.m_chromaStride, cr, w / 2, h / 2, planeW / 2, planeH / 2, "cr");
}

TEST_F(PicYuvTest, CopyToPicIncludesMargins)
{
    TComPicYuv src, dst;
    ASSERT_TRUE(src.create(40, 24, 64, 64, 4));
    ASSERT_TRUE(dst.create(40, 24, 64, 64, 4));
    fillAllocationRandomly(src, 3);
    // A different seed makes the destination differ beforehand, margins included, so equality
    // afterwards can only come from the copy.
    fillAllocationRandomly(dst, 4);
    src.copyToPic(&dst);
    EXPECT_EQ(memcmp(src.m_lumaAlloc, dst.m_lumaAlloc, src.m_lumaStride * (24 + 2 * src.m_lumaMarginY)), 0);
    size_t chromaSize = src.m_chromaStride * (12 + 2 * src.m_chromaMarginY);
    EXPECT_EQ(memcmp(src.m_cbAlloc, dst.m_cbAlloc, chromaSize), 0);
    EXPECT_EQ(memcmp(src.m_crAlloc, dst.m_crAlloc, chromaSize), 0);
}

TEST_F(PicYuvTest, MotionReferencesAreSharedPerWeighting)
{
    TComPicYuv pic;
    ASSERT_TRUE(pic.create(64, 64, 64, 64, 4));

    MotionReference* plain = pic.generateMotionReference(nullptr);
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(pic.generateMotionReference(nullptr), plain);
    EXPECT_FALSE(plain->m_isWeighted);
    EXPECT_EQ(plain->m_fullPelPlane, pic.m_lumaOrigin);
    EXPECT_EQ(plain->m_stride, pic.m_lumaStride);
    // The distance from the allocation start to the first visible sample: 80 margin rows plus 80
    // margin columns.
    EXPECT_EQ(plain->m_startPad, 80 * pic.m_lumaStride + 80);
    EXPECT_EQ(plain->m_reconPic, &pic);

    WpScalingParam w;
    w.m_present = true;
    w.m_log2Denom = 3;
    w.m_weight = 10;
    w.m_offset = -2;
    MotionReference* weighted = pic.generateMotionReference(&w);
    ASSERT_NE(weighted, nullptr);
    EXPECT_NE(weighted, plain);
    EXPECT_TRUE(weighted->m_isWeighted);
    EXPECT_EQ(weighted->m_weight, 10);
    EXPECT_EQ(weighted->m_offset, -2);
    EXPECT_EQ(weighted->m_shift, 3);
    // Half of the divisor 1 << 3, for rounding before the shift. A denominator of 0 has no shift
    // to round, hence the 0 expected further down.
    EXPECT_EQ(weighted->m_round, 4);

    // The copy has another address but equal fields, so finding the existing reference requires
    // matching by value, not by pointer.
    WpScalingParam same = w;
    EXPECT_EQ(pic.generateMotionReference(&same), weighted);
    EXPECT_EQ(pic.generateMotionReference(nullptr), plain);

    // Each pass changes one field of w, so a lookup that ignored that field would wrongly return
    // the weighted reference.
    for (int field = 0; field < 3; field++)
    {
        WpScalingParam other = w;
        if (field == 0) other.m_weight = 11;
        if (field == 1) other.m_log2Denom = 0;
        if (field == 2) other.m_offset = 0;
        MotionReference* distinct = pic.generateMotionReference(&other);
        EXPECT_NE(distinct, weighted) << field;
        EXPECT_NE(distinct, plain) << field;
        if (field == 1)
        {
            EXPECT_EQ(distinct->m_round, 0);
        }
    }

    int count = 0;
    for (MotionReference* ref = pic.m_refList; ref; ref = ref->m_next)
        count++;
    // One plain, one weighted and three variants. The exact count also shows that repeated lookups
    // added no entries and that the variants did not share one.
    EXPECT_EQ(count, 5);
    // The pointers obtained above are not used after this call; the last check asks for a new
    // reference to show that the emptied list can be filled again.
    pic.clearReferences();
    EXPECT_EQ(pic.m_refList, nullptr);
    EXPECT_NE(pic.generateMotionReference(nullptr), nullptr);
}

TEST_F(PicYuvTest, DumpWritesVisibleSamplesPlaneByPlane)
{
    TComPicYuv pic;
    ASSERT_TRUE(pic.create(8, 4, 64, 64, 4));
    fillAllocationRandomly(pic, 5);
    std::vector<uint8_t> expected;
    for (const PlaneView& p : planesOf(pic))
        for (int y = 0; y < p.height; y++)
            expected.insert(expected.end(), p.origin + y * p.stride, p.origin + y * p.stride + p.width);

    // The process id keeps test processes running at the same time from writing to the same file.
    std::string path = ::testing::TempDir() + "ovra_dump_test_" + std::to_string(getpid()) + ".yuv";
    // false starts the file and true appends, so these three calls must leave three copies of the
    // picture in it.
    ASSERT_TRUE(pic.dump(path.c_str(), false));
    ASSERT_TRUE(pic.dump(path.c_str(), true));
    ASSERT_TRUE(pic.dump(path.c_str(), true));
    FILE* file = fopen(path.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    // Room for four copies, so a file longer than the expected three shows in the size instead of
    // being cut off by the buffer. One 8x4 picture is 32 + 8 + 8 = 48 bytes, making 144 expected.
    std::vector<uint8_t> got(expected.size() * 4);
    size_t size = fread(got.data(), 1, got.size(), file);
    fclose(file);
    // Removed before the assertions, so a wrong size or content leaves no file behind.
    remove(path.c_str());
    ASSERT_EQ(size, expected.size() * 3);
    for (int copy = 0; copy < 3; copy++)
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), got.begin() + copy * expected.size())) << copy;

    EXPECT_FALSE(pic.dump("/nonexistent-dir/x.yuv", false));
}
