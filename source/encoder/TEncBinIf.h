// Interface of a binary arithmetic coding engine: the real coder and the rate-counting coder.
#ifndef OVRA_TENCBINIF_H
#define OVRA_TENCBINIF_H

#include "ContextModel.h"

namespace ovra {

class TComBitIf;
class TEncBinCABAC;

class TEncBinIf
{
public:
    // Must come before calls that reach the sink.
    virtual void init(TComBitIf* bitIf) = 0;
    virtual void uninit() = 0;
    virtual void start() = 0;
    virtual void finish() = 0;
    virtual void copyState(TEncBinIf* binIf) = 0;
    virtual void flush() = 0;
    virtual void resetBac() = 0;
    // For PCM samples the order is encodePCMAlignBits(), then xWritePCMCode() for the raw bits,
    // then resetBac() before the next bin.
    virtual void encodePCMAlignBits() = 0;
    virtual void xWritePCMCode(uint32_t code, uint32_t length) = 0;
    virtual void resetBits() = 0;
    virtual uint32_t getNumWrittenBits() = 0;
    virtual void encodeBin(uint32_t bin, ContextModel& ctx) = 0;
    virtual void encodeBinEP(uint32_t bin) = 0;
    virtual void encodeBinsEP(uint32_t bins, int count) = 0;
    virtual void encodeBinTrm(uint32_t bin) = 0;
    // copyState() uses this to reach the other engine's state without a cast; null means there is
    // no such state to copy.
    virtual TEncBinCABAC* getTEncBinCABAC() { return nullptr; }
    virtual ~TEncBinIf() {}
};

} // namespace ovra

#endif // OVRA_TENCBINIF_H
