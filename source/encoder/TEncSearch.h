// Prediction and residual search of one coding unit: the luma intra mode and its transform tree
// with transform skip, the chroma mode, PCM; the motion of every PU of an inter CU; the transform
// tree of an inter residual. Rates are counted by running the real syntax coder
// on saved context states, so every trial starts from the same state.
#ifndef OVRA_TENCSEARCH_H
#define OVRA_TENCSEARCH_H

#include "MotionEstimate.h"
#include "TComPrediction.h"
#include "TComDataCU.h"
#include "TComYuv.h"
#include "TEncSbac.h"
#include "TShortYUV.h"

namespace ovra {

class TComRdCost;
class TComTrQuant;
class TEncCfg;
class TEncEntropy;

// Saved coder states of one CU depth.
enum CoderSlot
{
    CI_CURR_BEST = 0,     // state before the CU
    CI_NEXT_BEST,         // state after the best alternative so far
    CI_TEMP_BEST,         // state after the latest trial
    CI_SPARE,             // kept for the layout of the row's slots, not used
    CI_QT_TRAFO_TEST,     // state after coding a TU at full size
    CI_QT_TRAFO_ROOT,     // state before a transform-tree node
    CI_NUM
};

// The six saved states of one depth; a row keeps one set per depth 0..g_maxCUDepth.
typedef TEncSbac CoderSlots[CI_NUM];

// Deepest CU-tree level a search may address (64x64 CTU down to 4x4).
static const int MAX_SEARCH_DEPTH = 5;

class TEncSearch : public TComPrediction
{
public:

    TEncSearch();
    ~TEncSearch() override;

    // Binds the row's tools: the cost object, the quantizer, the entropy front that counts bits,
    // the per-depth coder-state slots (rdSbacCoders[depth][slot], depths 0..g_maxCUDepth) and
    // the working coder. Allocates the scratch buffers once; false when memory runs out.
    bool init(TEncCfg* cfg, TComRdCost* rdCost, TComTrQuant* trQuant, TEncEntropy* entropyCoder,
              CoderSlots* rdSbacCoders, TEncSbac* rdGoOnSbacCoder);

    // Working coder for the next CTU (the row may hand over another one).
    void setRDGoOnSbacCoder(TEncSbac* coder) { m_rdGoOnSbacCoder = coder; }
    TEncSbac* getRDGoOnSbacCoder() const { return m_rdGoOnSbacCoder; }
    CoderSlots* getRDSbacCoders() const { return m_rdSbacCoders; }
    TEncEntropy* getEntropyCoder() const { return m_entropyCoder; }
    TComRdCost* getRdCost() const { return m_rdCost; }
    TComTrQuant* getTrQuant() const { return m_trQuant; }

    // Slice QP and lambdas, once per slice.
    void setQPLambda(int qp, double lambdaLuma, double lambdaChroma);

    // CTU rows of the reference pictures that are final; bounds motion vectors.
    void setRefRowLimit(int rows) { m_refLineLimit = rows * (int)g_maxCUHeight; }
    // The same limit in luma lines of the reference (0: all of it).
    void setRefLineLimit(int lines) { m_refLineLimit = lines; }
    int getRefRowLimit() const { return m_refLineLimit / (int)g_maxCUHeight; }

    // Luma mode and transform tree of every PU of an intra CU (PART_2Nx2N or PART_NxN). Leaves
    // modes, TU depths, cbfs, transform-skip flags and coefficients in cu, the luma
    // reconstruction in recon and in the picture, the luma distortion in m_distortion.
    // maxModes 0 codes the candidates the settings ask for; otherwise at most that many of the
    // best estimates are coded, and 1 codes the cheapest estimate's mode only (with its splits).
    void estIntraPredQT(TComDataCU* cu, TComYuv* fenc, TComYuv* pred, TShortYUV* resi, TComYuv* recon,
                        uint32_t maxModes);

    // Estimate cost of the best luma mode of the intra 2Nx2N CU (Hadamard + sqrt(lambda) x mode
    // bits, as estimateIntraModes), nothing coded.
    uint64_t estimateIntraCost(TComDataCU* cu, TComYuv* fenc);

