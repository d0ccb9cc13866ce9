// SSE4.1 transforms, quantization and dequantization. Each 2-D transform is two matrix products of 16-bit
// matrices with the portable versions' rounding and 16-bit saturation after each; the products are
// exact in 32 bits (one factor is always a basis coefficient of magnitude 90 or less), so the results
// equal the portable butterflies bit for bit.
#include "dct.h"
#include "primitives.h"

#include <smmintrin.h>

#include <cstring>

namespace ovra {

namespace {

inline __m128i load8(const void* p) { return _mm_loadl_epi64((const __m128i*)p); }
inline __m128i load16(const void* p) { return _mm_loadu_si128((const __m128i*)p); }

// Rows k and k + 1 of an N x N matrix interleaved per column: row k / 2 holds (m[k][c], m[k + 1][c])
// for c = 0 .. N - 1, the operand layout of pmaddwd.
template<int N>
struct PairRows
{
    alignas(16) int16_t v[N / 2][2 * N];
};

template<int N>
void interleave(const int16_t* m, intptr_t stride, PairRows<N>& out)
{
    for (int k = 0; k < N; k += 2)
    {
        const int16_t* r0 = m + k * stride;
        const int16_t* r1 = r0 + stride;
        int16_t* dst = out.v[k / 2];
        if (N == 4)
            _mm_store_si128((__m128i*)dst, _mm_unpacklo_epi16(load8(r0), load8(r1)));
        else
            for (int c = 0; c < N; c += 8)
            {
                const __m128i a = load16(r0 + c), b = load16(r1 + c);
                _mm_store_si128((__m128i*)(dst + 2 * c), _mm_unpacklo_epi16(a, b));
                _mm_store_si128((__m128i*)(dst + 2 * c + 8), _mm_unpackhi_epi16(a, b));
            }
    }
}

// acc[g] = sum over k of a[k] x b[k][4g .. 4g + 3], a one row of N 16-bit values.
// The loops are unrolled so that the accumulators stay in registers.
template<int N>
inline void rowTimesMatrix(const int16_t* a, const PairRows<N>& b, __m128i* acc)
{
#pragma GCC unroll 8
    for (int g = 0; g < N / 4; g++)
        acc[g] = _mm_setzero_si128();
#pragma GCC unroll 16
    for (int k = 0; k < N; k += 2)
    {
        int32_t pair;
        std::memcpy(&pair, a + k, sizeof(pair));
        const __m128i av = _mm_set1_epi32(pair);
#pragma GCC unroll 8
        for (int g = 0; g < N / 4; g++)
            acc[g] = _mm_add_epi32(acc[g], _mm_madd_epi16(av, _mm_load_si128((const __m128i*)(b.v[k / 2] + 8 * g))));
    }
}

inline __m128i roundShift(__m128i v, int shift)
{
    return _mm_srai_epi32(_mm_add_epi32(v, _mm_set1_epi32(1 << (shift - 1))), shift);
}

// out = a x b, each result rounded, shifted and saturated to 16 bits.
template<int N>
void product16(const int16_t* a, intptr_t strideA, const PairRows<N>& b, int shift, int16_t* out, intptr_t strideOut)
{
    __m128i acc[N / 4];
    for (int r = 0; r < N; r++)
    {
        rowTimesMatrix<N>(a + r * strideA, b, acc);
        if (N == 4)
        {
            const __m128i v = roundShift(acc[0], shift);
            _mm_storel_epi64((__m128i*)(out + r * strideOut), _mm_packs_epi32(v, v));
        }
        else
#pragma GCC unroll 4
            for (int g = 0; g < N / 4; g += 2)
                _mm_storeu_si128((__m128i*)(out + r * strideOut + 4 * g),
                                 _mm_packs_epi32(roundShift(acc[g], shift), roundShift(acc[g + 1], shift)));
    }
}

// The same with 32-bit results, saturated to the 16-bit range.
template<int N>
void product32(const int16_t* a, intptr_t strideA, const PairRows<N>& b, int shift, int32_t* out)
{
    const __m128i lo = _mm_set1_epi32(-32768), hi = _mm_set1_epi32(32767);
    __m128i acc[N / 4];
    for (int r = 0; r < N; r++)
    {
        rowTimesMatrix<N>(a + r * strideA, b, acc);
#pragma GCC unroll 8
        for (int g = 0; g < N / 4; g++)
            _mm_storeu_si128((__m128i*)(out + r * N + 4 * g), _mm_min_epi32(_mm_max_epi32(roundShift(acc[g], shift), lo), hi));
    }
}

// A basis matrix T, its transpose and both in pair-row layout, built once at set-up.
template<int N>
struct Basis
{
    const int16_t* t;
    alignas(16) int16_t transposed[N][N];
    PairRows<N> tPairs;
    PairRows<N> transposedPairs;

