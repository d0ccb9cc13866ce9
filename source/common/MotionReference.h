// Views of a reference picture's luma plane for motion search and compensation, optionally tied to
// one set of explicit weighted-prediction values.
#ifndef OVRA_MOTIONREFERENCE_H
#define OVRA_MOTIONREFERENCE_H

#include "common.h"
#include "MV.h"
#include "WpScalingParam.h"

namespace ovra {

class TComPicYuv;

// The lowres planes of the lookahead begin with the same fields.
struct ReferencePlanes
{
    pixel*  m_fullPelPlane = nullptr;  // luma at the picture origin
    pixel*  m_lowresPlanes[4] = {};    // used by the lookahead's half-resolution copy only
    bool    m_isWeighted = false;
    bool    m_isLowres = false;
    int32_t m_stride = 0;
    int32_t m_weight = 0;
    int32_t m_offset = 0;
    int32_t m_shift = 0;
    int32_t m_round = 0;

    // Half-resolution copy: the half-sample plane holding quarter-sample vector qmv's position
    // rounded down to half samples, at the block `offset` from the origin.
    pixel* lowresPlaneAt(const MV& qmv, intptr_t offset) const
    {
        return m_lowresPlanes[((qmv.x >> 1) & 1) | (qmv.y & 2)] + offset + (qmv.y >> 2) * m_stride + (qmv.x >> 2);
    }

    void setWeight(const WpScalingParam& w);
    bool matchesWeight(const WpScalingParam& w) const;
};

class MotionReference : public ReferencePlanes
{
public:

    MotionReference*  m_next;      // next reference of the owning plane
    TComPicYuv*       m_reconPic;  // the plane viewed
    int               m_startPad;  // offset of the picture origin from the start of the allocation

    // A weighted reference views the unweighted reconstruction as well: its weights are applied
    // to the predictions made from it, so no separate weighted plane has to be kept up to date.
    MotionReference(TComPicYuv* plane, const WpScalingParam* weights);
};

} // namespace ovra

#endif // OVRA_MOTIONREFERENCE_H