    // Chroma mode over the luma transform tree already chosen; adds its distortion to
    // m_distortion.
    void estIntraPredChromaQT(TComDataCU* cu, TComYuv* fenc, TComYuv* pred, TShortYUV* resi, TComYuv* recon);

    // Codes the CU as PCM: reconstruction, bits, zero distortion and cost.
    void IPCMSearch(TComDataCU* cu, TComYuv* fenc, TComYuv* pred, TShortYUV* resi, TComYuv* recon);

    // Estimate costs (Hadamard + sqrt(lambda) x mode bits) of all 35 luma modes of the PU at
    // partOffset, initTrDepth below the CU, whose references are prepared: the `count` cheapest
    // go to modes/costs in increasing cost order.
    void estimateIntraModes(TComDataCU* cu, TComYuv* fenc, uint32_t partOffset, uint32_t initTrDepth,
                            uint32_t count, uint32_t* modes, uint64_t* costs);

    // Bits of coding luma mode `mode` for the PU at partOffset from the intra-mode context of the
    // depth's current-best slot.
    uint32_t xModeBitsIntra(TComDataCU* cu, uint32_t mode, uint32_t partOffset, uint32_t depth, uint32_t initTrDepth);

    // Inserts (mode, cost) into the `count` entries kept sorted by increasing cost; an entry
    // enters only below the last cost and behind every equal cost. True when it entered.
    static bool xUpdateCandList(uint32_t mode, uint64_t cost, uint32_t count, uint32_t* modes, uint64_t* costs);

    // ---- inter prediction search ----

    // Motion of every PU of the inter CU whose partition is set: uni L0, uni L1 or bi, each with
    // its best reference, vector and predictor, or merge for the PUs of non-square CUs (only
    // merge when mergeOnly and the CU is wider than 8); the prediction of all PUs into pred.
    // False when the CU cannot be coded so (a merge-only PU without a usable candidate).
    bool predInterSearch(TComDataCU* cu, TComYuv* fenc, TComYuv* pred, bool mergeOnly);

    // Merge list of PU partIdx as the search uses it: with a parallel merge level above 4x4 an
    // 8x8 CU's PUs share the list of the whole CU (built while the CU is set to 2Nx2N for PU 0,
    // reused for PU 1); 8x4 and 4x8 PUs get uni-predictive candidates only.
    void xGetMergeList(TComDataCU* cu, int partIdx, TComMvField* mvFields, uint8_t* interDirs, int& count);
    // Whether every sample the PU's motion (fields[0] list 0, fields[1] list 1, by interDir)
    // reads, interpolation taps included, lies in the reference rows that are final
    // (m_refLineLimit luma lines): a vector component y may reach at most
    // 4 x (limit - PU top - PU height - 4). Always true when the limit covers the
    // picture. Merge candidates failing it are never chosen.
    bool xMotionWithinRowLimit(const TComDataCU* cu, int partIdx, const TComMvField* fields, uint32_t interDir) const;

    // ---- inter residual ----

    // Transform tree of the inter CU whose prediction is in pred (or, with skipResidual, the
    // skip variant): fills its distortion, bits, cost, residual decisions and coefficients, the
    // reconstructed residual in resiBest and the reconstruction in recon. Nothing for intra CUs.
    void encodeResAndCalcRdInterCU(TComDataCU* cu, TComYuv* fenc, TComYuv* pred, TShortYUV* resi, TShortYUV* resiBest,
                                   TComYuv* recon, bool skipResidual);
    // Bits of the whole CU's syntax from the working coder; a merge 2Nx2N CU without any coded
    // block becomes a skip CU.
    uint32_t xSymbolBitsInter(TComDataCU* cu);
    // Bits of the CU's prediction syntax without any residual (skip flag and merge index of a
    // merge 2Nx2N CU; else prediction mode, partition and the PUs' motion), counted from the
    // depth's current-best coder state. Intra CUs count no mode: their estimate holds it.
    uint32_t estimateModeBits(TComDataCU* cu);

    MotionEstimate m_me;

private:

