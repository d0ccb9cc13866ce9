/*
 * Supplies the default quantisation matrices and puts a new record into its flat state. The
 * constructor does not load those matrices: a caller that wants them takes a pointer to the shared
 * constant tables from the lookup.
 */
#include "TComScalingList.h"

namespace ovra {

const int32_t g_quantTSDefault4x4[16] =
{
    16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16
};

const int32_t g_quantIntraDefault8x8[64] =
{
    16, 16, 16, 16, 17, 18, 21, 24,
    16, 16, 16, 16, 17, 19, 22, 25,
    16, 16, 17, 18, 20, 22, 25, 29,
    16, 16, 18, 21, 24, 27, 31, 36,
    17, 17, 20, 24, 30, 35, 41, 47,
    18, 19, 22, 27, 35, 44, 54, 65,
    21, 22, 25, 31, 41, 54, 70, 88,
    24, 25, 29, 36, 47, 65, 88, 115
};

const int32_t g_quantInterDefault8x8[64] =
{
    16, 16, 16, 16, 17, 18, 20, 24,
    16, 16, 16, 17, 18, 20, 24, 25,
    16, 16, 17, 18, 20, 24, 25, 28,
    16, 17, 18, 20, 24, 25, 28, 33,
    17, 18, 20, 24, 25, 28, 33, 41,
    18, 20, 24, 25, 28, 33, 41, 54,
    20, 24, 25, 28, 33, 41, 54, 71,
    24, 25, 28, 33, 41, 54, 71, 91
};

TComScalingList::TComScalingList()
{
    for (int sizeId = 0; sizeId < SCALING_LIST_SIZE_NUM; sizeId++)
    {
        for (int listId = 0; listId < SCALING_LIST_NUM; listId++)
        {
            // All 64 entries are set even for 4x4, where getCoefNum() reports only 16 in use.
            for (int i = 0; i < MAX_MATRIX_COEF_NUM; i++)
                m_coef[sizeId][listId][i] = 16;
            m_refMatrixId[sizeId][listId] = (uint32_t)listId;
            m_predFromRef[sizeId][listId] = false;
            m_dc[sizeId][listId] = SCALING_LIST_DC;
        }
    }
}

const int32_t* TComScalingList::getScalingListDefaultAddress(int sizeId, int listId)
{
    // The result points to 16 entries for sizeId 0 and 64 otherwise, matching getCoefNum().
    if (sizeId == 0)
        return g_quantTSDefault4x4;
    // 32x32 has only the luma lists: intra 0 and inter 1 (also reachable as 3).
    bool intra = sizeId == 3 ? listId == 0 : listId < 3;
    // List 1 is therefore inter at sizeId 3 but intra at sizeId 1 and 2.
    return intra ? g_quantIntraDefault8x8 : g_quantInterDefault8x8;
}

} // namespace ovra
