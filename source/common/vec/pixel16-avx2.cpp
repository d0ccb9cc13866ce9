// AVX2 block costs of 16-bit samples (the 10-bit encoder): sad, sad_x3 and sad_x4 of the partitions
// 16 samples or a multiple wide, and the 8x8 Hadamard costs with a row of 8 differences in one
// register of 32-bit lanes (the sa8d slots of every partition 8x8 tiles, tiled as the portable
// costs are). Each gives exactly the portable result.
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

// Unnormalised sum of the absolute 8x8 Hadamard coefficients of a - b.
int hadamard8x8Sum(const pixel* a, intptr_t strideA, const pixel* b, intptr_t strideB)
{
    __m256i r[8];
    for (int y = 0; y < 8; y++)
        r[y] = _mm256_sub_epi32(_mm256_cvtepu16_epi32(_mm_loadu_si128((const __m128i*)(a + y * strideA))),
                                _mm256_cvtepu16_epi32(_mm_loadu_si128((const __m128i*)(b + y * strideB))));
    hadamard8(r);
    transpose8(r);
    hadamard8(r);
    __m256i sum = _mm256_abs_epi32(r[0]);
    for (int i = 1; i < 8; i++)
        sum = _mm256_add_epi32(sum, _mm256_abs_epi32(r[i]));
    __m128i s = _mm_add_epi32(_mm256_castsi256_si128(sum), _mm256_extracti128_si256(sum, 1));
    s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0x4e));
    s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0xb1));
    return _mm_cvtsi128_si32(s);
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

template<int W, int H>
int sad(pixel* a, intptr_t strideA, pixel* b, intptr_t strideB)
{
    int32_t result;
    const pixel* refs[1] = { b };
    sads<W, H, 1>(a, strideA, refs, strideB, &result);
    return result;
}

template<int W, int H>
void sad_x3(pixel* src, pixel* ref0, pixel* ref1, pixel* ref2, intptr_t refStride, int32_t* results)
{
    const pixel* refs[3] = { ref0, ref1, ref2 };
    sads<W, H, 3>(src, ENC_STRIDE, refs, refStride, results);
}

template<int W, int H>
void sad_x4(pixel* src, pixel* ref0, pixel* ref1, pixel* ref2, pixel* ref3, intptr_t refStride, int32_t* results)
{
    const pixel* refs[4] = { ref0, ref1, ref2, ref3 };
    sads<W, H, 4>(src, ENC_STRIDE, refs, refStride, results);
}

template<int W, int H, int T, int (*kernel)(pixel*, intptr_t, pixel*, intptr_t)>
int tiled(pixel* a, intptr_t strideA, pixel* b, intptr_t strideB)
{
    int sum = 0;
    for (int y = 0; y < H; y += T)
        for (int x = 0; x < W; x += T)
            sum += kernel(a + y * strideA + x, strideA, b + y * strideB + x, strideB);
    return sum;
}

// 16x16 tiles where they fit, else 8x8; blocks 8x8 cannot tile keep the satd of the SSE4.1 set.
template<int W, int H>
constexpr pixelcmp_t sa8dOf()
{
    if constexpr (W % 16 == 0 && H % 16 == 0)
        return tiled<W, H, 16, sa8d_16x16>;
    else
        return tiled<W, H, 8, sa8d_8x8>;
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
    if constexpr (W % 8 == 0 && H % 8 == 0)
        p.sa8d_inter[Part] = sa8dOf<W, H>();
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
