// NAL unit headers, trailing bits, escaping into the byte stream and start-code framing.
#include "OutputNALUnit.h"

#include <gtest/gtest.h>

using namespace ovra;

typedef std::vector<uint8_t> Bytes;

// The first byte is the unit type shifted left by one, so type 19 (IDR_W_RADL) gives 0x26. The
// second byte is 0x01 because temporal layer 0 is stored as one more than its value.
TEST(OutputNALUnit, HeaderBytesPerUnitType)
{
    struct Case { NalUnitType type; uint8_t first; };
    const Case cases[] = {
        {NAL_UNIT_VPS, 0x40}, {NAL_UNIT_SPS, 0x42}, {NAL_UNIT_PPS, 0x44},
        {NAL_UNIT_SUFFIX_SEI, 0x50}, {NAL_UNIT_CODED_SLICE_IDR_W_RADL, 0x26},
        {NAL_UNIT_CODED_SLICE_CRA, 0x2A}, {NAL_UNIT_CODED_SLICE_TRAIL_N, 0x00},
        {NAL_UNIT_CODED_SLICE_TRAIL_R, 0x02}, {NAL_UNIT_CODED_SLICE_RASL_N, 0x10},
    };
    for (const Case& c : cases)
    {
        Bytes out;
        writeNalUnitHeader(out, OutputNALUnit(c.type));
        EXPECT_EQ(out, (Bytes{c.first, 0x01})) << c.type;
    }

    // Layer 1 and temporal layer 2 change just the second byte: 1 << 3 gives 0x08, and 2 + 1 gives
    // 0x03, together 0x0B.
    OutputNALUnit layered(NAL_UNIT_SPS);
    layered.m_layerId = 1;
    layered.m_temporalLayer = 2;
    Bytes out;
    writeNalUnitHeader(out, layered);
    EXPECT_EQ(out, (Bytes{0x42, 0x0B}));  // 0 100001 000001 011
}

TEST(OutputNALUnit, TrailingBitsAlignTheRbsp)
{
    // An empty stream still gains a whole byte, the stop bit 1 followed by seven zeros.
    TComOutputBitstream aligned;
    writeRBSPTrailingBits(aligned);
    EXPECT_EQ(aligned.getByteStreamLength(), 1u);
    EXPECT_EQ(aligned.getByteStream()[0], 0x80);

    TComOutputBitstream held;
    // The held bits 11 take the stop bit and five zeros: 1110 0000.
    held.write(3, 2);
    writeRBSPTrailingBits(held);
    EXPECT_EQ(held.getByteStreamLength(), 1u);
    EXPECT_EQ(held.getByteStream()[0], 0xE0);
}

TEST(OutputNALUnit, WriteEscapesPayloadAndCountMatches)
{
    struct Case { const char* name; Bytes payload, escaped; };
    const Case cases[] = {
        {"start code", {0x00, 0x00, 0x01}, {0x00, 0x00, 0x03, 0x01}},
        {"above three", {0x00, 0x00, 0x04}, {0x00, 0x00, 0x04}},
        {"four zeros", {0x00, 0x00, 0x00, 0x00}, {0x00, 0x00, 0x03, 0x00, 0x00, 0x03}},
        {"escape byte", {0x00, 0x00, 0x03}, {0x00, 0x00, 0x03, 0x03}},
        {"ends in pair", {0x7F, 0x00, 0x00}, {0x7F, 0x00, 0x00, 0x03}},
        {"ends in zero", {0x80, 0x00}, {0x80, 0x00, 0x03}},
        {"clean", {0x80}, {0x80}},
    };
    for (const Case& c : cases)
    {
        OutputNALUnit nal(NAL_UNIT_CODED_SLICE_TRAIL_R);
        for (uint8_t b : c.payload)
            nal.m_payload.write(b, 8);
        // Counted before write(), which inserts the escapes into this same payload.
        uint32_t emulations = nal.m_payload.countStartCodeEmulations();

        Bytes out;
        write(out, nal);
        // These two header bytes are type TRAIL_R in layer 0 and temporal layer 0.
        Bytes expected = {0x02, 0x01};
        expected.insert(expected.end(), c.escaped.begin(), c.escaped.end());
        EXPECT_EQ(out, expected) << c.name;

        // The inner escapes stay in the payload and are exactly the counted ones.
        EXPECT_EQ(nal.m_payload.getByteStreamLength(), c.payload.size() + emulations) << c.name;
        // A payload ending in zero gets a closing 0x03 in the output but not in m_payload. For
        // "four zeros" the output is 2 header bytes, 4 payload bytes, 1 inner escape and 1 closing
        // byte, 8 in all.
        bool trailing = c.payload.back() == 0x00;
        EXPECT_EQ(out.size(), 2 + c.payload.size() + emulations + trailing) << c.name;
    }
}

TEST(OutputNALUnit, StartCodesFollowTheFramingRule)
{
    // `first` marks the first unit of an access unit, which takes the 4-byte code. SPS and PPS
    // take it even when they are not first.
    struct Case { NalUnitType type; bool first; uint32_t length; };
    const Case cases[] = {
        {NAL_UNIT_VPS, true, 4}, {NAL_UNIT_SPS, false, 4}, {NAL_UNIT_PPS, false, 4},
        {NAL_UNIT_CODED_SLICE_TRAIL_R, true, 4}, {NAL_UNIT_SUFFIX_SEI, false, 3},
        {NAL_UNIT_CODED_SLICE_TRAIL_R, false, 3},
    };
    for (const Case& c : cases)
    {
        // The leading 0xAA shows that the start code is appended and that the existing bytes are
        // kept.
        Bytes out = {0xAA};
        EXPECT_EQ(writeStartCode(out, c.type, c.first), c.length) << c.type;
        Bytes expected = c.length == 4 ? Bytes{0xAA, 0, 0, 0, 1} : Bytes{0xAA, 0, 0, 1};
        EXPECT_EQ(out, expected) << c.type;
    }
}
