// SSE4.1 transforms, quantization and dequantization. Each 2-D transform is two passes with the
// portable versions' rounding and 16-bit saturation after each. A pass is a matrix product of 16-bit
// matrices, exact in 32 bits (one factor is always a basis coefficient of magnitude 90 or less), so the
// results equal the portable butterflies bit for bit. The forward DCT passes first fold their inputs
// (x[n] + x[N - 1 - n] for the even frequencies, x[n] - x[N - 1 - n] for the odd ones), which halves the
// products; a fold that would not fit 16 bits falls back to the full product for that row or pass.
#include "dct.h"
#include "flat-dequant.h"
#include "vec-util.h"

#include <cmath>
#include <cstring>

namespace ovra {

namespace {

// Rows k and k + 1 of a K x W matrix interleaved per column: row k / 2 holds (m[k][c], m[k + 1][c])
// for c = 0 .. W - 1, the operand layout of pmaddwd.
template<int K, int W = K>
struct PairRows
{
    alignas(16) int16_t v[K / 2][2 * W];
};

template<int K, int W>
void interleave(const int16_t* m, intptr_t stride, PairRows<K, W>& out)
{
    for (int k = 0; k < K; k += 2)
    {
        const int16_t* r0 = m + k * stride;
        const int16_t* r1 = r0 + stride;
        int16_t* dst = out.v[k / 2];
        if (W == 4)
            _mm_store_si128((__m128i*)dst, _mm_unpacklo_epi16(load8(r0), load8(r1)));
        else
            for (int c = 0; c < W; c += 8)
            {
                const __m128i a = load16(r0 + c), b = load16(r1 + c);
                _mm_store_si128((__m128i*)(dst + 2 * c), _mm_unpacklo_epi16(a, b));
                _mm_store_si128((__m128i*)(dst + 2 * c + 8), _mm_unpackhi_epi16(a, b));
            }
    }
}

// acc[g] = sum over k of a[k] x b[k][4g .. 4g + 3], a one row of K 16-bit values.
// The loops are unrolled so that the accumulators stay in registers.
template<int K, int W>
inline void rowTimesMatrix(const int16_t* a, const PairRows<K, W>& b, __m128i* acc)
{
#pragma GCC unroll 8
    for (int g = 0; g < W / 4; g++)
        acc[g] = _mm_setzero_si128();
#pragma GCC unroll 16
    for (int k = 0; k < K; k += 2)
    {
        int32_t pair;
        std::memcpy(&pair, a + k, sizeof(pair));
        const __m128i av = _mm_set1_epi32(pair);
#pragma GCC unroll 8
        for (int g = 0; g < W / 4; g++)
            acc[g] = _mm_add_epi32(acc[g], _mm_madd_epi16(av, _mm_load_si128((const __m128i*)(b.v[k / 2] + 8 * g))));
    }
}

inline __m128i roundShift(__m128i v, int shift)
{
    return _mm_srai_epi32(_mm_add_epi32(v, _mm_set1_epi32(1 << (shift - 1))), shift);
}

// Rounds, shifts and saturates the W sums of acc to 16 bits: W / 8 vectors, or one half-filled for W = 4.
template<int W>
inline void packSums(const __m128i* acc, int shift, __m128i* packed)
{
    if (W == 4)
        packed[0] = _mm_packs_epi32(roundShift(acc[0], shift), roundShift(acc[0], shift));
    else
#pragma GCC unroll 4
        for (int g = 0; g < W / 4; g += 2)
            packed[g / 2] = _mm_packs_epi32(roundShift(acc[g], shift), roundShift(acc[g + 1], shift));
}

template<int W>
inline void storeRow16(const __m128i* packed, int16_t* out)
{
    if (W == 4)
        store8(out, packed[0]);
    else
#pragma GCC unroll 4
        for (int g = 0; g < W / 8; g++)
            store16(out + 8 * g, packed[g]);
}

// out = a x b, each result rounded, shifted and saturated to 16 bits.
template<int N>
void product16(const int16_t* a, intptr_t strideA, const PairRows<N>& b, int shift, int16_t* out, intptr_t strideOut)
{
    __m128i acc[N / 4], packed[(N + 7) / 8];
    for (int r = 0; r < N; r++)
    {
        rowTimesMatrix<N, N>(a + r * strideA, b, acc);
        packSums<N>(acc, shift, packed);
        storeRow16<N>(packed, out + r * strideOut);
    }
}

// out (Rows x W, row stride strideOut) = a (Rows x K) x b with 32-bit results saturated to the 16-bit range.
template<int Rows, int K, int W>
void product32(const int16_t* a, intptr_t strideA, const PairRows<K, W>& b, int shift, int32_t* out, intptr_t strideOut)
{
    const __m128i lo = _mm_set1_epi32(-32768), hi = _mm_set1_epi32(32767);
    __m128i acc[W / 4];
    for (int r = 0; r < Rows; r++)
    {
        rowTimesMatrix<K, W>(a + r * strideA, b, acc);
#pragma GCC unroll 8
        for (int g = 0; g < W / 4; g++)
            store16(out + r * strideOut + 4 * g, _mm_min_epi32(_mm_max_epi32(roundShift(acc[g], shift), lo), hi));
    }
}

// A basis matrix T, its transpose and both in pair-row layout, built once at set-up. For the folded
// forward passes (N >= 8) also the odd rows T[2j + 1][n] over n < N / 2, plain and transposed in
// pair-row layout.
template<int N>
struct Basis
{
    static constexpr int H = N / 2;
    const int16_t* t;
    alignas(16) int16_t transposed[N][N];
    PairRows<N> tPairs;
    PairRows<N> transposedPairs;
    alignas(16) int16_t oddRows[H][H];
    PairRows<H> oddColumnPairs;

