// SSE4.1 block costs of 16-bit samples (the 10-bit encoder): sad, sad_x3 and sad_x4, and satd and
// sa8d in 32-bit lanes tiled as the portable costs are, of every partition. Each gives exactly the
// portable result.
#include "primitives.h"

#include <smmintrin.h>

#include <utility>

namespace ovra {
namespace {

// Differences a - b of 4 samples as 32-bit lanes.
inline __m128i diff4(const pixel* a, const pixel* b)
{
    return _mm_sub_epi32(_mm_cvtepu16_epi32(_mm_loadl_epi64((const __m128i*)a)),
                         _mm_cvtepu16_epi32(_mm_loadl_epi64((const __m128i*)b)));
}

// The 4-point Hadamard butterflies over r[0..3] (any order of the outputs: only their sizes count).
inline void hadamard4(__m128i* r)
{
    const __m128i t0 = _mm_add_epi32(r[0], r[1]), t1 = _mm_sub_epi32(r[0], r[1]);
    const __m128i t2 = _mm_add_epi32(r[2], r[3]), t3 = _mm_sub_epi32(r[2], r[3]);
    r[0] = _mm_add_epi32(t0, t2);
    r[1] = _mm_add_epi32(t1, t3);
    r[2] = _mm_sub_epi32(t0, t2);
    r[3] = _mm_sub_epi32(t1, t3);
}

inline void transpose4(__m128i* r)
{
    const __m128i a = _mm_unpacklo_epi32(r[0], r[1]), b = _mm_unpacklo_epi32(r[2], r[3]);
    const __m128i c = _mm_unpackhi_epi32(r[0], r[1]), d = _mm_unpackhi_epi32(r[2], r[3]);
    r[0] = _mm_unpacklo_epi64(a, b);
    r[1] = _mm_unpackhi_epi64(a, b);
    r[2] = _mm_unpacklo_epi64(c, d);
    r[3] = _mm_unpackhi_epi64(c, d);
}

inline int absSum(const __m128i* r, int count)
{
    __m128i sum = _mm_abs_epi32(r[0]);
    for (int i = 1; i < count; i++)
        sum = _mm_add_epi32(sum, _mm_abs_epi32(r[i]));
    sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0x4e));
    sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0xb1));
    return _mm_cvtsi128_si32(sum);
}

// Unnormalised sum of the absolute 4x4 Hadamard coefficients of a - b.
inline int hadamard4x4Sum(const pixel* a, intptr_t strideA, const pixel* b, intptr_t strideB)
{
    __m128i r[4];
    for (int y = 0; y < 4; y++)
        r[y] = diff4(a + y * strideA, b + y * strideB);
    hadamard4(r);
    transpose4(r);
    hadamard4(r);
    return absSum(r, 4);
}

int satd_4x4(pixel* a, intptr_t strideA, pixel* b, intptr_t strideB)
{
    return hadamard4x4Sum(a, strideA, b, strideB) >> 1;
}

// Both halves are summed before the single halving.
int satd_8x4(pixel* a, intptr_t strideA, pixel* b, intptr_t strideB)
{
    return (hadamard4x4Sum(a, strideA, b, strideB) + hadamard4x4Sum(a + 4, strideA, b + 4, strideB)) >> 1;
}

// The 8-point butterflies over r[0..7], stride `step` apart in the array.
inline void hadamard8(__m128i* r, int step)
{
    for (int span = 1; span < 8; span <<= 1)
        for (int i = 0; i < 8; i++)
            if (!(i & span))
            {
                const __m128i x = r[i * step], y = r[(i + span) * step];
                r[i * step] = _mm_add_epi32(x, y);
                r[(i + span) * step] = _mm_sub_epi32(x, y);
            }
}

// Unnormalised sum of the absolute 8x8 Hadamard coefficients: rows as r[2y] (columns 0..3) and
// r[2y + 1] (columns 4..7).
int hadamard8x8Sum(const pixel* a, intptr_t strideA, const pixel* b, intptr_t strideB)
{
    __m128i r[16];
    for (int y = 0; y < 8; y++)
    {
        r[2 * y] = diff4(a + y * strideA, b + y * strideB);
        r[2 * y + 1] = diff4(a + y * strideA + 4, b + y * strideB + 4);
    }
    hadamard8(r, 2);
    hadamard8(r + 1, 2);
    // Transposed as four 4x4 blocks; the off-diagonal blocks trade places.
    __m128i t[16];
    for (int by = 0; by < 2; by++)
        for (int bx = 0; bx < 2; bx++)
        {
            __m128i q[4] = { r[2 * (4 * by) + bx], r[2 * (4 * by + 1) + bx], r[2 * (4 * by + 2) + bx],
                             r[2 * (4 * by + 3) + bx] };
            transpose4(q);
            for (int i = 0; i < 4; i++)
                t[2 * (4 * bx + i) + by] = q[i];
        }
    hadamard8(t, 2);
    hadamard8(t + 1, 2);
    return absSum(t, 16);
}

