// Inter prediction search of one coding unit: per PU uni-prediction from each list with the best
// reference, vector and predictor, bi-prediction with one refinement pass, and merge for the PUs
// of non-square CUs; the motion-side bit estimates they are compared with.
//
// Reference rows: with several frame encoders a reference picture may be final only down to
// m_refLineLimit luma lines (0, or a limit covering the picture, means all of it). A vector whose y
// component is at most 4 x (limit - PU top - PU height - 4) reads only final rows,
// including the 4 rows below that the 8-tap luma filter adds (the 4-tap chroma filter stays
// within the same rows). Search windows, with their sub-sample refinement, predictor candidates
// and merge candidates are all held to that bound; clipMv's row limit allows reads past the
// final rows and is not relied on.
#include "TEncSearch.h"
#include "MotionReference.h"
#include "PartGeometry.h"
#include "TComPic.h"
#include "TComRdCost.h"
#include "TEncCfg.h"
#include "primitives.h"

#include <algorithm>
#include <climits>

namespace ovra {

namespace {

// The four prediction buffers made in xInitInter are square with this side, so one set of them
// serves every PU up to that size.
const int MAX_PU_SIZE = 64;
// Stands for "no result yet". Costs are compared with a strict less-than against it, so the first
// real cost replaces it, and a reference or list that was not searched keeps it and loses.
const uint32_t MAX_COST = UINT32_MAX;

// Bi-prediction refinement around the current vector: half samples, then quarter samples.
const MV s_mvRefineHpel[9] = { { 0, 0 }, { 0, -1 }, { 0, 1 }, { -1, 0 }, { 1, 0 }, { -1, -1 }, { 1, -1 }, { -1, 1 }, { 1, 1 } };
// Entry 0 is the centre in both tables, which lets the quarter-sample stage skip it by starting at
// index 1. The order matters on ties, because the earlier of two equal offsets is kept.
const MV s_mvRefineQPel[9] = { { 0, 0 }, { 0, -1 }, { 0, 1 }, { -1, -1 }, { 1, -1 }, { -1, 0 }, { 1, 0 }, { -1, 1 }, { 1, 1 } };

// Works on int so that sums and doublings are clamped instead of wrapping into a vector of
// opposite sign: 2 x 20000 gives 32767, not -25536.
MV saturatedMv(int x, int y)
{
    return MV((int16_t)Clip3(-32768, 32767, x), (int16_t)Clip3(-32768, 32767, y));
}

// Does not saturate, so the product must fit 16 bits. Full-sample vectors made by shifting a
// 16-bit vector right by 2 do: 8191 x 4 is 32764 and -8192 x 4 is -32768.
MV scaledMv(const MV& mv, int k)
{
    return MV((int16_t)(mv.x * k), (int16_t)(mv.y * k));
}

// Offset of the top-left luma sample of the PU at partAddr of cu from the plane's origin.
int puLumaOffset(const TComPicYuv* plane, const TComDataCU* cu, uint32_t partAddr)
{
    return plane->m_ctuOffsetLuma[cu->m_ctuAddr] + plane->m_unitOffsetLuma[g_zscanToRaster[cu->m_absPartIdx + partAddr]];
}

// Largest vector y component whose reads stay in the final reference rows, INT_MAX when all rows
// are final.
int maxMvY(const TComDataCU* cu, int partIdx, int finalLines)
{
    // With a limit of 128 lines, a PU at row 64 and 32 rows high gets 4 x (128 - 64 - 32 - 4) =
    // 112, or 28 samples: it then covers rows 92 to 123 and the filter reads to row 127. The bound
    // goes negative for a PU at or below the limit, whose vectors must then point up.
    if (!finalLines || finalLines >= (int)cu->m_pic->m_picSym.m_picHeight)
        return INT_MAX;
    uint32_t partAddr;
    int width, height;
    cu->getPartIndexAndSize(partIdx, partAddr, width, height);
    // The CU's own top plus the PU's offset inside it. The offset is the difference of two
    // positions within the CTU, so the second PU of a 32x32 2NxN CU adds 16.
    const int puTop = (int)cu->m_pelY + (int)g_rasterToPelY[g_zscanToRaster[cu->m_absPartIdx + partAddr]]
                      - (int)g_rasterToPelY[g_zscanToRaster[cu->m_absPartIdx]];
    return 4 * (finalLines - puTop - height - 4);
}

// (x, y) kept inside the padded picture and within the final rows (maxY from maxMvY).
MV clipToFinalRows(const TComDataCU* cu, int maxY, int x, int y)
{
    MV mv = saturatedMv(x, y);
    // The row bound comes last and can only lower y, so nothing after it can move the vector back
    // below the final rows.
    cu->clipMv(mv);
    mv.y = (int16_t)std::min((int)mv.y, maxY);
    return mv;
}

// The motion found for one reference of one list.
struct RefMotion
{
    // Vectors here are in quarter samples. mv is what the search found and mvp the predictor it is
    // coded against, which must stay the candidate that mvpIdx names.
    MV       mv;
    MV       mvp;
    int      mvpIdx = 0;
    int      mvpNum = 0;
    int      refIdx = -1;
    // The bits counted into cost. Both are updated together, since later steps take the price of
    // the old bits out of the cost and put the price of the new ones in.
    uint32_t bits = 0;
    uint32_t cost = MAX_COST;
};

} // namespace

// The complete decision for one PU, gathered apart from the CU because the trials overwrite the
// CU's motion fields. xWriteMotion puts it into the CU. A merge choice leaves the vector
// differences and predictor indices at their defaults.
struct TEncSearch::PuMotion
{
    bool        merge = false;
    uint32_t    mergeIdx = 0;
    // One bit per list: 1 is list 0, 2 is list 1 and 3 is bi-prediction.
    uint32_t    interDir = 0;
    TComMvField field[2];
    MV          mvd[2];
    int         mvpIdx[2] = { -1, -1 };
    int         mvpNum[2] = { -1, -1 };

