// One picture's three padded 8-bit 4:2:0 planes. The margins are wide enough for motion vectors to
// point well outside the picture without any clipping of addresses.
#ifndef OVRA_TCOMPICYUV_H
#define OVRA_TCOMPICYUV_H

#include "common.h"
#include "TComRom.h"
#include "threading.h"

namespace ovra {

class MotionReference;
struct WpScalingParam;

// Portable form of the extendRowBorder primitive: fills the left and right margins of a band of
// rows with each row's first and last sample.
void extendCURowColBorder(pixel* origin, intptr_t stride, int width, int height, int marginX);

class TComPicYuv
{
public:

    pixel* m_lumaAlloc;
    pixel* m_cbAlloc;
    pixel* m_crAlloc;

    pixel* m_lumaOrigin;
    pixel* m_cbOrigin;
    pixel* m_crOrigin;

    MotionReference* m_refList;
    Lock             m_refListLock;  // frame encoders of several pictures may ask at once

    int m_picWidth;
    int m_picHeight;
    int m_ctuWidth;
    int m_ctuHeight;

    int* m_ctuOffsetLuma;    // per CTU, from the plane origin
    int* m_ctuOffsetChroma;
    int* m_unitOffsetLuma;   // per 4x4 unit in raster order, from the CTU's top-left sample
    int* m_unitOffsetChroma;

    int m_lumaMarginX;
    int m_lumaMarginY;
    int m_chromaMarginX;
    int m_chromaMarginY;
    int m_lumaStride;
    int m_chromaStride;

    int m_ctusPerRow;
    int m_ctuRows;

    TComPicYuv();
    virtual ~TComPicYuv();

    // Both return false (and hold nothing) when an allocation fails.
    bool create(int width, int height, int ctuWidth, int ctuHeight, int depth);
    bool createLuma(int width, int height, int ctuWidth, int ctuHeight, int depth);
    void destroy();
    // Exchanges the planes and their geometry with another record; neither may have motion
    // references (clearReferences) while they change hands.
    void swapPlanes(TComPicYuv& other);
    void destroyLuma();

    int getStride() const  { return m_lumaStride; }
    int getCStride() const { return m_chromaStride; }

    pixel* getLumaAddr() { return m_lumaOrigin; }
    pixel* getCbAddr()   { return m_cbOrigin; }
    pixel* getCrAddr()   { return m_crOrigin; }
    pixel* getLumaAddr(int ctuAddr) { return m_lumaOrigin + m_ctuOffsetLuma[ctuAddr]; }
    pixel* getCbAddr(int ctuAddr)   { return m_cbOrigin + m_ctuOffsetChroma[ctuAddr]; }
    pixel* getCrAddr(int ctuAddr)   { return m_crOrigin + m_ctuOffsetChroma[ctuAddr]; }
    pixel* getLumaAddr(int ctuAddr, int absZOrderIdx)
    {
        return m_lumaOrigin + m_ctuOffsetLuma[ctuAddr] + m_unitOffsetLuma[g_zscanToRaster[absZOrderIdx]];
    }
    pixel* getCbAddr(int ctuAddr, int absZOrderIdx)
    {
        return m_cbOrigin + m_ctuOffsetChroma[ctuAddr] + m_unitOffsetChroma[g_zscanToRaster[absZOrderIdx]];
    }
    pixel* getCrAddr(int ctuAddr, int absZOrderIdx)
    {
        return m_crOrigin + m_ctuOffsetChroma[ctuAddr] + m_unitOffsetChroma[g_zscanToRaster[absZOrderIdx]];
    }

    // Plane 0 luma, 1 Cb, 2 Cr.
    pixel* getPlaneAddr(int plane, int ctuAddr, int absZOrderIdx)
    {
        return plane == 0 ? getLumaAddr(ctuAddr, absZOrderIdx) : plane == 1 ? getCbAddr(ctuAddr, absZOrderIdx) : getCrAddr(ctuAddr, absZOrderIdx);
    }
    int getPlaneStride(int plane) const { return plane ? m_chromaStride : m_lumaStride; }

    // Copies the caller's width x height picture (even sizes, at most the planes' size) into the
    // planes and fills the rest of each plane by repeating its last column and row; refuses
    // (false) samples deeper than 8 bits.
    bool copyFromPicture(const ovra_picture_t& picture, int width, int height);

    // Whole allocations, margins included, into planes of identical geometry.
    void copyToPic(TComPicYuv* dst) const;
    void copyToPicLuma(TComPicYuv* dst) const;
    void copyToPicCb(TComPicYuv* dst) const;
    void copyToPicCr(TComPicYuv* dst) const;

    // Fills the margins of one plane with copies of the nearest picture sample.
    static void xExtendPicCompBorder(pixel* origin, int stride, int width, int height, int marginX, int marginY);

    // The motion reference of this plane for the given weights (none: unweighted), made on first
    // request and kept in m_refList; nullptr only when it cannot be allocated.
    MotionReference* generateMotionReference(const WpScalingParam* weights);
    void clearReferences();

    // Writes the visible Y, then Cb, then Cr samples; false when the file cannot be written.
    bool dump(const char* path, bool append) const;

private:

    bool xCreateLumaPlane(int width, int height, int ctuWidth, int ctuHeight, int depth);
    bool xCreateChromaPlanes(int depth);
};

} // namespace ovra

#endif // OVRA_TCOMPICYUV_H
