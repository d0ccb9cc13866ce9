/*
 * Packs bit fields into bytes and counts or inserts emulation prevention bytes. Completed bytes go
 * to the vector, while up to seven leftover bits wait left-aligned in m_heldBits until later
 * writes or an alignment complete them. Bytes read from the vector therefore miss the tail unless
 * the stream was aligned first.
 */
#include "TComBitStream.h"

namespace ovra {

TComOutputBitstream::TComOutputBitstream()
    : m_bytes(new std::vector<uint8_t>())
    , m_heldBitCount(0)
    , m_heldBits(0)
{
}

TComOutputBitstream::~TComOutputBitstream()
{
    delete m_bytes;
}

void TComOutputBitstream::clear()
{
    m_bytes->clear();
    m_heldBitCount = 0;
    m_heldBits = 0;
}

// With 101 held, writing the 7 bits 1100110 gives total 10 and nextCount 2: the byte 10111001 goes
// out and 10 stays held as 0x80.
void TComOutputBitstream::write(uint32_t value, uint32_t count)
{
    uint32_t total = count + m_heldBitCount;
    uint32_t nextCount = total & 7;
    uint8_t nextBits = nextCount ? (uint8_t)(value << (8 - nextCount)) : 0;

    if (total < 8)
    {
        m_heldBits |= nextBits;
        m_heldBitCount = nextCount;
        return;
    }

    // The held bits lead the output; emit every completed byte, most significant first. The word
    // is 64 bits wide so that a full 32-bit write on an aligned stream needs no special case.
    uint32_t outBits = total - nextCount;
    // The held bits already sit at the top of a byte, so shifting by outBits - 8 puts them at the
    // top of the word.
    uint64_t word = ((uint64_t)m_heldBits << (outBits - 8)) | (value >> nextCount);
    for (int shift = (int)outBits - 8; shift >= 0; shift -= 8)
        m_bytes->push_back((uint8_t)(word >> shift));

    m_heldBits = nextBits;
    m_heldBitCount = nextCount;
}

void TComOutputBitstream::writeAlignOne()
{
    // The mask turns 8 into 0, so an aligned stream gets nothing.
    uint32_t count = (8 - m_heldBitCount) & 7;
    if (count)
        write((1u << count) - 1, count);
}

void TComOutputBitstream::writeAlignZero()
{
    if (!m_heldBitCount)
        return;
    // The unused low bits of m_heldBits are zero, so the byte is already padded.
    m_bytes->push_back(m_heldBits);
    m_heldBits = 0;
    m_heldBitCount = 0;
}

void TComOutputBitstream::addSubstream(const TComOutputBitstream& src)
{
    for (uint8_t byte : *src.m_bytes)
        write(byte, 8);
    uint32_t tailBits = src.getNumberOfWrittenBits() & 7;
    // The tail is left-aligned in `src`, whereas write() expects it in the low bits.
    if (tailBits)
        write((uint32_t)src.m_heldBits >> (8 - tailBits), tailBits);
}

uint32_t TComOutputBitstream::countStartCodeEmulations() const
{
    return escapeEmulations(m_bytes->data(), m_bytes->size(), nullptr);
}

uint32_t escapeEmulations(const uint8_t* payload, size_t size, std::vector<uint8_t>* out)
{
    const uint8_t emulationPreventionByte = 0x03;
    uint32_t inserted = 0;
    uint32_t zeroRun = 0;
    for (size_t i = 0; i < size; i++)
    {
        uint8_t byte = payload[i];
        if (zeroRun >= 2 && byte <= 3)
        {
            if (out)
                out->push_back(emulationPreventionByte);
            inserted++;
            // The inserted byte breaks the run, so counting restarts with the current byte: five
            // zero bytes need two insertions.
            zeroRun = 0;
        }
        if (out)
            out->push_back(byte);
        zeroRun = byte ? 0 : zeroRun + 1;
    }
    return inserted;
}

} // namespace ovra
