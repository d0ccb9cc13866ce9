// Fixed-length, flag and Exp-Golomb element writers over the current bit sink.
#ifndef OVRA_SYNTAXELEMENTWRITER_H
#define OVRA_SYNTAXELEMENTWRITER_H

#include "TComBitStream.h"

#include <cstdint>

namespace ovra {

class SyntaxElementWriter
{
protected:
    TComBitIf* m_bitIf = nullptr;

    void xWriteCode(uint32_t value, uint32_t length) { m_bitIf->write(value, length); }
    void xWriteFlag(uint32_t value) { m_bitIf->write(value, 1); }
    void xWriteUvlc(uint32_t value);  // ue(v)
    void xWriteSvlc(int32_t value);   // se(v)
};

} // namespace ovra

#endif // OVRA_SYNTAXELEMENTWRITER_H
