// CABAC arithmetic encoder: interval subdivision, renormalisation and carry-safe byte output.
#include "TEncBinCABAC.h"
#include "TComBitStream.h"

namespace ovra {

const uint8_t g_lpsTable[64][4] =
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

// A width of 6 has index 0 and shift 6, giving 384; 240 has index 30 and shift 1, giving 480.
const uint8_t g_renormTable[32] =
{
    6, 5, 4, 4, 3, 3, 3, 3, 2, 2, 2, 2, 2, 2, 2, 2,
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1
};

TEncBinCABAC::TEncBinCABAC()
    : m_bitIf(nullptr)
    , m_low(0)
    , m_range(510)
    , m_pendingByte(0xff)
    , m_pendingCount(0)
    , m_freeBits(23)
    , m_binCount(0)
    , m_binStep(0)
    , m_fractionalBits(0)
{
}

void TEncBinCABAC::start()
{
    m_low = 0;
    m_range = 510;
    m_freeBits = 23;
    m_pendingCount = 0;
    m_pendingByte = 0xff;
}

void TEncBinCABAC::finish()
{
    if (m_low >> (32 - m_freeBits))
    {
        // The carry reaches the held bytes: the held byte grows by one, the 0xFF run wraps to 0.
        m_bitIf->write(m_pendingByte + 1, 8);
        for (int i = 1; i < m_pendingCount; i++)
            m_bitIf->write(0x00, 8);
        m_low -= 1u << (32 - m_freeBits);
    }
    else
    {
        if (m_pendingCount > 0)
            m_bitIf->write(m_pendingByte, 8);
        for (int i = 1; i < m_pendingCount; i++)
            m_bitIf->write(0xff, 8);
    }
    // Leaves out the low 8 bits of m_low. After encodeBinTrm(1) the width is 256 and the low 7
    // bits are zero, so the 1 that flush() writes next lands the code inside the interval. The
    // state is not cleared here, so start() or resetBits() must run before more bins.
    m_bitIf->write(m_low >> 8, 24 - m_freeBits);
}

void TEncBinCABAC::copyState(TEncBinIf* binIf)
{
    // Real and counting engines can copy from each other, since both return themselves here. The
    // sink and the bin count stay with their owner.
    TEncBinCABAC* other = binIf->getTEncBinCABAC();
    if (!other)
        return;
    m_low = other->m_low;
    m_range = other->m_range;
    m_freeBits = other->m_freeBits;
    m_pendingByte = other->m_pendingByte;
    m_pendingCount = other->m_pendingCount;
    m_fractionalBits = other->m_fractionalBits;
}

// End of a substream or slice: terminating 1, the final interval bits, the stop bit and zero
// alignment; the engine is ready for the next substream.
void TEncBinCABAC::flush()
{
    encodeBinTrm(1);
    finish();
    m_bitIf->write(1, 1);
    m_bitIf->writeAlignZero();
    start();
}

void TEncBinCABAC::encodePCMAlignBits()
{
    // The held bytes must be out before raw PCM bits follow in the same sink; resetBac() then has
    // to restart the engine before the next bin.
    finish();
    m_bitIf->write(1, 1);
    m_bitIf->writeAlignZero();
}

void TEncBinCABAC::xWritePCMCode(uint32_t code, uint32_t length)
{
    m_bitIf->write(code, length);
}

void TEncBinCABAC::resetBits()
{
    // m_range is kept, unlike in start(), and so is the fraction of a bit below.
    m_low = 0;
    m_freeBits = 23;
    m_pendingCount = 0;
    m_pendingByte = 0xff;
    if (m_binStep)
        m_binCount = 0;
    m_fractionalBits &= 32767;
}

uint32_t TEncBinCABAC::getNumWrittenBits()
{
    // Held bytes and shifted bits count too: 12 bypass bins after start() leave one held byte and
    // 19 free bits, so they add 8 + 4 = 12.
    return m_bitIf->getNumberOfWrittenBits() + 8 * m_pendingCount + 23 - m_freeBits;
}

void TEncBinCABAC::encodeBin(uint32_t bin, ContextModel& ctx)
{
    m_binCount += m_binStep;
    ctx.m_touched = 1;

    uint32_t state = ctx.m_stateByte;
    // Bit 0 of the state byte is the MPS value, the rest is the probability state. With state 0
    // and a range of 510 the LPS width is 240.
    uint32_t lps = g_lpsTable[state >> 1][(m_range >> 6) & 3];
    m_range -= lps;

    if (bin == (state & 1))
    {
        ctx.m_stateByte = ContextModel::s_nextStateMPS[state];
        // The MPS keeps the lower part, so m_low stays. The width left is at least 128, so one
        // doubling is enough.
        if (m_range >= 256)
            return;
        m_low <<= 1;
        m_range <<= 1;
        m_freeBits--;
    }
    else
    {
        // The LPS takes the upper part, so m_low moves up by the MPS width before scaling.
        int shift = g_renormTable[lps >> 3];
        m_low = (m_low + m_range) << shift;
        m_range = lps << shift;
        ctx.m_stateByte = ContextModel::s_nextStateLPS[state];
        m_freeBits -= shift;
    }
    testAndWriteOut();
}

void TEncBinCABAC::encodeBinEP(uint32_t bin)
{
    m_binCount += m_binStep;
    // Doubling m_low replaces halving the range, so m_range stays as it is.
    m_low <<= 1;
    if (bin)
        m_low += m_range;
    m_freeBits--;
    testAndWriteOut();
}

// Codes the low `count` bits of bins, most significant first, at most 8 per interval step.
void TEncBinCABAC::encodeBinsEP(uint32_t bins, int count)
{
    m_binCount += m_binStep * count;
    // Steps of 8 keep m_freeBits at 4 or more, so one byte out restores the 12 that each step
    // starts with. Ten bins 0x3A5 go as 0xE9, then 01.
    while (count > 8)
    {
        count -= 8;
        uint32_t group = (bins >> count) & 0xff;
        m_low = (m_low << 8) + m_range * group;
        m_freeBits -= 8;
        testAndWriteOut();
    }
    uint32_t rest = bins & ((1u << count) - 1);
    m_low = (m_low << count) + m_range * rest;
    m_freeBits -= count;
    testAndWriteOut();
}

void TEncBinCABAC::encodeBinTrm(uint32_t bin)
{
    m_binCount += m_binStep;
    // The terminating bin has a fixed width of 2; for a 1 the shift by 7 brings it back to 256.
    m_range -= 2;
    if (bin)
    {
        m_low += m_range;
        m_low <<= 7;
        m_range = 2 << 7;
        m_freeBits -= 7;
    }
    else if (m_range >= 256)
        return;
    else
    {
        m_low <<= 1;
        m_range <<= 1;
        m_freeBits--;
    }
    testAndWriteOut();
}

void TEncBinCABAC::testAndWriteOut()
{
    if (m_freeBits < 12)
        writeOut();
}

// Moves the top byte of m_low out. A byte of 0xFF could still change through a carry, so it
// joins the held run; any other byte settles the carry of the run before it.
void TEncBinCABAC::writeOut()
{
    uint32_t lead = m_low >> (24 - m_freeBits);
    m_freeBits += 8;
    m_low &= 0xffffffffu >> m_freeBits;

    if (lead == 0xff)
        m_pendingCount++;
    else if (m_pendingCount > 0)
    {
        // Held byte 0x4F with a count of 3 and lead 0x12A: the carry gives 0x50, 0x00, 0x00, and
        // 0x2A is held.
        uint32_t carry = lead >> 8;
        m_bitIf->write(m_pendingByte + carry, 8);
        for (int i = 1; i < m_pendingCount; i++)
            m_bitIf->write((0xff + carry) & 0xff, 8);
        m_pendingByte = lead & 0xff;
        m_pendingCount = 1;
    }
    else
    {
        // First byte after a reset: the interval starts within 9 bits, so no carry is possible
        // yet.
        m_pendingByte = lead;
        m_pendingCount = 1;
    }
}

} // namespace ovra
