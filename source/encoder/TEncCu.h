// Coding-unit mode decision of one CTU at a time: the coding tree, the prediction mode and
// partition of every leaf, compared by rate-distortion cost, left in the picture's CTU record and
// reconstruction; then the final coding of the CTU's syntax.
#ifndef OVRA_TENCCU_H
#define OVRA_TENCCU_H

#include "TEncSearch.h"

namespace ovra {

class TEncTop;

class TEncCu
{
public:

    TEncCu() = default;
    TEncCu(const TEncCu&) = delete;
    TEncCu& operator=(const TEncCu&) = delete;
    ~TEncCu() { destroy(); }

    // Per-depth records and buffers for CU depths 0..depthCount - 1 of a ctuWidth CTU (depthCount
    // is g_maxCUDepth: units are one depth below the smallest CU); false (and
    // nothing held) when memory runs out.
    bool create(uint32_t depthCount, uint32_t ctuWidth);
    void destroy();

    // Binds the settings and the row's search object, whose cost object, quantizer, entropy
    // front and coder-state slots the decision shares.
    void init(TEncTop* top, TEncSearch* search);

    // Working coder of the next CTU.
    void setRDGoOnSbacCoder(TEncSbac* coder) { m_search->setRDGoOnSbacCoder(coder); }

    // Decides the CTU; on return the picture's CTU record holds the decision and the picture's
    // reconstruction the CTU's samples. The depth-0 current-best slot holds the state before it.
    void compressCU(TComDataCU* ctu);

    // Codes the CTU's syntax with the coder the caller installed in the entropy front.
    void encodeCU(TComDataCU* ctu);

    // QP offset of the row's CUs over the slice QP (the rate cap's per-row control).
    void setRowQpDelta(int delta) { m_rowQpDelta = delta; }

    enum CuType
    {
        CU_SKIP,
        CU_MERGE,
        CU_INTER,
        CU_INTRA,
        CU_TYPES
    };
    // Luma samples covered by each type of leaf CU in the CTUs decided so far.
    uint64_t m_cuTypeArea[CU_TYPES] = {};

private:

    // The ways a CU's modes are tried: intra only (I slices), by rate-distortion cost (P and B
    // slices), by prediction estimates (P and B slices with --rdo off), or ranked by estimate
    // with the best --rd-level + 1 coded (P and B slices below the full decision level).
    enum ModeSearch
    {
        INTRA_ONLY,
        RD_INTER,
        FAST_INTER,
        ESTIMATE_INTER
    };

    // Most candidates a decision level codes in full.
    static const uint32_t MAX_CODED_CANDIDATES = 3;

    enum CandidateKind
    {
        CAND_MERGE,
        CAND_INTER,
        CAND_INTRA
    };
    // A candidate of the estimate-ranked decision: its record and prediction (not used by intra,
    // which is coded from scratch), its estimate cost, the merge list index of a merge candidate.
    struct Candidate
    {
        TComDataCU*   cu;
        TComYuv*      pred;
        uint64_t      cost;
        CandidateKind kind;
        uint32_t      mergeIndex;
    };
    // The cheapest candidates of one CU so far, in increasing cost order.
    struct CandidatePool
    {
        Candidate entries[MAX_CODED_CANDIDATES];
        uint32_t  count;
    };

