// Motion search of one prediction block in one reference: an integer-sample search with one of
// five patterns, then half- and quarter-sample refinement, each point costing its distortion plus
// the vector's rate. Serves full-resolution references and the lookahead's half-resolution ones.
#ifndef OVRA_MOTIONESTIMATE_H
#define OVRA_MOTIONESTIMATE_H

#include "BitCost.h"
#include "MotionReference.h"
#include "primitives.h"

namespace ovra {

// --me values; ovra_motion_est_names holds their names.
enum MotionSearchMethod
{
    DIA_SEARCH,
    HEX_SEARCH,
    UMH_SEARCH,
    STAR_SEARCH,
    FULL_SEARCH
};

class MotionEstimate : public BitCost
{
public:

    MotionEstimate();
    ~MotionEstimate();
    MotionEstimate(const MotionEstimate&) = delete;
    MotionEstimate& operator=(const MotionEstimate&) = delete;

    // False when the block buffers could not be allocated; nothing else works then.
    bool isValid() const { return m_fenc && m_subpelBuf && m_immedVal && m_fencUnweighted; }

    void setSearchMethod(int method) { m_searchMethod = method; }

    // On: the integer search starts from the cheapest (SAD + vector cost) of the predictor, zero
    // and the candidates rounded to full samples, not from the predictor alone.
    void setStartFromCandidates(bool on) { m_startFromCandidates = on; }

    // The plane that source blocks are taken from (luma at the picture origin).
    void setSourcePlane(pixel* plane, intptr_t stride)
    {
        m_fencPlane = plane;
        m_fencStride = stride;
    }

    // The block of width x height samples at `offset` from the source plane's origin becomes the
    // block searched; the same offset addresses it in every reference.
    void setSourcePU(int offset, int width, int height);

    // Best vector for the block in ref: full-sample bounds mvmin..mvmax (the returned vector, in
    // quarter samples, lies within them x 4), quarter-sample predictor qmvp and candidates,
    // integer search range merange. Returns the Hadamard distortion plus the vector's cost.
    int motionEstimate(ReferencePlanes* ref, const MV& mvmin, const MV& mvmax, const MV& qmvp,
                       int numCandidates, const MV* candidates, int merange, MV& outQMv);

    // Distortion by cmp between the block and the reference block at quarter-sample vector qmv;
    // against a weighted reference the block is first mapped through the inverse of its weights.
    int subpelCompare(ReferencePlanes* ref, const MV& qmv, pixelcmp_t cmp);

    // Rings of points around bmv at distances 1, 2, 4, ... up to merange, stopping after
    // maxIdleRings rings without improvement; reports the best point's number and distance.
    void StarPatternSearch(ReferencePlanes* ref, const MV& mvmin, const MV& mvmax, MV& bmv, int& bcost,
                           int& bestPoint, int& bestDistance, int maxIdleRings, int merange);

    // The block, copied with stride ENC_STRIDE.
    pixel* m_fenc = nullptr;

protected:

    int         m_searchMethod = STAR_SEARCH;
    bool        m_startFromCandidates = false;
    pixel*      m_fencPlane = nullptr;
    intptr_t    m_fencStride = 0;
    int         m_blockOffset = 0;
    int         m_blockWidth = 0;
    int         m_blockHeight = 0;
    int         m_partEnum = 0;
    pixelcmp_t    m_sad = nullptr;
    pixelcmp_t    m_satd = nullptr;
    pixelcmp_x3_t m_sadX3 = nullptr;
    pixelcmp_x4_t m_sadX4 = nullptr;
    pixel*      m_subpelBuf = nullptr;  // interpolated reference block, stride ENC_STRIDE
    int16_t*    m_immedVal = nullptr;   // horizontal pass of a two-pass interpolation
    // The block mapped through the inverse of one reference's weights, so that comparing it with
    // the unweighted reference ranks vectors as comparing the block with the weighted one does.
    pixel*      m_fencUnweighted = nullptr;
    const ReferencePlanes* m_unweightedFor = nullptr;  // the reference it was made for, if any

    // The block that distortions against ref's unweighted samples are measured on.
    pixel* xSearchBlock(const ReferencePlanes* ref);

    // Distortion by cmp between the block and the reference block at quarter-sample vector qmv,
    // weighted by ref's weights (8-bit approximation of the weighted prediction).
    int xWeightedCompare(ReferencePlanes* ref, const MV& qmv, pixelcmp_t cmp);

    // Moves bmv to the strictly cheapest of the points bmv + step x square1[first..8] (quarter
    // samples) that lie within qmvmin..qmvmax, by Hadamard distortion plus vector cost.
    void xPelRefine(ReferencePlanes* ref, const MV& qmvmin, const MV& qmvmax, int step, int first, MV& bmv, int& bcost);
};

} // namespace ovra

#endif // OVRA_MOTIONESTIMATE_H
