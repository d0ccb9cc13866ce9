// 16-bit block buffer copies and arithmetic. Each operation works on planes first..last
// (0 luma, 1 Cb, 2 Cr); chroma blocks are half the luma size.
#include "TShortYUV.h"
#include "TComYuv.h"
#include "primitives.h"

namespace ovra {

// Copies, subtracts and adds 16-bit blocks, the form in which residuals and intermediate
// predictions are held. Copies to another 16-bit buffer go through the base class's row copy,
// which skips a plane whose source and destination coincide; copies to an 8-bit buffer go through
// a narrowing primitive. As in the 8-bit buffer, thin wrappers choose the planes, copies are
// addressed by z-order unit, and arithmetic by part index on square blocks.
void TShortYUV::copyPartToPartYuv(TShortYUV* dst, int unit, int width, int height)
{
    copyPartToPartRows(dst, unit, width, height, 0, 2);
}

void TShortYUV::copyPartToPartLuma(TShortYUV* dst, int unit, int width, int height)
{
    copyPartToPartRows(dst, unit, width, height, 0, 0);
}

// Narrowing does not clip: 260 would become 4 and -1 would become 255. Samples must already lie in
// 0..255, as they do after addClip.
void TShortYUV::xCopyPartToPart(TComYuv* dst, int unit, int width, int height, int first, int last)
{
    for (int plane = first; plane <= last; plane++)
        primitives.blockcpy_ps(planeSize(plane, width), planeSize(plane, height),
                               dst->getPlaneAddr(plane, unit), dst->getPlaneStride(plane),
                               getPlaneAddr(plane, unit), getPlaneStride(plane));
}

void TShortYUV::copyPartToPartYuv(TComYuv* dst, int unit, int width, int height)
{
    xCopyPartToPart(dst, unit, width, height, 0, 2);
}

void TShortYUV::copyPartToPartLuma(TComYuv* dst, int unit, int width, int height)
{
    xCopyPartToPart(dst, unit, width, height, 0, 0);
}

// The overload for a 16-bit dst is inherited and takes a further plane argument, where 0 means Cb
// and 1 means Cr, one less than the plane numbers used here.
void TShortYUV::copyPartToPartChroma(TComYuv* dst, int unit, int width, int height)
{
    xCopyPartToPart(dst, unit, width, height, 1, 2);
}

// Differences of 8-bit samples lie in -255..255, so they fit 16 bits without clipping. The three
// buffers may have different strides.
void TShortYUV::xSubtract(TComYuv* a, TComYuv* b, int partIdx, int size, int first, int last)
{
    for (int plane = first; plane <= last; plane++)
    {
        int s = planeSize(plane, size);
        primitives.pixelsub_sp(s, s, getPlanePartAddr(plane, partIdx, s), getPlaneStride(plane),
                               a->getPlanePartAddr(plane, partIdx, s), b->getPlanePartAddr(plane, partIdx, s),
                               a->getPlaneStride(plane), b->getPlaneStride(plane));
    }
}

void TShortYUV::subtract(TComYuv* a, TComYuv* b, int partIdx, int size)       { xSubtract(a, b, partIdx, size, 0, 2); }
void TShortYUV::subtractLuma(TComYuv* a, TComYuv* b, int partIdx, int size)   { xSubtract(a, b, partIdx, size, 0, 0); }
void TShortYUV::subtractChroma(TComYuv* a, TComYuv* b, int partIdx, int size) { xSubtract(a, b, partIdx, size, 1, 2); }

// Although the result is stored in 16 bits, it is limited to the 8-bit range: 250 + 20 is stored
// as 255.
void TShortYUV::xAddClip(TShortYUV* a, TShortYUV* b, int partIdx, int size, int first, int last)
{
    for (int plane = first; plane <= last; plane++)
    {
        int s = planeSize(plane, size);
        primitives.pixeladd_ss(s, s, getPlanePartAddr(plane, partIdx, s), getPlaneStride(plane),
                               a->getPlanePartAddr(plane, partIdx, s), b->getPlanePartAddr(plane, partIdx, s),
                               a->getPlaneStride(plane), b->getPlaneStride(plane));
    }
}

void TShortYUV::addClip(TShortYUV* a, TShortYUV* b, int partIdx, int size)       { xAddClip(a, b, partIdx, size, 0, 2); }
void TShortYUV::addClipLuma(TShortYUV* a, TShortYUV* b, int partIdx, int size)   { xAddClip(a, b, partIdx, size, 0, 0); }
void TShortYUV::addClipChroma(TShortYUV* a, TShortYUV* b, int partIdx, int size) { xAddClip(a, b, partIdx, size, 1, 2); }

} // namespace ovra
