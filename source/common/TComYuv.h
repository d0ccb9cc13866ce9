// 8-bit block buffer of one coding unit: predictions and reconstructions.
#ifndef OVRA_TCOMYUV_H
#define OVRA_TCOMYUV_H

#include "YuvBuffer.h"

namespace ovra {

class TComPicYuv;
class TShortYUV;

class TComYuv : public YuvBuffer<pixel>
{
public:

    // The (width >> depth) x (height >> depth) block at part index partIdx into the picture at
    // CTU ctuAddr, unit absZOrderIdx.
    void copyToPicYuv(TComPicYuv* dst, int ctuAddr, int absZOrderIdx, int depth = 0, int partIdx = 0);
    void copyToPicLuma(TComPicYuv* dst, int ctuAddr, int absZOrderIdx, int depth = 0, int partIdx = 0);
    void copyToPicChroma(TComPicYuv* dst, int ctuAddr, int absZOrderIdx, int depth = 0, int partIdx = 0);

    // The whole buffer from the picture at CTU ctuAddr, unit absZOrderIdx.
    void copyFromPicYuv(TComPicYuv* src, int ctuAddr, int absZOrderIdx);
    void copyFromPicLuma(TComPicYuv* src, int ctuAddr, int absZOrderIdx);
    void copyFromPicChroma(TComPicYuv* src, int ctuAddr, int absZOrderIdx);

    // The whole buffer into dst at unit.
    void copyToPartYuv(TComYuv* dst, int unit);
    void copyToPartLuma(TComYuv* dst, int unit);
    void copyToPartChroma(TComYuv* dst, int unit);

    // The block of dst's size at unit into dst at its start.
    void copyPartToYuv(TComYuv* dst, int unit);
    void copyPartToLuma(TComYuv* dst, int unit);
    void copyPartToChroma(TComYuv* dst, int unit);

    // The width x height block at unit into the same unit of dst; a 16-bit dst widens.
    void copyPartToPartYuv(TComYuv* dst, int unit, int width, int height);
    void copyPartToPartLuma(TComYuv* dst, int unit, int width, int height);
    void copyPartToPartYuv(TShortYUV* dst, int unit, int width, int height);
    void copyPartToPartLuma(TShortYUV* dst, int unit, int width, int height);
    void copyPartToPartChroma(TShortYUV* dst, int unit, int width, int height);
    using YuvBuffer<pixel>::copyPartToPartChroma;

    // this = clip(a + b) on the size x size block at part index partIdx.
    void addClip(TComYuv* a, TShortYUV* b, int partIdx, int size);
    void addClipLuma(TComYuv* a, TShortYUV* b, int partIdx, int size);
    void addClipChroma(TComYuv* a, TShortYUV* b, int partIdx, int size);
    void addClip(TComYuv* a, TComYuv* b, int partIdx, int size);
    void addClipLuma(TComYuv* a, TComYuv* b, int partIdx, int size);
    void addClipChroma(TComYuv* a, TComYuv* b, int partIdx, int size);

    // this = clip((a + b + 16448) >> 7) from two biased 16-bit predictions, block at unit.
    void addAvg(TShortYUV* a, TShortYUV* b, int unit, int width, int height);

    // this = clip(2 * this - other), block at unit.
    void removeHighFreq(TComYuv* other, int unit, int width, int height);

private:

    void xCopyToPic(TComPicYuv* dst, int ctuAddr, int absZOrderIdx, int depth, int partIdx, int first, int last);
    void xCopyFromPic(TComPicYuv* src, int ctuAddr, int absZOrderIdx, int first, int last);
    void xCopyToPart(TComYuv* dst, int unit, int first, int last);
    void xCopyPartTo(TComYuv* dst, int unit, int first, int last);
    void xCopyPartToPart(TComYuv* dst, int unit, int width, int height, int first, int last);
    void xCopyPartToPart(TShortYUV* dst, int unit, int width, int height, int first, int last);
    void xAddClip(TComYuv* a, TShortYUV* b, int partIdx, int size, int first, int last);
    void xAddClip(TComYuv* a, TComYuv* b, int partIdx, int size, int first, int last);
};

} // namespace ovra

#endif // OVRA_TCOMYUV_H