int sa8d_8x8(pixel* a, intptr_t strideA, pixel* b, intptr_t strideB)
{
    return (hadamard8x8Sum(a, strideA, b, strideB) + 2) >> 2;
}

int sa8d_16x16(pixel* a, intptr_t strideA, pixel* b, intptr_t strideB)
{
    int sum = hadamard8x8Sum(a, strideA, b, strideB)
            + hadamard8x8Sum(a + 8, strideA, b + 8, strideB)
            + hadamard8x8Sum(a + 8 * strideA, strideA, b + 8 * strideB, strideB)
            + hadamard8x8Sum(a + 8 * strideA + 8, strideA, b + 8 * strideB + 8, strideB);
    return (sum + 2) >> 2;
}

// Absolute differences of `Lanes` (8 or 4) samples, added as 32-bit sums: 10-bit differences fit
// 16 bits, their pair sums 32.
template<int Lanes>
inline __m128i sadStep(__m128i acc, const pixel* a, const pixel* b)
{
    const __m128i x = Lanes == 8 ? _mm_loadu_si128((const __m128i*)a) : _mm_loadl_epi64((const __m128i*)a);
    const __m128i y = Lanes == 8 ? _mm_loadu_si128((const __m128i*)b) : _mm_loadl_epi64((const __m128i*)b);
    return _mm_add_epi32(acc, _mm_madd_epi16(_mm_abs_epi16(_mm_sub_epi16(x, y)), _mm_set1_epi16(1)));
}

inline int sum32(__m128i v)
{
    v = _mm_add_epi32(v, _mm_shuffle_epi32(v, 0x4e));
    v = _mm_add_epi32(v, _mm_shuffle_epi32(v, 0xb1));
    return _mm_cvtsi128_si32(v);
}

// The sums of absolute differences of the block at src against each of the Refs references.
template<int W, int H, int Refs>
inline void sads(const pixel* src, intptr_t srcStride, const pixel* const* refs, intptr_t refStride, int32_t* results)
{
    __m128i acc[Refs];
    for (int r = 0; r < Refs; r++)
        acc[r] = _mm_setzero_si128();
    for (int y = 0; y < H; y++)
    {
        for (int x = 0; x + 8 <= W; x += 8)
            for (int r = 0; r < Refs; r++)
                acc[r] = sadStep<8>(acc[r], src + y * srcStride + x, refs[r] + y * refStride + x);
        if (W % 8)
            for (int r = 0; r < Refs; r++)
                acc[r] = sadStep<4>(acc[r], src + y * srcStride + W - 4, refs[r] + y * refStride + W - 4);
    }
    for (int r = 0; r < Refs; r++)
        results[r] = sum32(acc[r]);
}

#include "pixel16-entries.h"

// The portable tiling: satd of 8x4 tiles where the width allows, else 4x4; sa8d of 16x16 tiles
// where they fit, else 8x8, and the satd for blocks 8x8 cannot tile.
template<int W, int H>
constexpr pixelcmp_t satdOf() { return W % 8 == 0 ? tiled<W, H, 8, 4, satd_8x4> : tiled<W, H, 4, 4, satd_4x4>; }

template<int W, int H>
constexpr pixelcmp_t sa8dOf()
{
    if constexpr (W % 8 != 0 || H % 8 != 0)
        return satdOf<W, H>();
    else if constexpr (W % 16 == 0 && H % 16 == 0)
        return tiled<W, H, 16, 16, sa8d_16x16>;
    else
        return tiled<W, H, 8, 8, sa8d_8x8>;
}

constexpr int kSizes[8] = { 4, 8, 12, 16, 24, 32, 48, 64 };

template<int Part>
void setupPartition(EncoderPrimitives& p)
{
    constexpr int W = kSizes[Part / 8];
    constexpr int H = kSizes[Part % 8];
    p.sad[Part] = sad<W, H>;
    p.sad_x3[Part] = sad_x3<W, H>;
    p.sad_x4[Part] = sad_x4<W, H>;
    p.satd[Part] = satdOf<W, H>();
    p.sa8d_inter[Part] = sa8dOf<W, H>();
}

template<int... Parts>
void setupPartitions(EncoderPrimitives& p, std::integer_sequence<int, Parts...>)
{
    (setupPartition<Parts>(p), ...);
}

} // namespace

void Setup_Vec_PixelPrimitives16_sse41(EncoderPrimitives& p)
{
    setupPartitions(p, std::make_integer_sequence<int, NUM_PARTITIONS>());
    p.sa8d[BLOCK_4x4] = satdOf<4, 4>();
    p.sa8d[BLOCK_8x8] = sa8dOf<8, 8>();
    p.sa8d[BLOCK_16x16] = sa8dOf<16, 16>();
    p.sa8d[BLOCK_32x32] = sa8dOf<32, 32>();
    p.sa8d[BLOCK_64x64] = sa8dOf<64, 64>();
}

} // namespace ovra
