// Every coding decision of one block of the picture: a whole CTU (the picture's records) or one CU
// of some depth (the mode decision's trial records). Decisions are stored per 4x4 unit in z-order,
// each unit carrying the values of the CU, PU and TU that cover it, so any neighbour is found by
// its unit index alone.
#ifndef OVRA_TCOMDATACU_H
#define OVRA_TCOMDATACU_H

#include "CodingTypes.h"
#include "TComMotionInfo.h"
#include "TComRom.h"

#include <vector>

namespace ovra {

class TComPic;
class TComSlice;

enum PredMode
{
    MODE_INTER = 0,   // skip is an inter CU with the skip flag set
    MODE_INTRA = 1,
    MODE_NOT_SET = 15 // not coded in the current pass
};

static const int PLANAR_IDX = 0;
static const int DC_IDX = 1;
static const int HOR_IDX = 10;
static const int VER_IDX = 26;
static const int DM_CHROMA_IDX = 36; // chroma reuses the luma mode
static const int NUM_CHROMA_MODE = 5;

static const int MRG_MAX_NUM_CANDS = 5;

// Neighbour positions of the motion-vector predictor derivation.
enum MVP_DIR
{
    MD_LEFT = 0,   // A1
    MD_ABOVE,      // B1
    MD_ABOVE_RIGHT,// B0
    MD_BELOW_LEFT, // A0
    MD_ABOVE_LEFT  // B2
};

static const uint64_t MAX_RD_COST = 0x7FFFFFFFFFFFFFFFull; // a record not evaluated yet
static const uint32_t NOT_VALID = 0xFFFFFFFFu;             // unit index of a missing neighbour

enum SGUBorderID
{
    SGU_L, SGU_R, SGU_T, SGU_B, SGU_TL, SGU_TR, SGU_BL, SGU_BR, NUM_SGU_BORDER
};

// A block of one slice inside a CTU, with the availability of its borders for the loop filters.
struct NDBFBlockInfo
{
    int32_t sliceID;
    int32_t startSU;   // first and last unit index
    int32_t endSU;
    int32_t widthSU;   // size in units
    int32_t heightSU;
    int32_t posX;      // luma position in the picture
    int32_t posY;
    int32_t width;     // size in luma samples
    int32_t height;
    uint8_t isBorderAvailable[NUM_SGU_BORDER];
    uint8_t allBordersAvailable;
};

class TComDataCU
{
public:

    TComPic*   m_pic = nullptr;
    TComSlice* m_slice = nullptr;  // none until the record describes a CTU being coded

    uint32_t m_ctuAddr = 0;    // raster address of the CTU in the picture
    uint32_t m_absPartIdx = 0; // z-order index of the first unit inside the CTU
    uint32_t m_pelX = 0;       // luma position of the top-left sample
    uint32_t m_pelY = 0;
    uint32_t m_numParts = 0;   // units covered by the record
    uint32_t m_unitSize = 0;   // unit width in luma samples

    // One byte per unit each.
    uint8_t* m_skipFlags = nullptr;
    uint8_t* m_partModes = nullptr;   // PartSize
    uint8_t* m_predModes = nullptr;   // PredMode
    uint8_t* m_bypassFlags = nullptr; // cu_transquant_bypass_flag
    int8_t*  m_qps = nullptr;
    uint8_t* m_widths = nullptr;
    uint8_t* m_heights = nullptr;
    uint8_t* m_depths = nullptr;
    uint8_t* m_tuDepths = nullptr;    // 0 = TU equals CU
    uint8_t* m_tskipFlags[3] = {};
    uint8_t* m_cbfBits[3] = {};       // bit d: coded-block flag of the transform node at depth d
    uint8_t* m_mergeFlags = nullptr;
    uint8_t* m_mergeIndices = nullptr;
    uint8_t* m_lumaModes = nullptr;
    uint8_t* m_chromaModes = nullptr; // 0..34, or DM_CHROMA_IDX
    uint8_t* m_interDirs = nullptr;   // 1 list 0, 2 list 1, 3 both
    int8_t*  m_mvpIndices[2] = {};
    int8_t*  m_mvpCounts[2] = {};
    uint8_t* m_pcmFlags = nullptr;

