// The CABAC arithmetic encoder writing slice data bits into a bit sink.
#ifndef OVRA_TENCBINCABAC_H
#define OVRA_TENCBINCABAC_H

#include "TEncBinIf.h"

namespace ovra {

// Width of the LPS sub-interval: [pStateIdx][(range >> 6) & 3].
extern const uint8_t g_lpsTable[64][4];
// Left shifts that bring an LPS width back to 256..510, indexed by width >> 3.
extern const uint8_t g_renormTable[32];

class TEncBinCABAC : public TEncBinIf
{
public:
    TEncBinCABAC();

    void init(TComBitIf* bitIf) override { m_bitIf = bitIf; }
    void uninit() override { m_bitIf = nullptr; }
    void start() override;
    void finish() override;
    void copyState(TEncBinIf* binIf) override;
    void flush() override;
    void resetBac() override { start(); }
    void encodePCMAlignBits() override;
    void xWritePCMCode(uint32_t code, uint32_t length) override;
    void resetBits() override;
    uint32_t getNumWrittenBits() override;
    void encodeBin(uint32_t bin, ContextModel& ctx) override;
    void encodeBinEP(uint32_t bin) override;
    void encodeBinsEP(uint32_t bins, int count) override;
    void encodeBinTrm(uint32_t bin) override;
    TEncBinCABAC* getTEncBinCABAC() override { return this; }

    // Bin counting: while enabled every bin operation advances the count.
    void setBinCounting(bool enable) { m_binStep = enable ? 1 : 0; }
    void clearBinCount() { m_binCount = 0; }
    uint32_t getBinCount() const { return m_binCount; }

    // Estimated cost in 1/32768 bit (counting engine).
    uint64_t getFractionalBits() const { return m_fractionalBits; }

protected:
    void testAndWriteOut();
    void writeOut();

    TComBitIf* m_bitIf;
    uint32_t   m_low;          // low end of the interval, pending bits above it
    uint32_t   m_range;        // interval width, 256..510 between bins
    uint32_t   m_pendingByte;  // last byte held back because a carry may still reach it
    int32_t    m_pendingCount; // held byte plus the run of 0xFF bytes after it
    int32_t    m_freeBits;     // free bit positions in m_low before a byte must go out
    uint32_t   m_binCount;
    int32_t    m_binStep;      // 0 or 1
    uint64_t   m_fractionalBits;
};

} // namespace ovra

#endif // OVRA_TENCBINCABAC_H
