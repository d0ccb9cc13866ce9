// Weight estimation from plane means and activities, and the check that a weight pays off.
#include "WeightPredAnalysis.h"
#include "TComPic.h"
#include "TComPicYuv.h"

#include <algorithm>
#include <cstdlib>

namespace ovra {

namespace {

// Measures the mean and spread of each plane of a picture and its references, derives from them a
// weight and offset per reference and plane, and keeps those that lower the prediction error. The
// statistics of the current picture go through the slice into m_cur, and those of the references
// straight into m_ref. xUpdatingWPParameters then fills m_wp at one denominator shared by the
// whole table, and is repeated with a smaller one until each weight fits. Only then does xSelectWP
// compare errors, and the table is copied back to the slice.
const int NUM_COMPONENTS = 3;
const int MIN_WEIGHT_DELTA = -128;  // range of the coded weight delta
const int MAX_WEIGHT_DELTA = 127;

struct Plane
{
    const pixel* samples;
    int stride;
    int width;
    int height;
};

Plane planeOf(TComPicYuv& picture, int comp)
{
    if (!comp)
        return { picture.getLumaAddr(), picture.getStride(), picture.m_picWidth, picture.m_picHeight };
    // Chroma planes have half the luma width and height, and Cb and Cr share one stride.
    return { comp == 1 ? picture.getCbAddr() : picture.getCrAddr(), picture.getCStride(),
             picture.m_picWidth / 2, picture.m_picHeight / 2 };
}

int64_t clip64(int64_t low, int64_t high, int64_t v)
{
    return std::min(std::max(v, low), high);
}

// The offset that keeps the mid value 128 in place under the weight. At log2Denom 6, weight 64
// gives 0 and weight 80 gives 128 - 160 = -32.
int chromaOffsetPrediction(int weight, int log2Denom)
{
    return 128 - ((128 * weight) >> log2Denom);
}

} // namespace

int chromaOffsetDelta(int offset, int weight, int log2Denom)
{
    return (int)clip64(-512, 511, (int64_t)offset - chromaOffsetPrediction(weight, log2Denom));
}

// Undoes chromaOffsetDelta with the same weight and denominator, exactly unless one of the two
// clips took effect.
int chromaOffsetFromDelta(int delta, int weight, int log2Denom)
{
    return (int)clip64(-128, 127, (int64_t)delta + chromaOffsetPrediction(weight, log2Denom));
}

void WeightPredAnalysis::calcAcDc(TComPicYuv& picture, wpACDCParam acdc[3])
{
    for (int comp = 0; comp < NUM_COMPONENTS; comp++)
    {
        const Plane p = planeOf(picture, comp);
        const int64_t count = (int64_t)p.width * p.height;
        int64_t sum = 0;
        for (int y = 0; y < p.height; y++)
            for (int x = 0; x < p.width; x++)
                sum += p.samples[y * p.stride + x];
        // Adding half the count rounds the mean to nearest: samples 10 and 11 give (21 + 1) / 2 =
        // 11. The plane must not be empty.
        const int64_t dc = (sum + count / 2) / count;
        int64_t ac = 0;
        for (int y = 0; y < p.height; y++)
            for (int x = 0; x < p.width; x++)
                ac += std::llabs(p.samples[y * p.stride + x] - dc);
        acdc[comp].m_dc = dc;
        acdc[comp].m_ac = ac;
    }
}

void WeightPredAnalysis::xCalcACDCParamSlice(TComSlice& slice)
{
    calcAcDc(*slice.m_pic->getPicYuvOrg(), slice.getWpAcDcParam());
}

void WeightPredAnalysis::analyse(TComSlice& slice)
{
    // The statistics must be in the slice first, because xEstimateWPParamSlice copies them from
    // there.
    xCalcACDCParamSlice(slice);
    xEstimateWPParamSlice(slice);
}

void WeightPredAnalysis::xEstimateWPParamSlice(TComSlice& slice)
{
    // References are measured on their source pictures: their reconstructions may still be in
    // progress on other frame encoders, and the source keeps the choice independent of timing.
    m_numLists = slice.isInterB() ? 2 : 1;
    m_curPicture = slice.m_pic->getPicYuvOrg();
    std::copy(slice.getWpAcDcParam(), slice.getWpAcDcParam() + NUM_COMPONENTS, m_cur);
    for (int list = 0; list < 2; list++)
    {
        // A list that is not in use gets no references, so entries left from an earlier slice are
        // not read.
        m_numRef[list] = list < m_numLists ? slice.m_numRefIdx[list] : 0;
        for (int ref = 0; ref < m_numRef[list]; ref++)
        {
            m_refPicture[list][ref] = slice.m_refPicList[list][ref]->getPicYuvOrg();
            calcAcDc(*m_refPicture[list][ref], m_ref[list][ref]);
        }
    }

    xEstimateWPParam();
    // Entries past the last reference are copied too; they hold unit weight, so nothing from an
    // earlier use of the slice's table survives.
    for (int list = 0; list < 2; list++)
        for (int ref = 0; ref < MAX_NUM_REF; ref++)
            std::copy(m_wp[list][ref], m_wp[list][ref] + NUM_COMPONENTS, slice.getWpScaling((RefPicList)list, ref));
    slice.initWpScaling();
}

int WeightPredAnalysis::xEstimateWPParam()
{
    // At denominator 0 a weight is at most 15, which fits: the retries end there at the latest.
    int log2Denom = m_numRef[0] > 3 ? 7 : 6;
    // A ratio of 2 at denominator 7 needs weight 256, a delta of 128, and fails; at 6 the weight
    // is 128, the delta 64, and it fits. The largest ratio, 15, fits at 3 with weight 120 and
    // delta 112.
    while (!xUpdatingWPParameters(log2Denom))
        log2Denom--;
    xSelectWP(log2Denom);
    return log2Denom;
}

bool WeightPredAnalysis::xUpdatingWPParameters(int log2Denom)
{
    const int64_t one = (int64_t)1 << log2Denom;
    const int64_t half = log2Denom ? one >> 1 : 0;
    for (int list = 0; list < 2; list++)
        for (int ref = 0; ref < MAX_NUM_REF; ref++)
            for (int comp = 0; comp < NUM_COMPONENTS; comp++)
            {
                // The whole table is reset on each attempt, since a failed one leaves weights for
                // the larger denominator behind.
                m_wp[list][ref][comp] = WpScalingParam();
                m_wp[list][ref][comp].m_log2Denom = (uint32_t)log2Denom;
                m_wp[list][ref][comp].m_weight = (int32_t)one;
            }

    for (int list = 0; list < m_numLists; list++)
        for (int ref = 0; ref < m_numRef[list]; ref++)
            for (int comp = 0; comp < NUM_COMPONENTS; comp++)
            {
                const wpACDCParam& cur = m_cur[comp];
                const wpACDCParam& refStats = m_ref[list][ref][comp];
                double ratio = 1.0;
                // A flat reference has no spread to divide by; it keeps ratio 1 and leaves a
                // change of brightness to the offset.
                if (refStats.m_ac)
                    ratio = std::min(std::max((double)cur.m_ac / (double)refStats.m_ac, -16.0), 15.0);
                const int weight = (int)(0.5 + ratio * (double)one);
                if (weight - one < MIN_WEIGHT_DELTA || weight - one > MAX_WEIGHT_DELTA)
                    return false;

                // The offset makes up the difference of means that the weight leaves. At
                // denominator 6 with means 100 and 80, weight 64 gives (6400 - 5120 + 32) >> 6 =
                // 20, while weight 80 gives 0.
                int64_t offset = ((cur.m_dc << log2Denom) - weight * refStats.m_dc + half) >> log2Denom;
                // Offsets are coded in 8-bit units at every sample depth.
                const int unitShift = BIT_DEPTH - 8;
                if (unitShift)
                    offset = (offset + ((1 << unitShift) >> 1)) >> unitShift;
                // Bounds the value before it is narrowed to int for the chroma functions.
                offset = clip64(-(1 << 20), 1 << 20, offset);
                // The round trip through the coded delta stores the offset that the delta can
                // really express. With weight 120 at denominator 3 the prediction is -1792, so
                // offset 0 needs delta 1792, is cut to 511 and comes back as -128.
                if (comp)
                    offset = chromaOffsetFromDelta(chromaOffsetDelta((int)offset, weight, log2Denom), weight, log2Denom);
                else
                    offset = clip64(-128, 127, offset);

                WpScalingParam& wp = m_wp[list][ref][comp];
                wp.m_present = true;
                wp.m_weight = weight;
                wp.m_offset = (int32_t)offset;
            }
    return true;
}

void WeightPredAnalysis::xSelectWP(int log2Denom)
{
    for (int list = 0; list < m_numLists; list++)
        for (int ref = 0; ref < m_numRef[list]; ref++)
        {
            int64_t weightedError = 0;
            int64_t plainError = 0;
            for (int comp = 0; comp < NUM_COMPONENTS; comp++)
            {
                const WpScalingParam& wp = m_wp[list][ref][comp];
                const Plane org = planeOf(*m_curPicture, comp);
                const Plane refPlane = planeOf(*m_refPicture[list][ref], comp);
                int64_t weighted = 0;
                int64_t plain = 0;
                for (int y = 0; y < org.height; y++)
                    for (int x = 0; x < org.width; x++)
                    {
                        const int64_t o = (int64_t)org.samples[y * org.stride + x] << log2Denom;
                        const int64_t r = refPlane.samples[y * refPlane.stride + x];
                        // Both errors stay scaled by 2^log2Denom, which avoids rounding the
                        // weighted sample and cancels in the ratio below. The offset is brought
                        // from 8-bit units to the same scale.
                        weighted += std::llabs(o - wp.m_weight * r - wp.m_offset * ((int64_t)1 << (log2Denom + BIT_DEPTH - 8)));
                        plain += std::llabs(o - (r << log2Denom));
                    }
                const int64_t count = (int64_t)org.width * org.height;
                // Dividing by the sample count lets the smaller chroma planes weigh as much as
                // luma.
                weightedError += weighted / count;
                plainError += plain / count;
            }
            // Weights must save more than 1% over the three planes together: 630 against 640 is
            // kept, 634 is dropped. A zero plain error leaves nothing to gain and would divide by
            // zero.
            if (!plainError || (double)weightedError / (double)plainError >= 0.99)
                for (int comp = 0; comp < NUM_COMPONENTS; comp++)
                {
                    WpScalingParam& wp = m_wp[list][ref][comp];
                    wp.m_present = false;
                    wp.m_weight = 1 << log2Denom;
                    wp.m_offset = 0;
                }
        }
}

} // namespace ovra