    void build(const int16_t* matrix)
    {
        t = matrix;
        for (int i = 0; i < N; i++)
            for (int j = 0; j < N; j++)
                transposed[i][j] = matrix[j * N + i];
        interleave<N, N>(matrix, N, tPairs);
        interleave<N, N>(&transposed[0][0], N, transposedPairs);
        if constexpr (N >= 8)
        {
            int16_t oddColumns[H][H];
            for (int j = 0; j < H; j++)
                for (int n = 0; n < H; n++)
                    oddRows[j][n] = oddColumns[n][j] = matrix[(2 * j + 1) * N + n];
            interleave<H, H>(&oddColumns[0][0], H, oddColumnPairs);
        }
    }
};

Basis<4> g_dstBasis, g_dct4Basis;
Basis<8> g_dct8Basis;
Basis<16> g_dct16Basis;
Basis<32> g_dct32Basis;

constexpr int log2Of(int n) { return n <= 1 ? 0 : 1 + log2Of(n >> 1); }

// Lanes where a 16-bit sum or difference wrapped: the wrapping and the saturating results differ.
inline __m128i wrapped(__m128i a, __m128i b)
{
    return _mm_or_si128(_mm_xor_si128(_mm_add_epi16(a, b), _mm_adds_epi16(a, b)),
                        _mm_xor_si128(_mm_sub_epi16(a, b), _mm_subs_epi16(a, b)));
}

// sums[n] = x[n] + x[N - 1 - n], diffs[n] = x[n] - x[N - 1 - n] for n < N / 2; false when one leaves 16 bits.
template<int N>
inline bool foldRow(const int16_t* x, int16_t* sums, int16_t* diffs)
{
    if (N == 8)
    {
        const __m128i a = load8(x), b = _mm_shufflelo_epi16(load8(x + 4), _MM_SHUFFLE(0, 1, 2, 3));
        store8(sums, _mm_add_epi16(a, b));
        store8(diffs, _mm_sub_epi16(a, b));
        return _mm_test_all_zeros(_mm_unpacklo_epi64(wrapped(a, b), _mm_setzero_si128()), _mm_set1_epi8(-1));
    }
    const __m128i reverse = _mm_setr_epi8(14, 15, 12, 13, 10, 11, 8, 9, 6, 7, 4, 5, 2, 3, 0, 1);
    __m128i bad = _mm_setzero_si128();
#pragma GCC unroll 2
    for (int n = 0; n < N / 2; n += 8)
    {
        const __m128i a = load16(x + n), b = _mm_shuffle_epi8(load16(x + N - 8 - n), reverse);
        store16(sums + n, _mm_add_epi16(a, b));
        store16(diffs + n, _mm_sub_epi16(a, b));
        bad = _mm_or_si128(bad, wrapped(a, b));
    }
    return _mm_test_all_zeros(bad, bad);
}

template<int M> const Basis<M>& dctBasis();
template<> const Basis<4>& dctBasis<4>() { return g_dct4Basis; }
template<> const Basis<8>& dctBasis<8>() { return g_dct8Basis; }
template<> const Basis<16>& dctBasis<16>() { return g_dct16Basis; }
template<> const Basis<32>& dctBasis<32>() { return g_dct32Basis; }

// The M-point transform of the M values x, rounded, shifted and saturated to 16 bits, in frequency order
// (M / 8 vectors, one half-filled for M = 4). The odd frequencies come from the folded differences, the
// even ones are the half-size transform of the folded sums; a fold that would leave 16 bits takes the
// full product at that size.
template<int M>
inline void foldedRow(const int16_t* x, int shift, __m128i* packed)
{
    const Basis<M>& basis = dctBasis<M>();
    if constexpr (M >= 8)
    {
        constexpr int H = M / 2;
        alignas(16) int16_t sums[H], diffs[H];
        if (foldRow<M>(x, sums, diffs))
        {
            __m128i acc[H / 4], even[(H + 7) / 8], odd[(H + 7) / 8];
            foldedRow<H>(sums, shift, even);
            rowTimesMatrix<H, H>(diffs, basis.oddColumnPairs, acc);
            packSums<H>(acc, shift, odd);
#pragma GCC unroll 2
            for (int g = 0; g < (H + 7) / 8; g++)
            {
                packed[2 * g] = _mm_unpacklo_epi16(even[g], odd[g]);
                if constexpr (H >= 8)
                    packed[2 * g + 1] = _mm_unpackhi_epi16(even[g], odd[g]);
            }
            return;
        }
    }
    __m128i acc[M / 4];
    rowTimesMatrix<M, M>(x, basis.transposedPairs, acc);
    packSums<M>(acc, shift, packed);
}

// Columns of M rows of N row results: coeff rows 0, 1, .. M - 1 at coeffStride = T_M x rows (shift as given).
// The odd frequencies come from the folded differences rows[k] - rows[M - 1 - k]; the even ones are the
// half-size transform of the folded sums, as the even rows of T_M are T_M/2. A fold that would leave 16
// bits takes the full product at that size.
template<int M, int N>
void foldedColumns(const int16_t* rows, int shift, int32_t* coeff, intptr_t coeffStride)
{
    const Basis<M>& basis = dctBasis<M>();
    if constexpr (M >= 8)
    {
        constexpr int H = M / 2;
        alignas(16) int16_t sums[H][N], diffs[H][N];
        __m128i bad = _mm_setzero_si128();
        for (int k = 0; k < H; k++)
#pragma GCC unroll 4
            for (int c = 0; c < N; c += 8)
            {
                const __m128i a = load16(rows + k * N + c), b = load16(rows + (M - 1 - k) * N + c);
                _mm_store_si128((__m128i*)(sums[k] + c), _mm_add_epi16(a, b));
                _mm_store_si128((__m128i*)(diffs[k] + c), _mm_sub_epi16(a, b));
                bad = _mm_or_si128(bad, wrapped(a, b));
            }
        if (_mm_test_all_zeros(bad, bad))
        {
            PairRows<H, N> pairs;
            interleave<H, N>(&diffs[0][0], N, pairs);
            product32<H, H, N>(&basis.oddRows[0][0], H, pairs, shift, coeff + coeffStride, 2 * coeffStride);
            foldedColumns<H, N>(&sums[0][0], shift, coeff, 2 * coeffStride);
            return;
        }
    }
    PairRows<M, N> pairs;
    interleave<M, N>(rows, N, pairs);
    product32<M, M, N>(basis.t, M, pairs, shift, coeff, coeffStride);
}

// Rows of the residual first (shift log2 N - 1 at 8 bits, one more per further bit of sample depth),
// then the columns of that result (shift log2 N + 6).
template<int N, Basis<N>& basis>
void forward(int16_t* residual, int32_t* coeff, intptr_t stride)
{
    alignas(16) int16_t rows[N][N];
    if constexpr (N >= 8)
    {
        __m128i packed[N / 8];
        for (int r = 0; r < N; r++)
        {
            foldedRow<N>(residual + r * stride, log2Of(N) - 1 + BIT_DEPTH - 8, packed);
            storeRow16<N>(packed, rows[r]);
        }
        foldedColumns<N, N>(&rows[0][0], log2Of(N) + 6, coeff, N);
    }
    else
    {
        PairRows<N> rowPairs;
        product16<N>(residual, stride, basis.transposedPairs, log2Of(N) - 1 + BIT_DEPTH - 8, &rows[0][0], N);
        interleave<N, N>(&rows[0][0], N, rowPairs);
        product32<N, N, N>(basis.t, N, rowPairs, log2Of(N) + 6, coeff, N);
    }
}

// Coefficients as 16-bit values (their low halves), columns first: P = T' x C (shift 7), then
// residual = P x T (shift 20 - sample depth: 12 at 8 bits).
template<int N, Basis<N>& basis>
void inverse(int32_t* coeff, int16_t* residual, intptr_t stride)
{
    alignas(16) int16_t narrow[N][N];
    for (int i = 0; i < N * N; i += 4)
    {
        const __m128i c = _mm_srai_epi32(_mm_slli_epi32(load16(coeff + i), 16), 16);
        store8(&narrow[0][0] + i, _mm_packs_epi32(c, c));
    }
    PairRows<N> pairs;
    interleave<N, N>(&narrow[0][0], N, pairs);
    alignas(16) int16_t columns[N][N];
    product16<N>(&basis.transposed[0][0], N, pairs, 7, &columns[0][0], N);
    product16<N>(&columns[0][0], N, basis.tPairs, 20 - BIT_DEPTH, residual, stride);
}

// With a scaling list each position has its own scale, so the products are formed in doubles:
// level x scale is exact there (below 2^53 for 16-bit levels and every list scale, and a larger
// product saturates either way), and so are the power-of-two scaling by 2^(per - bdShift), the
// rounding half and the floor that stands for the arithmetic shift.
void dequantScaled(const int32_t* levels, int32_t* coeff, int count, int per, unsigned int log2Size,
                   const int32_t* dequantScale)
{
    const __m128d factor = _mm_set1_pd(std::ldexp(1.0, per - dequantShift(log2Size)));
    const __m128d half = _mm_set1_pd(0.5);
    const __m128d lo = _mm_set1_pd(-32768.0), hi = _mm_set1_pd(32767.0);
    for (int i = 0; i < count; i += 4)
    {
        const __m128i l = load16(levels + i);
        const __m128i s = load16(dequantScale + i);
        __m128i out[2];
        for (int h = 0; h < 2; h++)
        {
            const __m128i lh = h ? _mm_unpackhi_epi64(l, l) : l;
            const __m128i sh = h ? _mm_unpackhi_epi64(s, s) : s;
            const __m128d product = _mm_mul_pd(_mm_cvtepi32_pd(lh), _mm_cvtepi32_pd(sh));
            const __m128d value = _mm_floor_pd(_mm_add_pd(_mm_mul_pd(product, factor), half));
            out[h] = _mm_cvttpd_epi32(_mm_min_pd(_mm_max_pd(value, lo), hi));
        }
        store16(coeff + i, _mm_unpacklo_epi64(out[0], out[1]));
    }
}

// The flat list in 32-bit lanes with its levels clamped (see flatDequant).
void dequant(const int32_t* levels, int32_t* coeff, int width, int height, int per, int rem, bool useScalingList,
             unsigned int log2Size, int32_t* dequantScale)
{
    if (useScalingList)
    {
        dequantScaled(levels, coeff, width * height, per, log2Size, dequantScale);
        return;
    }
    const FlatDequant flat = flatDequant(per, rem, log2Size);
    const __m128i s = _mm_set1_epi32(flat.scale);
    const __m128i lmax = _mm_set1_epi32(flat.saturating), lmin = _mm_set1_epi32(-flat.saturating);
    const __m128i lo = _mm_set1_epi32(-32768), hi = _mm_set1_epi32(32767);
    for (int i = 0; i < width * height; i += 4)
    {
        const __m128i l = _mm_min_epi32(_mm_max_epi32(load16(levels + i), lmin), lmax);
        const __m128i v = roundShift(_mm_mullo_epi32(l, s), flat.shift);
        store16(coeff + i, _mm_min_epi32(_mm_max_epi32(v, lo), hi));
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
        store16(deltaU + i, _mm_sra_epi32(rest, deltaShift));
        store16(levels + i, _mm_min_epi32(_mm_max_epi32(_mm_sign_epi32(level, c), lo), hi));
        sum = _mm_add_epi32(sum, level);
        const int nonZero = _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpgt_epi32(level, _mm_setzero_si128())));
        if (nonZero)
            last = i + 31 - __builtin_clz((unsigned)nonZero);
    }
    *lastPos = last;
    return (uint32_t)sum32(sum);
}

