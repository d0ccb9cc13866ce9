// Byte transposes of 4x4 and 8x8 blocks and of larger squares tiled with 8x8, between strided
// blocks: dst row i = src column i. Shared by the SSE4.1 transpose slots and angular prediction;
// SSE2 operations only, with internal linkage as the helpers they use.
#ifndef OVRA_VEC_TRANSPOSE_H
#define OVRA_VEC_TRANSPOSE_H

#include "vec-util.h"

namespace ovra {
namespace vec {
namespace {

inline void transpose4x4(pixel* dst, intptr_t dstStride, const pixel* src, intptr_t srcStride)
{
    const __m128i a0 = _mm_unpacklo_epi8(load4(src), load4(src + srcStride));
    const __m128i a1 = _mm_unpacklo_epi8(load4(src + 2 * srcStride), load4(src + 3 * srcStride));
    __m128i t = _mm_unpacklo_epi16(a0, a1);
    for (int i = 0; i < 4; i++, t = _mm_srli_si128(t, 4))
        store4(dst + i * dstStride, t);
}

inline void transpose8x8(pixel* dst, intptr_t dstStride, const pixel* src, intptr_t srcStride)
{
    __m128i r[8];
    for (int i = 0; i < 8; i++)
        r[i] = load8(src + i * srcStride);
    const __m128i a0 = _mm_unpacklo_epi8(r[0], r[1]), a1 = _mm_unpacklo_epi8(r[2], r[3]);
    const __m128i a2 = _mm_unpacklo_epi8(r[4], r[5]), a3 = _mm_unpacklo_epi8(r[6], r[7]);
    const __m128i b0 = _mm_unpacklo_epi16(a0, a1), b1 = _mm_unpackhi_epi16(a0, a1);
    const __m128i b2 = _mm_unpacklo_epi16(a2, a3), b3 = _mm_unpackhi_epi16(a2, a3);
    const __m128i c[4] = { _mm_unpacklo_epi32(b0, b2), _mm_unpackhi_epi32(b0, b2), _mm_unpacklo_epi32(b1, b3),
                           _mm_unpackhi_epi32(b1, b3) };
    for (int i = 0; i < 4; i++)
    {
        store8(dst + 2 * i * dstStride, c[i]);
        store8(dst + (2 * i + 1) * dstStride, _mm_unpackhi_epi64(c[i], c[i]));
    }
}

// N x N, N = 4 or a multiple of 8: destination tile (ty, tx) is the transpose of source tile (tx, ty).
template<int N>
inline void transposeSquare(pixel* dst, intptr_t dstStride, const pixel* src, intptr_t srcStride)
{
    if (N == 4)
        transpose4x4(dst, dstStride, src, srcStride);
    else
        for (int ty = 0; ty < N; ty += 8)
            for (int tx = 0; tx < N; tx += 8)
                transpose8x8(dst + ty * dstStride + tx, dstStride, src + tx * srcStride + ty, srcStride);
}

} // namespace
} // namespace vec
} // namespace ovra

#endif // OVRA_VEC_TRANSPOSE_H
