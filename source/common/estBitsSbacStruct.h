// Rates of the coefficient syntax elements under the current context states, in 1/32768 bit,
// filled by the syntax coder for one plane and block size before rate-distortion optimised
// quantization reads them.
#ifndef OVRA_ESTBITSSBACSTRUCT_H
#define OVRA_ESTBITSSBACSTRUCT_H

#include <cstdint>

namespace ovra {

static const int NUM_PLANE_SIG_CTX = 42;      // room for a plane's significance contexts
static const int NUM_PLANE_GT1_CTX = 16;      // luma greater-than-1 contexts (chroma uses 8)
static const int NUM_PLANE_GT2_CTX = 6;
static const int NUM_LAST_PREFIX_COSTS = 32;
static const int MAX_COEFF_STATE_BYTES = 320; // the context states the estimates depend on

struct estBitsSbacStruct
{
    // [context][bin value], contexts relative to the estimated plane's first one.
    int32_t m_cgFlagCost[2][2];
    int32_t m_sigFlagCost[NUM_PLANE_SIG_CTX][2];
    // Whole last_sig_coeff prefix for each prefix value.
    int32_t m_lastXCost[NUM_LAST_PREFIX_COSTS];
    int32_t m_lastYCost[NUM_LAST_PREFIX_COSTS];
    int32_t m_gt1Cost[NUM_PLANE_GT1_CTX][2];
    int32_t m_gt2Cost[NUM_PLANE_GT2_CTX][2];
    // Entries 0..4 the luma cbf contexts, 5..9 the chroma ones.
    int32_t m_cbfCost[15][2];
    int32_t m_rootCbfCost[4][2];
};

} // namespace ovra

#endif // OVRA_ESTBITSSBACSTRUCT_H
