// Rate-estimating CABAC engine.
#include "TEncBinCABACCounter.h"
#include "TComBitStream.h"

namespace ovra {

// Terminating bins use the non-adapting state pStateIdx 63, MPS 0.
static const uint32_t TERMINATING_STATE = 126;

// Moves the whole estimated bits into the sink and keeps the fraction.
void TEncBinCABACCounter::finish()
{
    uint64_t wholeBits = m_fractionalBits >> 15;
    while (wholeBits > 0)
    {
        uint32_t chunk = wholeBits > 32 ? 32 : (uint32_t)wholeBits;
        m_bitIf->write(0, chunk);
        wholeBits -= chunk;
    }
    m_fractionalBits &= 32767;
}

uint32_t TEncBinCABACCounter::getNumWrittenBits()
{
    return m_bitIf->getNumberOfWrittenBits() + (uint32_t)(m_fractionalBits >> 15);
}

void TEncBinCABACCounter::encodeBinTrm(uint32_t bin)
{
    m_binCount += m_binStep;
    m_fractionalBits += ContextModel::s_entropyBits[TERMINATING_STATE ^ bin];
}

} // namespace ovra