    TComCUMvField m_motion[2];

    // Per sample of the record's area; a TU's coefficients start at its first unit x unit samples.
    int32_t* m_coeffY = nullptr;
    int32_t* m_coeffCb = nullptr;
    int32_t* m_coeffCr = nullptr;
    pixel*   m_pcmSampleY = nullptr;
    pixel*   m_pcmSampleCb = nullptr;
    pixel*   m_pcmSampleCr = nullptr;

    // Neighbour CTU records, none at picture borders.
    const TComDataCU* m_leftCtu = nullptr;
    const TComDataCU* m_aboveCtu = nullptr;
    const TComDataCU* m_aboveLeftCtu = nullptr;
    const TComDataCU* m_aboveRightCtu = nullptr;

    uint64_t m_rdCost = MAX_RD_COST;
    uint32_t m_distortion = 0;
    uint32_t m_bits = 0;
    uint32_t m_bins = 0;

    std::vector<NDBFBlockInfo> m_ndbfBlocks;

    TComDataCU() = default;
    TComDataCU(const TComDataCU&) = delete;
    TComDataCU& operator=(const TComDataCU&) = delete;
    ~TComDataCU() { destroy(); }

    // Room for numParts units and width x height luma samples; false when allocation fails.
    // Without `ownResidualStore` the coefficients and PCM samples come from attachResidualStore.
    bool create(uint32_t numParts, uint32_t width, uint32_t height, uint32_t unitSize, bool ownResidualStore = true);
    void destroy();
    // Lends the record coefficients and PCM samples (pcm may be null where PCM cannot be chosen);
    // null detaches them.
    void attachResidualStore(int32_t* coeff, pixel* pcm);

    // The record describes CTU ctuAddr of the picture, every unit reset to "not coded".
    void initCU(TComPic* pic, uint32_t ctuAddr);
    // The record describes z-order quadrant 0..3 of `parent`, one depth down.
    void initSubCU(const TComDataCU& parent, uint32_t quadrant, uint32_t depth, int qp);
    // Resets the record in place before a new trial. The resets leave coefficients and PCM samples
    // as they are: they count only where a cbf, or a PCM or bypass flag, says so.
    void initEstData(uint32_t depth, int qp);

    // Copies `sub` into quadrant `quadrant` of this record (its coefficients and PCM samples only
    // where they count) and adds its totals; its cost only when addCost is set.
    void copyPartFrom(const TComDataCU& sub, uint32_t quadrant, bool addCost);
    // Writes the whole record into the picture's CTU record at m_absPartIdx.
    void copyToPic() const;
    // Writes part partIdx of the record split partDepth times (intra NxN partitions).
    void copyToPic(uint32_t partIdx, uint32_t partDepth) const;