// Two positions per step: |coeff| as a double (sign bit cleared), then the products of the
// portable version in its order.
bool quantZeroDist(const int32_t* coeff, intptr_t stride, int32_t maxZero, double scale, double errScale, double* dist)
{
    const __m128d signBit = _mm_set1_pd(-0.0);
    const __m128d s = _mm_set1_pd(scale), e = _mm_set1_pd(errScale), limit = _mm_set1_pd((double)maxZero);
    __m128d above = _mm_setzero_pd();
    for (int row = 0; row < 4; row++)
    {
        const __m128i c = _mm_loadu_si128((const __m128i*)(coeff + row * stride));
        const __m128d half[2] = { _mm_cvtepi32_pd(c), _mm_cvtepi32_pd(_mm_unpackhi_epi64(c, c)) };
        for (int h = 0; h < 2; h++)
        {
            const __m128d magnitude = _mm_andnot_pd(signBit, half[h]);
            const __m128d scaled = _mm_mul_pd(magnitude, s);
            _mm_storeu_pd(dist + row * 4 + 2 * h, _mm_mul_pd(_mm_mul_pd(e, scaled), scaled));
            above = _mm_or_pd(above, _mm_cmpgt_pd(magnitude, limit));
        }
    }
    return _mm_movemask_pd(above) != 0;
}

