// AVX2 block costs of 16-bit samples (the 10-bit encoder): sad, sad_x3 and sad_x4 of the partitions
// 16 samples or a multiple wide, and the Hadamard costs tiled as the portable costs are: in 16-bit
// lanes two 8x4 satd tiles at once (16x4 or 8x8) and the 16x16 sa8d tiles, in 32-bit lanes the
// other 8x4 satd and 8x8 sa8d tiles. Each gives exactly the portable result.
#include "primitives.h"

#include <immintrin.h>

#include <utility>

namespace ovra {
namespace {

// The 8-point butterflies over the rows r[0..7].
inline void hadamard8(__m256i* r)
{
    for (int span = 1; span < 8; span <<= 1)
        for (int i = 0; i < 8; i++)
            if (!(i & span))
            {
                const __m256i x = r[i], y = r[i + span];
                r[i] = _mm256_add_epi32(x, y);
                r[i + span] = _mm256_sub_epi32(x, y);
            }
}

inline void transpose8(__m256i* r)
{
    __m256i t[8], u[8];
    for (int i = 0; i < 4; i++)
    {
        t[2 * i] = _mm256_unpacklo_epi32(r[2 * i], r[2 * i + 1]);
        t[2 * i + 1] = _mm256_unpackhi_epi32(r[2 * i], r[2 * i + 1]);
    }
    for (int i = 0; i < 2; i++)
    {
        u[4 * i] = _mm256_unpacklo_epi64(t[4 * i], t[4 * i + 2]);
        u[4 * i + 1] = _mm256_unpackhi_epi64(t[4 * i], t[4 * i + 2]);
        u[4 * i + 2] = _mm256_unpacklo_epi64(t[4 * i + 1], t[4 * i + 3]);
        u[4 * i + 3] = _mm256_unpackhi_epi64(t[4 * i + 1], t[4 * i + 3]);
    }
    for (int i = 0; i < 4; i++)
    {
        r[i] = _mm256_permute2x128_si256(u[i], u[i + 4], 0x20);
        r[i + 4] = _mm256_permute2x128_si256(u[i], u[i + 4], 0x31);
    }
}

// Differences of the 8 samples of a row as 32-bit lanes.
inline __m256i diff8(const pixel* a, const pixel* b)
{
    return _mm256_sub_epi32(_mm256_cvtepu16_epi32(_mm_loadu_si128((const __m128i*)a)),
                            _mm256_cvtepu16_epi32(_mm_loadu_si128((const __m128i*)b)));
}

inline int absSum(const __m256i* r, int count)
{
    __m256i sum = _mm256_abs_epi32(r[0]);
    for (int i = 1; i < count; i++)
        sum = _mm256_add_epi32(sum, _mm256_abs_epi32(r[i]));
    __m128i v = _mm_add_epi32(_mm256_castsi256_si128(sum), _mm256_extracti128_si256(sum, 1));
    v = _mm_add_epi32(v, _mm_shuffle_epi32(v, 0x4e));
    v = _mm_add_epi32(v, _mm_shuffle_epi32(v, 0xb1));
    return _mm_cvtsi128_si32(v);
}

// The two 4x4 halves of an 8x4 block side by side in the 128-bit halves of each row: the 4-point
// butterflies over the rows, a transpose within each half, the butterflies again; both halves are
// summed before the single halving.
int satd_8x4(pixel* a, intptr_t strideA, pixel* b, intptr_t strideB)
{
    __m256i r[4];
    for (int y = 0; y < 4; y++)
        r[y] = diff8(a + y * strideA, b + y * strideB);
    for (int pass = 0; pass < 2; pass++)
    {
        const __m256i t0 = _mm256_add_epi32(r[0], r[1]), t1 = _mm256_sub_epi32(r[0], r[1]);
        const __m256i t2 = _mm256_add_epi32(r[2], r[3]), t3 = _mm256_sub_epi32(r[2], r[3]);
        r[0] = _mm256_add_epi32(t0, t2);
        r[1] = _mm256_add_epi32(t1, t3);
        r[2] = _mm256_sub_epi32(t0, t2);
        r[3] = _mm256_sub_epi32(t1, t3);
        if (pass == 0)
        {
            const __m256i u0 = _mm256_unpacklo_epi32(r[0], r[1]), u1 = _mm256_unpacklo_epi32(r[2], r[3]);
            const __m256i u2 = _mm256_unpackhi_epi32(r[0], r[1]), u3 = _mm256_unpackhi_epi32(r[2], r[3]);
            r[0] = _mm256_unpacklo_epi64(u0, u1);
            r[1] = _mm256_unpackhi_epi64(u0, u1);
            r[2] = _mm256_unpacklo_epi64(u2, u3);
            r[3] = _mm256_unpackhi_epi64(u2, u3);
        }
    }
    return absSum(r, 4) >> 1;
}

// The satd of two 8x4 tiles, one in each 128-bit half: side by side in a 16x4 block (Stacked false)
// or one above the other in an 8x8 block (Stacked true). 10-bit differences fit 16-bit lanes through
// all 4x4 butterflies; the last level is folded into the sum as |x + y| + |x - y| = 2 max(|x|, |y|),
// so every 4x4 sum is even and the halving of each tile is exact: the sum of the maxima.
template<bool Stacked>
int satdPair(pixel* a, intptr_t strideA, pixel* b, intptr_t strideB)
{
    __m256i r[4];
    for (int y = 0; y < 4; y++)
    {
        const pixel* ra = a + y * strideA;
        const pixel* rb = b + y * strideB;
        const __m256i va = Stacked ? _mm256_set_m128i(_mm_loadu_si128((const __m128i*)(ra + 4 * strideA)), _mm_loadu_si128((const __m128i*)ra))
                                   : _mm256_loadu_si256((const __m256i*)ra);
        const __m256i vb = Stacked ? _mm256_set_m128i(_mm_loadu_si128((const __m128i*)(rb + 4 * strideB)), _mm_loadu_si128((const __m128i*)rb))
                                   : _mm256_loadu_si256((const __m256i*)rb);
        r[y] = _mm256_sub_epi16(va, vb);
    }
    const __m256i t0 = _mm256_add_epi16(r[0], r[1]), t1 = _mm256_sub_epi16(r[0], r[1]);
    const __m256i t2 = _mm256_add_epi16(r[2], r[3]), t3 = _mm256_sub_epi16(r[2], r[3]);
    r[0] = _mm256_add_epi16(t0, t2);
    r[1] = _mm256_add_epi16(t1, t3);
    r[2] = _mm256_sub_epi16(t0, t2);
    r[3] = _mm256_sub_epi16(t1, t3);
    // per 4x4 block: columns 0 and 1 in one register, 2 and 3 in another
    const __m256i lo01 = _mm256_unpacklo_epi16(r[0], r[1]), lo23 = _mm256_unpacklo_epi16(r[2], r[3]);
    const __m256i hi01 = _mm256_unpackhi_epi16(r[0], r[1]), hi23 = _mm256_unpackhi_epi16(r[2], r[3]);
    const __m256i ones = _mm256_set1_epi16(1);
    __m256i sum = _mm256_setzero_si256();
    for (const auto& block : { std::make_pair(lo01, lo23), std::make_pair(hi01, hi23) })
    {
        const __m256i c01 = _mm256_unpacklo_epi32(block.first, block.second);
        const __m256i c23 = _mm256_unpackhi_epi32(block.first, block.second);
        const __m256i p = _mm256_add_epi16(c01, c23), m = _mm256_sub_epi16(c01, c23);
        const __m256i x = _mm256_unpacklo_epi64(p, m), y = _mm256_unpackhi_epi64(p, m);
        sum = _mm256_add_epi32(sum, _mm256_madd_epi16(_mm256_max_epi16(_mm256_abs_epi16(x), _mm256_abs_epi16(y)), ones));
    }
    __m128i v = _mm_add_epi32(_mm256_castsi256_si128(sum), _mm256_extracti128_si256(sum, 1));
    v = _mm_add_epi32(v, _mm_shuffle_epi32(v, 0x4e));
    v = _mm_add_epi32(v, _mm_shuffle_epi32(v, 0xb1));
    return _mm_cvtsi128_si32(v);
}

// Unnormalised sum of the absolute 8x8 Hadamard coefficients of a - b.
int hadamard8x8Sum(const pixel* a, intptr_t strideA, const pixel* b, intptr_t strideB)
{
    __m256i r[8];
    for (int y = 0; y < 8; y++)
        r[y] = diff8(a + y * strideA, b + y * strideB);
    hadamard8(r);
    transpose8(r);
    hadamard8(r);
    return absSum(r, 8);
}

int sa8d_8x8(pixel* a, intptr_t strideA, pixel* b, intptr_t strideB)
{
    return (hadamard8x8Sum(a, strideA, b, strideB) + 2) >> 2;
}

// Unnormalised sum of the absolute 8x8 Hadamard coefficients of a - b for the two 8x8 blocks side by
// side in a 16x8 block, each in one 128-bit half, in 16-bit lanes: 10-bit differences grow to at
// most 8 x 1023 through the butterflies over the rows and 32 x 1023 through two levels over the
// columns. The last level is folded into the sum as |x + y| + |x - y| = 2 max(|x|, |y|), whose
// maxima still fit 16 bits.
int hadamard16x8Sum(const pixel* a, intptr_t strideA, const pixel* b, intptr_t strideB)
{
    __m256i r[8];
    for (int y = 0; y < 8; y++)
        r[y] = _mm256_sub_epi16(_mm256_loadu_si256((const __m256i*)(a + y * strideA)),
                                _mm256_loadu_si256((const __m256i*)(b + y * strideB)));
    for (int span = 1; span < 8; span <<= 1)
        for (int i = 0; i < 8; i++)
            if (!(i & span))
            {
                const __m256i x = r[i], y = r[i + span];
                r[i] = _mm256_add_epi16(x, y);
                r[i + span] = _mm256_sub_epi16(x, y);
            }
    // transpose each half: row i then holds column i of both blocks
    __m256i t[8], u[8];
    for (int i = 0; i < 4; i++)
    {
        t[i] = _mm256_unpacklo_epi16(r[2 * i], r[2 * i + 1]);
        t[i + 4] = _mm256_unpackhi_epi16(r[2 * i], r[2 * i + 1]);
    }
    for (int h = 0; h < 2; h++)
        for (int i = 0; i < 2; i++)
        {
            u[4 * h + 2 * i] = _mm256_unpacklo_epi32(t[4 * h + 2 * i], t[4 * h + 2 * i + 1]);
            u[4 * h + 2 * i + 1] = _mm256_unpackhi_epi32(t[4 * h + 2 * i], t[4 * h + 2 * i + 1]);
        }
    for (int h = 0; h < 2; h++)
        for (int i = 0; i < 2; i++)
        {
            r[4 * h + 2 * i] = _mm256_unpacklo_epi64(u[4 * h + i], u[4 * h + i + 2]);
            r[4 * h + 2 * i + 1] = _mm256_unpackhi_epi64(u[4 * h + i], u[4 * h + i + 2]);
        }
    for (int span = 1; span < 4; span <<= 1)
        for (int i = 0; i < 8; i++)
            if (!(i & span))
            {
                const __m256i x = r[i], y = r[i + span];
                r[i] = _mm256_add_epi16(x, y);
                r[i + span] = _mm256_sub_epi16(x, y);
            }
    const __m256i ones = _mm256_set1_epi16(1);
    __m256i sum = _mm256_setzero_si256();
    for (int i = 0; i < 4; i++)
        sum = _mm256_add_epi32(sum, _mm256_madd_epi16(_mm256_max_epi16(_mm256_abs_epi16(r[i]), _mm256_abs_epi16(r[i + 4])), ones));
    __m128i v = _mm_add_epi32(_mm256_castsi256_si128(sum), _mm256_extracti128_si256(sum, 1));
    v = _mm_add_epi32(v, _mm_shuffle_epi32(v, 0x4e));
    v = _mm_add_epi32(v, _mm_shuffle_epi32(v, 0xb1));
    return 2 * _mm_cvtsi128_si32(v);
}

int sa8d_16x16(pixel* a, intptr_t strideA, pixel* b, intptr_t strideB)
{
    int sum = hadamard16x8Sum(a, strideA, b, strideB) + hadamard16x8Sum(a + 8 * strideA, strideA, b + 8 * strideB, strideB);
    return (sum + 2) >> 2;
}

// The sums of absolute differences of a block 16 or a multiple of 16 samples wide at src against
// each of the Refs references; 10-bit differences fit 16 bits, their pair sums 32.
template<int W, int H, int Refs>
inline void sads(const pixel* src, intptr_t srcStride, const pixel* const* refs, intptr_t refStride, int32_t* results)
{
    const __m256i ones = _mm256_set1_epi16(1);
    __m256i acc[Refs];
    for (int r = 0; r < Refs; r++)
        acc[r] = _mm256_setzero_si256();
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x += 16)
        {
            const __m256i s = _mm256_loadu_si256((const __m256i*)(src + y * srcStride + x));
            for (int r = 0; r < Refs; r++)
            {
                const __m256i d = _mm256_loadu_si256((const __m256i*)(refs[r] + y * refStride + x));
                acc[r] = _mm256_add_epi32(acc[r], _mm256_madd_epi16(_mm256_abs_epi16(_mm256_sub_epi16(s, d)), ones));
            }
        }
    for (int r = 0; r < Refs; r++)
    {
        __m128i v = _mm_add_epi32(_mm256_castsi256_si128(acc[r]), _mm256_extracti128_si256(acc[r], 1));
        v = _mm_add_epi32(v, _mm_shuffle_epi32(v, 0x4e));
        v = _mm_add_epi32(v, _mm_shuffle_epi32(v, 0xb1));
        results[r] = _mm_cvtsi128_si32(v);
    }
}

#include "pixel16-entries.h"

// 16x16 tiles where they fit, else 8x8; blocks 8x8 cannot tile keep the satd of the SSE4.1 set.
template<int W, int H>
constexpr pixelcmp_t sa8dOf()
{
    if constexpr (W % 16 == 0 && H % 16 == 0)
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
    if constexpr (W % 16 == 0)
    {
        p.sad[Part] = sad<W, H>;
        p.sad_x3[Part] = sad_x3<W, H>;
        p.sad_x4[Part] = sad_x4<W, H>;
    }
    if constexpr (W % 16 == 0)
        p.satd[Part] = tiled<W, H, 16, 4, satdPair<false>>;
    else if constexpr (W % 8 == 0 && H % 8 == 0)
        p.satd[Part] = tiled<W, H, 8, 8, satdPair<true>>;
    else if constexpr (W % 8 == 0)
        p.satd[Part] = tiled<W, H, 8, 4, satd_8x4>;
    if constexpr (W % 8 == 0 && H % 8 == 0)
        p.sa8d_inter[Part] = sa8dOf<W, H>();
    else if constexpr (W % 8 == 0)
        p.sa8d_inter[Part] = tiled<W, H, 8, 4, satd_8x4>; // the satd, as the portable cost takes it
}

template<int... Parts>
void setupPartitions(EncoderPrimitives& p, std::integer_sequence<int, Parts...>)
{
    (setupPartition<Parts>(p), ...);
}

} // namespace

void Setup_Vec_PixelPrimitives16_avx2(EncoderPrimitives& p)
{
    setupPartitions(p, std::make_integer_sequence<int, NUM_PARTITIONS>());
    p.sa8d[BLOCK_8x8] = sa8dOf<8, 8>();
    p.sa8d[BLOCK_16x16] = sa8dOf<16, 16>();
    p.sa8d[BLOCK_32x32] = sa8dOf<32, 32>();
    p.sa8d[BLOCK_64x64] = sa8dOf<64, 64>();
}

} // namespace ovra