    // Residual quadtree of one intra PU, luma only. Adds distortion and cost to the totals.
    void xRecurIntraCodingQT(TComDataCU* cu, uint32_t trDepth, uint32_t absPartIdx, TComYuv* fenc, TComYuv* pred,
                             TShortYUV* resi, bool checkFirst, uint32_t& distY, uint64_t& cost);
    // One TU of plane 0..2 at transform depth trDepth (chroma: the depth of the luma node it
    // belongs to): predict (or reuse the prediction kept for the transform-skip trial; chroma
    // references must be prepared), transform, quantize, reconstruct into the layer and the
    // picture. Returns the unweighted SSE.
    uint32_t xIntraCodingBlk(TComDataCU* cu, uint32_t trDepth, uint32_t absPartIdx, TComYuv* fenc, TComYuv* pred,
                             TShortYUV* resi, int plane, bool reusePred);

    // Chroma TUs along the CU's luma tree for the chroma mode set in cu; weighted distortion.
    void xRecurIntraChromaCodingQT(TComDataCU* cu, uint32_t trDepth, uint32_t absPartIdx, TComYuv* fenc,
                                   TComYuv* pred, TShortYUV* resi, uint64_t& dist);

    // Bits of the CU header, modes and the transform tree below (trDepth, absPartIdx).
    uint32_t xGetIntraBitsQT(TComDataCU* cu, uint32_t trDepth, uint32_t absPartIdx, bool luma, bool chroma);
    void xEncSubdivCbfQT(TComDataCU* cu, uint32_t trDepth, uint32_t absPartIdx, bool luma, bool chroma);
    void xEncCoeffQT(TComDataCU* cu, uint32_t trDepth, uint32_t absPartIdx, TextType ttype);

    // Keeps / restores the 4x4 coefficients and reconstruction of plane 0..2 of the TU at
    // (trDepth, absPartIdx) around a transform-skip trial; restoring also rewrites the picture.
    void xStoreTransformSkipTrial(TComDataCU* cu, uint32_t trDepth, uint32_t absPartIdx, int plane);
    void xLoadTransformSkipTrial(TComDataCU* cu, uint32_t trDepth, uint32_t absPartIdx, int plane);
    // Copies a luma (or chroma) result of the PU into the CU's coefficients and recon.
    void xSetIntraResultQT(TComDataCU* cu, uint32_t trDepth, uint32_t absPartIdx, TComYuv* recon);
    void xSetIntraResultChromaQT(TComDataCU* cu, uint32_t trDepth, uint32_t absPartIdx, TComYuv* recon);
    // Copies a luma TU's reconstruction from its layer back into the picture.
    void xRestoreLumaReconToPic(TComDataCU* cu, uint32_t trDepth, uint32_t absPartIdx);

    // Saves / restores the TU depths, cbfs and transform-skip flags of `count` units.
    void xSaveTreeFlags(TComDataCU* cu, uint32_t first, uint32_t count, bool luma, bool chroma);
    void xRestoreTreeFlags(TComDataCU* cu, uint32_t first, uint32_t count, bool luma, bool chroma);

    void xFreeScratch();

    // ---- inter prediction search (own file) ----