    // Coding-tree recursion: the CU's modes, then its split into four, the cheaper kept.
    void xCompressCU(TComDataCU*& best, TComDataCU*& trial, uint32_t depth, ModeSearch search);
    void xCheckIntraModes(TComDataCU*& best, TComDataCU*& trial, uint32_t depth);
    void xCheckInterModesRD(TComDataCU*& best, TComDataCU*& trial, uint32_t depth);
    void xCheckInterModesFast(TComDataCU*& best, TComDataCU*& trial, uint32_t depth);
    // Merge candidates, inter partitions and intra 2Nx2N ranked by estimate (luma SATD of the
    // prediction + sqrt(lambda) x the prediction syntax bits); the best rd-level + 1 are coded.
    void xCheckInterModesEstimate(TComDataCU*& best, TComDataCU*& trial, uint32_t depth);
    // Ranks the trial, whose prediction is in the depth's trial prediction buffer, by `cost`:
    // when it is among the cheapest kept, it moves into the pool (its record and buffer trade
    // places with the one dropped). The trial is reset for the next candidate either way.
    void xOfferCandidate(TComDataCU*& trial, uint32_t depth, uint64_t cost, CandidateKind kind, uint32_t mergeIndex);
    // Codes pool entry `index` in full as the trial and keeps it when cheaper than the best; a
    // merge candidate that keeps a residual is then tried as a skip CU too.
    void xCodeCandidate(TComDataCU*& best, TComDataCU*& trial, uint32_t depth, uint32_t index);
    // Removes entry `index` from the pool, keeping the order of the rest.
    void xDropCandidate(uint32_t depth, uint32_t index);
    // PCM when the best so far costs more bits (or more) than the raw samples.
    void xCheckIntraPCMIfCheaper(TComDataCU*& best, TComDataCU*& trial, uint32_t depth);
    // Least and greatest depth of the co-located CU's area in the first list-0 reference and of
    // the CUs left of and above the CU: with --fast-depth a P or B CU two or more depths
    // shallower than the least tries no unsplit mode, one deeper than the greatest is not split.
    void xNeighbourDepths(const TComDataCU* cu, uint32_t& least, uint32_t& greatest) const;
    // The split into four sub-CUs (already coded into trial) against the unsplit best.
    void xCheckSplit(TComDataCU*& best, TComDataCU*& trial, uint32_t depth, bool boundary);
    // Whether an inter CU should still try intra: it leaves a residual, and with
    // --fast-intra-inter it costs more than one bit per sample.
    bool xIntraWorthTrying(const TComDataCU* best) const;

    // Luma and chroma modes by rate-distortion cost; maxModes bounds the luma modes coded (as
    // TEncSearch::estIntraPredQT, 0: the settings' count).
    void xCheckRDCostIntra(TComDataCU*& best, TComDataCU*& trial, PartSize partSize, uint32_t maxModes);
    void xCheckIntraPCM(TComDataCU*& best, TComDataCU*& trial);
    // Every usable merge candidate with residual, then as skip; with --early-skip sets
    // skipDetected when the best is then a merge (or zero-difference) CU without residual.
    void xCheckRDCostMerge2Nx2N(TComDataCU*& best, TComDataCU*& trial, bool& skipDetected);
    // Sets the trial (2Nx2N) to merge candidate `index`.
    void xSetMergeCandidate(TComDataCU* trial, uint32_t index, const TComMvField* mvFields, uint8_t interDir);
    // With --fast-merge N, clears `selected` for all but the N candidates whose luma prediction
    // has the lowest SATD.
    void xSelectMergeCandidates(TComDataCU* trial, const TComMvField* mvFields, const uint8_t* interDirs, int count,
                                bool* selected);
    void xCheckRDCostInter(TComDataCU*& best, TComDataCU*& trial, PartSize partSize, bool mergeOnly);
    // Prediction of the trial by the inter search for partSize; false when it cannot be coded.
    bool xPredictInter(TComDataCU* trial, PartSize partSize, bool mergeOnly, TComYuv* pred);
    // Which asymmetric partitions to try after the best so far: searched (testHor, testVer) or
    // merge only (testMergeHor, testMergeVer).
    void deriveTestModeAMP(const TComDataCU* best, bool& testHor, bool& testVer, bool& testMergeHor,
                           bool& testMergeVer) const;
    void xCheckDQP(TComDataCU* cu);
    // The QP of a CU of quantisation-group size or larger from the picture's offsets, with its lambdas.
    void xSetCuQp(TComDataCU* best, TComDataCU* trial, uint32_t depth);
    void xSetLambdas(const TComSlice& slice, int qp);
    // Keeps the trial when strictly cheaper (xTakeTrial).
    void xCheckBestMode(TComDataCU*& best, TComDataCU*& trial, uint32_t depth);
    // The trial becomes the best: records and buffers swapped, its coder state kept.
    void xTakeTrial(TComDataCU*& best, TComDataCU*& trial, uint32_t depth);
    // Adds the share of the CTU's area that each kind of leaf CU covers to m_cuTypeArea.
    void xCountCuTypes(const TComDataCU* ctu);
    // Best reconstruction of the CU of srcDepth into the picture, from the block of CU depth
    // `depth` at unit offset `offset` down: parts outside the picture are left out.
    void xCopyYuv2Pic(const TComDataCU* cu, uint32_t offset, uint32_t depth, uint32_t srcDepth);

