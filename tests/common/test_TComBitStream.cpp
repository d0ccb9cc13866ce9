// Bit packing, alignment, substream joining and emulation counting of the bit sinks.
#include "TComBitStream.h"

#include <gtest/gtest.h>

#include <string>

using namespace ovra;

namespace {

// Copies the finished bytes. Up to seven held bits are missing from the result until the stream is
// aligned, so a stream of 3 bits gives an empty vector.
std::vector<uint8_t> bytesOf(const TComOutputBitstream& bs)
{
    return std::vector<uint8_t>(bs.getByteStream(), bs.getByteStream() + bs.getByteStreamLength());
}

// Reference packer: one bit at a time, into a string of '0' and '1'.
void appendBits(std::string& bits, uint32_t value, uint32_t count)
{
    // Runs from the highest bit down to match the stream's bit order. The index is signed so that
    // the loop can end below zero.
    for (int i = (int)count - 1; i >= 0; i--)
        bits += ((value >> i) & 1) ? '1' : '0';
}

// Every written bit of `bs`, held ones included; pads the stream to a byte boundary.
std::string bitsOf(TComOutputBitstream& bs)
{
    // Taken before the alignment, which adds padding to the count. A 15-bit stream becomes 2 bytes
    // or 16 characters, and the last character is cut off again.
    size_t count = (size_t)bs.getNumberOfWrittenBits();
    bs.writeAlignZero();
    std::string bits;
    for (uint8_t b : bytesOf(bs))
        appendBits(bits, b, 8);
    return bits.substr(0, count);
}

} // namespace

TEST(BitStream, ThirtyTwoBitWriteWithFiveHeldBits)
{
    TComOutputBitstream bs;
    bs.write(0x15, 5);              // 10101
    // The 5 held bits and the 32 new ones make 37, more than a 32-bit word can hold. Four whole
    // bytes come out and 5 bits stay held.
    bs.write(0xDEADBEEF, 32);
    EXPECT_EQ(bs.getNumberOfWrittenBits(), 37);
    // 10101 + DEADBEEF = 1010 1110 1111 0101 0110 1101 1111 0111 0111 1...
    EXPECT_EQ(bytesOf(bs), (std::vector<uint8_t>{0xAE, 0xF5, 0x6D, 0xF7}));
    bs.writeAlignZero();
    EXPECT_EQ(bytesOf(bs).back(), 0x78);  // held 01111 padded with zeros
}

TEST(BitStream, MatchesBitByBitPackingForMixedWidths)
{
    TComOutputBitstream bs;
    std::string expected;
    uint32_t seed = 12345;
    for (int i = 0; i < 2000; i++)
    {
        // A fixed seed and wrapping unsigned arithmetic give the same sequence on each run.
        seed = seed * 1103515245u + 12345u;
        // Widths run from 1 to 32, which keeps the shift on the next line within 0 to 31. That
        // shift also leaves no bits set above the width.
        uint32_t count = 1 + (seed >> 8) % 32;
        uint32_t value = (seed * 2654435761u) >> (32 - count);
        bs.write(value, count);
        appendBits(expected, value, count);
    }
    // Compared before bitsOf(), since that call pads the stream and raises the count.
    ASSERT_EQ((size_t)bs.getNumberOfWrittenBits(), expected.size());
    EXPECT_EQ(bitsOf(bs), expected);
}

TEST(BitStream, Alignments)
{
    // On an aligned stream writeAlignOne and writeAlignZero add nothing, while writeByteAlignment
    // still writes its stop bit and so a full byte, 0x80.
    TComOutputBitstream aligned;
    aligned.writeAlignOne();
    aligned.writeAlignZero();
    EXPECT_EQ(aligned.getNumberOfWrittenBits(), 0);
    aligned.writeByteAlignment();
    EXPECT_EQ(bytesOf(aligned), (std::vector<uint8_t>{0x80}));

    TComOutputBitstream held;
    held.write(5, 3);  // 101
    held.writeAlignZero();
    EXPECT_EQ(bytesOf(held), (std::vector<uint8_t>{0xA0}));

    TComOutputBitstream ones;
    // Two zeros followed by six ones: 0011 1111.
    ones.write(0, 2);
    ones.writeAlignOne();
    EXPECT_EQ(bytesOf(ones), (std::vector<uint8_t>{0x3F}));

    TComOutputBitstream trailing;
    // Seven zeros leave room for just the stop bit, so no zero padding follows it.
    trailing.write(0, 7);
    trailing.writeByteAlignment();
    EXPECT_EQ(bytesOf(trailing), (std::vector<uint8_t>{0x01}));
}

