// Explicit weighted-prediction parameters of one colour component of one reference picture.
#ifndef OVRA_WPSCALINGPARAM_H
#define OVRA_WPSCALINGPARAM_H

#include <cstdint>

namespace ovra {

struct WpScalingParam
{
    bool     m_present = false;  // luma_weight_flag / chroma_weight_flag
    uint32_t m_log2Denom = 0;    // log2 of the weight denominator
    int32_t  m_weight = 1;       // coded weight
    int32_t  m_offset = 0;       // coded offset (chroma: the final offset, not the delta)

    // Values weighted prediction uses, derived from the coded ones.
    int32_t  m_appliedWeight = 0;
    int32_t  m_appliedOffset = 0;
    int32_t  m_appliedTotalOffset = 0;
    int32_t  m_appliedShift = 0;
    int32_t  m_appliedRound = 0;
};

} // namespace ovra

#endif // OVRA_WPSCALINGPARAM_H
