// The entropy-coder interface shared by the header writer and the arithmetic syntax coder, so one
// front can drive either.
#ifndef OVRA_TENCENTROPYIF_H
#define OVRA_TENCENTROPYIF_H

#include "CodingTypes.h"
#include "TComRom.h"

#include <cstdint>

namespace ovra {

// Abstract set of operations that code single syntax elements and parameter sets, together with
// counters for the bits written and the coefficient cost. A caller gives the coder a slice and an
// output, resets the counters, issues the code calls in syntax order and reads the bit count. The
// decision whether an element is present lies with the caller; each call stands for one that is.
class TComBitIf;
class TComDataCU;
class TComScalingList;
class TComSlice;
class TComSPS;
class TComPPS;
class TComVPS;
struct estBitsSbacStruct;

// Every operation is pure virtual, so a coder has to define each of them, even one it has no use
// for. The virtual destructor allows deletion through this type.
class TEncEntropyIf
{
public:
    virtual void resetEntropy() = 0;
    virtual void determineCabacInitIdx() = 0;
    virtual void setBitstream(TComBitIf* bitIf) = 0;
    // TEncEntropy calls this each time it selects a coder, before any syntax is coded.
    virtual void setSlice(TComSlice* slice) = 0;
    virtual void resetBits() = 0;
    virtual void resetCoeffCost() = 0;
    // To price a trial, call resetBits, code the syntax, then read this; without the reset, bits
    // of earlier trials would be counted too.
    virtual uint32_t getNumberOfWrittenBits() = 0;
    virtual int getCoeffCost() = 0;

    virtual void codeVPS(TComVPS* vps) = 0;
    virtual void codeSPS(TComSPS* sps) = 0;
    virtual void codePPS(TComPPS* pps) = 0;
    virtual void codeSliceHeader(TComSlice* slice) = 0;
    virtual void codeTilesWPPEntryPoint(TComSlice* slice) = 0;
    virtual void codeTerminatingBit(uint32_t isLast) = 0;
    virtual void codeSliceFinish() = 0;
    virtual void codeMVPIdx(TComDataCU* cu, uint32_t absPartIdx, RefPicList list) = 0;
    virtual void codeScalingList(TComScalingList* scalingList) = 0;

    virtual void codeCUTransquantBypassFlag(TComDataCU* cu, uint32_t absPartIdx) = 0;
    virtual void codeSkipFlag(TComDataCU* cu, uint32_t absPartIdx) = 0;
    virtual void codeMergeFlag(TComDataCU* cu, uint32_t absPartIdx) = 0;
    virtual void codeMergeIndex(TComDataCU* cu, uint32_t absPartIdx) = 0;
    virtual void codeSplitFlag(TComDataCU* cu, uint32_t absPartIdx, uint32_t depth) = 0;
    virtual void codePartSize(TComDataCU* cu, uint32_t absPartIdx, uint32_t depth) = 0;
    virtual void codePredMode(TComDataCU* cu, uint32_t absPartIdx) = 0;
    virtual void codeIPCMInfo(TComDataCU* cu, uint32_t absPartIdx) = 0;
    // TEncEntropy passes 5 minus the log2 transform size as ctx: 0 for 32x32, 1 for 16x16 and 2
    // for 8x8.
    virtual void codeTransformSubdivFlag(uint32_t symbol, uint32_t ctx) = 0;
    virtual void codeQtCbf(TComDataCU* cu, uint32_t absPartIdx, TextType ttype, uint32_t trDepth) = 0;
    virtual void codeQtRootCbf(TComDataCU* cu, uint32_t absPartIdx) = 0;
    virtual void codeQtCbfZero(TComDataCU* cu, TextType ttype, uint32_t trDepth) = 0;
    virtual void codeQtRootCbfZero(TComDataCU* cu) = 0;
    virtual void codeIntraDirLumaAng(TComDataCU* cu, uint32_t absPartIdx, bool isMultiple) = 0;
    virtual void codeIntraDirChroma(TComDataCU* cu, uint32_t absPartIdx) = 0;
    virtual void codeInterDir(TComDataCU* cu, uint32_t absPartIdx) = 0;
    virtual void codeRefFrmIdx(TComDataCU* cu, uint32_t absPartIdx, RefPicList list) = 0;
    virtual void codeMvd(TComDataCU* cu, uint32_t absPartIdx, RefPicList list) = 0;
    virtual void codeDeltaQP(TComDataCU* cu, uint32_t absPartIdx) = 0;
    // coeffs points at the block's own first coefficient, not at the plane. The width and height
    // are those of the block in its plane, and for chroma shared by four 4x4 luma TUs absPartIdx
    // is that of the first.
    virtual void codeCoeffNxN(TComDataCU* cu, int32_t* coeffs, uint32_t absPartIdx, uint32_t width,
                              uint32_t height, uint32_t depth, TextType ttype) = 0;
    virtual void codeTransformSkipFlags(TComDataCU* cu, uint32_t absPartIdx, uint32_t width,
                                        uint32_t height, TextType ttype) = 0;

    virtual void codeSAOSign(uint32_t code) = 0;
    // code must not exceed maxSymbol, the largest value the truncated code can express.
    virtual void codeSaoMaxUvlc(uint32_t code, uint32_t maxSymbol) = 0;
    virtual void codeSaoMerge(uint32_t code) = 0;
    virtual void codeSaoTypeIdx(uint32_t code) = 0;
    // The length in bits comes before the value: 5 for a band position, 2 for an edge class. Both
    // have the same type, so swapped arguments would still compile.
    virtual void codeSaoUflc(uint32_t length, uint32_t code) = 0;
    virtual void estBit(estBitsSbacStruct* estBitsSbac, int width, int height, TextType ttype) = 0;
    // The run of context states estBit reads (see CoeffRateEstimator::coeffStates); none for a coder
    // without contexts.
    virtual const void* coeffStates(size_t& bytes) const = 0;
    virtual void updateContextTables(SliceType sliceType, int qp, bool executeFinish) = 0;
    virtual void updateContextTables(SliceType sliceType, int qp) = 0;
    virtual void codeDFFlag(uint32_t code, const char* symbolName) = 0;
    virtual void codeDFSvlc(int32_t code, const char* symbolName) = 0;

    virtual ~TEncEntropyIf() {}
};

} // namespace ovra

#endif // OVRA_TENCENTROPYIF_H
