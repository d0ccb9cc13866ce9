// Reconstruction hashes (MD5, CRC, checksum) and distortion measures of whole pictures.
#include "PictureDigest.h"
#include "PictureQuality.h"
#include "md5.h"
#include "picture_helpers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace ovra;

namespace {

// Returns the digest as 32 lowercase hex digits. The piece sizes grow 1, 4, 13, 40, so the
// 80-character message is fed as 1, 4, 13, 40 and a last piece of 22, which crosses the 64-byte
// block boundary.
std::string md5Hex(const std::string& message)
{
    MD5Context context;
    MD5Init(&context);
    // Fed in uneven pieces so that partial blocks are joined across calls.
    size_t pos = 0;
    // An empty message skips the loop, so MD5Final then pads a context that no update has touched.
    for (size_t piece = 1; pos < message.size(); piece = piece * 3 + 1)
    {
        size_t n = std::min(piece, message.size() - pos);
        MD5Update(&context, (const uint8_t*)message.data() + pos, (uint32_t)n);
        pos += n;
    }
    // Only plane 0 receives a hash. The other two stay zero and are cut off again by taking the
    // first 32 characters of the string.
    PictureDigest digest = {};
    MD5Final(&context, digest[0]);
    return digestToString(digest, 16).substr(0, 32);
}

} // namespace

