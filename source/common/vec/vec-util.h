// Loads, stores, lane sums and the per-partition registration shared by the intrinsic files.
// Everything here has internal linkage, so each file keeps its own copy compiled with its own
// instruction-set flags: an inline function with external linkage could be merged by the linker
// into one instruction-set version. The 256-bit helpers exist only where AVX2 is enabled.
#ifndef OVRA_VEC_VEC_UTIL_H
#define OVRA_VEC_VEC_UTIL_H

#include "primitives.h"

#include <smmintrin.h>
#ifdef __AVX2__
#include <immintrin.h>
#endif

#include <cstring>
#include <type_traits>
#include <utility>

namespace ovra {
namespace {

inline __m128i load4(const void* p)
{
    int32_t v;
    std::memcpy(&v, p, sizeof(v));
    return _mm_cvtsi32_si128(v);
}

inline void store4(void* p, __m128i v)
{
    const int32_t x = _mm_cvtsi128_si32(v);
    std::memcpy(p, &x, sizeof(x));
}

inline __m128i load8(const void* p) { return _mm_loadl_epi64((const __m128i*)p); }
inline __m128i load16(const void* p) { return _mm_loadu_si128((const __m128i*)p); }
inline void store8(void* p, __m128i v) { _mm_storel_epi64((__m128i*)p, v); }
inline void store16(void* p, __m128i v) { _mm_storeu_si128((__m128i*)p, v); }

// Sum of the four 32-bit lanes.
inline int sum32(__m128i v)
{
    v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2)));
    v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(2, 3, 0, 1)));
    return _mm_cvtsi128_si32(v);
}

#ifdef __AVX2__
inline __m256i load32(const void* p) { return _mm256_loadu_si256((const __m256i*)p); }
inline void store32(void* p, __m256i v) { _mm256_storeu_si256((__m256i*)p, v); }

// Sum of the eight 32-bit lanes.
inline int sum32(__m256i v)
{
    return sum32(_mm_add_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1)));
}
#endif

// Partition index 8 * i(w) + i(h), i indexing these sizes.
constexpr int kPartitionSizes[8] = { 4, 8, 12, 16, 24, 32, 48, 64 };
constexpr int partitionWidth(int part) { return kPartitionSizes[part / 8]; }
constexpr int partitionHeight(int part) { return kPartitionSizes[part % 8]; }

template<class Set, int... Parts>
inline void forEachPartition(Set set, std::integer_sequence<int, Parts...>)
{
    (set(std::integral_constant<int, Parts>()), ...);
}

// Calls set(part) for every partition, part a std::integral_constant so that its width and height
// can be template arguments.
template<class Set>
inline void forEachPartition(Set set)
{
    forEachPartition(set, std::make_integer_sequence<int, NUM_PARTITIONS>());
}

} // namespace
} // namespace ovra

#endif // OVRA_VEC_VEC_UTIL_H
