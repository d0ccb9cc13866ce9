// Explicit weighted sample prediction: 16-bit intermediate predictions (biased by -8192) become
// final samples through the weights, offsets and denominators of the slice's prediction weight
// table, for one reference (uni) or two (bi).
#ifndef OVRA_TCOMWEIGHTPREDICTION_H
#define OVRA_TCOMWEIGHTPREDICTION_H

#include "common.h"
#include "WpScalingParam.h"

namespace ovra {

class TComDataCU;
class TComYuv;
class TShortYUV;

class TComWeightPrediction
{
public:

    // Derived weighting values of list-0 index refIdx0 and list-1 index refIdx1 (-1 = unused),
    // three components each, written into the caller's wp0 and wp1 so that concurrent searches of
    // one slice never write its weight table. With one index unused the other is a
    // uni-prediction (shift = denominator), with both the pair of a bi-prediction (shift =
    // denominator + 1, offset = o0 + o1 in both).
    static void getWpScaling(const TComDataCU* cu, int refIdx0, int refIdx1, WpScalingParam* wp0, WpScalingParam* wp1);

    // dst = clip(((w (v + 8192) + 2^(shift + 5)) >> (shift + 6)) + offset), every component.
    static void addWeightUni(TShortYUV* src, uint32_t partAddr, int width, int height, const WpScalingParam* wp, TComYuv* dst);

    // dst = clip((w0 (a + 8192) + w1 (b + 8192) + (offset + 1) << (shift + 5)) >> (shift + 6)).
    static void addWeightBi(TShortYUV* src0, TShortYUV* src1, uint32_t partAddr, int width, int height,
                            const WpScalingParam* wp0, const WpScalingParam* wp1, TComYuv* dst);

    // The uni-prediction of reference refIdx of `list`, all three components.
    static void xWeightedPredictionUni(const TComDataCU* cu, TShortYUV* src, uint32_t partAddr, int width, int height,
                                       int list, TComYuv* dst, int refIdx);

    // The bi-prediction of the two references; with one index -1 the other's source is weighted
    // as a uni-prediction.
    static void xWeightedPredictionBi(const TComDataCU* cu, TShortYUV* src0, TShortYUV* src1, int refIdx0, int refIdx1,
                                      uint32_t partAddr, int width, int height, TComYuv* dst);
};

} // namespace ovra

#endif // OVRA_TCOMWEIGHTPREDICTION_H