    // Neighbour look-ups. curPartUnitIdx is a z-order index inside the CTU; the result is the
    // record holding the neighbouring unit (this one, the picture's CTU record or a neighbour CTU)
    // with the unit's index in it, or none. With slice restriction a CTU without slice is missing.
    const TComDataCU* getPULeft(uint32_t& lPartUnitIdx, uint32_t curPartUnitIdx, bool sliceRestriction = true) const;
    // planarAtCtuBoundary reports every unit of the CTU above as missing; filterRestriction acts
    // like sliceRestriction (the loop filters pass it separately).
    const TComDataCU* getPUAbove(uint32_t& aPartUnitIdx, uint32_t curPartUnitIdx, bool sliceRestriction = true,
                                 bool planarAtCtuBoundary = false, bool filterRestriction = false) const;
    const TComDataCU* getPUAboveLeft(uint32_t& alPartUnitIdx, uint32_t curPartUnitIdx, bool sliceRestriction = true) const;
    // Available only when already coded (z-order index below curPartUnitIdx) and inside the picture.
    const TComDataCU* getPUAboveRight(uint32_t& arPartUnitIdx, uint32_t curPartUnitIdx, bool sliceRestriction = true) const;
    const TComDataCU* getPUBelowLeft(uint32_t& blPartUnitIdx, uint32_t curPartUnitIdx, bool sliceRestriction = true) const;
    // The same for the unit partUnitOffset units right of the top-right unit (down from the
    // bottom-left unit); offset 1 is the plain above-right (below-left) neighbour.
    const TComDataCU* getPUAboveRightAdi(uint32_t& arPartUnitIdx, uint32_t curPartUnitIdx, uint32_t partUnitOffset,
                                         bool sliceRestriction = true) const;
    const TComDataCU* getPUBelowLeftAdi(uint32_t& blPartUnitIdx, uint32_t curPartUnitIdx, uint32_t partUnitOffset,
                                        bool sliceRestriction = true) const;
    // First and top-right unit (CTU z-order) of the TU at partOffset in the CU, partDepth below it.
    void deriveLeftRightTopIdxAdi(uint32_t& partIdxLT, uint32_t& partIdxRT, uint32_t partOffset, uint32_t partDepth) const;
    // Bottom-left unit (CTU z-order) of that TU.
    void deriveLeftBottomIdxAdi(uint32_t& partIdxLB, uint32_t partOffset, uint32_t partDepth) const;

    // First unit offset and luma size of PU partIdx of the record's CU.
    void getPartIndexAndSize(int partIdx, uint32_t& partAddr, int& width, int& height) const;
    // Global z-order address of the record's first unit.
    uint32_t getSCUAddr() const;

    bool isIntra(uint32_t i) const { return m_predModes[i] == MODE_INTRA; }
    bool isSkipped(uint32_t i) const { return m_skipFlags[i] != 0; }
    bool isLosslessCoded(uint32_t i) const;
    // Index into g_intraModeNumFast: log2 of the CU width (halved for NxN) - 1, at most 6.
    uint32_t getIntraSizeIdx(uint32_t i) const;
    // 8x4 and 4x8 PUs may not be bi-predicted.
    bool isBipredRestriction(int partIdx) const;
    // Keeps the referenced block inside the padded picture; a non-zero rowLimit (CTU rows)
    // lowers the bottom bound.
    void clipMv(MV& mv, int rowLimit = 0) const;
    // log2 of the smallest TU the transform-tree search may reach in the CU at i.
    uint32_t getQuadtreeTULog2MinSizeInCU(uint32_t i) const;

    // Predicted luma QP of the quantization group holding unit i.
    int getRefQP(uint32_t i) const;
    // QP of the last coded CU before the quantization group of unit i, in decoding order.
    int getLastCodedQP(uint32_t i) const;
    // Gives every leaf CU below (i, depth) without residual the QP `qp`, in z-order, up to the
    // first CU with a coded-block flag (which sets foundNonZeroCbf).
    void setQPSubCUs(int qp, uint32_t i, uint32_t depth, bool& foundNonZeroCbf);

    // Coded-block flag of plane `text` at transform depth trDepth for unit i; the root flag is
    // set when any plane has a coded block.
    uint32_t getCbf(uint32_t i, TextType text, uint32_t trDepth) const
    {
        return (m_cbfBits[g_convertTxtTypeToIdx[text]][i] >> trDepth) & 1;
    }
    bool getQtRootCbf(uint32_t i) const { return getCbf(i, TT_LUMA, 0) || getCbf(i, TT_CB, 0) || getCbf(i, TT_CR, 0); }

    uint32_t getCtxSplitFlag(uint32_t i, uint32_t depth) const;
    uint32_t getCtxSkipFlag(uint32_t i) const;
    uint32_t getCtxInterDir(uint32_t i) const { return m_depths[i]; }
    static uint32_t getCtxQtCbf(TextType text, uint32_t trDepth);

