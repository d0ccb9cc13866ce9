// The slice of one picture: what its header says and what the coding tools of the picture need
// to know about it. One slice covers the whole picture.
#ifndef OVRA_TCOMSLICE_H
#define OVRA_TCOMSLICE_H

#include "CodingTypes.h"
#include "TComParameterSets.h"
#include "TComReferencePictureSet.h"
#include "WpScalingParam.h"

#include <cstdint>
#include <list>
#include <vector>

namespace ovra {

class MotionReference;
class TComPic;

static const int MAX_NUM_REF = 16;
static const int MAX_NUM_REF_LIST_ENTRIES = MAX_NUM_REF + 1;

// Mean (DC) and activity (AC) of one colour component, for the weight analysis.
struct wpACDCParam
{
    int64_t m_ac = 0;
    int64_t m_dc = 0;
};

// ref_pic_lists_modification(); the encoder never modifies its lists.
struct TComRefPicListModification
{
    bool     m_refPicListModificationFlagL0 = false;
    bool     m_refPicListModificationFlagL1 = false;
    uint32_t m_refPicSetIdxL0[32] = {};
    uint32_t m_refPicSetIdxL1[32] = {};
};

class TComSlice
{
public:
    TComSlice();

    bool         m_saoLumaFlag = false;
    bool         m_saoChromaFlag = false;
    int32_t      m_ppsId = -1;
    bool         m_picOutputFlag = true;
    int32_t      m_poc = 0;
    int32_t      m_lastIdrPoc = 0;
    TComReferencePictureSet* m_rps = nullptr;
    TComReferencePictureSet  m_ownRps;
    int32_t      m_rpsIdx = 0;
    TComRefPicListModification m_listModification;
    NalUnitType  m_nalUnitType = NAL_UNIT_CODED_SLICE_IDR_W_RADL;
    SliceType    m_sliceType = SLICE_I;
    int32_t      m_sliceQp = 0;
    bool         m_dependentSlice = false;
    int32_t      m_baseQp = 0;
    bool         m_deblockingDisabled = false;
    bool         m_deblockingOverride = false;
    int32_t      m_betaOffsetDiv2 = 0;
    int32_t      m_tcOffsetDiv2 = 0;
    int32_t      m_numRefIdx[2] = {};
    bool         m_lowDelay = false;
    int32_t      m_sliceQpDelta = 0;
    int32_t      m_cbQpOffset = 0;
    int32_t      m_crQpOffset = 0;
    TComPic*     m_refPicList[2][MAX_NUM_REF_LIST_ENTRIES] = {};
    MotionReference* m_mref[2][MAX_NUM_REF_LIST_ENTRIES] = {};  // luma views of the references, per list entry
    int32_t      m_refPocList[2][MAX_NUM_REF_LIST_ENTRIES] = {};
    bool         m_refIsLongTerm[2][MAX_NUM_REF_LIST_ENTRIES] = {};
    int32_t      m_list1IdxToList0Idx[MAX_NUM_REF] = {};  // list-0 entry of the same POC, or -1
    int32_t      m_gopDepth = 0;
    int32_t      m_temporalId = 0;       // TemporalId of the picture's NAL units
    bool         m_referenced = false;
    TComSPS*     m_sps = nullptr;
    TComPPS*     m_pps = nullptr;
    TComPic*     m_pic = nullptr;
    uint32_t     m_collocatedFromL0 = 1;
    uint32_t     m_collocatedRefIdx = 0;
    uint32_t     m_mergeCandCount = 5;
    double       m_lumaLambda = 0;
    double       m_chromaLambda = 0;
    bool         m_sameRef[2][MAX_NUM_REF][MAX_NUM_REF];
    uint32_t     m_sliceEndCuAddr = 0;
    bool         m_startsIndependentSlice = false;
    wpACDCParam  m_wpAcDc[3];
    std::vector<uint32_t> m_rowStreamBits;  // bits of each WPP substream but the last, escapes included
    TComScalingList* m_scalingList = nullptr;
    bool         m_cabacInitUsed = false;
    bool         m_mvdL1Zero = false;
    int32_t      m_numEntryPoints = 0;
    bool         m_tmvpEnabled = true;
    WpScalingParam m_weights[2][MAX_NUM_REF][3];

    // Prepares the record for a new picture (reference counts, collocation, merge candidates,
    // chroma offsets, entry points and the same-reference matrices).
    void initSlice();

    bool getRapPicFlag() const { return isRapPicType(m_nalUnitType); }
    bool isIntra() const { return m_sliceType == SLICE_I; }
    bool isInterB() const { return m_sliceType == SLICE_B; }
    bool isInterP() const { return m_sliceType == SLICE_P; }
    // Is the weight table applied to the predictions (and coded in the header): weighted_pred_flag
    // in P slices, weighted_bipred_flag in B slices.
    bool isWeighted() const;

    // NumPicTotalCurr: the reference set entries the current picture uses; 0 for I slices.
    int getNumRpsCurrTempList() const;

    // Builds the active part of both reference lists from the reference picture set, looking
    // the pictures up by POC in pictures: the used preceding entries, then the used following
    // ones (list 1 the other way round), repeated cyclically up to the active count. I slices
    // are skipped unless checkNumPocTotalCurr is set.
    void setRefPicList(const std::list<TComPic*>& pictures, bool checkNumPocTotalCurr);
    void setRefPOCList();
    void setList1IdxToList0Idx();

    // Room for the lengths of n - 1 substreams (none for n of 0 or 1), all zero.
    void allocSubstreamSizes(uint32_t n);

    WpScalingParam* getWpScaling(RefPicList list, int refIdx) { return m_weights[list][refIdx]; }
    void resetWpScaling();
    // Fills the applied weight, offset, shift and rounding of every entry; entries without
    // coded weights get the default weight 1 << denominator and offset 0.
    void initWpScaling();

    wpACDCParam* getWpAcDcParam() { return m_wpAcDc; }
    void initWpAcDcParam();
};

} // namespace ovra

#endif // OVRA_TCOMSLICE_H
