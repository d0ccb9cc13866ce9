// Interpolation filter coefficients and the 16-bit intermediate form used by motion compensation.
#ifndef OVRA_IPFILTER_H
#define OVRA_IPFILTER_H

#include "common.h"

namespace ovra {

static const int NTAPS_LUMA = 8;
static const int NTAPS_CHROMA = 4;

// A 16-bit intermediate holds the 14-bit sample value (pixel << IF_PIXEL_SHIFT at integer positions)
// minus this offset, so that bi-prediction sums and weighting stay within signed 16 bits.
static const int IF_INTERNAL_PREC = 14;
static const int IF_INTERNAL_OFFS = 1 << (IF_INTERNAL_PREC - 1);
static const int IF_PIXEL_SHIFT = IF_INTERNAL_PREC - BIT_DEPTH;
// The filter sum of samples is taken down by this to the 14-bit intermediate (0 at 8 bits).
static const int IF_SAMPLE_SHIFT = BIT_DEPTH - 8;

// Luma taps by quarter-sample fraction; tap i weighs the sample at offset i - 3.
extern const int16_t g_lumaFilter[4][NTAPS_LUMA];

// Chroma taps by eighth-sample fraction; tap i weighs the sample at offset i - 1.
extern const int16_t g_chromaFilter[8][NTAPS_CHROMA];

} // namespace ovra

#endif // OVRA_IPFILTER_H