TEST(BitStream, ClearEmptiesAndHeldBitsAreNotInByteStream)
{
    TComOutputBitstream bs;
    // The byte 0xAB is finished and 1100 stays held. If clear() kept those held bits, the single 1
    // written later would end up in 1100 1000 instead of 0x80.
    bs.write(0xABC, 12);
    EXPECT_EQ(bs.getByteStreamLength(), 1u);
    bs.clear();
    EXPECT_EQ(bs.getNumberOfWrittenBits(), 0);
    bs.write(1, 1);
    bs.writeAlignZero();
    EXPECT_EQ(bytesOf(bs), (std::vector<uint8_t>{0x80}));
}

TEST(BitStream, AddSubstreamIntoUnalignedStream)
{
    TComOutputBitstream src;
    src.write(0xA5C, 12);  // 1010 0101 1100
    TComOutputBitstream dst;
    dst.write(6, 3);       // 110
    // The 4 bits that src still holds must be copied along with its finished byte: 3 + 12 = 15.
    dst.addSubstream(src);
    EXPECT_EQ(dst.getNumberOfWrittenBits(), 15);
    EXPECT_EQ(src.getNumberOfWrittenBits(), 12);  // source unchanged

    TComOutputBitstream alignedSrc;
    alignedSrc.write(0x1234, 16);
    dst.addSubstream(alignedSrc);
    EXPECT_EQ(dst.getNumberOfWrittenBits(), 31);
    // The two adjacent literals join into one: 110 and the 12 bits of src, then the 16 bits of
    // 0x1234.
    EXPECT_EQ(bitsOf(dst), "110101001011100" "0001001000110100");
    EXPECT_EQ(bitsOf(src), "101001011100");
}

TEST(BitStream, CounterCountsAndIgnoresAlignment)
{
    // The counter ignores the two align calls and counts one bit for writeByteAlignment, its stop
    // bit. A real stream would go from 37 to 40 bits there.
    TComBitCounter counter;
    counter.write(0, 5);
    counter.write(0xFFFFFFFF, 32);
    counter.writeAlignZero();
    counter.writeAlignOne();
    EXPECT_EQ(counter.getNumberOfWrittenBits(), 37);
    counter.writeByteAlignment();
    EXPECT_EQ(counter.getNumberOfWrittenBits(), 38);
    counter.resetBits();
    EXPECT_EQ(counter.getNumberOfWrittenBits(), 0);
}

// A byte of 3 or less after two zeros gets a 0x03 in front of it, and the run of zeros then starts
// anew. Four zeros thus gain one escape, and the zero pair left at the end stays as it is. In "run
// restarts" two escapes turn 7 bytes into 9.
TEST(BitStream, EscapeInsertsAfterTwoZerosBeforeSmallBytes)
{
    struct Case { const char* name; std::vector<uint8_t> in, out; };
    const Case cases[] = {
        {"start code", {0x00, 0x00, 0x01}, {0x00, 0x00, 0x03, 0x01}},
        {"above three", {0x00, 0x00, 0x04}, {0x00, 0x00, 0x04}},
        {"escape byte", {0x00, 0x00, 0x03}, {0x00, 0x00, 0x03, 0x03}},
        {"four zeros", {0x00, 0x00, 0x00, 0x00}, {0x00, 0x00, 0x03, 0x00, 0x00}},
        {"pair at end", {0x12, 0x00, 0x00}, {0x12, 0x00, 0x00}},
        {"run restarts", {0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x05},
                         {0x00, 0x00, 0x03, 0x02, 0x00, 0x00, 0x03, 0x00, 0x05}},
        {"no zeros", {0x01, 0x02, 0x03}, {0x01, 0x02, 0x03}},
    };
    for (const Case& c : cases)
    {
        std::vector<uint8_t> out;
        uint32_t n = escapeEmulations(c.in.data(), c.in.size(), &out);
        EXPECT_EQ(out, c.out) << c.name;
        EXPECT_EQ(n, c.out.size() - c.in.size()) << c.name;

        // The same bytes written through a stream must give the same count.
        TComOutputBitstream bs;
        for (uint8_t b : c.in)
            bs.write(b, 8);
        EXPECT_EQ(bs.countStartCodeEmulations(), n) << c.name;
    }
}
