// MD5 against the published vectors and the system's md5sum, CRC and checksum against
// hand-worked planes and an independent formulation.
#include "Md5.h"
#include "PictureHash.h"
#include "Process.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace conformance;

namespace {

std::string md5Hex(const std::string& text)
{
    PlaneView plane{ reinterpret_cast<const uint8_t*>(text.data()), int(text.size()), 1, int(text.size()) };
    return toHex(md5Digest(plane));
}

TEST(PictureHash, Md5MatchesRfc1321TestSuite)
{
    const std::pair<const char*, const char*> vectors[] = {
        { "", "d41d8cd98f00b204e9800998ecf8427e" },
        { "a", "0cc175b9c0f1b6a831c399e269772661" },
        { "abc", "900150983cd24fb0d6963f7d28e17f72" },
        { "message digest", "f96b697d7cb7938d525a2f31aaf161d0" },
        { "abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b" },
        { "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f" },
        { "12345678901234567890123456789012345678901234567890123456789012345678901234567890",
          "57edf4a22be3c955ac49da2e2107b67a" },
    };
    for (const auto& [text, digest] : vectors)
        EXPECT_EQ(md5Hex(text), digest) << '"' << text << '"';
}

TEST(PictureHash, Md5OfStridedPlaneEqualsSystemMd5sumOfItsSamples)
{
    // 67x45 samples inside rows of 80: rows fed one at a time cross the 64-byte blocks unevenly.
    const int width = 67, height = 45, stride = 80;
    std::vector<uint8_t> buffer(size_t(stride) * height), samples;
    for (size_t i = 0; i < buffer.size(); i++)
        buffer[i] = uint8_t((i * 2654435761u) >> 13);
    for (int y = 0; y < height; y++)
        samples.insert(samples.end(), buffer.begin() + y * stride, buffer.begin() + y * stride + width);

    TempDir dir;
    ASSERT_TRUE(writeFile(dir.file("plane.bin"), samples));
    ProcessResult md5sum = runProcess({ "md5sum", dir.file("plane.bin") });
    ASSERT_TRUE(md5sum.exited && md5sum.exitStatus == 0) << md5sum.describe() << md5sum.err;
    EXPECT_EQ(toHex(md5Digest(PlaneView{ buffer.data(), width, height, stride })), md5sum.out.substr(0, 32));
}

// CRC-16 in its direct (non-augmented) table-free form: feeding the data into a register that
// starts at 0x1D0F gives the same value as shifting 16 zero bits through one that starts at 0xFFFF.
uint16_t directCrc(const std::vector<uint8_t>& bytes)
{
    uint16_t crc = 0x1d0f;
    for (uint8_t b : bytes)
    {
        crc ^= uint16_t(b << 8);
        for (int i = 0; i < 8; i++)
            crc = uint16_t(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    return crc;
}

TEST(PictureHash, CrcOfHandWorkedAndRandomPlanes)
{
    // The check value of this CRC (AUG-CCITT) over the nine characters "123456789".
    const uint8_t digits[] = "123456789";
    EXPECT_EQ(crc16(PlaneView{ digits, 3, 3, 3 }), 0xe5cc);
    // One zero sample: 24 zero bits through 0xFFFF.
    const uint8_t zero = 0;
    EXPECT_EQ(crc16(PlaneView{ &zero, 1, 1, 1 }), directCrc({ 0 }));
    EXPECT_EQ(crc16(PlaneView{ &zero, 0, 0, 0 }), directCrc({}));
    EXPECT_EQ(directCrc({}), 0x1d0f);

    std::vector<uint8_t> plane(24 * 10);
    for (size_t i = 0; i < plane.size(); i++)
        plane[i] = uint8_t(i * 37 + 11);
    std::vector<uint8_t> inner; // a 17x9 window with stride 24
    for (int y = 0; y < 9; y++)
        inner.insert(inner.end(), plane.begin() + y * 24, plane.begin() + y * 24 + 17);
    EXPECT_EQ(crc16(PlaneView{ plane.data(), 17, 9, 24 }), directCrc(inner));
    EXPECT_EQ(planeDigest(HashType::Crc, PlaneView{ digits, 9, 1, 9 }), (PlaneDigest{ 0xe5, 0xcc }));
}

TEST(PictureHash, ChecksumOfHandWorkedPlanes)
{
    // 2x2: masks are 0, 1, 1, 0 in raster order: 10 + (20^1) + (30^1) + 40.
    const uint8_t square[] = { 10, 20, 30, 40 };
    EXPECT_EQ(checksum32(PlaneView{ square, 2, 2, 2 }), 102u);
    EXPECT_EQ(planeDigest(HashType::Checksum, PlaneView{ square, 2, 2, 2 }), (PlaneDigest{ 0, 0, 0, 102 }));

    // A zero row of 257: x's low byte for x < 256, then (0 ^ 1) for x = 256.
    std::vector<uint8_t> row(257, 0);
    EXPECT_EQ(checksum32(PlaneView{ row.data(), 257, 1, 257 }), 32640u + 1u);

    // A column of 300 samples of 255: rows 0-255 give 255 - y (32640 in all); rows 256-299 have
    // the mask (y - 256) ^ 1, whose 44 values sum to 0 + ... + 43 = 946, giving 44 * 255 - 946.
    std::vector<uint8_t> column(300, 255);
    EXPECT_EQ(checksum32(PlaneView{ column.data(), 1, 300, 1 }), 32640u + 44u * 255u - 946u);
}

} // namespace

// 16-bit samples enter each hash as their two bytes, the low one first: the CRC as that byte
// sequence, the checksum with each byte masked by the sample's position.
TEST(PictureHash, SixteenBitSamplesHashAsTwoBytesLowFirst)
{
    const uint8_t words[] = { 0x34, 0x02, 0xff, 0x03, 0x00, 0x01, 0x7f, 0x00 }; // 564, 1023, 256, 127
    EXPECT_EQ(crc16(PlaneView{ words, 2, 2, 2, 2 }), directCrc({ 0x34, 0x02, 0xff, 0x03, 0x00, 0x01, 0x7f, 0x00 }));
    // Masks 0, 1, 1, 0: (0x34 + 0x02) + (0xfe + 0x02) + (0x01 + 0x00) + (0x7f + 0x00).
    EXPECT_EQ(checksum32(PlaneView{ words, 2, 2, 2, 2 }), 0x36u + 0x100u + 0x01u + 0x7fu);
    // Of two rows of one sample each, with a stride of two samples.
    const std::vector<uint8_t> expected = md5Digest(PlaneView{ std::vector<uint8_t>{ 0x34, 0x02, 0x00, 0x01 }.data(), 4, 1, 4 });
    EXPECT_EQ(md5Digest(PlaneView{ words, 1, 2, 2, 2 }), expected);
}