    void build(const int16_t* matrix)
    {
        t = matrix;
        for (int i = 0; i < N; i++)
            for (int j = 0; j < N; j++)
                transposed[i][j] = matrix[j * N + i];
        interleave<N>(matrix, N, tPairs);
        interleave<N>(&transposed[0][0], N, transposedPairs);
    }
};

Basis<4> g_dstBasis, g_dct4Basis;
Basis<8> g_dct8Basis;
Basis<16> g_dct16Basis;
Basis<32> g_dct32Basis;

constexpr int log2Of(int n) { return n <= 1 ? 0 : 1 + log2Of(n >> 1); }

// Rows of the residual first: B = R x T' (shift log2 N - 1), then coeff = T x B (shift log2 N + 6).
template<int N, Basis<N>& basis>
void forward(int16_t* residual, int32_t* coeff, intptr_t stride)
{
    alignas(16) int16_t rows[N][N];
    PairRows<N> rowPairs;
    product16<N>(residual, stride, basis.transposedPairs, log2Of(N) - 1, &rows[0][0], N);
    interleave<N>(&rows[0][0], N, rowPairs);
    product32<N>(basis.t, N, rowPairs, log2Of(N) + 6, coeff);
}

// Coefficients as 16-bit values (their low halves), columns first: P = T' x C (shift 7), then
// residual = P x T (shift 12).
template<int N, Basis<N>& basis>
void inverse(int32_t* coeff, int16_t* residual, intptr_t stride)
{
    alignas(16) int16_t narrow[N][N];
    for (int i = 0; i < N * N; i += 4)
    {
        const __m128i c = _mm_srai_epi32(_mm_slli_epi32(load16(coeff + i), 16), 16);
        _mm_storel_epi64((__m128i*)(&narrow[0][0] + i), _mm_packs_epi32(c, c));
    }
    PairRows<N> pairs;
    interleave<N>(&narrow[0][0], N, pairs);
    alignas(16) int16_t columns[N][N];
    product16<N>(&basis.transposed[0][0], N, pairs, 7, &columns[0][0], N);
    product16<N>(&columns[0][0], N, basis.tPairs, 12, residual, stride);
}

// The flat-list scaling (level x scale << per + round) >> (log2 size + 3), saturated to 16 bits, in
// 32 bits: levels beyond the one that already saturates are clamped to it first, which leaves every
// result unchanged and keeps the products below 2^24. Scaling lists keep the portable version.
dequant_t g_portableDequant;

void dequant(const int32_t* levels, int32_t* coeff, int width, int height, int per, int rem, bool useScalingList,
             unsigned int log2Size, int32_t* dequantScale)
{
    if (useScalingList)
    {
        g_portableDequant(levels, coeff, width, height, per, rem, useScalingList, log2Size, dequantScale);
        return;
    }
    const int shift = (int)log2Size + 3;
    const int32_t scale = (g_invQuantScales[rem] * 16) << per;
    const int32_t saturating = (int32_t)(((int64_t)32768 << shift) / scale) + 2;
    const __m128i s = _mm_set1_epi32(scale);
    const __m128i lmax = _mm_set1_epi32(saturating), lmin = _mm_set1_epi32(-saturating);
    const __m128i lo = _mm_set1_epi32(-32768), hi = _mm_set1_epi32(32767);
    for (int i = 0; i < width * height; i += 4)
    {
        const __m128i l = _mm_min_epi32(_mm_max_epi32(load16(levels + i), lmin), lmax);
        const __m128i v = roundShift(_mm_mullo_epi32(l, s), shift);
        _mm_storeu_si128((__m128i*)(coeff + i), _mm_min_epi32(_mm_max_epi32(v, lo), hi));
    }
}

// Scalar quantization, four coefficients at a time: the products |c| x scale are formed in 64 bits
// (two lanes at a time), the levels and remainders then fit 32 bits for every coefficient of a
// transform (16-bit magnitudes) at every scale a flat or coded list yields.
uint32_t quant(int32_t* coeff, int32_t* quantScale, int32_t* deltaU, int32_t* levels, int qBits, int add, int count,
               int32_t* lastPos)
{
    const __m128i addWide = _mm_set1_epi64x(add);
    const __m128i shift = _mm_cvtsi32_si128(qBits);
    const __m128i deltaShift = _mm_cvtsi32_si128(qBits - 8);
    const __m128i lo = _mm_set1_epi32(-32768), hi = _mm_set1_epi32(32767);
    __m128i sum = _mm_setzero_si128();
    int32_t last = -1;
    for (int i = 0; i < count; i += 4)
    {
        const __m128i c = load16(coeff + i);
        const __m128i q = load16(quantScale + i);
        const __m128i magnitude = _mm_abs_epi32(c);
        // lanes 0 and 2, then 1 and 3
        const __m128i productEven = _mm_mul_epu32(magnitude, q);
        const __m128i productOdd = _mm_mul_epu32(_mm_srli_epi64(magnitude, 32), _mm_srli_epi64(q, 32));
        const __m128i levelEven = _mm_srl_epi64(_mm_add_epi64(productEven, addWide), shift);
        const __m128i levelOdd = _mm_srl_epi64(_mm_add_epi64(productOdd, addWide), shift);
        const __m128i level = _mm_blend_epi16(levelEven, _mm_slli_epi64(levelOdd, 32), 0xCC);
        const __m128i restEven = _mm_sub_epi64(productEven, _mm_sll_epi64(levelEven, shift));
        const __m128i restOdd = _mm_sub_epi64(productOdd, _mm_sll_epi64(levelOdd, shift));
        const __m128i rest = _mm_blend_epi16(restEven, _mm_slli_epi64(restOdd, 32), 0xCC);
        _mm_storeu_si128((__m128i*)(deltaU + i), _mm_sra_epi32(rest, deltaShift));
        _mm_storeu_si128((__m128i*)(levels + i), _mm_min_epi32(_mm_max_epi32(_mm_sign_epi32(level, c), lo), hi));
        sum = _mm_add_epi32(sum, level);
        const int nonZero = _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpgt_epi32(level, _mm_setzero_si128())));
        if (nonZero)
            last = i + 31 - __builtin_clz((unsigned)nonZero);
    }
    *lastPos = last;
    sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, _MM_SHUFFLE(1, 0, 3, 2)));
    sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, _MM_SHUFFLE(2, 3, 0, 1)));
    return (uint32_t)_mm_cvtsi128_si32(sum);
}

} // namespace

