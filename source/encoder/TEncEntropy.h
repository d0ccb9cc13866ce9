// Front that the encoder calls for entropy coding; it forwards to the coder it currently points
// at (the header writer or the arithmetic syntax coder).
#ifndef OVRA_TENCENTROPY_H
#define OVRA_TENCENTROPY_H

#include "TEncEntropyIf.h"

namespace ovra {

class TEncEntropy
{
public:
    void setEntropyCoder(TEncEntropyIf* coder, TComSlice* slice);
    TEncEntropyIf* getEntropyCoder() const { return m_entropyCoderIf; }
    void setBitstream(TComBitIf* bitIf) { m_entropyCoderIf->setBitstream(bitIf); }
    void resetBits() { m_entropyCoderIf->resetBits(); }
    void resetCoeffCost() { m_entropyCoderIf->resetCoeffCost(); }
    uint32_t getNumberOfWrittenBits() { return m_entropyCoderIf->getNumberOfWrittenBits(); }
    int getCoeffCost() { return m_entropyCoderIf->getCoeffCost(); }
    void resetEntropy() { m_entropyCoderIf->resetEntropy(); }
    void determineCabacInitIdx() { m_entropyCoderIf->determineCabacInitIdx(); }

    void encodeVPS(TComVPS* vps) { m_entropyCoderIf->codeVPS(vps); }
    void encodeSPS(TComSPS* sps) { m_entropyCoderIf->codeSPS(sps); }
    void encodePPS(TComPPS* pps) { m_entropyCoderIf->codePPS(pps); }
    void encodeSliceHeader(TComSlice* slice) { m_entropyCoderIf->codeSliceHeader(slice); }
    void encodeTilesWPPEntryPoint(TComSlice* slice) { m_entropyCoderIf->codeTilesWPPEntryPoint(slice); }
    void encodeScalingList(TComScalingList* scalingList) { m_entropyCoderIf->codeScalingList(scalingList); }
    void encodeTerminatingBit(uint32_t isLast) { m_entropyCoderIf->codeTerminatingBit(isLast); }
    void encodeSliceFinish() { m_entropyCoderIf->codeSliceFinish(); }

private:
    TEncEntropyIf* m_entropyCoderIf = nullptr;
};

} // namespace ovra

#endif // OVRA_TENCENTROPY_H