    void xEncodeCU(TComDataCU* cu, uint32_t absPartIdx, uint32_t depth);
    void xFinishCU(TComDataCU* cu, uint32_t absPartIdx, uint32_t depth);

    bool xInsidePicture(const TComDataCU* cu) const;

    TEncTop*     m_top = nullptr;
    TEncSearch*  m_search = nullptr;
    TComRdCost*  m_rdCost = nullptr;
    TEncEntropy* m_entropyCoder = nullptr;

    uint32_t m_depthCount = 0;   // records for depths 0..m_depthCount - 1
    uint32_t m_maxCuDepth = 0;   // deepest CU depth

    // Storage of the per-depth records and buffers; the pointers below are swapped, never the
    // contents copied, when a trial wins.
    TComDataCU m_cuStore[MAX_SEARCH_DEPTH][3];
    TComYuv    m_yuvStore[MAX_SEARCH_DEPTH][6];
    TShortYUV  m_resiStore[MAX_SEARCH_DEPTH][2];

    TComDataCU* m_bestCU[MAX_SEARCH_DEPTH] = {};
    TComDataCU* m_tempCU[MAX_SEARCH_DEPTH] = {};
    TComYuv*    m_origYuv[MAX_SEARCH_DEPTH] = {};
    TComYuv*    m_bestPredYuv[MAX_SEARCH_DEPTH] = {};
    TComYuv*    m_tmpPredYuv[MAX_SEARCH_DEPTH] = {};
    TComYuv*    m_bestRecoYuv[MAX_SEARCH_DEPTH] = {};
    TComYuv*    m_tmpRecoYuv[MAX_SEARCH_DEPTH] = {};
    TShortYUV*  m_tmpResiYuv[MAX_SEARCH_DEPTH] = {};
    TShortYUV*  m_bestResiYuv[MAX_SEARCH_DEPTH] = {};
    // The runner-up of the estimate-based choice among the inter partitions (--rdo off).
    TComDataCU* m_altCU[MAX_SEARCH_DEPTH] = {};
    TComYuv*    m_altPredYuv[MAX_SEARCH_DEPTH] = {};

    // Candidates kept by the estimate-ranked decision, per depth; their records and buffers.
    TComDataCU    m_candidateCUStore[MAX_SEARCH_DEPTH][MAX_CODED_CANDIDATES];
    TComYuv       m_candidatePredStore[MAX_SEARCH_DEPTH][MAX_CODED_CANDIDATES];
    CandidatePool m_pool[MAX_SEARCH_DEPTH] = {};
    // The merge list of the 2Nx2N CU of each depth, as the estimate-ranked decision built it.
    TComMvField   m_mergeFields[MAX_SEARCH_DEPTH][2 * MRG_MAX_NUM_CANDS];
    uint8_t       m_mergeDirs[MAX_SEARCH_DEPTH][MRG_MAX_NUM_CANDS] = {};
    // Candidates coded per CU below the full decision level; intra modes coded per PU of an
    // intra candidate there (0: the settings' count). Intra slices keep the settings' count.
    uint32_t      m_codedCandidates = MAX_CODED_CANDIDATES;
    uint32_t      m_intraModeLimit = 0;

    // A QP delta may be coded at the next coded block of the current quantization group.
    bool m_encodeDQP = false;
    int  m_rowQpDelta = 0;
};

} // namespace ovra

#endif // OVRA_TENCCU_H
