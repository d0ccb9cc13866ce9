// Integer transform matrices shared by the portable and the vector transform primitives.
#ifndef OVRA_DCT_H
#define OVRA_DCT_H

#include <cstdint>

namespace ovra {

// DCT basis functions: row k is frequency k, column n the sample position. The N-point matrix is
// every (32 / N)-th row of the 32-point one, restricted to its first N columns.
extern const int16_t g_t4[4][4];
extern const int16_t g_t8[8][8];
extern const int16_t g_t16[16][16];
extern const int16_t g_t32[32][32];

// 4-point DST-VII, used for 4x4 luma blocks of intra CUs.
extern const int16_t g_dst4[4][4];

} // namespace ovra

#endif // OVRA_DCT_H
