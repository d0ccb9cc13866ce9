// Slice-data syntax coder: turns coding-unit decisions, coefficients and SAO parameters into CABAC
// bins on a real or a counting engine, saves and restores its whole state for rate-distortion
// trials, and prices the coefficient syntax for rate-distortion optimised quantization.
#ifndef OVRA_TENCSBAC_H
#define OVRA_TENCSBAC_H

#include "ContextModel3DBuffer.h"
#include "ContextTables.h"
#include "TEncBinIf.h"
#include "TEncEntropyIf.h"

namespace ovra {

class TEncSbac : public TEncEntropyIf
{
public:
    TEncSbac();
    TEncSbac(const TEncSbac&) = delete;
    TEncSbac& operator=(const TEncSbac&) = delete;

    // Binds the engine (real or counting) that receives the bins; not owned.
    void init(TEncBinIf* binIf) { m_binIf = binIf; }
    TEncBinIf* getEncBinIf() const { return m_binIf; }

    void resetEntropy() override;
    void determineCabacInitIdx() override;
    void setBitstream(TComBitIf* bitIf) override;
    void setSlice(TComSlice* slice) override { m_slice = slice; }
    void resetBits() override;
    void resetCoeffCost() override { m_coeffCost = 0; }
    uint32_t getNumberOfWrittenBits() override { return m_binIf->getNumWrittenBits(); }
    int getCoeffCost() override { return m_coeffCost; }

    // Headers belong to the header writer.
    void codeVPS(TComVPS*) override {}
    void codeSPS(TComSPS*) override {}
    void codePPS(TComPPS*) override {}
    void codeSliceHeader(TComSlice*) override {}
    void codeTilesWPPEntryPoint(TComSlice*) override {}
    void codeScalingList(TComScalingList*) override {}

    void codeTerminatingBit(uint32_t isLast) override { m_binIf->encodeBinTrm(isLast); }
    void codeSliceFinish() override { m_binIf->finish(); }
    void codeMVPIdx(TComDataCU* cu, uint32_t absPartIdx, RefPicList list) override;

    void codeCUTransquantBypassFlag(TComDataCU* cu, uint32_t absPartIdx) override;
    void codeSkipFlag(TComDataCU* cu, uint32_t absPartIdx) override;
    void codeMergeFlag(TComDataCU* cu, uint32_t absPartIdx) override;
    void codeMergeIndex(TComDataCU* cu, uint32_t absPartIdx) override;
    void codeSplitFlag(TComDataCU* cu, uint32_t absPartIdx, uint32_t depth) override;
    void codePartSize(TComDataCU* cu, uint32_t absPartIdx, uint32_t depth) override;
    void codePredMode(TComDataCU* cu, uint32_t absPartIdx) override;
    void codeIPCMInfo(TComDataCU* cu, uint32_t absPartIdx) override;
    void codeTransformSubdivFlag(uint32_t symbol, uint32_t ctx) override;
    void codeQtCbf(TComDataCU* cu, uint32_t absPartIdx, TextType ttype, uint32_t trDepth) override;
    void codeQtRootCbf(TComDataCU* cu, uint32_t absPartIdx) override;
    void codeQtCbfZero(TComDataCU* cu, TextType ttype, uint32_t trDepth) override;
    void codeQtRootCbfZero(TComDataCU* cu) override;
    void codeIntraDirLumaAng(TComDataCU* cu, uint32_t absPartIdx, bool isMultiple) override;
    void codeIntraDirChroma(TComDataCU* cu, uint32_t absPartIdx) override;
    void codeInterDir(TComDataCU* cu, uint32_t absPartIdx) override;
    void codeRefFrmIdx(TComDataCU* cu, uint32_t absPartIdx, RefPicList list) override;
    void codeMvd(TComDataCU* cu, uint32_t absPartIdx, RefPicList list) override;
    void codeDeltaQP(TComDataCU* cu, uint32_t absPartIdx) override;
    void codeCoeffNxN(TComDataCU* cu, int32_t* coeffs, uint32_t absPartIdx, uint32_t width, uint32_t height,
                      uint32_t depth, TextType ttype) override;
    void codeTransformSkipFlags(TComDataCU* cu, uint32_t absPartIdx, uint32_t width, uint32_t height,
                                TextType ttype) override;

    void codeSAOSign(uint32_t code) override { m_binIf->encodeBinEP(code); }
    void codeSaoMaxUvlc(uint32_t code, uint32_t maxSymbol) override;
    void codeSaoMerge(uint32_t code) override;
    void codeSaoTypeIdx(uint32_t code) override;
    void codeSaoUflc(uint32_t length, uint32_t code) override { m_binIf->encodeBinsEP(code, (int)length); }

    void estBit(estBitsSbacStruct* estBitsSbac, int width, int height, TextType ttype) override;
    // From the cbf contexts to the last greater-than-2 context: every context estBit reads.
    const void* coeffStates(size_t& bytes) const override;

