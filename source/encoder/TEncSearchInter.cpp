// Inter prediction search of one coding unit: per PU uni-prediction from each list with the best
// reference, vector and predictor, bi-prediction with one refinement pass, and merge for the PUs
// of non-square CUs; the motion-side bit estimates they are compared with.
#include "TEncSearch.h"
#include "TComPic.h"
#include "TComRdCost.h"
#include "TEncCfg.h"
#include "primitives.h"

#include <algorithm>

namespace ovra {

namespace {

const int MAX_PU_SIZE = 64;

} // namespace

bool TEncSearch::xInitInter()
{
    const ovra_param_t& param = m_cfg->m_param;
    m_me.setSearchMethod(param.meMethod);
    m_searchRange = param.meRange;
    m_bipredSearchRange = param.bipredRange;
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

uint32_t TEncSearch::xGetMvpIdxBits(int idx, int count)
{
    if (count == 1)
        return 0;
    return idx == 0 ? 1 : (uint32_t)idx + (idx < count - 1 ? 1 : 0);
}

uint32_t TEncSearch::xRefIdxBits(int refIdx, int count)
{
    if (count == 1)
        return 0;
    return (uint32_t)refIdx + 1 - (refIdx == count - 1 ? 1 : 0);
}

void TEncSearch::xGetBlkBits(PartSize partSize, bool isP, int partIdx, uint32_t lastMode, uint32_t blockBit[3])
{
    // Bits of merge flag, inter direction and the like per list choice: list 0, list 1, bi.
    static const uint32_t horB[3][3] = { { 5, 7, 7 }, { 7, 5, 7 }, { 6, 6, 6 } };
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
        printf("Wrong!\n");
}

} // namespace ovra
