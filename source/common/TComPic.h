// One picture as the encoder handles it: source and reconstruction planes, the coding data of its
// CTUs, its half-resolution lookahead copy, and the counters through which frame encoders share it
// row by row as a reference.
#ifndef OVRA_TCOMPIC_H
#define OVRA_TCOMPIC_H

#include "Lowres.h"
#include "TComPicSym.h"
#include "TComPicYuv.h"
#include "threading.h"

#include <atomic>

namespace ovra {

class TComPic
{
public:

    TComPicSym m_picSym;
    TComPicYuv m_origPicYuv;
    TComPicYuv m_reconPicYuv;

    TComCropWindow m_conformanceWindow;
    TComCropWindow m_defaultDisplayWindow;

    // Reference marking.
    bool m_usedByCurr = false;
    bool m_isReferenced = false;
    bool m_isLongTerm = false;
    bool m_checkLTMSB = false;

    // CTUs already coded, per CTU row; each row's count is advanced by the worker of that row.
    std::atomic<uint32_t>* m_rowEncodedCount = nullptr;
    // CTU rows whose reconstruction is final, filtered and border-extended.
    std::atomic<int32_t> m_reconRowCount{0};
    // Frame encoders that use this picture as a reference (it is not recycled while any does).
    std::atomic<int32_t> m_countRefEncoders{0};
    // Notified after every advance of m_reconRowCount; frame encoders wait on it for reference rows.
    ConditionWait m_reconRowWait;

    Lowres m_lowres;

    TComPic() = default;
    TComPic(const TComPic&) = delete;
    TComPic& operator=(const TComPic&) = delete;
    virtual ~TComPic() { destroy(); }

    // False (and nothing held) when an allocation fails or bframes is out of the lowres range.
    bool create(int width, int height, int ctuWidth, int ctuHeight, int depth,
                const TComCropWindow& conformanceWindow, const TComCropWindow& displayWindow, int bframes);
    void destroy();

    TComPicSym* getPicSym() { return &m_picSym; }
    TComSlice* getSlice() { return &m_picSym.m_slice; }
    TComDataCU* getCU(uint32_t ctuAddr) { return m_picSym.getCU(ctuAddr); }
    TComPicYuv* getPicYuvOrg() { return &m_origPicYuv; }
    TComPicYuv* getPicYuvRec() { return &m_reconPicYuv; }
    int getPOC() const { return m_picSym.m_slice.m_poc; }
    uint32_t getNumCUsInFrame() const { return m_picSym.m_ctuCount; }

    // Motion of every CTU at 16x16 granularity, once the picture is no longer searched.
    void compressMotion();

    // For each CTU, the block of the one slice that covers the picture up to sliceEndAddress
    // (in units), clipped to the picture, with the availability of its borders.
    void createNonDBFilterInfo(uint32_t sliceEndAddress);
    void destroyNonDBFilterInfo();

private:

    void createNonDBFilterInfoLCU(uint32_t ctuAddr, int sliceId, uint32_t startUnit, uint32_t endUnit);
};

} // namespace ovra

#endif // OVRA_TCOMPIC_H