TEST(PictureHash, Md5MatchesTheRfcTestSuite)
{
    EXPECT_EQ(md5Hex(""), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(md5Hex("abc"), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(md5Hex("message digest"), "f96b697d7cb7938d525a2f31aaf161d0");
    EXPECT_EQ(md5Hex("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"),
              "d174ab98d277d9f5a5611c2c9f419d9f");
    // At 80 bytes this message is longer than one 64-byte MD5 block, so a full block has to be
    // processed before the final padding. The 62-character message above fits one block, but its
    // padding and length spill into a second.
    EXPECT_EQ(md5Hex("12345678901234567890123456789012345678901234567890123456789012345678901234567890"),
              "57edf4a22be3c955ac49da2e2107b67a");
}

TEST(PictureHash, CrcIsTheAugmentedCcittCrcOfThePlaneInRasterOrder)
{
    // CRC-CCITT with initial value 0xFFFF and 16 zero bits appended: 0xE5CC for "123456789".
    const char* text = "123456789";
    EXPECT_EQ(crcPlane((const pixel*)text, 9, 9, 1), 0xe5ccu);
    // The same samples as three rows of a wider plane: the padding between rows is not read.
    std::vector<pixel> padded(3 * 16, 0xaa);
    // The nine characters land at offsets 0, 16 and 32, three per row. Reading any of the 0xaa
    // filler between them would change the CRC. The byte-wise copy relies on pixel being one byte
    // wide.
    for (int y = 0; y < 3; y++)
        memcpy(&padded[y * 16], text + 3 * y, 3);
    EXPECT_EQ(crcPlane(padded.data(), 16, 3, 3), 0xe5ccu);
}

TEST(PictureHash, ChecksumMasksEachSampleWithItsCoordinates)
{
    // A zero plane sums the masks (x & 0xff) ^ (y & 0xff) ^ (x >> 8) ^ (y >> 8).
    std::vector<pixel> zeros(300 * 2, 0);
    // The width of 300 goes past 255 so that the high part of x takes part: at x = 257, y = 1 the
    // mask is 1 ^ 1 ^ 1 = 1. With only two rows, y >> 8 is zero and is left out.
    uint32_t expected = 0;
    for (int y = 0; y < 2; y++)
        for (int x = 0; x < 300; x++)
            expected += ((x & 0xff) ^ y ^ (x >> 8)) & 0xff;
    EXPECT_EQ(checksumPlane(zeros.data(), 300, 300, 2), expected);
    // A sample equal to its mask contributes nothing.
    std::vector<pixel> masks(4);
    // The masks of a 2x2 plane are x ^ y, in raster order 0, 1, 1, 0.
    masks[0] = 0; masks[1] = 1; masks[2] = 1; masks[3] = 0;
    EXPECT_EQ(checksumPlane(masks.data(), 2, 2, 2), 0u);
}

TEST(PictureHash, DigestsFillTheirLeadingBytesMostSignificantFirst)
{
    initROM();
    // The CTU size is global state. It must be set before create, which is given g_maxCUDepth, and
    // it is put back to 64 at the end of the test.
    setGeometry(16);
    TComPicYuv pic;
    ASSERT_TRUE(pic.create(32, 16, 16, 16, (int)g_maxCUDepth));
    // The largest luma value is 31 * 7 + 15 = 232, so no sample wraps in 8 bits.
    for (int y = 0; y < 16; y++)
        for (int x = 0; x < 32; x++)
            pic.getLumaAddr()[y * pic.getStride() + x] = (pixel)(x * 7 + y);
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 16; x++)
        {
            pic.getCbAddr()[y * pic.getCStride() + x] = 128;
            pic.getCrAddr()[y * pic.getCStride() + x] = 128;
        }

    PictureDigest crc = {};
    calcCRC(pic, crc);
    uint32_t lumaCrc = crcPlane(pic.getLumaAddr(), pic.getStride(), 32, 16);
    // A CRC has 16 bits and takes two bytes, the high one first.
    EXPECT_EQ(crc[0][0], lumaCrc >> 8);
    EXPECT_EQ(crc[0][1], lumaCrc & 0xff);
    // Flat chroma planes of equal content hash alike.
    EXPECT_EQ(0, memcmp(crc[1], crc[2], 16));

    PictureDigest sum = {};
    calcChecksum(pic, sum);
    uint32_t lumaSum = checksumPlane(pic.getLumaAddr(), pic.getStride(), 32, 16);
    // The checksum has 32 bits and takes four bytes, again with the most significant first.
    EXPECT_EQ(((uint32_t)sum[0][0] << 24) | (sum[0][1] << 16) | (sum[0][2] << 8) | sum[0][3], lumaSum);

    PictureDigest md5 = {};
    calcMD5(pic, md5);
    uint8_t chroma[16];
    md5Plane(pic.getCbAddr(), pic.getCStride(), 16, 8, chroma);
    EXPECT_EQ(0, memcmp(md5[1], chroma, 16));
    // Three planes of two bytes give four hex digits each, and two separators join them: 14
    // characters.
    EXPECT_EQ(digestToString(crc, 2).size(), 3u * 4 + 2);
    setGeometry(64);
}

TEST(PictureQuality, TiledSsdEqualsThePlainSumForEveryStrideAndSize)
{
    // The table of sample functions is filled with the plain C versions before anything is
    // measured.
    Setup_C_Primitives(primitives);
    const int sizes[][2] = { { 4, 4 }, { 84, 68 }, { 128, 132 }, { 30, 17 }, { 1366, 6 } };
    const int strides[] = { 1408, 1424, 1432, 1436 };  // multiples of 32, 16, 8, 4
    for (auto& size : sizes)
        for (int stride : strides)
        {
            int width = size[0], height = size[1];
            std::vector<pixel> a((size_t)stride * height), b((size_t)stride * height);
            uint64_t expected = 0;
            // The whole stride is filled, including the columns past width, where the two planes
            // differ as well. A sum that reads too far right therefore comes out wrong.
            for (size_t i = 0; i < a.size(); i++)
            {
                a[i] = (pixel)(i * 37 % 251);
                b[i] = (pixel)(i * 91 % 247);
                if ((int)(i % stride) < width)
                    expected += (uint64_t)((a[i] - b[i]) * (a[i] - b[i]));
            }
            EXPECT_EQ(computeSSD(a.data(), b.data(), stride, width, height), expected)
                << width << "x" << height << " stride " << stride;
        }
}

TEST(PictureQuality, PsnrOfAPerfectMatchIs9999)
{
    // Zero distortion would mean dividing by zero, so a fixed 99.99 dB stands for a perfect match.
    EXPECT_DOUBLE_EQ(computePSNR(0, 176 * 144), 99.99);
    // One sample off by 255 in 100 samples: 10 log10(100).
    EXPECT_NEAR(computePSNR(65025, 100), 20.0, 1e-12);
}

namespace {

// SSIM as written down: every 8x8 window (smaller where the plane is) at multiples of 4, its
// means, variances and covariance taken in two passes, averaged over the windows.
double plainSSIM(const std::vector<pixel>& a, const std::vector<pixel>& b, int stride, int width, int height)
{
    const double c1 = 6.5025, c2 = 58.5225;  // (0.01 x 255)^2, (0.03 x 255)^2
    // The window shrinks with the plane, so at least one always fits and the final division is by
    // a nonzero count. A 6x21 plane gets 6x8 windows at rows 0, 4, 8 and 12.
    const int w = std::min(8, width), h = std::min(8, height);
    double total = 0;
    int windows = 0;
    // Only whole windows count. For 30x17 they start at columns 0 to 20 and rows 0 to 8, 18 in
    // total, leaving columns 28 and 29 and row 16 out of the average.
    for (int y0 = 0; y0 + h <= height; y0 += 4)
        for (int x0 = 0; x0 + w <= width; x0 += 4)
        {
            double meanA = 0, meanB = 0;
            for (int y = y0; y < y0 + h; y++)
                for (int x = x0; x < x0 + w; x++)
                {
                    meanA += a[y * stride + x];
                    meanB += b[y * stride + x];
                }
            meanA /= w * h;
            meanB /= w * h;
            double varA = 0, varB = 0, cov = 0;
            for (int y = y0; y < y0 + h; y++)
                for (int x = x0; x < x0 + w; x++)
                {
                    const double da = a[y * stride + x] - meanA, db = b[y * stride + x] - meanB;
                    varA += da * da;
                    varB += db * db;
                    cov += da * db;
                }
            varA /= w * h;
            varB /= w * h;
            cov /= w * h;
            // The two constants keep the divisor above zero even where both windows are black and
            // flat.
            total += (2 * meanA * meanB + c1) * (2 * cov + c2) / ((meanA * meanA + meanB * meanB + c1) * (varA + varB + c2));
            windows++;
        }
    return total / windows;
}

} // namespace

TEST(PictureQuality, SsimEqualsThePlainDefinitionForEverySize)
{
    // Sizes that are multiples of 4, that leave a remainder, and that are below one window.
    const int sizes[][2] = { { 176, 144 }, { 30, 17 }, { 8, 8 }, { 1366, 6 }, { 6, 21 }, { 4, 4 } };
    const int stride = 1400;
    for (auto& size : sizes)
        for (int noise : { 0, 3, 40 })
        {
            const int width = size[0], height = size[1];
            std::vector<pixel> a((size_t)stride * height), b((size_t)stride * height);
            // The seed restarts for each case, so the noise is the same in every run and does not
            // depend on the order of cases.
            uint32_t seed = 12345;
            for (size_t i = 0; i < a.size(); i++)
            {
                seed = seed * 1664525 + 1013904223;
                const int x = (int)(i % stride), y = (int)(i / stride);
                a[i] = (pixel)((x * 3 + y * 5 + (x * y) % 17) & 255);  // texture with edges
                // The remainder gives an offset from -noise to +noise: for 3 it is 0 to 6, less 3.
                // Noise 0 takes a remainder by 1, which is 0, so both planes are identical.
                // Clamping keeps the sum from wrapping in a pixel.
                b[i] = (pixel)std::min(255, std::max(0, a[i] + (int)(seed >> 24) % (2 * noise + 1) - noise));
            }
            const double ssim = computeSSIM(a.data(), b.data(), stride, width, height);
            EXPECT_NEAR(ssim, plainSSIM(a, b, stride, width, height), 1e-9) << width << "x" << height << " noise " << noise;
            if (noise == 0)
                EXPECT_DOUBLE_EQ(ssim, 1.0);
            else
                EXPECT_LT(ssim, 1.0);
        }
}

TEST(PictureQuality, SsimOfFlatPlanesComparesTheirMeansAndConvertsToDecibels)
{
    std::vector<pixel> a(64 * 16, 100), b(64 * 16, 110);
    const double c1 = 6.5025;
    // Flat planes have no variance or covariance, so the contrast factor is c2 / c2 = 1 and only
    // the means remain: 22006.5025 / 22106.5025, about 0.9955.
    const double expected = (2 * 100.0 * 110 + c1) / (100.0 * 100 + 110.0 * 110 + c1);
    EXPECT_NEAR(computeSSIM(a.data(), b.data(), 64, 64, 16), expected, 1e-12);
    // The conversion is -10 log10(1 - ssim), so a gap of 0.01 gives 20 dB. At exactly 1 the
    // logarithm has no finite value and 100 is returned instead.
    EXPECT_NEAR(ssimToDecibels(0.99), 20.0, 1e-9);
    EXPECT_DOUBLE_EQ(ssimToDecibels(1.0), 100.0);
}