    // The three most probable luma modes; distinct receives 1 when the two neighbour
    // candidates are equal, else 2.
    void getIntraDirLumaPredictor(uint32_t i, int modes[3], int* distinct = nullptr) const;
    void getAllowedChromaDir(uint32_t i, uint32_t modeList[NUM_CHROMA_MODE]) const;
    // 0 diagonal, 1 horizontal, 2 vertical.
    uint32_t getCoefScanIdx(uint32_t i, uint32_t width, bool isLuma, bool isIntra) const;

    // CU-region setters: the units of the CU of depth `depth` (absolute) that starts at i.
    void setDepthSubParts(uint32_t depth, uint32_t i);
    void setPartSizeSubParts(PartSize size, uint32_t i, uint32_t depth);
    void setPredModeSubParts(PredMode mode, uint32_t i, uint32_t depth);
    void setSkipFlagSubParts(bool skip, uint32_t i, uint32_t depth);
    void setCUTransquantBypassSubParts(bool bypass, uint32_t i, uint32_t depth);
    void setQPSubParts(int qp, uint32_t i, uint32_t depth);
    void setSizeSubParts(uint32_t width, uint32_t height, uint32_t i, uint32_t depth);
    void setTrIdxSubParts(uint32_t trIdx, uint32_t i, uint32_t depth);
    void setLumaIntraDirSubParts(uint32_t dir, uint32_t i, uint32_t depth);
    void setChromIntraDirSubParts(uint32_t dir, uint32_t i, uint32_t depth);
    void setIPCMFlagSubParts(bool pcm, uint32_t i, uint32_t depth);
    void setTransformSkipSubParts(uint32_t useTS, TextType text, uint32_t i, uint32_t depth);
    void setTransformSkipSubParts(uint32_t useTSY, uint32_t useTSU, uint32_t useTSV, uint32_t i, uint32_t depth);
    void setCbfSubParts(uint32_t cbf, TextType text, uint32_t i, uint32_t depth);
    void setCbfSubParts(uint32_t cbfY, uint32_t cbfU, uint32_t cbfV, uint32_t i, uint32_t depth);
    // PU-region setters: the units of PU partIdx whose first unit is i, in a CU of depth `depth`.
    void setCbfSubParts(uint32_t cbf, TextType text, uint32_t i, int partIdx, uint32_t depth);
    void setMergeFlagSubParts(bool merge, uint32_t i, int partIdx, uint32_t depth);
    void setMergeIndexSubParts(uint32_t mergeIdx, uint32_t i, int partIdx, uint32_t depth);
    void setInterDirSubParts(uint32_t dir, uint32_t i, int partIdx, uint32_t depth);
    void setMVPIdxSubParts(int mvpIdx, RefPicList list, uint32_t i, int partIdx, uint32_t depth);
    void setMVPNumSubParts(int mvpNum, RefPicList list, uint32_t i, int partIdx, uint32_t depth);
    void clearCbf(uint32_t i, TextType text, uint32_t count);

    // ---- merge and motion-vector predictor candidates ----

