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

typedef uint8_t pixel;   // one 8-bit sample
typedef uint32_t sum_t;  // sums of samples

template<typename T>
inline T Clip3(T minVal, T maxVal, T a) { return a < minVal ? minVal : (a > maxVal ? maxVal : a); }

// Clips a value to the 8-bit sample range.
inline pixel ClipPixel(int a) { return (pixel)(a < 0 ? 0 : (a > 255 ? 255 : a)); }

// Writes "ovra [level]: " and the formatted message to standard error when level is not above
// maxLevel; shared by the library's log and the front end's.
void writeLog(int maxLevel, int level, const char* fmt, va_list args);

} // namespace ovra

#endif // OVRA_COMMON_H
