// Quantisation scaling lists: per transform size and list the coefficients, the prediction
// reference and the DC value, as scaling_list_data() carries them.
#ifndef OVRA_TCOMSCALINGLIST_H
#define OVRA_TCOMSCALINGLIST_H

#include <cstdint>

namespace ovra {

static const int SCALING_LIST_SIZE_NUM = 4;    // 4x4, 8x8, 16x16, 32x32
static const int SCALING_LIST_NUM = 6;         // intra Y, Cb, Cr, inter Y, Cb, Cr
static const int MAX_MATRIX_COEF_NUM = 64;
static const int SCALING_LIST_DC = 16;

// The default lists, row by row: flat 16 for 4x4, the intra and inter 8x8 matrices for the rest.
extern const int32_t g_quantTSDefault4x4[16];
extern const int32_t g_quantIntraDefault8x8[64];
extern const int32_t g_quantInterDefault8x8[64];

class TComScalingList
{
public:
    TComScalingList();  // flat: every coefficient and DC 16, each list predicted from itself

    // Coefficients stored for a list: 16 for 4x4, 64 for the larger sizes.
    static int getCoefNum(int sizeId) { return sizeId == 0 ? 16 : MAX_MATRIX_COEF_NUM; }
    static const int32_t* getScalingListDefaultAddress(int sizeId, int listId);

    // The 32x32 inter luma list (list 3) shares the storage of list 1.
    int32_t* getScalingListAddress(int sizeId, int listId) { return m_coef[sizeId][storageId(sizeId, listId)]; }
    const int32_t* getScalingListAddress(int sizeId, int listId) const { return m_coef[sizeId][storageId(sizeId, listId)]; }

    void setRefMatrixId(int sizeId, int listId, uint32_t refId) { m_refMatrixId[sizeId][storageId(sizeId, listId)] = refId; }
    uint32_t getRefMatrixId(int sizeId, int listId) const { return m_refMatrixId[sizeId][storageId(sizeId, listId)]; }
    void setPredMode(int sizeId, int listId, bool predicted) { m_predFromRef[sizeId][storageId(sizeId, listId)] = predicted; }
    bool getPredMode(int sizeId, int listId) const { return m_predFromRef[sizeId][storageId(sizeId, listId)]; }
    void setScalingListDC(int sizeId, int listId, int32_t dc) { m_dc[sizeId][storageId(sizeId, listId)] = dc; }
    int32_t getScalingListDC(int sizeId, int listId) const { return m_dc[sizeId][storageId(sizeId, listId)]; }

private:
    static int storageId(int sizeId, int listId) { return sizeId == 3 && listId == 3 ? 1 : listId; }

    int32_t  m_coef[SCALING_LIST_SIZE_NUM][SCALING_LIST_NUM][MAX_MATRIX_COEF_NUM];
    uint32_t m_refMatrixId[SCALING_LIST_SIZE_NUM][SCALING_LIST_NUM];
    bool     m_predFromRef[SCALING_LIST_SIZE_NUM][SCALING_LIST_NUM];
    int32_t  m_dc[SCALING_LIST_SIZE_NUM][SCALING_LIST_NUM];
};

} // namespace ovra

#endif // OVRA_TCOMSCALINGLIST_H