    // Luma position in the picture and size of PU partIdx of the record's CU.
    void getPartPosition(int partIdx, int& xP, int& yP, int& width, int& height) const;
    // Merge list of PU partIdx whose first unit is partAddr (offset in the record, as
    // getPartIndexAndSize gives it): per candidate i the motion of list 0 in mvFields[2i], of list 1
    // in mvFields[2i + 1], its direction (1, 2, 3) in interDirs[i]; unused lists hold (0,0) and
    // -1. count receives the slice's maximum; the whole list is always built. With a parallel merge
    // level above 4x4 every PU of an 8x8 CU gets the list of the CU as one 2Nx2N PU.
    void getInterMergeCandidates(uint32_t partAddr, int partIdx, TComMvField* mvFields, uint8_t* interDirs,
                                 int& count) const;
    // Predictor list of PU partIdx (first unit partAddr, offset in the record) for list and
    // refIdx; empty when refIdx < 0, else exactly two candidates.
    void fillMvpCand(int partIdx, uint32_t partAddr, RefPicList list, int refIdx, AMVPInfo* info) const;
    // Whether (xN, yN) and (xP, yP) lie in different merge estimation regions.
    bool isDiffMER(int xN, int yN, int xP, int yP) const;
    // Top-left, top-right and bottom-left units (CTU z-order) of PU partIdx of the CU, and of a PU
    // given by its first unit absPartIdx; the bottom-right unit of PU partIdx.
    void deriveLeftRightTopIdx(int partIdx, uint32_t& partIdxLT, uint32_t& partIdxRT) const;
    void deriveLeftBottomIdx(int partIdx, uint32_t& partIdxLB) const;
    void deriveLeftRightTopIdxGeneral(uint32_t absPartIdx, int partIdx, uint32_t& partIdxLT, uint32_t& partIdxRT) const;
    void deriveLeftBottomIdxGeneral(uint32_t absPartIdx, int partIdx, uint32_t& partIdxLB) const;
    void deriveRightBottomIdx(int partIdx, uint32_t& partIdxRB) const;
    // Temporal motion for list from the co-located picture's block at unit partUnitIdx of CTU
    // ctuAddr, scaled to the target reference refIdx; false when unavailable.
    bool xGetColMVP(RefPicList list, int ctuAddr, int partUnitIdx, MV& mv, int refIdx) const;
    // Scale factor (4096 = 1.0) between the current and the co-located POC distances.
    static int xGetDistScaleFactor(int curPOC, int curRefPOC, int colPOC, int colRefPOC);


    // Fills the border flags of every block in m_ndbfBlocks from its position in the picture.
    void setNDBFilterBlockBorderAvailability(uint32_t picWidth, uint32_t picHeight);

private:

    static const int NUM_UNIT_ARRAYS = 25;

    uint8_t* m_unitData = nullptr;  // the per-unit arrays, one after the other
    int32_t* m_coeffData = nullptr; // luma, Cb, Cr coefficients
    pixel*   m_pcmData = nullptr;   // luma, Cb, Cr PCM samples
    uint32_t m_lumaSamples = 0;
    bool     m_ownsResidualStore = true;

    void xPointIntoResidualStore();

    const TComDataCU* xPicCtu() const;
    uint32_t xCtuPelX() const;
    uint32_t xCtuPelY() const;
    uint32_t xPicWidth() const;
    uint32_t xPicHeight() const;
    // The record holding unit absIdx of this CTU: this one when the unit is in its range.
    const TComDataCU* xUnitOwner(uint32_t absIdx, uint32_t& idx) const;
    void xResetUnits(uint32_t depth, int qp);
    // Appends the neighbour's vector for (list, refIdx): one that references the target picture,
    // unscaled (xAddMVPCand), or one whose reference has the target's long-term status, scaled by
    // POC distance unless long-term (xAddMVPCandOrder).
    bool xAddMVPCand(AMVPInfo* info, RefPicList list, int refIdx, uint32_t partUnitIdx, MVP_DIR dir) const;
    bool xAddMVPCandOrder(AMVPInfo* info, RefPicList list, int refIdx, uint32_t partUnitIdx, MVP_DIR dir) const;
    // The neighbour unit of direction dir from partUnitIdx, when it is available and inter.
    const TComDataCU* xNeighbour(uint32_t& idx, uint32_t partUnitIdx, MVP_DIR dir) const;
    // Temporal motion for (list, refIdx) of the PU at luma (x, y) of width x height: the
    // co-located block below-right of the PU, else the one at its centre.
    bool xTemporalMvp(RefPicList list, int refIdx, int x, int y, int width, int height, MV& mv) const;
    void xCopyUnits(TComDataCU& dst, uint32_t dstOffset, uint32_t srcFirst, uint32_t count) const;
    // Copies only the coefficients and PCM samples that the units' flags make count.
    void xCopyResidual(TComDataCU& dst, uint32_t dstOffset, uint32_t srcFirst, uint32_t count) const;
    int xLastCodedPartIdx(uint32_t end) const;
    uint32_t xQuantGroupStart(uint32_t i) const;
};

} // namespace ovra

#endif // OVRA_TCOMDATACU_H
