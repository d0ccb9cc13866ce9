/*
 * Turns a byte vector into fixed-length and Exp-Golomb values; every value is read through u(), so
 * one bit position and one sticky overrun flag serve all the calls.
 */
#include "BitReader.h"

namespace conformance {

uint32_t BitReader::u(int bits)
{
    uint32_t value = 0;
    for (int i = 0; i < bits; i++)
    {
        uint32_t bit = 0;
        if (m_pos < m_bytes.size() * 8)
            bit = (m_bytes[m_pos >> 3] >> (7 - (m_pos & 7))) & 1;
        else
            m_overrun = true;
        m_pos++;
        value = (value << 1) | bit;
    }
    return value;
}

uint32_t BitReader::ue()
{
    // Counts the zeros before the first one bit, then reads that many suffix bits: 00110 has 2
    // zeros and suffix 2, so (4 - 1) + 2 = 5.
    int leadingZeros = 0;
    while (!flag())
    {
        if (m_overrun || leadingZeros == 31)
        {
            m_overrun = true;
            return 0;
        }
        leadingZeros++;
    }
    if (leadingZeros == 0)
        return 0;
    return static_cast<uint32_t>(((uint64_t(1) << leadingZeros) - 1) + u(leadingZeros));
}

int32_t BitReader::se()
{
    uint32_t k = ue();
    // Odd codes are positive, even ones negative: k = 3 gives 2, k = 4 gives -2.
    int32_t magnitude = static_cast<int32_t>((k + 1) / 2);
    return (k & 1) ? magnitude : -magnitude;
}

void BitReader::skip(size_t bits)
{
    m_pos += bits;
    if (m_pos > m_bytes.size() * 8)
        m_overrun = true;
}

} // namespace conformance
