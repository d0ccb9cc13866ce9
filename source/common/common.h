// Types and small helpers shared by every part of the encoder.
#ifndef OVRA_COMMON_H
#define OVRA_COMMON_H

#include "ovra.h"

#include <cstdarg>
#include <cstdint>
#include <cstring>

#if defined(__GNUC__)
#define ALIGN_VAR_32(T, var) T var __attribute__((aligned(32)))
#define ALIGN_VAR_16(T, var) T var __attribute__((aligned(16)))
#else
#define ALIGN_VAR_32(T, var) alignas(32) T var
#define ALIGN_VAR_16(T, var) alignas(16) T var
#endif

namespace ovra {

// The encoder is compiled once for 8-bit samples and once, with OVRA_HIGH_BIT_DEPTH, for 10-bit
// samples in 16-bit words (namespace ovra10); the sample depth is a constant of each build.
#if OVRA_HIGH_BIT_DEPTH
typedef uint16_t pixel;  // one 10-bit sample
static const int BIT_DEPTH = 10;
#else
typedef uint8_t pixel;   // one 8-bit sample
static const int BIT_DEPTH = 8;
#endif
typedef uint32_t sum_t;  // sums of samples

static const int PIXEL_MAX = (1 << BIT_DEPTH) - 1;
// QPs reach down to -QP_BD_OFFSET; a QP of q codes like q + QP_BD_OFFSET at 8 bits in the
// quantiser, and costs measured on samples grow with the depth as the step sizes of that QP do.
static const int QP_BD_OFFSET = 6 * (BIT_DEPTH - 8);

template<typename T>
inline T Clip3(T minVal, T maxVal, T a) { return a < minVal ? minVal : (a > maxVal ? maxVal : a); }

// Clips a value to the sample range.
inline pixel ClipPixel(int a) { return (pixel)(a < 0 ? 0 : (a > PIXEL_MAX ? PIXEL_MAX : a)); }

// Writes "ovra [level]: " and the formatted message to standard error when level is not above
// maxLevel; shared by the library's log and the front end's.
void writeLog(int maxLevel, int level, const char* fmt, va_list args);

} // namespace ovra

#endif // OVRA_COMMON_H
