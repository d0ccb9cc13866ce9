// Header writer: VPS, SPS, PPS and slice segment headers with their sub-structures (profile, tier
// and level, reference picture sets, weight tables, scaling lists, WPP entry points). The
// coding-unit operations of the coder interface write nothing here; slice data is arithmetic-coded.
#ifndef OVRA_TENCCAVLC_H
#define OVRA_TENCCAVLC_H

#include "SyntaxElementWriter.h"
#include "TEncEntropyIf.h"
#include "TComParameterSets.h"
#include "TComProfileTierLevel.h"
#include "TComReferencePictureSet.h"

namespace ovra {

// Writes parameter sets and slice headers as plain bits through the element writers it inherits,
// behind the coder interface that the arithmetic coder's callers also use. A caller attaches the
// output with setBitstream() first, because resetting, counting and writing bits all go through
// that stored pointer. The structure writers below the main header methods are public, so one
// header can be built out of several calls on the same output. Block-level operations have empty
// inline bodies, so calling them leaves the bit count unchanged.
class TEncCavlc : public SyntaxElementWriter, public TEncEntropyIf
{
public:
    // Plain header bits adapt to nothing, so there are no contexts to reset and no initialisation
    // table to choose.
    void resetEntropy() override {}
    void determineCabacInitIdx() override {}
    void setBitstream(TComBitIf* bitIf) override { m_bitIf = bitIf; }
    void setSlice(TComSlice* slice) override { m_slice = slice; }
    void resetBits() override { m_bitIf->resetBits(); }
    void resetCoeffCost() override { m_coeffCost = 0; }
    // The count is narrowed to 32 bits here. It covers what the attached output has collected
    // since its last reset, so a caller measuring one element calls resetBits() before writing it.
    uint32_t getNumberOfWrittenBits() override { return (uint32_t)m_bitIf->getNumberOfWrittenBits(); }
    int getCoeffCost() override { return m_coeffCost; }

    void codeVPS(TComVPS* vps) override;
    void codeSPS(TComSPS* sps) override;
    void codePPS(TComPPS* pps) override;
    void codeSliceHeader(TComSlice* slice) override;
    void codeTilesWPPEntryPoint(TComSlice* slice) override;
    void codeScalingList(TComScalingList* scalingList) override;

    void codeShortTermRefPicSet(const TComReferencePictureSet* rps, bool calledFromSliceHeader, int idx);
    void codeProfileTier(const ProfileTierLevel& ptl);
    void codePTL(const TComPTL& ptl, bool profilePresent, int maxSubLayersMinus1);
    void codeVUI(const TComVUI& vui);
    void codeHRD(const TComHRD& hrd);

    void codeTerminatingBit(uint32_t) override {}
    void codeSliceFinish() override {}
    void codeMVPIdx(TComDataCU*, uint32_t, RefPicList) override {}
    void codeCUTransquantBypassFlag(TComDataCU*, uint32_t) override {}
    void codeSkipFlag(TComDataCU*, uint32_t) override {}
    void codeMergeFlag(TComDataCU*, uint32_t) override {}
    void codeMergeIndex(TComDataCU*, uint32_t) override {}
    void codeSplitFlag(TComDataCU*, uint32_t, uint32_t) override {}
    void codePartSize(TComDataCU*, uint32_t, uint32_t) override {}
    void codePredMode(TComDataCU*, uint32_t) override {}
    void codeIPCMInfo(TComDataCU*, uint32_t) override {}
    void codeTransformSubdivFlag(uint32_t, uint32_t) override {}
    void codeQtCbf(TComDataCU*, uint32_t, TextType, uint32_t) override {}
    void codeQtRootCbf(TComDataCU*, uint32_t) override {}
    void codeQtCbfZero(TComDataCU*, TextType, uint32_t) override {}
    void codeQtRootCbfZero(TComDataCU*) override {}
    void codeIntraDirLumaAng(TComDataCU*, uint32_t, bool) override {}
    void codeIntraDirChroma(TComDataCU*, uint32_t) override {}
    void codeInterDir(TComDataCU*, uint32_t) override {}
    void codeRefFrmIdx(TComDataCU*, uint32_t, RefPicList) override {}
    void codeMvd(TComDataCU*, uint32_t, RefPicList) override {}
    void codeCoeffNxN(TComDataCU*, int32_t*, uint32_t, uint32_t, uint32_t, uint32_t, TextType) override {}
    void codeTransformSkipFlags(TComDataCU*, uint32_t, uint32_t, uint32_t, TextType) override {}
    void estBit(estBitsSbacStruct*, int, int, TextType) override {}
    // Reports an empty state: the size is set to 0 on each call, so the caller's variable needs no
    // initial value, and the null pointer must not be read.
    const void* coeffStates(size_t& bytes) const override
    {
        bytes = 0;
        return nullptr;
    }
    void updateContextTables(SliceType, int, bool) override {}
    void updateContextTables(SliceType, int) override {}

    // Slice-data syntax that has no header form; never called on this coder.
    void codeDeltaQP(TComDataCU*, uint32_t) override;
    void codeSAOSign(uint32_t) override;
    void codeSaoMaxUvlc(uint32_t, uint32_t) override;
    void codeSaoMerge(uint32_t) override;
    void codeSaoTypeIdx(uint32_t) override;
    void codeSaoUflc(uint32_t, uint32_t) override;

    // Deblocking parameters as header elements.
    void codeDFFlag(uint32_t code, const char*) override { xWriteFlag(code); }
    // Signed counterpart of codeDFFlag(), for values that may be negative. Both ignore the name
    // argument and write only the value.
    void codeDFSvlc(int32_t code, const char*) override { xWriteSvlc(code); }

private:
    void xCodePredWeightTable(TComSlice* slice);
    void xCodeScalingList(const TComScalingList* scalingList, int sizeId, int listId);

    // Null until setSlice() is called. The class only stores the pointer, so the slice has to
    // outlive its use here.
    TComSlice* m_slice = nullptr;
    int m_coeffCost = 0;
};

} // namespace ovra

#endif // OVRA_TENCCAVLC_H
