// Arithmetic decoding engine and context initialisation written straight from the standard's
// decoding rules, kept apart from the encoder's code so that round trips judge it independently.
#ifndef OVRA_TESTS_CABACREFERENCE_H
#define OVRA_TESTS_CABACREFERENCE_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace cabacref {

// Takes bins back out of CABAC-coded bytes. BitReader supplies single bits, ArithmeticDecoder
// narrows its range and offset with them, and the caller holds each Context, which
// decodeDecision() updates in place. Place the reader on a substream's first byte and call start()
// before decoding; once decodeTerminate() has returned 1, start() is needed again. The table below
// gives the width of the less probable symbol's interval, by probability state and by quarter of
// the current range.
inline const int rangeTabLps[64][4] =
{
    { 128, 176, 208, 240 },
    { 128, 167, 197, 227 },
    { 128, 158, 187, 216 },
    { 123, 150, 178, 205 },
    { 116, 142, 169, 195 },
    { 111, 135, 160, 185 },
    { 105, 128, 152, 175 },
    { 100, 122, 144, 166 },
    {  95, 116, 137, 158 },
    {  90, 110, 130, 150 },
    {  85, 104, 123, 142 },
    {  81,  99, 117, 135 },
    {  77,  94, 111, 128 },
    {  73,  89, 105, 122 },
    {  69,  85, 100, 116 },
    {  66,  80,  95, 110 },
    {  62,  76,  90, 104 },
    {  59,  72,  86,  99 },
    {  56,  69,  81,  94 },
    {  53,  65,  77,  89 },
    {  51,  62,  73,  85 },
    {  48,  59,  69,  80 },
    {  46,  56,  66,  76 },
    {  43,  53,  63,  72 },
    {  41,  50,  59,  69 },
    {  39,  48,  56,  65 },
    {  37,  45,  54,  62 },
    {  35,  43,  51,  59 },
    {  33,  41,  48,  56 },
    {  32,  39,  46,  53 },
    {  30,  37,  43,  50 },
    {  29,  35,  41,  48 },
    {  27,  33,  39,  45 },
    {  26,  31,  37,  43 },
    {  24,  30,  35,  41 },
    {  23,  28,  33,  39 },
    {  22,  27,  32,  37 },
    {  21,  26,  30,  35 },
    {  20,  24,  29,  33 },
    {  19,  23,  27,  31 },
    {  18,  22,  26,  30 },
    {  17,  21,  25,  28 },
    {  16,  20,  23,  27 },
    {  15,  19,  22,  25 },
    {  14,  18,  21,  24 },
    {  14,  17,  20,  23 },
    {  13,  16,  19,  22 },
    {  12,  15,  18,  21 },
    {  12,  14,  17,  20 },
    {  11,  14,  16,  19 },
    {  11,  13,  15,  18 },
    {  10,  12,  15,  17 },
    {  10,  12,  14,  16 },
    {   9,  11,  13,  15 },
    {   9,  11,  12,  14 },
    {   8,  10,  12,  14 },
    {   8,   9,  11,  13 },
    {   7,   9,  11,  12 },
    {   7,   9,  10,  12 },
    {   7,   8,  10,  11 },
    {   6,   8,   9,  11 },
    {   6,   7,   9,  10 },
    {   6,   7,   8,   9 },
    {   2,   2,   2,   2 },
};

// The state after a less probable symbol falls back by a growing step, as from 62 to 38. State 0
// stays at 0, and nextContext() swaps the symbol there instead.
inline const int transIdxLps[64] =
{
     0,  0,  1,  2,  2,  4,  4,  5,  6,  7,  8,  9,  9, 11, 11, 12,
    13, 13, 15, 15, 16, 16, 18, 18, 19, 19, 21, 21, 22, 22, 23, 24,
    24, 25, 26, 26, 27, 27, 28, 29, 29, 30, 30, 30, 31, 32, 32, 33,
    33, 33, 34, 34, 35, 35, 35, 36, 36, 36, 37, 37, 37, 38, 38, 63
};

// Confidence grows by one state per more probable symbol and stops at 62; 63 maps to itself, so
// adaptation never enters it.
inline int transIdxMps(int pStateIdx) { return pStateIdx < 62 ? pStateIdx + 1 : pStateIdx; }

struct Context
{
    // 0 to 62 in an adaptive context: 0 is close to an even chance, 62 the most skewed.
    int pStateIdx;
    int valMps;
};

