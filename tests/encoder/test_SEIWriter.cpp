// Decoded picture hash messages for each hash kind, wrapped as a suffix SEI NAL unit.
#include "OutputNALUnit.h"
#include "SEIWriter.h"

#include <gtest/gtest.h>

using namespace ovra;

// Messages are serialized by SEIWriter into a bit stream, closed with the RBSP trailing bits and
// compared byte for byte with expected arrays. The hash tests share a digest filled with a known
// pattern, and one of them goes on to wrap the message in a NAL unit with a start code. A made-up
// message type with a large payload number covers the type coding that the hash message cannot
// reach.
typedef std::vector<uint8_t> Bytes;

namespace {

Bytes rbspOfMessage(const SEI& sei)
{
    SEIWriter writer;
    TComOutputBitstream bs;
    writer.writeSEImessage(bs, sei, nullptr);
    writeRBSPTrailingBits(bs);
    return Bytes(bs.getByteStream(), bs.getByteStream() + bs.getByteStreamLength());
}

SEIDecodedPictureHash hashWithDigest(int method)
{
    SEIDecodedPictureHash hash;
    hash.m_method = method;
    // Plane 0 holds 1 to 16, plane 1 holds 17 to 32 and plane 2 holds 33 to 48, so a swapped plane
    // or a shifted index changes the output.
    for (int plane = 0; plane < 3; plane++)
        for (int i = 0; i < 16; i++)
            hash.m_digest[plane][i] = (uint8_t)(plane * 16 + i + 1);
    return hash;
}

// A message of another payload type, to reach the multi-byte type coding.
class LargeTypeSEI : public SEI
{
public:
    PayloadType payloadType() const override { return (PayloadType)300; }
};

} // namespace

TEST(SEIWriter, DecodedPictureHashPayloads)
{
    struct Case { int method; uint8_t size; int bytesPerPlane; };
    // The size is one method byte plus three planes of digest: 1 + 3 x 16 = 49, 1 + 3 x 2 = 7 and
    // 1 + 3 x 4 = 13.
    const Case cases[] = {{SEIDecodedPictureHash::MD5, 49, 16}, {SEIDecodedPictureHash::CRC, 7, 2},
                          {SEIDecodedPictureHash::CHECKSUM, 13, 4}};
    for (const Case& c : cases)
    {
        SEIDecodedPictureHash hash = hashWithDigest(c.method);
        // 0x84 is payload type 132, which is below 255 and fits in one byte.
        Bytes expected = {0x84, c.size, (uint8_t)c.method};
        for (int plane = 0; plane < 3; plane++)
            for (int i = 0; i < c.bytesPerPlane; i++)
                expected.push_back(hash.m_digest[plane][i]);
        expected.push_back(0x80);
        EXPECT_EQ(rbspOfMessage(hash), expected) << c.method;
    }
}

TEST(SEIWriter, SuffixUnitCarriesTheMessage)
{
    OutputNALUnit nal(NAL_UNIT_SUFFIX_SEI);
    SEIWriter writer;
    writer.writeSEImessage(nal.m_payload, hashWithDigest(SEIDecodedPictureHash::CRC), nullptr);
    writeRBSPTrailingBits(nal.m_payload);
    Bytes out;
    writeStartCode(out, nal.m_unitType, false);
    write(out, nal);
    // Three start code bytes come first, then the two-byte NAL header: type 40 shifted left by one
    // is 0x50, and 0x01 is temporal id 0 plus one. Type, size 7 and method follow, then two digest
    // bytes per plane and the trailing bits.
    EXPECT_EQ(out, (Bytes{0x00, 0x00, 0x01, 0x50, 0x01, 0x84, 0x07, 0x01, 0x01, 0x02, 0x11, 0x12,
                          0x21, 0x22, 0x80}));
}

TEST(SEIWriter, PayloadTypeFromTwoHundredFiftyFiveUpIsByteCoded)
{
    // 300 = 255 + 45; the message has no payload, so its size byte is 0.
    EXPECT_EQ(rbspOfMessage(LargeTypeSEI()), (Bytes{0xFF, 0x2D, 0x00, 0x80}));
}
