// Weighted sample prediction: log2WD = denominator + IF_PIXEL_SHIFT on the 14-bit samples; the
// coded offsets are in 8-bit units and scale with the sample depth.
#include "TComWeightPrediction.h"
#include "TComDataCU.h"
#include "TComSlice.h"
#include "TComYuv.h"
#include "TShortYUV.h"
#include "ipfilter.h"
#include "primitives.h"

namespace ovra {

namespace {

// Turns biased 16-bit intermediate predictions into final pixels with the weights and offsets of
// the reference pictures used. The two xWeightedPrediction functions let getWpScaling derive
// applied weight, offset and shift per component into local arrays, then pass these to
// addWeightUni or addWeightBi, which add the sample-precision shift and write the destination
// block. The derived shift and total offset differ between one reference and two, so arrays filled
// for one case must not go to the function of the other.
const int NUM_COMPONENTS = 3;

// Weight and offset as coded, the defaults when the entry carries no weights.
void codedWeight(const WpScalingParam& coded, int& weight, int& offset)
{
    // The default weight is a gain of one: with denominator 6 it is 64, which the later shift by 6
    // divides out again.
    weight = coded.m_present ? coded.m_weight : 1 << coded.m_log2Denom;
    // Multiplying rather than shifting keeps a negative offset well defined. At a depth of 10 bits
    // a coded -3 becomes -12.
    offset = coded.m_present ? coded.m_offset * (1 << (BIT_DEPTH - 8)) : 0;
}

} // namespace

void TComWeightPrediction::getWpScaling(const TComDataCU* cu, int refIdx0, int refIdx1, WpScalingParam* wp0, WpScalingParam* wp1)
{
    TComSlice* slice = cu->m_slice;
    const bool bi = refIdx0 >= 0 && refIdx1 >= 0;
    const WpScalingParam* coded0 = refIdx0 >= 0 ? slice->getWpScaling(REF_PIC_LIST_0, refIdx0) : nullptr;
    const WpScalingParam* coded1 = refIdx1 >= 0 ? slice->getWpScaling(REF_PIC_LIST_1, refIdx1) : nullptr;

    for (int comp = 0; comp < NUM_COMPONENTS; comp++)
    {
        if (bi)
        {
            int w0, o0, w1, o1;
            codedWeight(coded0[comp], w0, o0);
            codedWeight(coded1[comp], w1, o1);
            // One shift has to serve the sum of both products, so the list 0 denominator is
            // applied to the pair.
            const int denom = (int)coded0[comp].m_log2Denom;
            // The whole entry is copied first because the copy would otherwise overwrite the
            // applied fields set below.
            wp0[comp] = coded0[comp];
            wp1[comp] = coded1[comp];
            wp0[comp].m_appliedWeight = w0;
            wp1[comp].m_appliedWeight = w1;
            wp0[comp].m_appliedOffset = o0;
            wp1[comp].m_appliedOffset = o1;
            wp0[comp].m_appliedTotalOffset = wp1[comp].m_appliedTotalOffset = o0 + o1;
            // The extra bit of shift halves the sum of the two weighted predictions, and it halves
            // the summed offset with them.
            wp0[comp].m_appliedShift = wp1[comp].m_appliedShift = denom + 1;
            wp0[comp].m_appliedRound = wp1[comp].m_appliedRound = 1 << denom;
            continue;
        }
        const WpScalingParam* coded = coded0 ? coded0 : coded1;
        // With both indexes unused nothing is derived, and both output arrays keep what they held.
        if (!coded)
            return;
        WpScalingParam& wp = coded0 ? wp0[comp] : wp1[comp];
        int w, o;
        codedWeight(coded[comp], w, o);
        const int denom = (int)coded[comp].m_log2Denom;
        wp = coded[comp];
        wp.m_appliedWeight = w;
        wp.m_appliedOffset = o;
        wp.m_appliedTotalOffset = o;
        wp.m_appliedShift = denom;
        // A denominator of 0 needs no rounding term, and the test avoids a shift by -1.
        wp.m_appliedRound = denom ? 1 << (denom - 1) : 0;
    }
}

void TComWeightPrediction::addWeightUni(TShortYUV* src, uint32_t partAddr, int width, int height, const WpScalingParam* wp, TComYuv* dst)
{
    for (int plane = 0; plane < NUM_COMPONENTS; plane++)
    {
        const int w = plane ? width / 2 : width;
        const int h = plane ? height / 2 : height;
        // The added shift takes intermediate precision down to sample depth, so the total is at
        // least IF_PIXEL_SHIFT and the rounding term 1 << (shift - 1) is valid even for
        // denominator 0.
        const int shift = wp[plane].m_appliedShift + IF_PIXEL_SHIFT;
        primitives.weightpUni(src->getPlaneAddr(plane, (int)partAddr), dst->getPlaneAddr(plane, (int)partAddr),
                              src->getPlaneStride(plane), dst->getPlaneStride(plane), w, h,
                              wp[plane].m_appliedWeight, 1 << (shift - 1), shift, wp[plane].m_appliedTotalOffset);
    }
}

void TComWeightPrediction::addWeightBi(TShortYUV* src0, TShortYUV* src1, uint32_t partAddr, int width, int height,
                                       const WpScalingParam* wp0, const WpScalingParam* wp1, TComYuv* dst)
{
    for (int plane = 0; plane < NUM_COMPONENTS; plane++)
    {
        const int w = plane ? width / 2 : width;
        const int h = plane ? height / 2 : height;
        const int shift = wp0[plane].m_appliedShift + IF_PIXEL_SHIFT;
        const int w0 = wp0[plane].m_appliedWeight;
        const int w1 = wp1[plane].m_appliedWeight;
        // The offset goes in before the shift, scaled by half a step, so o0 + o1 is halved
        // together with the rounding one. For denominator 6 the shift is 13: weights of 64,
        // unbiased samples 6400 and 6592 and a total offset of 4 give 831488 + 20480 = 851968, and
        // the shift yields 104.
        const int add = (wp0[plane].m_appliedTotalOffset + 1) * (1 << (shift - 1)); // the offset may be negative
        const int16_t* a = src0->getPlaneAddr(plane, (int)partAddr);
        const int16_t* b = src1->getPlaneAddr(plane, (int)partAddr);
        pixel* out = dst->getPlaneAddr(plane, (int)partAddr);
        const int strideA = src0->getPlaneStride(plane);
        const int strideB = src1->getPlaneStride(plane);
        const int strideOut = dst->getPlaneStride(plane);
        for (int y = 0; y < h; y++, a += strideA, b += strideB, out += strideOut)
            for (int x = 0; x < w; x++)
                out[x] = ClipPixel((w0 * (a[x] + IF_INTERNAL_OFFS) + w1 * (b[x] + IF_INTERNAL_OFFS) + add) >> shift);
    }
}

void TComWeightPrediction::xWeightedPredictionUni(const TComDataCU* cu, TShortYUV* src, uint32_t partAddr, int width, int height,
                                                  int list, TComYuv* dst, int refIdx)
{
    WpScalingParam wp[2][NUM_COMPONENTS];
    // Passing -1 for the other list selects the uni-prediction values and fills just the row of
    // `list`. The other row stays unset, and refIdx must not be negative or neither row is
    // written.
    getWpScaling(cu, list == 0 ? refIdx : -1, list == 1 ? refIdx : -1, wp[0], wp[1]);
    addWeightUni(src, partAddr, width, height, wp[list], dst);
}

void TComWeightPrediction::xWeightedPredictionBi(const TComDataCU* cu, TShortYUV* src0, TShortYUV* src1, int refIdx0, int refIdx1,
                                                 uint32_t partAddr, int width, int height, TComYuv* dst)
{
    WpScalingParam wp0[NUM_COMPONENTS];
    WpScalingParam wp1[NUM_COMPONENTS];
    getWpScaling(cu, refIdx0, refIdx1, wp0, wp1);
    if (refIdx0 >= 0 && refIdx1 >= 0)
        addWeightBi(src0, src1, partAddr, width, height, wp0, wp1, dst);
    else if (refIdx0 >= 0)
        addWeightUni(src0, partAddr, width, height, wp0, dst);
    else
        addWeightUni(src1, partAddr, width, height, wp1, dst);
}

} // namespace ovra
