// AVX2 block costs: SAD, pixel squared error and SA8D for blocks whose width is a multiple of 16,
// SATD for widths that are multiples of 8. Other blocks keep the SSE4.1 versions. Each returns exactly
// the portable result; 16x16 tiles are rounded on their own as in the portable versions.
#include "hadamard.h"
#include "vec-util.h"

namespace ovra {

namespace {

// Differences of 16 pixels as 16-bit lanes.
inline __m256i diff16(const pixel* a, const pixel* b)
{
    return _mm256_sub_epi16(_mm256_cvtepu8_epi16(load16(a)), _mm256_cvtepu8_epi16(load16(b)));
}

// ---- sum of absolute differences: 32 pixels per step, a 16-pixel rest ----

template<int W, int H>
int sad(pixel* a, intptr_t strideA, pixel* b, intptr_t strideB)
{
    __m256i acc = _mm256_setzero_si256();
    for (int y = 0; y < H; y++, a += strideA, b += strideB)
    {
        int x = 0;
        for (; x + 32 <= W; x += 32)
            acc = _mm256_add_epi64(acc, _mm256_sad_epu8(load32(a + x), load32(b + x)));
        if (W & 16)
            acc = _mm256_add_epi64(acc, _mm256_castsi128_si256(_mm_sad_epu8(load16(a + x), load16(b + x))));
    }
    const __m128i s = _mm_add_epi64(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
    return _mm_cvtsi128_si32(s) + _mm_extract_epi32(s, 2);
}

template<int W, int H>
int sse_pp(pixel* a, intptr_t strideA, pixel* b, intptr_t strideB)
{
    __m256i acc = _mm256_setzero_si256();
    for (int y = 0; y < H; y++, a += strideA, b += strideB)
        for (int x = 0; x < W; x += 16)
        {
            const __m256i d = diff16(a + x, b + x);
            acc = _mm256_add_epi32(acc, _mm256_madd_epi16(d, d));
        }
    return sum32(acc);
}

// ---- Hadamard costs ----

// 256-bit operations of the shared Hadamard steps (all within 128-bit lanes).
struct Ops256
{
    static __m256i add16(__m256i a, __m256i b) { return _mm256_add_epi16(a, b); }
    static __m256i sub16(__m256i a, __m256i b) { return _mm256_sub_epi16(a, b); }
    static __m256i add32(__m256i a, __m256i b) { return _mm256_add_epi32(a, b); }
    static __m256i abs16(__m256i a) { return _mm256_abs_epi16(a); }
    static __m256i madd16(__m256i a, __m256i b) { return _mm256_madd_epi16(a, b); }
    static __m256i unpacklo16(__m256i a, __m256i b) { return _mm256_unpacklo_epi16(a, b); }
    static __m256i unpackhi16(__m256i a, __m256i b) { return _mm256_unpackhi_epi16(a, b); }
    static __m256i unpacklo32(__m256i a, __m256i b) { return _mm256_unpacklo_epi32(a, b); }
    static __m256i unpackhi32(__m256i a, __m256i b) { return _mm256_unpackhi_epi32(a, b); }
    static __m256i unpacklo64(__m256i a, __m256i b) { return _mm256_unpacklo_epi64(a, b); }
    static __m256i unpackhi64(__m256i a, __m256i b) { return _mm256_unpackhi_epi64(a, b); }
    static __m256i ones16() { return _mm256_set1_epi16(1); }
    static __m256i zero() { return _mm256_setzero_si256(); }
};

// Differences of 8 pixels of two rows, row a in the low lane and row a + strideA * 4 in the high
// lane; the high lane is 0 when that row lies below the block.
inline __m256i diff8x2(const pixel* a, intptr_t strideA, const pixel* b, intptr_t strideB, bool below)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i pa = _mm_unpacklo_epi64(load8(a), below ? load8(a + 4 * strideA) : zero);
    const __m128i pb = _mm_unpacklo_epi64(load8(b), below ? load8(b + 4 * strideB) : zero);
    return _mm256_sub_epi16(_mm256_cvtepu8_epi16(pa), _mm256_cvtepu8_epi16(pb));
}

// Widths that are multiples of 8, in 8x4 tiles. The magnitudes of a 4x4 Hadamard transform add up to
// an even number (their parity is that of the coefficient sum, 16 times the first difference), so
// halving each tile's sum equals halving the sum of all tiles: one reduction for the whole block.
// 16 columns of four rows fill one vector; a last 8 columns pair each four rows with the next four.
template<int W, int H>
int satd(pixel* a, intptr_t strideA, pixel* b, intptr_t strideB)
{
    __m256i acc = _mm256_setzero_si256();
    for (int y = 0; y < H; y += 4)
    {
        const pixel* ra = a + y * strideA;
        const pixel* rb = b + y * strideB;
        for (int x = 0; x + 16 <= W; x += 16)
            acc = _mm256_add_epi32(acc, vec::hadamard4x4Sums<Ops256>(
                                            diff16(ra + x, rb + x), diff16(ra + strideA + x, rb + strideB + x),
                                            diff16(ra + 2 * strideA + x, rb + 2 * strideB + x),
                                            diff16(ra + 3 * strideA + x, rb + 3 * strideB + x)));
    }
    if constexpr (W % 16 == 8)
        for (int y = 0; y < H; y += 8)
        {
            const pixel* ra = a + y * strideA + W - 8;
            const pixel* rb = b + y * strideB + W - 8;
            const bool below = y + 4 < H;
            acc = _mm256_add_epi32(acc, vec::hadamard4x4Sums<Ops256>(
                                            diff8x2(ra, strideA, rb, strideB, below),
                                            diff8x2(ra + strideA, strideA, rb + strideB, strideB, below),
                                            diff8x2(ra + 2 * strideA, strideA, rb + 2 * strideB, strideB, below),
                                            diff8x2(ra + 3 * strideA, strideA, rb + 3 * strideB, strideB, below)));
        }
    return sum32(acc) >> 1;
}

// Raw 8x8 Hadamard sums of a 16x8 block (two 8x8 blocks), as 32-bit partial sums.
inline __m256i hadamard16x8(const pixel* a, intptr_t strideA, const pixel* b, intptr_t strideB)
{
    __m256i r[8];
    for (int i = 0; i < 8; i++)
        r[i] = diff16(a + i * strideA, b + i * strideB);
    return vec::hadamard8x8Sums<Ops256>(r);
}

// 16x16 tiles, one rounding each; for square sizes 16 to 64 and the inter sizes tiled by 16.
template<int W, int H>
int sa8d(pixel* a, intptr_t strideA, pixel* b, intptr_t strideB)
{
    int sum = 0;
    for (int y = 0; y < H; y += 16)
        for (int x = 0; x < W; x += 16)
        {
            const pixel* ta = a + y * strideA + x;
            const pixel* tb = b + y * strideB + x;
            const __m256i acc = _mm256_add_epi32(hadamard16x8(ta, strideA, tb, strideB),
                                                 hadamard16x8(ta + 8 * strideA, strideA, tb + 8 * strideB, strideB));
            sum += (sum32(acc) + 2) >> 2;
        }
    return sum;
}

} // namespace

void Setup_Vec_PixelPrimitives_avx2(EncoderPrimitives& p)
{
    forEachPartition([&p](auto part) {
        constexpr int W = partitionWidth(part), H = partitionHeight(part);
        if constexpr (W % 8 == 0)
        {
            p.satd[part] = satd<W, H>;
            if constexpr (H == 4 || H == 12)
                p.sa8d_inter[part] = satd<W, H>;
        }
        if constexpr (W % 16 == 0)
        {
            p.sad[part] = sad<W, H>;
            p.sse_pp[part] = sse_pp<W, H>;
            if constexpr (H % 16 == 0)
                p.sa8d_inter[part] = sa8d<W, H>;
        }
    });
    p.sa8d[BLOCK_16x16] = sa8d<16, 16>;
    p.sa8d[BLOCK_32x32] = sa8d<32, 32>;
    p.sa8d[BLOCK_64x64] = sa8d<64, 64>;
}

} // namespace ovra
