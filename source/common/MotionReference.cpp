// Reference plane views and their weighting values.
#include "MotionReference.h"
#include "TComPicYuv.h"

namespace ovra {

// Replaces the whole set of weighting values at once and marks the view as weighted.
void ReferencePlanes::setWeight(const WpScalingParam& w)
{
    m_weight = w.m_weight;
    // Multiplying rather than shifting keeps negative offsets well defined: with 10-bit samples,
    // -3 becomes -12.
    m_offset = w.m_offset * (1 << (BIT_DEPTH - 8)); // coded in 8-bit units
    m_shift = (int32_t)w.m_log2Denom;
    // Half of 2^m_shift, the rounding term for a division by that power: a shift of 6 gives 32. A
    // shift of 0 needs no rounding and would otherwise shift by -1.
    m_round = m_shift ? 1 << (m_shift - 1) : 0;
    m_isWeighted = true;
}

bool ReferencePlanes::matchesWeight(const WpScalingParam& w) const
{
    return m_isWeighted && m_weight == w.m_weight && m_shift == (int32_t)w.m_log2Denom && m_offset == w.m_offset;
}

// `plane` is read at once and must not be null; null `weights` leave the view unweighted.
MotionReference::MotionReference(TComPicYuv* plane, const WpScalingParam* weights)
    : m_next(nullptr)
    , m_reconPic(plane)
    , m_startPad(plane->m_lumaMarginY * plane->m_lumaStride + plane->m_lumaMarginX)
{
    m_fullPelPlane = plane->m_lumaOrigin;
    m_stride = plane->m_lumaStride;
    if (weights)
        setWeight(*weights);
}

} // namespace ovra
