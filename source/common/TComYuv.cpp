// 8-bit block buffer copies and arithmetic. Each operation works on planes first..last
// (0 luma, 1 Cb, 2 Cr); chroma blocks are half the luma size.
#include "TComYuv.h"
#include "TComPicYuv.h"
#include "TShortYUV.h"
#include "ipfilter.h"
#include "primitives.h"

namespace ovra {

// Copies blocks between this buffer, picture planes and other block buffers, and combines two
// buffers sample by sample. The public copy and addClip methods pick a plane range (all, luma or
// chroma) and forward to a worker starting with x, which loops over the planes and scales the luma
// size for each. Positions come in two forms: a unit index that does not depend on the block size,
// and a partIdx that counts blocks of the size in use, so the size passed must match the partition
// meant. The copies do not check that a block fits its destination.
void TComYuv::xCopyToPic(TComPicYuv* dst, int ctuAddr, int absZOrderIdx, int depth, int partIdx, int first, int last)
{
    for (int plane = first; plane <= last; plane++)
    {
        int w = planeSize(plane, m_width >> depth);
        int h = planeSize(plane, m_height >> depth);
        primitives.blockcpy_pp(w, h, dst->getPlaneAddr(plane, ctuAddr, absZOrderIdx), dst->getPlaneStride(plane),
                               getPlanePartAddr(plane, partIdx, w), getPlaneStride(plane));
    }
}

void TComYuv::copyToPicYuv(TComPicYuv* dst, int ctuAddr, int absZOrderIdx, int depth, int partIdx)
{
    xCopyToPic(dst, ctuAddr, absZOrderIdx, depth, partIdx, 0, 2);
}

void TComYuv::copyToPicLuma(TComPicYuv* dst, int ctuAddr, int absZOrderIdx, int depth, int partIdx)
{
    xCopyToPic(dst, ctuAddr, absZOrderIdx, depth, partIdx, 0, 0);
}

void TComYuv::copyToPicChroma(TComPicYuv* dst, int ctuAddr, int absZOrderIdx, int depth, int partIdx)
{
    xCopyToPic(dst, ctuAddr, absZOrderIdx, depth, partIdx, 1, 2);
}

// The size is that of this whole buffer and the block lands at its start, so there is no depth or
// partition to choose, unlike in xCopyToPic.
void TComYuv::xCopyFromPic(TComPicYuv* src, int ctuAddr, int absZOrderIdx, int first, int last)
{
    for (int plane = first; plane <= last; plane++)
        primitives.blockcpy_pp(planeSize(plane, m_width), planeSize(plane, m_height),
                               getPlaneAddr(plane, 0), getPlaneStride(plane),
                               src->getPlaneAddr(plane, ctuAddr, absZOrderIdx), src->getPlaneStride(plane));
}

void TComYuv::copyFromPicYuv(TComPicYuv* src, int ctuAddr, int absZOrderIdx)
{
    xCopyFromPic(src, ctuAddr, absZOrderIdx, 0, 2);
}

void TComYuv::copyFromPicLuma(TComPicYuv* src, int ctuAddr, int absZOrderIdx)
{
    xCopyFromPic(src, ctuAddr, absZOrderIdx, 0, 0);
}

void TComYuv::copyFromPicChroma(TComPicYuv* src, int ctuAddr, int absZOrderIdx)
{
    xCopyFromPic(src, ctuAddr, absZOrderIdx, 1, 2);
}

// This buffer is the smaller one: its full size is copied to position unit of dst, which must have
// that much room from there on.
void TComYuv::xCopyToPart(TComYuv* dst, int unit, int first, int last)
{
    for (int plane = first; plane <= last; plane++)
        primitives.blockcpy_pp(planeSize(plane, m_width), planeSize(plane, m_height),
                               dst->getPlaneAddr(plane, unit), dst->getPlaneStride(plane),
                               getPlaneAddr(plane, 0), getPlaneStride(plane));
}

void TComYuv::copyToPartYuv(TComYuv* dst, int unit)    { xCopyToPart(dst, unit, 0, 2); }
void TComYuv::copyToPartLuma(TComYuv* dst, int unit)   { xCopyToPart(dst, unit, 0, 0); }
void TComYuv::copyToPartChroma(TComYuv* dst, int unit) { xCopyToPart(dst, unit, 1, 2); }

// The reverse of xCopyToPart: dst sets the size and is filled from its start, while unit selects
// the source position here. Taking the size from this buffer instead would overrun a smaller dst.
void TComYuv::xCopyPartTo(TComYuv* dst, int unit, int first, int last)
{
    for (int plane = first; plane <= last; plane++)
        primitives.blockcpy_pp(planeSize(plane, dst->m_width), planeSize(plane, dst->m_height),
                               dst->getPlaneAddr(plane, 0), dst->getPlaneStride(plane),
                               getPlaneAddr(plane, unit), getPlaneStride(plane));
}

void TComYuv::copyPartToYuv(TComYuv* dst, int unit)    { xCopyPartTo(dst, unit, 0, 2); }
void TComYuv::copyPartToLuma(TComYuv* dst, int unit)   { xCopyPartTo(dst, unit, 0, 0); }
void TComYuv::copyPartToChroma(TComYuv* dst, int unit) { xCopyPartTo(dst, unit, 1, 2); }

// Both buffers are addressed with the same unit, so a block keeps its position. Width and height
// are luma sizes given by the caller, because the block may be smaller than either buffer.
void TComYuv::xCopyPartToPart(TComYuv* dst, int unit, int width, int height, int first, int last)
{
    for (int plane = first; plane <= last; plane++)
        primitives.blockcpy_pp(planeSize(plane, width), planeSize(plane, height),
                               dst->getPlaneAddr(plane, unit), dst->getPlaneStride(plane),
                               getPlaneAddr(plane, unit), getPlaneStride(plane));
}

// Same as the overload above, but the destination holds 16-bit samples and therefore needs the
// copy primitive that takes pixels to shorts.
void TComYuv::xCopyPartToPart(TShortYUV* dst, int unit, int width, int height, int first, int last)
{
    for (int plane = first; plane <= last; plane++)
        primitives.blockcpy_sp(planeSize(plane, width), planeSize(plane, height),
                               dst->getPlaneAddr(plane, unit), dst->getPlaneStride(plane),
                               getPlaneAddr(plane, unit), getPlaneStride(plane));
}

void TComYuv::copyPartToPartYuv(TComYuv* dst, int unit, int width, int height)
{
    xCopyPartToPart(dst, unit, width, height, 0, 2);
}

void TComYuv::copyPartToPartLuma(TComYuv* dst, int unit, int width, int height)
{
    xCopyPartToPart(dst, unit, width, height, 0, 0);
}

void TComYuv::copyPartToPartYuv(TShortYUV* dst, int unit, int width, int height)
{
    xCopyPartToPart(dst, unit, width, height, 0, 2);
}

void TComYuv::copyPartToPartLuma(TShortYUV* dst, int unit, int width, int height)
{
    xCopyPartToPart(dst, unit, width, height, 0, 0);
}

void TComYuv::copyPartToPartChroma(TShortYUV* dst, int unit, int width, int height)
{
    xCopyPartToPart(dst, unit, width, height, 1, 2);
}

// Adds the signed samples of b to the pixels of a over a square of luma size `size`. The scaled
// size s both locates the partition and bounds the loops: size 32 gives 16x16 chroma blocks, with
// partIdx counting in 16x16 steps. Each pixel is read before the one at its place is written, so a
// may be this buffer.
void TComYuv::xAddClip(TComYuv* a, TShortYUV* b, int partIdx, int size, int first, int last)
{
    for (int plane = first; plane <= last; plane++)
    {
        int s = planeSize(plane, size);
        pixel* dst = getPlanePartAddr(plane, partIdx, s);
        pixel* srcA = a->getPlanePartAddr(plane, partIdx, s);
        int16_t* srcB = b->getPlanePartAddr(plane, partIdx, s);
        int dstStride = getPlaneStride(plane), strideA = a->getPlaneStride(plane), strideB = b->getPlaneStride(plane);
        // The sum can leave the pixel range on both sides: at 8 bits 250 + 20 is stored as 255 and
        // 5 - 20 as 0.
        for (int y = 0; y < s; y++, dst += dstStride, srcA += strideA, srcB += strideB)
            for (int x = 0; x < s; x++)
                dst[x] = ClipPixel(srcA[x] + srcB[x]);
    }
}

// Variant for a second operand that is already in pixels. The type of b picks between the two
// workers, also through the public methods below.
void TComYuv::xAddClip(TComYuv* a, TComYuv* b, int partIdx, int size, int first, int last)
{
    for (int plane = first; plane <= last; plane++)
    {
        int s = planeSize(plane, size);
        primitives.pixeladd_pp(s, s, getPlanePartAddr(plane, partIdx, s), getPlaneStride(plane),
                               a->getPlanePartAddr(plane, partIdx, s), b->getPlanePartAddr(plane, partIdx, s),
                               a->getPlaneStride(plane), b->getPlaneStride(plane));
    }
}

void TComYuv::addClip(TComYuv* a, TShortYUV* b, int partIdx, int size)       { xAddClip(a, b, partIdx, size, 0, 2); }
void TComYuv::addClipLuma(TComYuv* a, TShortYUV* b, int partIdx, int size)   { xAddClip(a, b, partIdx, size, 0, 0); }
void TComYuv::addClipChroma(TComYuv* a, TShortYUV* b, int partIdx, int size) { xAddClip(a, b, partIdx, size, 1, 2); }
void TComYuv::addClip(TComYuv* a, TComYuv* b, int partIdx, int size)         { xAddClip(a, b, partIdx, size, 0, 2); }
void TComYuv::addClipLuma(TComYuv* a, TComYuv* b, int partIdx, int size)     { xAddClip(a, b, partIdx, size, 0, 0); }
void TComYuv::addClipChroma(TComYuv* a, TComYuv* b, int partIdx, int size)   { xAddClip(a, b, partIdx, size, 1, 2); }

// Averages two intermediate predictions with equal weight, reading both at the unit that is
// written here. Rounding happens once, on the sum, which keeps the precision that rounding each
// input to pixels first would lose.
void TComYuv::addAvg(TShortYUV* a, TShortYUV* b, int unit, int width, int height)
{
    // Removes the bias of both intermediates and rounds the shift (by 7 at 8 bits: 16448)
    const int shift = IF_INTERNAL_PREC + 1 - BIT_DEPTH;
    const int offset = 2 * IF_INTERNAL_OFFS + (1 << (shift - 1));
    for (int plane = 0; plane <= 2; plane++)
    {
        pixel* dst = getPlaneAddr(plane, unit);
        int16_t* srcA = a->getPlaneAddr(plane, unit);
        int16_t* srcB = b->getPlaneAddr(plane, unit);
        int dstStride = getPlaneStride(plane), strideA = a->getPlaneStride(plane), strideB = b->getPlaneStride(plane);
        int w = planeSize(plane, width), h = planeSize(plane, height);
        // At 8 bits, pixels 100 and 103 arrive as 6400 - 8192 = -1792 and 6592 - 8192 = -1600.
        // Their sum plus 16448 is 13056, and the shift by 7 gives 102, the average 101.5 rounded
        // up.
        for (int y = 0; y < h; y++, dst += dstStride, srcA += strideA, srcB += strideB)
            for (int x = 0; x < w; x++)
                dst[x] = ClipPixel((srcA[x] + srcB[x] + offset) >> shift);
    }
}

// Replaces each sample by twice itself minus the one in other, so that averaging the result with
// other gives back the old sample: 100 against 90 becomes 110, and 90 and 110 average to 100. The
// block is changed in place, so its old content must be copied in again before a call with a
// different other.
void TComYuv::removeHighFreq(TComYuv* other, int unit, int width, int height)
{
    for (int plane = 0; plane <= 2; plane++)
    {
        pixel* dst = getPlaneAddr(plane, unit);
        pixel* src = other->getPlaneAddr(plane, unit);
        int dstStride = getPlaneStride(plane), srcStride = other->getPlaneStride(plane);
        int w = planeSize(plane, width), h = planeSize(plane, height);
        // Clipping limits how exactly the average is restored: at 8 bits 250 against 240 would
        // need 260 but is stored as 255.
        for (int y = 0; y < h; y++, dst += dstStride, src += srcStride)
            for (int x = 0; x < w; x++)
                dst[x] = ClipPixel(2 * dst[x] - src[x]);
    }
}

} // namespace ovra