// 16 entries per step, two compares each (no absolute value: it leaves the lowest 32-bit value negative).
bool anyAbove(const int32_t* coeff, int count, int32_t maxZero)
{
    const __m128i high = _mm_set1_epi32(maxZero), low = _mm_set1_epi32(-maxZero);
    for (int i = 0; i < count; i += 16)
    {
        __m128i outside = _mm_setzero_si128();
        for (int j = 0; j < 16; j += 4)
        {
            const __m128i c = _mm_loadu_si128((const __m128i*)(coeff + i + j));
            outside = _mm_or_si128(outside, _mm_or_si128(_mm_cmpgt_epi32(c, high), _mm_cmplt_epi32(c, low)));
        }
        if (!_mm_testz_si128(outside, outside))
            return true;
    }
    return false;
}

// Each compare with 0 gives -1 per zero entry: count minus the zeros, 16 entries per step.
int countNonZero(const int32_t* coeff, int count)
{
    const __m128i zero = _mm_setzero_si128();
    __m128i zeros = zero;
    for (int i = 0; i < count; i += 16)
        for (int j = 0; j < 16; j += 4)
            zeros = _mm_add_epi32(zeros, _mm_cmpeq_epi32(_mm_loadu_si128((const __m128i*)(coeff + i + j)), zero));
    zeros = _mm_add_epi32(zeros, _mm_shuffle_epi32(zeros, _MM_SHUFFLE(1, 0, 3, 2)));
    zeros = _mm_add_epi32(zeros, _mm_shuffle_epi32(zeros, _MM_SHUFFLE(2, 3, 0, 1)));
    return count + _mm_cvtsi128_si32(zeros);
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
    p.dequant = dequant;
    p.quantZeroDist = quantZeroDist;
    p.countNonZero = countNonZero;
    p.anyAbove = anyAbove;
}

} // namespace ovra
