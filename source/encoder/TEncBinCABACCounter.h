// Rate-estimating CABAC engine: prices bins from the context states in 1/32768 bit and writes
// only the whole bits into its sink, normally a bit counter.
#ifndef OVRA_TENCBINCABACCOUNTER_H
#define OVRA_TENCBINCABACCOUNTER_H

#include "TEncBinCABAC.h"

namespace ovra {

class TEncBinCABACCounter final : public TEncBinCABAC
{
public:
    void finish() override;
    uint32_t getNumWrittenBits() override;
    void encodeBin(uint32_t bin, ContextModel& ctx) override
    {
        m_binCount += m_binStep;
        m_fractionalBits += ContextModel::s_entropyBits[ctx.m_stateByte ^ bin];
        ctx.m_stateByte = ContextModel::m_nextState[ctx.m_stateByte * 2 + bin];
    }
    void encodeBinEP(uint32_t) override
    {
        m_binCount += m_binStep;
        m_fractionalBits += 32768;
    }
    void encodeBinsEP(uint32_t, int count) override
    {
        m_binCount += m_binStep * count;
        m_fractionalBits += 32768 * (uint64_t)count;
    }
    void encodeBinTrm(uint32_t bin) override;
};

} // namespace ovra

#endif // OVRA_TENCBINCABACCOUNTER_H
