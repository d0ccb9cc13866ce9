// 16-bit block buffer of one coding unit: residuals and prediction intermediates.
#ifndef OVRA_TSHORTYUV_H
#define OVRA_TSHORTYUV_H

#include "YuvBuffer.h"

namespace ovra {

class TComYuv;

class TShortYUV : public YuvBuffer<int16_t>
{
public:

    // The width x height block at unit into the same unit of dst; an 8-bit dst keeps the low 8 bits.
    void copyPartToPartYuv(TShortYUV* dst, int unit, int width, int height);
    void copyPartToPartLuma(TShortYUV* dst, int unit, int width, int height);
    void copyPartToPartYuv(TComYuv* dst, int unit, int width, int height);
    void copyPartToPartLuma(TComYuv* dst, int unit, int width, int height);
    void copyPartToPartChroma(TComYuv* dst, int unit, int width, int height);
    using YuvBuffer<int16_t>::copyPartToPartChroma;

    // this = a - b on the size x size block at part index partIdx.
    void subtract(TComYuv* a, TComYuv* b, int partIdx, int size);
    void subtractLuma(TComYuv* a, TComYuv* b, int partIdx, int size);
    void subtractChroma(TComYuv* a, TComYuv* b, int partIdx, int size);

    // this = clip(a + b) to 0..255 on the size x size block at part index partIdx.
    void addClip(TShortYUV* a, TShortYUV* b, int partIdx, int size);
    void addClipLuma(TShortYUV* a, TShortYUV* b, int partIdx, int size);
    void addClipChroma(TShortYUV* a, TShortYUV* b, int partIdx, int size);

private:

    void xCopyPartToPart(TComYuv* dst, int unit, int width, int height, int first, int last);
    void xSubtract(TComYuv* a, TComYuv* b, int partIdx, int size, int first, int last);
    void xAddClip(TShortYUV* a, TShortYUV* b, int partIdx, int size, int first, int last);
};

} // namespace ovra

#endif // OVRA_TSHORTYUV_H
