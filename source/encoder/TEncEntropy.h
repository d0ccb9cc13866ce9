// Front that the encoder calls for entropy coding; it forwards to the coder it currently points
// at (the header writer or the arithmetic syntax coder).
#ifndef OVRA_TENCENTROPY_H
#define OVRA_TENCENTROPY_H

#include "TComTrQuant.h"
#include "TEncEntropyIf.h"

#include <cstdint>

namespace ovra {

struct SaoLcuParam;

class TEncEntropy final : public CoeffRateEstimator
{
public:
    void setEntropyCoder(TEncEntropyIf* coder, TComSlice* slice);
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

    // Coding-unit syntax. Operations taking bRD read the unit at index 0 instead of absPartIdx,
    // because trial records keep their CU from index 0.
    void encodeCUTransquantBypassFlag(TComDataCU* cu, uint32_t absPartIdx, bool bRD = false);
    void encodeSkipFlag(TComDataCU* cu, uint32_t absPartIdx, bool bRD = false);
    void encodeMergeFlag(TComDataCU* cu, uint32_t absPartIdx) { m_entropyCoderIf->codeMergeFlag(cu, absPartIdx); }
    void encodeMergeIndex(TComDataCU* cu, uint32_t absPartIdx, bool bRD = false);
    void encodeSplitFlag(TComDataCU* cu, uint32_t absPartIdx, uint32_t depth, bool bRD = false);
    void encodePartSize(TComDataCU* cu, uint32_t absPartIdx, uint32_t depth, bool bRD = false);
    void encodePredMode(TComDataCU* cu, uint32_t absPartIdx, bool bRD = false);
    void encodeIPCMInfo(TComDataCU* cu, uint32_t absPartIdx, bool bRD = false);
    void encodePredInfo(TComDataCU* cu, uint32_t absPartIdx, bool bRD = false);
    void encodeIntraDirModeLuma(TComDataCU* cu, uint32_t absPartIdx, bool isMultiple = false);
    void encodeIntraDirModeChroma(TComDataCU* cu, uint32_t absPartIdx, bool bRD = false);
    void encodePUWise(TComDataCU* cu, uint32_t absPartIdx, bool bRD = false);
    void encodeInterDirPU(TComDataCU* cu, uint32_t absPartIdx);
    void encodeRefFrmIdxPU(TComDataCU* cu, uint32_t absPartIdx, RefPicList list);
    void encodeMvdPU(TComDataCU* cu, uint32_t absPartIdx, RefPicList list);
    void encodeMVPIdxPU(TComDataCU* cu, uint32_t absPartIdx, RefPicList list);
    void encodeQP(TComDataCU* cu, uint32_t absPartIdx, bool bRD = false);

    // Transform tree with its coded-block flags and coefficients; for inter CUs rqt_root_cbf first.
    void encodeCoeff(TComDataCU* cu, uint32_t absPartIdx, uint32_t depth, uint32_t width, uint32_t height,
                     bool& codeDQP);
    void encodeQtCbf(TComDataCU* cu, uint32_t absPartIdx, TextType ttype, uint32_t trDepth)
    {
        m_entropyCoderIf->codeQtCbf(cu, absPartIdx, ttype, trDepth);
    }
    void encodeQtCbfZero(TComDataCU* cu, TextType ttype, uint32_t trDepth) { m_entropyCoderIf->codeQtCbfZero(cu, ttype, trDepth); }
    void encodeQtRootCbf(TComDataCU* cu, uint32_t absPartIdx) { m_entropyCoderIf->codeQtRootCbf(cu, absPartIdx); }
    void encodeQtRootCbfZero(TComDataCU* cu) { m_entropyCoderIf->codeQtRootCbfZero(cu); }
    void encodeTransformSubdivFlag(uint32_t symbol, uint32_t ctx) { m_entropyCoderIf->codeTransformSubdivFlag(symbol, ctx); }
    void encodeCoeffNxN(TComDataCU* cu, int32_t* coeff, uint32_t absPartIdx, uint32_t width, uint32_t height,
                        uint32_t depth, TextType ttype)
    {
        m_entropyCoderIf->codeCoeffNxN(cu, coeff, absPartIdx, width, height, depth, ttype);
    }

    // Coefficient rates for rate-distortion optimised quantization, luma or chroma.
    void estimateBit(estBitsSbacStruct* estBitsSbac, int width, int height, TextType ttype) override;
    const void* coeffStates(size_t& bytes) const override { return m_entropyCoderIf->coeffStates(bytes); }

    // SAO parameters of one CTU and plane, and the merge flags in front of them.
    void encodeSaoOffset(SaoLcuParam* saoLcuParam, uint32_t compIdx);
    void encodeSaoUnitInterleaving(int compIdx, bool saoFlag, int rx, int ry, SaoLcuParam* saoLcuParam,
                                   int cuAddrInSlice, int cuAddrUpInSlice, int allowMergeLeft, int allowMergeUp);

    static int countNonZeroCoeffs(const int32_t* coeff, uint32_t count);

private:
    void xEncodeTransform(TComDataCU* cu, uint32_t offsetLuma, uint32_t offsetChroma, uint32_t absPartIdx,
                          uint32_t depth, uint32_t width, uint32_t height, uint32_t trIdx, bool& codeDQP);

    TEncEntropyIf* m_entropyCoderIf = nullptr;
    // The first unit of the CU whose transform tree is being coded: its QP delta is predicted for
    // the CU's quantisation group, which for a CU larger than a group starts at the CU, not the TU.
    uint32_t m_cuAbsPartIdx = 0;
    // While walking a transform tree: the first 4x4 luma TU of an 8x8 node, whose chroma comes
    // after the fourth, and that node's chroma coefficient offset.
    uint32_t m_bakAbsPartIdx = 0;
    uint32_t m_bakChromaOffset = 0;
};

} // namespace ovra

#endif // OVRA_TENCENTROPY_H