    // Allocations and settings of the inter search; false when memory runs out.
    bool xInitInter();
    void xFreeInter();
    // Motion side bits of list 0, list 1 and bi for PU partIdx after the previous PU's choice.
    void xGetBlkBits(PartSize partSize, bool isP, int partIdx, uint32_t lastMode, uint32_t blockBit[3]);
    static uint32_t xGetMvpIdxBits(int idx, int count);
    // Bits of reference index refIdx among count references.
    static uint32_t xRefIdxBits(int refIdx, int count);
    // Predictor of PU partIdx for (list, refIdx): fills the list's AMVPInfo and the PU's
    // predictor index and count; returns the chosen predictor.
    MV xEstimateMvPredAMVP(TComDataCU* cu, TComYuv* fenc, int partIdx, RefPicList list, int refIdx);
    // Vectors the motion search of PU partIdx in (list, refIdx) may start from (--me-start): the
    // predictor candidates, then the lookahead's vector where it has one; returns their count
    // (at most AMVP_MAX_NUM_CANDS_MEM + 1).
    int xStartCandidates(const TComDataCU* cu, int partIdx, RefPicList list, int refIdx, const AMVPInfo& predictors,
                         MV* starts) const;
    // Switches to the other predictor when it codes mv in strictly fewer bits.
    void xCheckBestMVP(TComDataCU* cu, RefPicList list, MV mv, MV& mvPred, int& mvpIdx, uint32_t& bits, uint32_t& cost);
    // Full-sample search window of PU partIdx around mvp, kept within the padded picture and the
    // final reference rows; sub-sample positions within it x 4 read final rows only.
    void xSetSearchRange(TComDataCU* cu, int partIdx, MV mvp, int merange, MV& mvmin, MV& mvmax);
    // Bi-prediction refinement of one list against the fixed other list's prediction in
    // m_predYuv[1 - list]: full search within --bpredrange of mv, then half and quarter samples.
    void xMotionEstimation(TComDataCU* cu, TComYuv* fenc, int partIdx, RefPicList list, MV mvPred, int refIdx,
                           MV& mv, uint32_t& bits, uint32_t& cost);
    // Every full-sample vector of mvmin..mvmax for the width x height target block (stride
    // ENC_STRIDE) against ref (the reference at the block's position): the strictly cheapest by
    // SAD + vector cost.
    void xPatternSearch(pixel* target, pixel* ref, intptr_t refStride, int width, int height, MV mvmin, MV mvmax,
                       MV& mv);
    // Moves qmv to the strictly cheapest of qmv + step x offsets[first..8] that lie in
    // qmvmin..qmvmax, by Hadamard distortion of the interpolated block + vector cost.
    void xPatternRefinement(const MV* offsets, int first, int step, pixel* target, pixel* ref, intptr_t refStride,
                            int width, int height, MV qmvmin, MV qmvmax, MV& qmv, int& cost);
    // Estimate cost of `bits` bits of side information: sqrt(lambda) x bits.
    uint32_t xBitCost(uint32_t bits) const;
    // Everything the record keeps of one PU's motion (defined with the inter search).
    struct PuMotion;
    static void xWriteMotion(TComDataCU* cu, int partIdx, const PuMotion& motion);
    // Uni- and bi-predictive search of PU partIdx: the cheapest motion and its bits; lastMode
    // becomes its choice (0 list 0, 1 list 1, 2 bi).
    void xSearchMotion(TComDataCU* cu, TComYuv* fenc, int partIdx, const uint32_t blockBits[3], PuMotion& motion,
                       uint32_t& bits, uint32_t& lastMode);
    // Best merge candidate of PU partIdx by sa8d of its luma prediction + index bits; cost stays
    // the maximum when no candidate is usable.
    void xMergeEstimation(TComDataCU* cu, TComYuv* fenc, int partIdx, uint32_t& interDir, TComMvField* mvField,
                          uint32_t& mergeIdx, uint32_t& cost);

    // ---- inter residual (own file) ----

    // Transform-tree decision of the TU at absPartIdx whose CU-tree depth is `depth`; adds the
    // chosen cost, bits and distortion, and the no-residual distortion to *zeroDist when given.
    void xEstimateResidualQT(TComDataCU* cu, uint32_t absPartIdx, TShortYUV* resi, uint32_t depth, uint64_t& cost,
                             uint32_t& bits, uint32_t& dist, uint32_t* zeroDist);
    // The TU at absPartIdx coded whole: per plane coefficients or none, transform skip for 4x4
    // blocks. Leaves its flags in the CU and its result in the layer; returns its cost.
    uint64_t xEstimateFullTU(TComDataCU* cu, uint32_t absPartIdx, TShortYUV* resi, uint32_t depth, uint32_t& bits,
                             uint32_t& dist, uint32_t* zeroDist);
    // Transform and quantization of one inter block of plane 0..2 whose cbf sits at cbfDepth;
    // returns the sum of absolute levels.
    uint32_t xQuantInterBlock(TComDataCU* cu, uint32_t absPartIdx, int plane, uint32_t cbfDepth, uint32_t size,
                              int16_t* residual, uint32_t stride, int32_t* coeff, bool useTS, int32_t& lastPos);
    // Reconstructed residual of such a block.
    void xDequantInterBlock(TComDataCU* cu, int plane, uint32_t size, int32_t* coeff, int32_t lastPos, bool useTS,
                            int16_t* residual, uint32_t stride);
    // Codes the subtree's flags (flagsOnly) or one plane's coefficients, for counting bits. The
    // chroma cbfs of the subtree's top node are coded where parentChromaCbf (bit 0 Cb, bit 1 Cr)
    // says the parent's are set.
    void xEncodeResidualQT(TComDataCU* cu, uint32_t absPartIdx, uint32_t depth, bool flagsOnly, TextType ttype,
                           uint32_t parentChromaCbf);
    // Copies the chosen tree's coefficients into the CU (spatial false) or its reconstructed
    // residual into resiBest (spatial true).
    void xSetResidualQTData(TComDataCU* cu, uint32_t absPartIdx, TShortYUV* resiBest, uint32_t depth, bool spatial);