void Setup_Vec_DCTPrimitives_sse41(EncoderPrimitives& p)
{
    g_dstBasis.build(&g_dst4[0][0]);
    g_dct4Basis.build(&g_t4[0][0]);
    g_dct8Basis.build(&g_t8[0][0]);
    g_dct16Basis.build(&g_t16[0][0]);
    g_dct32Basis.build(&g_t32[0][0]);

    p.dct[DST_4x4] = forward<4, g_dstBasis>;
    p.dct[DCT_4x4] = forward<4, g_dct4Basis>;
    p.dct[DCT_8x8] = forward<8, g_dct8Basis>;
    p.dct[DCT_16x16] = forward<16, g_dct16Basis>;
    p.dct[DCT_32x32] = forward<32, g_dct32Basis>;

    p.idct[IDST_4x4] = inverse<4, g_dstBasis>;
    p.idct[IDCT_4x4] = inverse<4, g_dct4Basis>;
    p.idct[IDCT_8x8] = inverse<8, g_dct8Basis>;
    p.idct[IDCT_16x16] = inverse<16, g_dct16Basis>;
    p.idct[IDCT_32x32] = inverse<32, g_dct32Basis>;

    p.quant = quant;
    if (p.dequant != dequant)
        g_portableDequant = p.dequant;
    p.dequant = dequant;
}

} // namespace ovra