// Worked case: initValue 110 at QP 30 gives m = -15 and n = 96; -450 >> 4 rounds down to -29, so
// the sum is 67, which means valMps 1 and state 3.
inline Context initContext(int initValue, int sliceQp)
{
    int slopeIdx = initValue >> 4;
    int offsetIdx = initValue & 15;
    int m = slopeIdx * 5 - 45;
    int n = (offsetIdx << 3) - 16;
    int qp = sliceQp < 0 ? 0 : (sliceQp > 51 ? 51 : sliceQp);
    int pre = ((m * qp) >> 4) + n;
    // The clamp to 1..126 keeps both halves, 1..63 and 64..126, within states 0 to 62.
    int preCtxState = pre < 1 ? 1 : (pre > 126 ? 126 : pre);
    int valMps = preCtxState <= 63 ? 0 : 1;
    return Context{ valMps ? preCtxState - 64 : 63 - preCtxState, valMps };
}

// The state after coding `bin` in `ctx`.
inline Context nextContext(Context ctx, int bin)
{
    if (bin == ctx.valMps)
        return Context{ transIdxMps(ctx.pStateIdx), ctx.valMps };
    // In state 0 a miss means the other value is now the likelier one, so the roles swap.
    int valMps = ctx.pStateIdx == 0 ? 1 - ctx.valMps : ctx.valMps;
    return Context{ transIdxLps[ctx.pStateIdx], valMps };
}

// Unlike the header tests' reader of the same name, this one doesn't throw at the end of the data.
class BitReader
{
public:
    // Only a reference is kept, so the bytes must outlive the reader.
    explicit BitReader(const std::vector<uint8_t>& bytes) : m_bytes(bytes), m_pos(0) {}

    // Bits past the end read as 0, as a decoder sees trailing zero padding.
    uint32_t readBit()
    {
        size_t byte = m_pos >> 3;
        uint32_t bit = byte < m_bytes.size() ? (m_bytes[byte] >> (7 - (m_pos & 7))) & 1 : 0;
        m_pos++;
        return bit;
    }

    uint32_t readBits(int count)
    {
        uint32_t value = 0;
        for (int i = 0; i < count; i++)
            value = (value << 1) | readBit();
        return value;
    }

    // Counted in bits, including those read past the end.
    size_t position() const { return m_pos; }
    bool byteAligned() const { return (m_pos & 7) == 0; }
    // Continues at the start of byte `byte` (a substream's first byte).
    void seekByte(size_t byte) { m_pos = byte * 8; }

private:
    const std::vector<uint8_t>& m_bytes;
    size_t m_pos;
};

class ArithmeticDecoder
{
public:
    explicit ArithmeticDecoder(BitReader& reader) : m_reader(reader), m_range(0), m_offset(0) {}

    void start()
    {
        // The range stays within 256..510 between bins, and the 9-bit offset must stay below it.
        m_range = 510;
        m_offset = m_reader.readBits(9);
    }

    // Example: range 510 in state 0 picks column 3, so the LPS width is 240 and the range 270.
    // Offset 300 lies above that: the bin is the LPS, the offset becomes 30 and the range 240,
    // which one doubling lifts to 480.
    int decodeDecision(Context& ctx)
    {
        // A range of 256..510 shifted by 6 is 4..7, so the mask leaves column 0..3.
        int qRangeIdx = (m_range >> 6) & 3;
        uint32_t lpsRange = rangeTabLps[ctx.pStateIdx][qRangeIdx];
        m_range -= lpsRange;
        int bin;
        if (m_offset >= m_range)
        {
            bin = 1 - ctx.valMps;
            m_offset -= m_range;
            m_range = lpsRange;
        }
        else
            bin = ctx.valMps;
        ctx = nextContext(ctx, bin);
        // A narrow LPS interval takes several doublings: width 6 needs six to reach 384.
        while (m_range < 256)
        {
            m_range <<= 1;
            m_offset = (m_offset << 1) | m_reader.readBit();
        }
        return bin;
    }

    int decodeBypass()
    {
        // Doubling the offset stands in for halving the range, so the range needs no
        // renormalisation.
        m_offset = (m_offset << 1) | m_reader.readBit();
        if (m_offset >= m_range)
        {
            m_offset -= m_range;
            return 1;
        }
        return 0;
    }

    int decodeTerminate()
    {
        // The terminating bin has a fixed interval of 2 and no context. A 1 returns without
        // renormalising; after a 0 the range is at least 254, so one doubling is enough.
        m_range -= 2;
        if (m_offset >= m_range)
            return 1;
        while (m_range < 256)
        {
            m_range <<= 1;
            m_offset = (m_offset << 1) | m_reader.readBit();
        }
        return 0;
    }

private:
    // Shared with the caller, whose own reads and seeks move the position that start() continues
    // from.
    BitReader& m_reader;
    uint32_t m_range;
    uint32_t m_offset;
};

} // namespace cabacref

#endif // OVRA_TESTS_CABACREFERENCE_H
