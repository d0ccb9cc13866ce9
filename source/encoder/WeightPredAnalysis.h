// Explicit weighted-prediction parameters of a picture, chosen from global statistics of the
// picture and its references.
#ifndef OVRA_WEIGHTPREDANALYSIS_H
#define OVRA_WEIGHTPREDANALYSIS_H

#include "TComSlice.h"
#include "WpScalingParam.h"

namespace ovra {

class TComPicYuv;

// A chroma offset is coded as a delta to 128 - ((128 x weight) >> log2Denom), the delta within
// [-512, 511] and the offset it gives within [-128, 127].
int chromaOffsetDelta(int offset, int weight, int log2Denom);
int chromaOffsetFromDelta(int delta, int weight, int log2Denom);

class WeightPredAnalysis
{
public:

    // The slice's whole table: weights where they help, every other entry not present with
    // the table's denominator (a table without any weights when none helps).
    void analyse(TComSlice& slice);

    // Mean (DC) and summed absolute deviation from it (AC) of the three planes of a picture.
    static void calcAcDc(TComPicYuv& picture, wpACDCParam acdc[3]);

    void xCalcACDCParamSlice(TComSlice& slice);
    // Estimates the weights of every reference from the statistics, retrying with a smaller
    // denominator while a weight does not fit the coded range, then keeps those that help.
    void xEstimateWPParamSlice(TComSlice& slice);
    // The same on the inputs below; returns the denominator used.
    int xEstimateWPParam();
    bool xUpdatingWPParameters(int log2Denom);
    void xSelectWP(int log2Denom);

    // Inputs of one estimation, filled from the slice by xEstimateWPParamSlice; public so that
    // the estimates can be exercised on given statistics.
    int          m_numLists = 0;
    int          m_numRef[2] = {};
    wpACDCParam  m_cur[3];
    wpACDCParam  m_ref[2][MAX_NUM_REF][3];
    TComPicYuv*  m_curPicture = nullptr;
    TComPicYuv*  m_refPicture[2][MAX_NUM_REF] = {};

    WpScalingParam m_wp[2][MAX_NUM_REF][3];
};

} // namespace ovra

#endif // OVRA_WEIGHTPREDANALYSIS_H