    // Adds one list to the choice, so calling it for both lists gives bi-prediction. The object
    // must be fresh, because a list once set is not removed.
    void useList(int list, const RefMotion& m)
    {
        interDir |= 1u << list;
        field[list].setMvField(m.mv, m.refIdx);
        mvd[list] = m.mv - m.mvp;
        mvpIdx[list] = m.mvpIdx;
        mvpNum[list] = m.mvpNum;
    }
};

// Returns false if the search method is unusable or a buffer cannot be created. The checks stop at
// the first failure, so later buffers may then not exist.
bool TEncSearch::xInitInter()
{
    const ovra_param_t& param = m_cfg->m_param;
    m_me.setSearchMethod(param.meMethod);
    m_me.setStartFromCandidates(param.meStart != 0);
    m_searchRange = param.meRange;
    m_bipredSearchRange = param.bipredRange;
    // An index outside its candidate count is priced out of reach. With two candidates both
    // indices cost 1 bit, so the choice between them rests on distortion or on the size of the
    // vector difference.
    for (int idx = 0; idx < 2; idx++)
        for (int count = 0; count < 3; count++)
            m_mvpIdxCost[idx][count] = idx < count ? xGetMvpIdxBits(idx, count) : 0x7FFFFFFF;
    return m_me.isValid() && m_predYuv[0].create(MAX_PU_SIZE, MAX_PU_SIZE) &&
           m_predYuv[1].create(MAX_PU_SIZE, MAX_PU_SIZE) && m_predTempYuv.create(MAX_PU_SIZE, MAX_PU_SIZE) &&
           m_bidirPredYuv.create(MAX_PU_SIZE, MAX_PU_SIZE);
}

void TEncSearch::xFreeInter()
{
    m_predYuv[0].destroy();
    m_predYuv[1].destroy();
    m_predTempYuv.destroy();
    m_bidirPredYuv.destroy();
}

// Length of a truncated unary code, in which the last index needs no end bit: with three
// candidates, indices 0, 1 and 2 take 1, 2 and 2 bits. A single candidate is implied and costs
// nothing.
uint32_t TEncSearch::xGetMvpIdxBits(int idx, int count)
{
    if (count == 1)
        return 0;
    return idx == 0 ? 1 : (uint32_t)idx + (idx < count - 1 ? 1 : 0);
}

// Also truncated unary: with four references the indices cost 1, 2, 3 and 3 bits, and with one
// reference nothing is coded. refIdx must be below count.
uint32_t TEncSearch::xRefIdxBits(int refIdx, int count)
{
    if (count == 1)
        return 0;
    return (uint32_t)refIdx + 1 - (refIdx == count - 1 ? 1 : 0);
}

// For the second PU of a two-part CU in a B slice the bits depend on lastMode, the direction the
// search chose for the first PU: 0 for list 0, 1 for list 1, 2 for both. After a bi-predicted
// first PU, for example, each choice costs 6. In other cases lastMode is not read.
void TEncSearch::xGetBlkBits(PartSize partSize, bool isP, int partIdx, uint32_t lastMode, uint32_t blockBit[3])
{
    // Bits of merge flag, inter direction and the like per list choice: list 0, list 1, bi.
    static const uint32_t horB[3][3] = { { 5, 7, 7 }, { 7, 5, 7 }, { 6, 6, 6 } };
    // Differs from the horizontal table only in the row for a first PU predicted from list 1,
    // where list 0 costs 5 bits here and 7 there.
    static const uint32_t verB[3][3] = { { 5, 7, 7 }, { 5, 5, 7 }, { 6, 6, 6 } };
    auto set = [blockBit](uint32_t l0, uint32_t l1, uint32_t bi)
    {
        blockBit[0] = l0;
        blockBit[1] = l1;
        blockBit[2] = bi;
    };
    if (partSize == PART_2Nx2N || partSize == PART_NxN)
        isP ? set(1, 3, 5) : set(3, 3, 5);
    else if (partSize == PART_2NxN || partSize == PART_2NxnU || partSize == PART_2NxnD)
    {
        // The zeros are placeholders: list 1 and bi-prediction are searched in B slices only, so a
        // P slice reads just the first entry.
        if (isP)
            set(3, 0, 0);
        else if (partIdx == 0)
            set(0, 0, 3);
        else
            set(horB[lastMode][0], horB[lastMode][1], horB[lastMode][2]);
    }
    else if (partSize == PART_Nx2N || partSize == PART_nLx2N || partSize == PART_nRx2N)
    {
        if (isP)
            set(3, 0, 0);
        else if (partIdx == 0)
            set(0, 2, 3);
        else
            set(verB[lastMode][0], verB[lastMode][1], verB[lastMode][2]);
    }
    else
        fprintf(stderr, "Wrong!\n");
}


// The rate part of a cost: with zero distortion only the weighted bits remain. This allows one bit
// count to be swapped for another in a finished cost without measuring distortion again.
uint32_t TEncSearch::xBitCost(uint32_t bits) const
{
    return (uint32_t)m_rdCost->calcRdSADCost(0, bits);
}

// Writes both lists even when one is unused, so that nothing from an earlier trial stays in the
// CU. It must run before motionCompensation with MC_LIST_BY_INTER_DIR, which takes the PU's
// direction and vectors from the CU.
void TEncSearch::xWriteMotion(TComDataCU* cu, int partIdx, const PuMotion& motion)
{
    uint32_t partAddr;
    int width, height;
    cu->getPartIndexAndSize(partIdx, partAddr, width, height);
    const uint32_t depth = cu->m_depths[0];
    const PartSize partSize = (PartSize)cu->m_partModes[0];
    cu->setMergeFlagSubParts(motion.merge, partAddr, partIdx, depth);
    cu->setMergeIndexSubParts(motion.mergeIdx, partAddr, partIdx, depth);
    cu->setInterDirSubParts(motion.interDir, partAddr, partIdx, depth);
    for (int list = 0; list < 2; list++)
    {
        cu->m_motion[list].setAllMvField(motion.field[list], partSize, partAddr, depth, partIdx);
        cu->m_motion[list].setAllMvd(motion.mvd[list], partSize, partAddr, depth, partIdx);
        cu->setMVPIdxSubParts(motion.mvpIdx[list], (RefPicList)list, partAddr, partIdx, depth);
        cu->setMVPNumSubParts(motion.mvpNum[list], (RefPicList)list, partAddr, partIdx, depth);
    }
}

// Handles the PUs in coding order, since the first PU's final motion must be in the CU before the
// second derives its candidates. Returns false only when motion search is off and no merge
// candidate is usable; cu and pred may then hold results for the first PU alone.
bool TEncSearch::predInterSearch(TComDataCU* cu, TComYuv* fenc, TComYuv* pred, bool mergeOnly)
{
    TComPicYuv* org = cu->m_pic->getPicYuvOrg();
    const PartSize partSize = (PartSize)cu->m_partModes[0];
    const int numPart = getNumPartInter(partSize);
    // The merge-only trials of AMP shapes code their PUs by merge alone.
    const bool searchMotion = !(mergeOnly && cu->m_widths[0] > 8 && numPart == 2);
    m_me.setSourcePlane(org->getLumaAddr(), org->getStride());

    uint32_t lastMode = 0;
    for (int partIdx = 0; partIdx < numPart; partIdx++)
    {
        uint32_t partAddr;
        int width, height;
        cu->getPartIndexAndSize(partIdx, partAddr, width, height);
        uint32_t blockBits[3];
        xGetBlkBits(partSize, cu->m_slice->isInterP(), partIdx, lastMode, blockBits);
        m_me.setSourcePU(puLumaOffset(org, cu, partAddr), width, height);

        PuMotion motion;
        uint32_t bits = 0;
        if (searchMotion)
            xSearchMotion(cu, fenc, partIdx, blockBits, motion, bits, lastMode);

        // Merge of a 2Nx2N CU is a mode of its own, tried by the mode decision.
        if (partSize != PART_2Nx2N)
        {
            // Stays at the maximum when nothing was searched, so whichever merge candidate is
            // usable wins.
            uint32_t searchedCost = MAX_COST;
            if (searchMotion)
            {
                // The searched motion is measured again with the same sa8d metric that
                // xMergeEstimation uses, because the costs inside the search come from other
                // metrics and could not be compared with a merge cost.
                xWriteMotion(cu, partIdx, motion);
                motionCompensation(cu, &m_predTempYuv, MC_LIST_BY_INTER_DIR, partIdx);
                searchedCost = (uint32_t)primitives.sa8d_inter[PartitionFromSizes(width, height)](
                                   fenc->getLumaAddr(partAddr), fenc->getStride(),
                                   m_predTempYuv.getLumaAddr(partAddr), m_predTempYuv.getStride())
                               + xBitCost(bits);
            }
            PuMotion merge;
            uint32_t mergeCost;
            xMergeEstimation(cu, fenc, partIdx, merge.interDir, merge.field, merge.mergeIdx, mergeCost);
            // On a tie the searched motion stays. If every merge candidate was refused, mergeCost
            // is still the maximum and the test fails. lastMode is not touched here and keeps the
            // direction found by the search.
            if (mergeCost < searchedCost)
            {
                merge.merge = true;
                motion = merge;
            }
            else if (!searchMotion)
                return false;
        }

        // Needed even if the searched motion was written above, because xMergeEstimation has since
        // left its last tried candidate in the CU.
        xWriteMotion(cu, partIdx, motion);
        motionCompensation(cu, pred, MC_LIST_BY_INTER_DIR, partIdx);
    }
    return true;
}

// Fills motion with the cheapest of list 0, list 1 and bi-prediction, bits with its bit count and
// lastMode with its direction for the next PU. The CU's motion fields serve as scratch space on
// the way, so the caller must write the result back.
void TEncSearch::xSearchMotion(TComDataCU* cu, TComYuv* fenc, int partIdx, const uint32_t blockBits[3],
                               PuMotion& motion, uint32_t& bits, uint32_t& lastMode)
{
    TComSlice* slice = cu->m_slice;
    uint32_t partAddr;
    int width, height;
    cu->getPartIndexAndSize(partIdx, partAddr, width, height);
    const int numLists = slice->isInterB() ? 2 : 1;

    // Uni-prediction: every reference of each list. A list-1 entry that is also in list 0 takes
    // the list-0 vector and only recounts its bits against its own predictor.
    RefMotion found[2][MAX_NUM_REF];
    // The CU holds one candidate set per list, overwritten for each reference. The copies let the
    // bi-prediction pass restore the set that belongs to the reference it refines.
    AMVPInfo predictors[2][MAX_NUM_REF];
    RefMotion best[2];
    RefMotion bestL1Only; // over the list-1 entries that are not also in list 0
    for (int list = 0; list < numLists; list++)
    {
        const int numRef = slice->m_numRefIdx[list];
        for (int refIdx = 0; refIdx < numRef; refIdx++)
        {
            RefMotion& m = found[list][refIdx];
            m.refIdx = refIdx;
            m.mvp = xEstimateMvPredAMVP(cu, fenc, partIdx, (RefPicList)list, refIdx);
            // xEstimateMvPredAMVP leaves its index and count in the CU. They are read at once,
            // before the next reference overwrites them.
            m.mvpIdx = cu->m_mvpIndices[list][partAddr];
            m.mvpNum = cu->m_mvpCounts[list][partAddr];
            predictors[list][refIdx] = cu->m_motion[list].m_amvpInfo;
            // All bits except those of the vector difference, which follow once the vector is
            // known. With 3 block bits, reference 1 of 4 and two predictors this is 3 + 2 + 1 = 6.
            m.bits = blockBits[list] + xRefIdxBits(refIdx, numRef) + m_mvpIdxCost[m.mvpIdx][AMVP_MAX_NUM_CANDS];

            // List 0 is searched completely before list 1, so the result this index points to is
            // already there.
            const int sameL0 = list ? slice->m_list1IdxToList0Idx[refIdx] : -1;
            if (sameL0 >= 0)
            {
                const RefMotion& l0 = found[0][sameL0];
                m.mv = l0.mv;
                m_me.setMVP(m.mvp);
                m.bits += m_me.bitcost(m.mv);
                // Taking the price of its bits out of the list-0 cost leaves the distortion, which
                // is the same for the same picture and vector. If that cost is 1000 with 40 for
                // bits and this entry's bits cost 52, the result is 1012.
                m.cost = l0.cost - xBitCost(l0.bits) + xBitCost(m.bits);
            }
            else
            {
                MV mvmin, mvmax;
                xSetSearchRange(cu, partIdx, m.mvp, m_searchRange, mvmin, mvmax);
                MV starts[AMVP_MAX_NUM_CANDS_MEM + 1];
                int numStarts = 3;
                const MV* candidates = m_mvPredictors;
                if (m_cfg->m_param.meStart)
                {
                    numStarts = xStartCandidates(cu, partIdx, (RefPicList)list, refIdx, predictors[list][refIdx], starts);
                    candidates = starts;
                }
                // The returned cost already includes the price of the vector. That is taken out
                // below and replaced by the price of all bits, so the vector is not charged twice.
                const int satdCost = m_me.motionEstimate(slice->m_mref[list][refIdx], mvmin, mvmax, m.mvp, numStarts,
                                                         candidates, m_searchRange, m.mv);
                m.bits += m_me.bitcost(m.mv);
                m.cost = (uint32_t)(satdCost - (int)m_me.mvcost(m.mv)) + xBitCost(m.bits);
            }
            xCheckBestMVP(cu, (RefPicList)list, m.mv, m.mvp, m.mvpIdx, m.bits, m.cost);

            if (m.cost < best[list].cost)
                best[list] = m;
            // An entry that repeats a list-0 picture may still become best[1] and take part in
            // bi-prediction, but it is no candidate for prediction from list 1 alone.
            if (list && sameL0 < 0 && m.cost < bestL1Only.cost)
                bestL1Only = m;
        }
    }

    // Bi-prediction: the list with the cheaper uni-prediction stays fixed, the other is refined
    // against it for every reference. With --fast-bipred N it is searched only where the costlier
    // uni-prediction is within N % of the cheaper: where one list predicts much better, the
    // average with the other seldom wins. With mvd_l1_zero_flag list 1 is fixed at its predictor,
    // which codes no vector difference.
    RefMotion bi[2];
    uint32_t biCost = MAX_COST;
    uint32_t biBits = 0;
    const uint32_t closeness = (uint32_t)m_cfg->m_param.fastBipred;
    // Zero switches the test off. With 10, costs of 1000 and 1090 pass (109000 <= 110000) and 1000
    // and 1110 do not. The products are 64-bit because an unsearched list holds the maximum cost,
    // which would overflow.
    const bool bipredClose = !closeness || (uint64_t)std::max(best[0].cost, best[1].cost) * 100
                                               <= (uint64_t)std::min(best[0].cost, best[1].cost) * (100 + closeness);
    TComMvField atPredictor[2];
    // Predictors are kept unclipped, so this one may point below the final rows although the
    // searched vector does not. The value 2 passed to the check selects list 1, and entry 0 is not
    // read.
    atPredictor[1].setMvField(best[1].mvp, best[1].refIdx);
    if (slice->isInterB() && !cu->isBipredRestriction(partIdx) && bipredClose &&
        (!slice->m_mvdL1Zero || xMotionWithinRowLimit(cu, partIdx, atPredictor, 2)))
    {
        // On equal costs list 0 is the fixed one.
        const int fixed = slice->m_mvdL1Zero || best[1].cost < best[0].cost ? 1 : 0;
        const int searched = 1 - fixed;
        bi[fixed] = best[fixed];
        if (slice->m_mvdL1Zero)
        {
            // The predictor is the one xCheckBestMVP settled on. The bits are counted afresh
            // because the old sum includes a vector difference that is no longer coded.
            bi[1].mv = bi[1].mvp;
            bi[1].bits = blockBits[1] + xRefIdxBits(bi[1].refIdx, slice->m_numRefIdx[1]) +
                         m_mvpIdxCost[bi[1].mvpIdx][AMVP_MAX_NUM_CANDS];
        }
        // The block bits of single-list prediction come out, since blockBits[2] takes their place:
        // 15 bits with 3 of them block bits leave 12.
        const uint32_t fixedBits = bi[fixed].bits - blockBits[fixed];

        TComMvField fixedField;
        fixedField.setMvField(bi[fixed].mv, bi[fixed].refIdx);
        // The fixed motion has to be in the CU for its prediction to be made. xMotionEstimation
        // later reads that prediction as m_predYuv[1 - list], so it must not change during the
        // loop.
        cu->m_motion[fixed].setAllMvField(fixedField, (PartSize)cu->m_partModes[0], partAddr, cu->m_depths[0], partIdx);
        motionCompensation(cu, &m_predYuv[fixed], fixed, partIdx);

        const int numRef = slice->m_numRefIdx[searched];
        for (int refIdx = 0; refIdx < numRef; refIdx++)
        {
            // Starts from the single-list vector and predictor of this reference. Its bits are
            // replaced by the sum for both lists without the new vector difference, which
            // xMotionEstimation adds, and its cost is overwritten there.
            RefMotion m = found[searched][refIdx];
            m.bits = blockBits[2] + fixedBits + xRefIdxBits(refIdx, numRef) + m_mvpIdxCost[m.mvpIdx][AMVP_MAX_NUM_CANDS];
            cu->m_motion[searched].m_amvpInfo = predictors[searched][refIdx];
            xMotionEstimation(cu, fenc, partIdx, (RefPicList)searched, m.mvp, refIdx, m.mv, m.bits, m.cost);
            xCheckBestMVP(cu, (RefPicList)searched, m.mv, m.mvp, m.mvpIdx, m.bits, m.cost);
            if (m.cost < biCost)
            {
                // Cost and bits already cover both lists, so the totals are kept here and
                // bi[fixed].bits plays no further part.
                biCost = m.cost;
                biBits = m.bits;
                bi[searched] = m;
            }
        }
    }

    // Bi-prediction wins ties with both uni-predictions, list 0 wins ties with list 1.
    motion = PuMotion();
    // Where bi-prediction was not searched its cost is the maximum and cannot beat a list-0
    // result. The same holds for list 1 in a P slice, which therefore ends with list 0.
    if (biCost <= best[0].cost && biCost <= bestL1Only.cost)
    {
        motion.useList(0, bi[0]);
        motion.useList(1, bi[1]);
        bits = biBits;
        lastMode = 2;
    }
    else if (best[0].cost <= bestL1Only.cost)
    {
        motion.useList(0, best[0]);
        bits = best[0].bits;
        lastMode = 0;
    }
    else
    {
        motion.useList(1, bestL1Only);
        bits = bestL1Only.bits;
        lastMode = 1;
    }
}

// Returns the number of vectors written, at most one more than the predictors, and starts must
// have room for them. The vectors are not clipped here.
int TEncSearch::xStartCandidates(const TComDataCU* cu, int partIdx, RefPicList list, int refIdx, const AMVPInfo& predictors,
                                 MV* starts) const
{
    int count = 0;
    for (int i = 0; i < predictors.m_num; i++)
        starts[count++] = predictors.m_mvCand[i];

    // The lookahead's vector of the half-resolution block under the PU's centre, for the same
    // picture distance in the same direction, when it searched that distance.
    const TComSlice* slice = cu->m_slice;
    const Lowres& lowres = cu->m_pic->m_lowres;
    const int refPoc = slice->m_refPicList[list][refIdx]->getPOC();
    // Positive when the reference lies on the list's usual side, earlier for list 0 and later for
    // list 1. Picture 8 with list-0 reference 4 gives 4 and uses entry 3; the same reference in
    // list 1 gives -4 and no lookahead vector.
    const int distance = list == REF_PIC_LIST_0 ? slice->m_poc - refPoc : refPoc - slice->m_poc;
    if (distance < 1 || distance >= LOWRES_DISTANCES || !lowres.m_blocksPerRow)
        return count;
    const MV* mvs = lowres.m_lowresMvs[list][distance - 1];
    // The first vector of the array marks whether the whole distance was searched, so testing it
    // is enough.
    if (!mvs || mvs[0].x == LOWRES_UNSEARCHED)
        return count;
    uint32_t partAddr;
    int width, height;
    cu->getPartIndexAndSize(partIdx, partAddr, width, height);
    const int fullBlock = 2 * LOWRES_BLOCK_SIZE;
    const int x = ((int)cu->m_pelX + (int)g_rasterToPelX[g_zscanToRaster[cu->m_absPartIdx + partAddr]]
                   - (int)g_rasterToPelX[g_zscanToRaster[cu->m_absPartIdx]] + width / 2) / fullBlock;
    const int y = ((int)cu->m_pelY + (int)g_rasterToPelY[g_zscanToRaster[cu->m_absPartIdx + partAddr]]
                   - (int)g_rasterToPelY[g_zscanToRaster[cu->m_absPartIdx]] + height / 2) / fullBlock;
    // The indices are capped because a PU centre near the right or bottom edge can fall beyond the
    // last lookahead block. Doubling the vector brings it from half to full resolution.
    const MV& half = mvs[std::min(y, lowres.m_blockRows - 1) * lowres.m_blocksPerRow + std::min(x, lowres.m_blocksPerRow - 1)];
    starts[count++] = saturatedMv(2 * half.x, 2 * half.y);
    return count;
}

// Candidate i occupies mvFields[2 * i] for list 0 and mvFields[2 * i + 1] for list 1, so the array
// needs two entries per candidate.
void TEncSearch::xGetMergeList(TComDataCU* cu, int partIdx, TComMvField* mvFields, uint8_t* interDirs, int& count)
{
    const PartSize partSize = (PartSize)cu->m_partModes[0];
    if (cu->m_slice->m_pps->m_parallelMergeLevelMinus2 > 0 && cu->m_widths[0] == 8 && partSize != PART_2Nx2N)
    {
        // The list of the whole CU. Its neighbours all lie outside the CU, so the second PU,
        // building it again, gets the same list as the first.
        const uint32_t depth = cu->m_depths[0];
        // The shape is changed only for the duration of the call and must be restored, since all
        // later steps read it from the CU.
        cu->setPartSizeSubParts(PART_2Nx2N, 0, depth);
        cu->getInterMergeCandidates(0, 0, mvFields, interDirs, count);
        cu->setPartSizeSubParts(partSize, 0, depth);
    }
    else
    {
        uint32_t partAddr;
        int width, height;
        cu->getPartIndexAndSize(partIdx, partAddr, width, height);
        cu->getInterMergeCandidates(partAddr, partIdx, mvFields, interDirs, count);
    }

    // Where bi-prediction is not allowed for the PU, such a candidate keeps its list-0 half. It is
    // changed in place and not removed, so that positions still match the coded merge index.
    if (cu->isBipredRestriction(partIdx))
        for (int i = 0; i < count; i++)
            if (interDirs[i] == 3)
            {
                interDirs[i] = 1;
                mvFields[2 * i + 1].setMvField(MV(), -1);
            }
}

// Checks only the lists that interDir uses, as the vector of an unused list is not read in
// prediction.
bool TEncSearch::xMotionWithinRowLimit(const TComDataCU* cu, int partIdx, const TComMvField* fields, uint32_t interDir) const
{
    const int maxY = maxMvY(cu, partIdx, m_refLineLimit);
    for (int list = 0; list < 2; list++)
        if ((interDir >> list) & 1 && fields[list].vec.y > maxY)
            return false;
    return true;
}

// If no candidate is usable, cost is the maximum and the other outputs are left as they were. On
// return the CU holds the last candidate tried, not the best.
void TEncSearch::xMergeEstimation(TComDataCU* cu, TComYuv* fenc, int partIdx, uint32_t& interDir,
                                  TComMvField* mvField, uint32_t& mergeIdx, uint32_t& cost)
{
    TComMvField candFields[2 * MRG_MAX_NUM_CANDS];
    uint8_t candDirs[MRG_MAX_NUM_CANDS];
    int count = 0;
    xGetMergeList(cu, partIdx, candFields, candDirs, count);

    uint32_t partAddr;
    int width, height;
    cu->getPartIndexAndSize(partIdx, partAddr, width, height);
    const uint32_t depth = cu->m_depths[0];
    const PartSize partSize = (PartSize)cu->m_partModes[0];
    const pixelcmp_t sa8d = primitives.sa8d_inter[PartitionFromSizes(width, height)];
    // The code length depends on the slice's candidate limit, not on how many were found. With a
    // limit of 5 the indices cost 1, 2, 3, 4 and 4 bits.
    const int lastIdx = (int)cu->m_slice->m_mergeCandCount - 1;

    cost = MAX_COST;
    for (int i = 0; i < count; i++)
    {
        const TComMvField* fields = candFields + 2 * i;
        // The skipped candidate still uses up its index, because the index counts positions in the
        // full list.
        if (!xMotionWithinRowLimit(cu, partIdx, fields, candDirs[i]))
            continue;
        cu->setInterDirSubParts(candDirs[i], partAddr, partIdx, depth);
        cu->m_motion[0].setAllMvField(fields[0], partSize, partAddr, depth, partIdx);
        cu->m_motion[1].setAllMvField(fields[1], partSize, partAddr, depth, partIdx);
        motionCompensation(cu, &m_predTempYuv, MC_LIST_BY_INTER_DIR, partIdx);

        const uint32_t idxBits = (uint32_t)(i == lastIdx ? i : i + 1);
        const uint32_t candCost = (uint32_t)sa8d(fenc->getLumaAddr(partAddr), fenc->getStride(),
                                                 m_predTempYuv.getLumaAddr(partAddr), m_predTempYuv.getStride())
                                  + xBitCost(idxBits);
        // The strict comparison keeps the lower index among equals.
        if (candCost < cost)
        {
            cost = candCost;
            interDir = candDirs[i];
            mvField[0] = fields[0];
            mvField[1] = fields[1];
            mergeIdx = (uint32_t)i;
        }
    }
}

// Picks the predictor whose own prediction is closest to the source by SAD plus index bits. Index
// and count go into the CU for the caller, and the candidate set stays in m_amvpInfo for
// xCheckBestMVP. With fewer than two candidates, index 0 is taken unmeasured.
MV TEncSearch::xEstimateMvPredAMVP(TComDataCU* cu, TComYuv* fenc, int partIdx, RefPicList list, int refIdx)
{
    uint32_t partAddr;
    int width, height;
    cu->getPartIndexAndSize(partIdx, partAddr, width, height);
    AMVPInfo* info = &cu->m_motion[list].m_amvpInfo;
    cu->fillMvpCand(partIdx, partAddr, list, refIdx, info);

    int bestIdx = 0;
    if (info->m_num >= 2)
    {
        const int maxY = maxMvY(cu, partIdx, m_refLineLimit);
        const pixelcmp_t sad = primitives.sad[PartitionFromSizes(width, height)];
        uint64_t bestCost = MAX_RD_COST;
        for (int i = 0; i < AMVP_MAX_NUM_CANDS; i++)
        {
            // Clipping applies only to the trial prediction. The function returns the candidate as
            // derived, since that is the value the vector difference is coded against.
            const MV mv = clipToFinalRows(cu, maxY, info->m_mvCand[i].x, info->m_mvCand[i].y);
            xPredInterLumaBlk(cu, cu->m_slice->m_mref[list][refIdx], partAddr, mv, width, height, &m_predTempYuv);
            const int distortion = sad(fenc->getLumaAddr(partAddr), fenc->getStride(), m_predTempYuv.getLumaAddr(partAddr),
                                       m_predTempYuv.getStride());
            const uint64_t cost = m_rdCost->calcRdSADCost((uint64_t)distortion, m_mvpIdxCost[i][AMVP_MAX_NUM_CANDS]);
            if (cost < bestCost)
            {
                bestCost = cost;
                bestIdx = i;
            }
        }
    }
    const uint32_t depth = cu->m_depths[0];
    cu->setMVPIdxSubParts(bestIdx, list, partAddr, partIdx, depth);
    cu->setMVPNumSubParts(info->m_num, list, partAddr, partIdx, depth);
    return info->m_mvCand[bestIdx];
}

// Keeps the vector and looks for the predictor that codes it in the fewest bits. m_amvpInfo must
// belong to the same reference as mv. After a comparison m_me may hold another candidate as its
// predictor, so whoever prices vectors next has to set it again.
void TEncSearch::xCheckBestMVP(TComDataCU* cu, RefPicList list, MV mv, MV& mvPred, int& mvpIdx, uint32_t& bits,
                               uint32_t& cost)
{
    const AMVPInfo& info = cu->m_motion[list].m_amvpInfo;
    if (info.m_num < 2)
        return;
    m_me.setMVP(mvPred);
    const uint32_t currentBits = m_me.bitcost(mv) + m_mvpIdxCost[mvpIdx][AMVP_MAX_NUM_CANDS];
    uint32_t bestBits = currentBits;
    int bestIdx = mvpIdx;
    for (int i = 0; i < AMVP_MAX_NUM_CANDS; i++)
    {
        if (i == mvpIdx)
            continue;
        m_me.setMVP(info.m_mvCand[i]);
        const uint32_t candBits = m_me.bitcost(mv) + m_mvpIdxCost[i][AMVP_MAX_NUM_CANDS];
        if (candBits < bestBits)
        {
            bestBits = candBits;
            bestIdx = i;
        }
    }
    if (bestIdx == mvpIdx)
        return;
    mvPred = info.m_mvCand[bestIdx];
    mvpIdx = bestIdx;
    // Only the vector and index bits change and the distortion stays. With 20 bits in total, of
    // which 9 drop to 6, the new total is 17.
    const uint32_t newBits = bits - currentBits + bestBits;
    cost = cost - xBitCost(bits) + xBitCost(newBits);
    bits = newBits;
}

// Takes a quarter-sample predictor and returns a window in full samples. Unclipped, mvp.x = 10
// with a range of 16 gives -54 and 74, which become -14 and 18.
void TEncSearch::xSetSearchRange(TComDataCU* cu, int partIdx, MV mvp, int merange, MV& mvmin, MV& mvmax)
{
    const int maxY = maxMvY(cu, partIdx, m_refLineLimit);
    // Clipping the centre first keeps a usable window around a predictor far outside the bounds.
    // Otherwise both ends could be clipped to the same edge.
    const MV centre = clipToFinalRows(cu, maxY, mvp.x, mvp.y);
    const int reach = merange * 4;
    const MV lo = clipToFinalRows(cu, maxY, centre.x - reach, centre.y - reach);
    const MV hi = clipToFinalRows(cu, maxY, centre.x + reach, centre.y + reach);
    // Rounded inwards: the clip bounds are whole samples, so the full-sample window x 4 stays in them.
    mvmin = MV((int16_t)(lo.x >> 2), (int16_t)(lo.y >> 2));
    mvmax = MV((int16_t)(hi.x >> 2), (int16_t)(hi.y >> 2));
}

// On entry mv is the window's centre and bits holds everything but this vector's difference; on
// return mv is the refined vector, with bits and cost for the whole bi-prediction. The other
// list's prediction must already be in m_predYuv[1 - list].
void TEncSearch::xMotionEstimation(TComDataCU* cu, TComYuv* fenc, int partIdx, RefPicList list, MV mvPred, int refIdx,
                                   MV& mv, uint32_t& bits, uint32_t& cost)
{
    uint32_t partAddr;
    int width, height;
    cu->getPartIndexAndSize(partIdx, partAddr, width, height);

    // Searching 2 x source - fixed prediction for this list's prediction minimises the error of
    // their average.
    fenc->copyPartToPartYuv(&m_bidirPredYuv, (int)partAddr, width, height);
    m_bidirPredYuv.removeHighFreq(&m_predYuv[1 - list], (int)partAddr, width, height);
    pixel* target = m_bidirPredYuv.getLumaAddr((int)partAddr);

    MV mvmin, mvmax;
    xSetSearchRange(cu, partIdx, mv, m_bipredSearchRange, mvmin, mvmax);
    // Has to precede both search stages, which price each vector against this predictor.
    m_me.setMVP(mvPred);
    const MotionReference* ref = cu->m_slice->m_mref[list][refIdx];
    // The block a zero vector refers to, so that the stages below can add vectors to it directly.
    pixel* refBlock = ref->m_fullPelPlane + puLumaOffset(ref->m_reconPic, cu, partAddr);

    MV fullMv;
    xPatternSearch(target, refBlock, ref->m_stride, width, height, mvmin, mvmax, fullMv);
    // The half-sample stage measures its centre again, so the cost is a Hadamard one throughout.
    MV qmv = scaledMv(fullMv, 4);
    // The maximum ensures that the centre is accepted as the first result whatever it costs. It
    // lies inside the window, so it is not skipped.
    int refineCost = INT_MAX;
    const MV qmvmin = scaledMv(mvmin, 4);
    const MV qmvmax = scaledMv(mvmax, 4);
    xPatternRefinement(s_mvRefineHpel, 0, 2, target, refBlock, ref->m_stride, width, height, qmvmin, qmvmax, qmv, refineCost);
    // The quarter-sample centre is the half-sample best, already measured.
    xPatternRefinement(s_mvRefineQPel, 1, 1, target, refBlock, ref->m_stride, width, height, qmvmin, qmvmax, qmv, refineCost);

    const uint32_t mvBits = m_me.bitcost(qmv);
    bits += mvBits;
    // The target's error counts twice that of the averaged prediction.
    const int distortion = std::max(0, refineCost - (int)xBitCost(mvBits));
    // The vector's price is removed before halving, because only distortion is doubled. A
    // refineCost of 530 with 30 for the vector leaves 500, halved to 250; if all bits cost 60, the
    // result is 310.
    cost = xBitCost(bits) + (uint32_t)(distortion >> 1);
    mv = qmv;
}

// Tries every full-sample position of the window, row by row. The result is in full samples, and
// mv is left unset if the window is empty.
void TEncSearch::xPatternSearch(pixel* target, pixel* ref, intptr_t refStride, int width, int height, MV mvmin, MV mvmax,
                               MV& mv)
{
    const int partEnum = PartitionFromSizes(width, height);
    const pixelcmp_t sad = primitives.sad[partEnum];
    const pixelcmp_x4_t sadX4 = primitives.sad_x4[partEnum];
    int bestCost = INT_MAX;
    auto consider = [&](int x, int y, int distortion)
    {
        const MV fullMv((int16_t)x, (int16_t)y);
        // Vectors are priced in quarter samples, the unit of the predictor, hence the factor 4.
        const int cost = distortion + (int)m_me.mvcost(scaledMv(fullMv, 4));
        if (cost < bestCost)
        {
            bestCost = cost;
            mv = fullMv;
        }
    };
    for (int y = mvmin.y; y <= mvmax.y; y++)
    {
        pixel* row = ref + y * refStride;
        int x = mvmin.x;
        // Takes four positions at a time while four remain and leaves the rest to the loop below:
        // a window from -14 to 18 has 33 positions, giving 8 groups and one single.
        for (; x + 3 <= mvmax.x; x += 4)
        {
            int32_t costs[4];
            sadX4(target, row + x, row + x + 1, row + x + 2, row + x + 3, refStride, costs);
            for (int k = 0; k < 4; k++)
                consider(x + k, y, costs[k]);
        }
        for (; x <= mvmax.x; x++)
            consider(x, y, sad(target, ENC_STRIDE, row + x, refStride));
    }
}

// Tries offsets around the incoming qmv and improves qmv and cost in place, so a second call
// continues from the first. If no offset is cheaper, both keep their values.
void TEncSearch::xPatternRefinement(const MV* offsets, int first, int step, pixel* target, pixel* ref, intptr_t refStride,
                                    int width, int height, MV qmvmin, MV qmvmax, MV& qmv, int& cost)
{
    const pixelcmp_t satd = primitives.satd[PartitionFromSizes(width, height)];
    // Each trial overwrites the start of m_predTempYuv, so nothing needed later may be held there.
    pixel* interpolated = m_predTempYuv.getLumaAddr();
    const intptr_t stride = m_predTempYuv.getStride();
    // A copy, because qmv moves as better vectors are found while all offsets must stay relative
    // to the starting point.
    const MV centre = qmv;
    for (int i = first; i < 9; i++)
    {
        const MV cand = centre + scaledMv(offsets[i], step);
        // The window already respects the picture and row bounds, and a step beyond its edge could
        // read rows that are not final.
        if (cand.x < qmvmin.x || cand.x > qmvmax.x || cand.y < qmvmin.y || cand.y > qmvmax.y)
            continue;
        // The shift rounds down, so the fraction is never negative: -5 splits into -2 full samples
        // and 3 quarters, as -8 + 3 = -5.
        predInterPlane(true, ref + (cand.y >> 2) * refStride + (cand.x >> 2), refStride, cand.x & 3, cand.y & 3, width,
                       height, interpolated, stride, m_immedVals);
        const int candCost = satd(target, ENC_STRIDE, interpolated, stride) + (int)m_me.mvcost(cand);
        if (candCost < cost)
        {
            cost = candCost;
            qmv = cand;
        }
    }
}

} // namespace ovra
