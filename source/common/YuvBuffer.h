// Storage and addressing shared by the unpadded 4:2:0 block buffers of one coding unit: 8-bit
// (TComYuv) and 16-bit (TShortYUV). The stride of each plane equals its width.
//
// Blocks are named in two ways. A unit index is a z-order 4x4 unit number. A part index numbers
// blocks of a given size in raster order. Sizes passed to any operation are luma sizes; the chroma
// planes use half of them.
#ifndef OVRA_YUVBUFFER_H
#define OVRA_YUVBUFFER_H

#include "common.h"
#include "TComRom.h"

namespace ovra {

template<typename T>
class YuvBuffer
{
public:

    T*  m_lumaBuf = nullptr;
    T*  m_cbBuf = nullptr;
    T*  m_crBuf = nullptr;
    int m_width = 0;
    int m_height = 0;
    int m_cwidth = 0;
    int m_cheight = 0;

    YuvBuffer() = default;
    YuvBuffer(const YuvBuffer&) = delete;
    YuvBuffer& operator=(const YuvBuffer&) = delete;
    ~YuvBuffer() { destroy(); }

    // False (and nothing held) when an allocation fails.
    bool create(int width, int height)
    {
        destroy();
        m_width = width;
        m_height = height;
        m_cwidth = width / 2;
        m_cheight = height / 2;
        m_lumaBuf = (T*)ovra_malloc(sizeof(T) * width * height);
        m_cbBuf = (T*)ovra_malloc(sizeof(T) * m_cwidth * m_cheight);
        m_crBuf = (T*)ovra_malloc(sizeof(T) * m_cwidth * m_cheight);
        if (m_lumaBuf && m_cbBuf && m_crBuf)
            return true;
        destroy();
        return false;
    }

    void destroy()
    {
        ovra_free(m_lumaBuf);
        ovra_free(m_cbBuf);
        ovra_free(m_crBuf);
        m_lumaBuf = m_cbBuf = m_crBuf = nullptr;
    }

    void clear()
    {
        memset(m_lumaBuf, 0, sizeof(T) * m_width * m_height);
        memset(m_cbBuf, 0, sizeof(T) * m_cwidth * m_cheight);
        memset(m_crBuf, 0, sizeof(T) * m_cwidth * m_cheight);
    }

    int getWidth() const   { return m_width; }
    int getHeight() const  { return m_height; }
    int getCWidth() const  { return m_cwidth; }
    int getCHeight() const { return m_cheight; }
    int getStride() const  { return m_width; }
    int getCStride() const { return m_cwidth; }

    T* getLumaAddr() { return m_lumaBuf; }
    T* getCbAddr()   { return m_cbBuf; }
    T* getCrAddr()   { return m_crBuf; }

    // z-order unit
    T* getLumaAddr(int unit) { return m_lumaBuf + unitOffset(unit, m_width); }
    T* getCbAddr(int unit)   { return m_cbBuf + unitOffset(unit, m_cwidth) / 2; }
    T* getCrAddr(int unit)   { return m_crBuf + unitOffset(unit, m_cwidth) / 2; }

    // part index of blocks of the given size (of that plane)
    T* getLumaAddr(int partIdx, int size) { return m_lumaBuf + partOffset(partIdx, size, m_width); }
    T* getCbAddr(int partIdx, int size)   { return m_cbBuf + partOffset(partIdx, size, m_cwidth); }
    T* getCrAddr(int partIdx, int size)   { return m_crBuf + partOffset(partIdx, size, m_cwidth); }

    // Plane 0 luma, 1 Cb, 2 Cr.
    T*  getPlaneAddr(int plane, int unit) { return plane == 0 ? getLumaAddr(unit) : plane == 1 ? getCbAddr(unit) : getCrAddr(unit); }
    T*  getPlanePartAddr(int plane, int partIdx, int size)
    {
        return plane == 0 ? getLumaAddr(partIdx, size) : plane == 1 ? getCbAddr(partIdx, size) : getCrAddr(partIdx, size);
    }
    int getPlaneStride(int plane) const { return plane ? m_cwidth : m_width; }

    // Row copies of the chroma of the width x height block at unit into the same unit of dst:
    // plane 0 Cb, 1 Cr, 2 both. Nothing is done when source and destination coincide.
    void copyPartToPartChroma(YuvBuffer* dst, int unit, int width, int height, int plane)
    {
        int first = plane == 1 ? 2 : 1;
        int last = plane == 0 ? 1 : 2;
        copyPartToPartRows(dst, unit, width, height, first, last);
    }

protected:

    // Row copies of the block at unit into the same unit of dst, planes first..last.
    void copyPartToPartRows(YuvBuffer* dst, int unit, int width, int height, int first, int last)
    {
        for (int plane = first; plane <= last; plane++)
        {
            T* src = getPlaneAddr(plane, unit);
            T* out = dst->getPlaneAddr(plane, unit);
            if (src == out)
                continue;
            int w = plane ? width / 2 : width;
            int h = plane ? height / 2 : height;
            for (int y = 0; y < h; y++)
                memcpy(out + y * dst->getPlaneStride(plane), src + y * getPlaneStride(plane), sizeof(T) * w);
        }
    }

    static int planeSize(int plane, int size) { return plane ? size / 2 : size; }

private:

    static int unitOffset(int unit, int stride)
    {
        uint32_t raster = g_zscanToRaster[unit];
        return (int)(g_rasterToPelX[raster] + g_rasterToPelY[raster] * stride);
    }

    static int partOffset(int partIdx, int size, int stride)
    {
        int x = (partIdx * size) % stride;
        int y = (partIdx * size) / stride * size;
        return y * stride + x;
    }
};

} // namespace ovra

#endif // OVRA_YUVBUFFER_H