    // End of a substream: terminating 1, optionally the engine's finish, contexts reinitialised
    // for the slice type and QP, engine restarted.
    void updateContextTables(SliceType sliceType, int qp, bool executeFinish) override;
    void updateContextTables(SliceType sliceType, int qp) override { updateContextTables(sliceType, qp, true); }

    // Deblocking parameters are header syntax; the arithmetic coder cannot write them.
    void codeDFFlag(uint32_t code, const char* symbolName) override;
    void codeDFSvlc(int32_t code, const char* symbolName) override;

    void codeLastSignificantXY(uint32_t posX, uint32_t posY, uint32_t width, uint32_t height, TextType ttype,
                               uint32_t scanIdx);

    // State transfer for trials: engine state, contexts and running values.
    void load(const TEncSbac* src) { xCopyFrom(src); }
    void store(TEncSbac* dst) const { dst->xCopyFrom(this); }
    // Engine state and the prev_intra_luma_pred_flag context only.
    void loadIntraDirModeLuma(const TEncSbac* src);
    // Contexts only (wavefront hand-over between rows).
    void loadContexts(const TEncSbac* src) { xCopyContextsFrom(src); }

    uint32_t getNumContexts() const { return m_numContexts; }
    const ContextModel* getContexts() const { return m_contexts; }

private:
    void xCopyFrom(const TEncSbac* src);
    void xCopyContextsFrom(const TEncSbac* src);
    void xInitContexts(SliceType sliceType, int qp);

    // Truncated unary: the first bin with ctx[0], the rest with ctx[offset].
    void xWriteUnaryMaxSymbol(uint32_t symbol, ContextModel* ctx, int offset, uint32_t maxSymbol);
    // k-th order Exp-Golomb in bypass bins.
    void xWriteEpExGolomb(uint32_t symbol, uint32_t count);
    // coeff_abs_level_remaining with Rice parameter rParam.
    void xWriteCoefRemainExGolomb(uint32_t symbol, uint32_t rParam);
    // The significance map, level flags and signs of codeCoeffNxN, on an engine of known type so
    // that the counting engine's bins need no virtual call.
    template<class Engine>
    void xCodeCoeffGroups(Engine& engine, const int32_t* coeff, const uint32_t* scan, int scanPosLast, uint32_t width,
                          uint32_t height, uint32_t scanIdx, TextType ttype, bool signHidingAllowed);
    void xWriteMvdComponentSuffix(int value);

    void xEstCbfBits(estBitsSbacStruct* est);
    void xEstSignificantCoeffGroupMapBits(estBitsSbacStruct* est, TextType ttype);
    void xEstSignificantMapBits(estBitsSbacStruct* est, int width, int height, TextType ttype);
    void xEstSignificantCoefficientsBits(estBitsSbacStruct* est, TextType ttype);

    TComBitIf*   m_bitIf;
    TComSlice*   m_slice;
    TEncBinIf*   m_binIf;
    int32_t      m_coeffCost;
    int32_t      m_lastQp;

    ContextModel m_contexts[MAX_NUM_CTX_MOD];
    uint32_t     m_numContexts;

    ContextModel3DBuffer m_splitFlagModel;
    ContextModel3DBuffer m_skipFlagModel;
    ContextModel3DBuffer m_mergeFlagModel;
    ContextModel3DBuffer m_mergeIdxModel;
    ContextModel3DBuffer m_partSizeModel;
    ContextModel3DBuffer m_predModeModel;
    ContextModel3DBuffer m_intraLumaModeModel;
    ContextModel3DBuffer m_intraChromaModeModel;
    ContextModel3DBuffer m_deltaQpModel;
    ContextModel3DBuffer m_interDirModel;
    ContextModel3DBuffer m_refIdxModel;
    ContextModel3DBuffer m_mvdModel;
    ContextModel3DBuffer m_qtCbfModel;
    ContextModel3DBuffer m_transSubdivModel;
    ContextModel3DBuffer m_qtRootCbfModel;
    ContextModel3DBuffer m_sigCoeffGroupModel;
    ContextModel3DBuffer m_sigModel;
    ContextModel3DBuffer m_lastXModel;
    ContextModel3DBuffer m_lastYModel;
    ContextModel3DBuffer m_greater1Model;
    ContextModel3DBuffer m_greater2Model;
    ContextModel3DBuffer m_mvpIdxModel;
    ContextModel3DBuffer m_ampModel;
    ContextModel3DBuffer m_saoMergeModel;
    ContextModel3DBuffer m_saoTypeIdxModel;
    ContextModel3DBuffer m_transformSkipModel;
    ContextModel3DBuffer m_transquantBypassModel;
};

} // namespace ovra

#endif // OVRA_TENCSBAC_H