    // Residual of no coefficients, the reference of the zero-residual distortion of any TU.
    ALIGN_VAR_32(int16_t, m_zeroResidual[32 * 32]) = {};

    // Layer (quadtree level) of a TU of log2 size log2TrSize.
    uint32_t xLayer(uint32_t log2TrSize) const { return m_log2MaxTrSize - log2TrSize; }
    bool xTransformSkipAllowed(TComDataCU* cu, uint32_t absPartIdx) const;
    // Quantizer set-up for the plane of the CU at absPartIdx.
    void xSetQuant(TComDataCU* cu, uint32_t absPartIdx, TextType ttype);

    TEncCfg*     m_cfg = nullptr;
    TComRdCost*  m_rdCost = nullptr;
    TComTrQuant* m_trQuant = nullptr;
    TEncEntropy* m_entropyCoder = nullptr;
    CoderSlots*  m_rdSbacCoders = nullptr;
    TEncSbac*    m_rdGoOnSbacCoder = nullptr;

    int      m_refLineLimit = 0;
    double   m_lambdaChroma = 0;   // of the quantizer's decisions on chroma blocks
    uint32_t m_log2MaxTrSize = 5;

    // Per quadtree layer: coefficients of Y, Cb, Cr and the reconstruction, CTU sized.
    int32_t*  m_qtTempCoeff[3][MAX_SEARCH_DEPTH] = {};
    TShortYUV m_qtTempShortYuv[MAX_SEARCH_DEPTH];
    // Transform-skip trials: the 4x4 result of the regular trial, kept while the other runs.
    int32_t   m_tsTempCoeff[16] = {};
    int16_t   m_tsTempRecon[16] = {};
    // Prediction of a 4x4 TU kept between its two transform-skip trials (luma, Cb, Cr).
    pixel     m_sharedPredTransformSkip[3][16] = {};
    // Whether the luma references in m_predBuf and the reference arrays are those of the whole PU
    // at m_puOffset (depth m_puTrDepth): its neighbours stay fixed while its modes are tried, so a
    // TU of the PU's size predicts from them without gathering them again.
    bool      m_refsOfPU = false;
    uint32_t  m_puOffset = 0;
    uint32_t  m_puTrDepth = 0;

    // Best mode's TU depths, cbfs and transform-skip flags, one entry per unit of the CTU.
    uint8_t* m_qtTempTrIdx = nullptr;
    uint8_t* m_qtTempCbf[3] = {};
    uint8_t* m_qtTempTransformSkipFlag[3] = {};

    // Mode estimate: all angular predictions, the transposed source, and for 64x64 PUs the
    // reduced source and references.
    pixel* m_modePreds = nullptr;     // 33 angular blocks + one for DC/planar, 32x32 each at most
    pixel* m_transposedSrc = nullptr;
    pixel* m_reducedSrc = nullptr;
    pixel  m_reducedRef[2][2 * 32 + 1] = {}; // above and left, corner first

    // Inter search settings and buffers.
    int      m_searchRange = 0;       // --merange
    int      m_bipredSearchRange = 0; // --bpredrange
    uint32_t m_mvpIdxCost[2][3] = {}; // bits of predictor index [idx][count]
    TComYuv  m_predYuv[2];            // per-list prediction of the PU under search, 64x64
    TComYuv  m_predTempYuv;           // candidate evaluation, 64x64
    TComYuv  m_bidirPredYuv;          // 2 x source - fixed list's prediction, 64x64
    MV       m_mvPredictors[3];       // candidates handed to the motion search, all (0,0)
};

} // namespace ovra

#endif // OVRA_TENCSEARCH_H
