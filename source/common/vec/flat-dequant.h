// The constants of the flat-list dequantization (level x scale + round) >> shift, saturated to 16
// bits, in 32-bit lanes: levels beyond the one that already saturates are clamped to it first, which
// leaves every result unchanged and keeps the products below 2^24.
#ifndef OVRA_VEC_FLAT_DEQUANT_H
#define OVRA_VEC_FLAT_DEQUANT_H

#include "TComRom.h"

#include <cstdint>

namespace ovra {
namespace {

struct FlatDequant
{
    int shift;
    int32_t scale;
    int32_t saturating; // clamp magnitude for the levels
};

// The decoder's bdShift: log2Size + depth - 5 (log2Size + 3 at 8 bits).
inline int dequantShift(unsigned int log2Size) { return (int)log2Size + BIT_DEPTH - 5; }

inline FlatDequant flatDequant(int per, int rem, unsigned int log2Size)
{
    const int shift = dequantShift(log2Size);
    const int32_t scale = (g_invQuantScales[rem] * 16) << per;
    return { shift, scale, (int32_t)(((int64_t)32768 << shift) / scale) + 2 };
}

} // namespace
} // namespace ovra

#endif // OVRA_VEC_FLAT_DEQUANT_H
