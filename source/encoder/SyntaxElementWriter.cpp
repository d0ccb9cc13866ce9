/*
 * Writes Exp-Golomb codes; a signed value is first mapped to an unsigned one, which xWriteUvlc()
 * then emits.
 */
#include "SyntaxElementWriter.h"

namespace ovra {

void SyntaxElementWriter::xWriteUvlc(uint32_t value)
{
    // n - 1 zero bits, then value + 1 in its n bits.
    uint64_t code = (uint64_t)value + 1;
    uint32_t length = 0;
    for (uint64_t c = code; c; c >>= 1)
        length++;
    m_bitIf->write(0, length - 1);
    if (length > 32)
    {
        m_bitIf->write(1, 1);
        m_bitIf->write((uint32_t)code, 32);
    }
    else
        m_bitIf->write((uint32_t)code, length);
}

void SyntaxElementWriter::xWriteSvlc(int32_t value)
{
    // 1, -1, 2, -2 become 1, 2, 3, 4; negating in 64 bits avoids overflow.
    uint32_t mapped = value > 0 ? 2 * (uint32_t)value - 1 : 2 * (uint32_t)(-(int64_t)value);
    xWriteUvlc(mapped);
}

} // namespace ovra
