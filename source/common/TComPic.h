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
#include <vector>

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
    // Luma lines from the top whose reconstruction is final; with --ref-wait-lines it runs ahead of
    // the rows by the upper part of a row, otherwise it keeps to whole rows.
    std::atomic<int32_t> m_reconLineCount{0};
    // Frame encoders that use this picture as a reference (it is not recycled while any does).
    std::atomic<int32_t> m_countRefEncoders{0};
    // Notified after every advance of m_reconRowCount or m_reconLineCount; frame encoders wait on it
    // for reference rows.
    ConditionWait m_reconRowWait;

    Lowres m_lowres;

    std::vector<ColocatedMotion> m_colMotion;  // per CTU, its 16x16 blocks in z-order
    uint32_t m_colBlocksPerCtu = 0;
    uint32_t m_colUnitsPerBlock = 0;

    TComPic() = default;
    TComPic(const TComPic&) = delete;
    TComPic& operator=(const TComPic&) = delete;
    virtual ~TComPic() { destroy(); }

    // False (and nothing held) when an allocation fails or bframes is out of the lowres range.
    // Without `ownResidualStore` the coder lends the CTUs their coefficients while it codes them.
    // Without `withCodingData` the picture holds only what the lookahead needs (source planes and
    // lowres copy); createCodingData or swapCodingData gives it the rest before it is encoded.
    bool create(int width, int height, int ctuWidth, int ctuHeight, int depth,
                const TComCropWindow& conformanceWindow, const TComCropWindow& displayWindow, int bframes,
                bool ownResidualStore = true, bool withCodingData = true);
    void destroy();

    // What encoding the picture needs beyond its source: the CTU records, the reconstruction
    // planes, the row counters and the kept motion. False when an allocation fails.
    bool createCodingData();
    bool hasCodingData() const { return m_picSym.m_ctus != nullptr; }
    // Exchanges the coding data with another picture of the same geometry; neither may be in use
    // by a frame encoder or have motion references.
    void swapCodingData(TComPic& other);

    TComPicSym* getPicSym() { return &m_picSym; }
    TComSlice* getSlice() { return &m_picSym.m_slice; }
    TComDataCU* getCU(uint32_t ctuAddr) { return m_picSym.getCU(ctuAddr); }
    TComPicYuv* getPicYuvOrg() { return &m_origPicYuv; }
    TComPicYuv* getPicYuvRec() { return &m_reconPicYuv; }
    int getPOC() const { return m_picSym.m_slice.m_poc; }
    uint32_t getNumCUsInFrame() const { return m_picSym.m_ctuCount; }

    // Keeps the motion of decided CTU ctuAddr at 16x16 granularity for later pictures' temporal
    // prediction. The CTU record itself stays uncompressed: the picture's own later CUs and its
    // deblocking still read it, while other frame encoders may already read the compressed copy.
    void storeColocatedMotion(uint32_t ctuAddr);
    // The compressed motion of the 16x16 block holding unit absPartIdx of CTU ctuAddr.
    const ColocatedMotion& getColocatedMotion(uint32_t ctuAddr, uint32_t absPartIdx) const
    {
        return m_colMotion[ctuAddr * m_colBlocksPerCtu + absPartIdx / m_colUnitsPerBlock];
    }

    // For each CTU, the block of the one slice that covers the picture up to sliceEndAddress
    // (in units), clipped to the picture, with the availability of its borders.
    void createNonDBFilterInfo(uint32_t sliceEndAddress);
    void destroyNonDBFilterInfo();

private:

    void createNonDBFilterInfoLCU(uint32_t ctuAddr, int sliceId, uint32_t startUnit, uint32_t endUnit);
};

} // namespace ovra

#endif // OVRA_TCOMPIC_H
