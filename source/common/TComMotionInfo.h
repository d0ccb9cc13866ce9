// Motion of the units of a CU: one vector field per reference list.
#ifndef OVRA_TCOMMOTIONINFO_H
#define OVRA_TCOMMOTIONINFO_H

#include "MV.h"
#include "TComRom.h"

namespace ovra {

static const int AMVP_MAX_NUM_CANDS = 2;
static const int AMVP_MAX_NUM_CANDS_MEM = 3;

// The motion-vector predictor list of one reference list, built during the search.
struct AMVPInfo
{
    MV  m_mvCand[AMVP_MAX_NUM_CANDS_MEM];
    int m_num = 0;
};

// A vector with its reference index (-1 = no reference).
struct TComMvField
{
    MV  vec;
    int refIndex = -1;

    void setMvField(const MV& mv, int refIdx)
    {
        vec = mv;
        refIndex = refIdx;
    }
};

// Motion of one 16x16 block of a decided picture as later pictures see it for temporal
// prediction (the standard keeps the motion of each block's top-left unit).
struct ColocatedMotion
{
    MV     mv[2];
    int8_t refIdx[2] = { -1, -1 };
    bool   isInter = false;   // false for intra blocks and for blocks outside the picture
};

// Vectors, vector differences and reference indices of every unit of a CU for one list.
// The region setters fill the units of PU partIdx, given by its first unit partAddr, of a CU of
// coding-tree depth `depth` (its unit count is the CTU's >> 2 x depth).
class TComCUMvField
{
public:

    MV*      m_mvs = nullptr;
    MV*      m_mvds = nullptr;
    int8_t*  m_refIndices = nullptr;
    uint32_t m_numParts = 0;
    AMVPInfo m_amvpInfo;

    TComCUMvField() = default;
    TComCUMvField(const TComCUMvField&) = delete;
    TComCUMvField& operator=(const TComCUMvField&) = delete;
    ~TComCUMvField() { destroy(); }

    bool create(uint32_t numParts);
    void destroy();

    // Vectors and differences 0, references -1.
    void clearMvField();

    // count units of src from its start into this field at offset.
    void copyFrom(const TComCUMvField& src, uint32_t count, uint32_t offset);
    // The whole field into dst at offset.
    void copyTo(TComCUMvField& dst, uint32_t offset) const;
    // count units from `first` into dst at offset + first.
    void copyTo(TComCUMvField& dst, uint32_t offset, uint32_t first, uint32_t count) const;

    void setAllMv(const MV& mv, PartSize partSize, uint32_t partAddr, uint32_t depth, int partIdx);
    void setAllMvd(const MV& mvd, PartSize partSize, uint32_t partAddr, uint32_t depth, int partIdx);
    void setAllRefIdx(int refIdx, PartSize partSize, uint32_t partAddr, uint32_t depth, int partIdx);
    void setAllMvField(const TComMvField& field, PartSize partSize, uint32_t partAddr, uint32_t depth, int partIdx);


    TComMvField getMvField(uint32_t idx) const
    {
        TComMvField field;
        field.setMvField(m_mvs[idx], m_refIndices[idx]);
        return field;
    }
};

} // namespace ovra

#endif // OVRA_TCOMMOTIONINFO_H
