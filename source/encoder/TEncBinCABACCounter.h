// Rate-estimating CABAC engine: prices bins from the context states in 1/32768 bit and writes
// only the whole bits into its sink, normally a bit counter.
#ifndef OVRA_TENCBINCABACCOUNTER_H
#define OVRA_TENCBINCABACCOUNTER_H

#include "TEncBinCABAC.h"

namespace ovra {

class TEncBinCABACCounter : public TEncBinCABAC
{
public:
    void finish() override;
    uint32_t getNumWrittenBits() override;
    void encodeBin(uint32_t bin, ContextModel& ctx) override;
    void encodeBinEP(uint32_t bin) override;
    void encodeBinsEP(uint32_t bins, int count) override;
    void encodeBinTrm(uint32_t bin) override;
};

} // namespace ovra

#endif // OVRA_TENCBINCABACCOUNTER_H
