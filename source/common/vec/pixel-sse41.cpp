// SSE4.1 block costs (SAD, squared errors, Hadamard costs) for every partition size, and the
// residual and reconstruction helpers of the square sizes. Each returns exactly the portable result;
// tiles are visited and rounded as the portable versions do.
#include "hadamard.h"
#include "vec-util.h"

namespace ovra {

namespace {

// Differences of 8 (or 4, upper lanes 0) pixels as 16-bit lanes.
inline __m128i diff8(const pixel* a, const pixel* b)
{
    return _mm_sub_epi16(_mm_cvtepu8_epi16(load8(a)), _mm_cvtepu8_epi16(load8(b)));
}

inline __m128i diff4(const pixel* a, const pixel* b)
{
    return _mm_sub_epi16(_mm_cvtepu8_epi16(load4(a)), _mm_cvtepu8_epi16(load4(b)));
}

// ---- sum of absolute differences ----

template<int W, int H>
int sad(pixel* a, intptr_t strideA, pixel* b, intptr_t strideB)
{
    __m128i acc = _mm_setzero_si128();
    for (int y = 0; y < H; y++, a += strideA, b += strideB)
    {
        int x = 0;
        for (; x + 16 <= W; x += 16)
            acc = _mm_add_epi64(acc, _mm_sad_epu8(load16(a + x), load16(b + x)));
        if (W & 8)
        {
            acc = _mm_add_epi64(acc, _mm_sad_epu8(load8(a + x), load8(b + x)));
            x += 8;
        }
        if (W & 4)
            acc = _mm_add_epi64(acc, _mm_sad_epu8(load4(a + x), load4(b + x)));
    }
    return _mm_cvtsi128_si32(acc) + _mm_extract_epi32(acc, 2);
}

// ---- sums of squared differences ----

template<int W, int H>
int sse_pp(pixel* a, intptr_t strideA, pixel* b, intptr_t strideB)
{
    __m128i acc = _mm_setzero_si128();
    for (int y = 0; y < H; y++, a += strideA, b += strideB)
    {
        int x = 0;
        for (; x + 8 <= W; x += 8)
        {
            const __m128i d = diff8(a + x, b + x);
            acc = _mm_add_epi32(acc, _mm_madd_epi16(d, d));
        }
        if (W & 4)
        {
            const __m128i d = diff4(a + x, b + x);
            acc = _mm_add_epi32(acc, _mm_madd_epi16(d, d));
        }
    }
    return sum32(acc);
}

// Four operands widened to 32 bits.
inline __m128i widen4(const int16_t* p) { return _mm_cvtepi16_epi32(load8(p)); }
inline __m128i widen4(const pixel* p) { return _mm_cvtepu8_epi32(load4(p)); }

// Squared differences of a 16-bit first operand (sse_ss, sse_sp) are taken in 32 bits, as the
// portable versions widen them.
template<int W, int H, typename TB>
int sse16(int16_t* a, intptr_t strideA, TB* b, intptr_t strideB)
{
    __m128i acc = _mm_setzero_si128();
    for (int y = 0; y < H; y++, a += strideA, b += strideB)
        for (int x = 0; x < W; x += 4)
        {
            const __m128i d = _mm_sub_epi32(widen4(a + x), widen4(b + x));
            acc = _mm_add_epi32(acc, _mm_mullo_epi32(d, d));
        }
    return sum32(acc);
}

// ---- Hadamard costs ----

// 128-bit operations of the shared Hadamard steps.
struct Ops128
{
    static __m128i add16(__m128i a, __m128i b) { return _mm_add_epi16(a, b); }
    static __m128i sub16(__m128i a, __m128i b) { return _mm_sub_epi16(a, b); }
    static __m128i add32(__m128i a, __m128i b) { return _mm_add_epi32(a, b); }
    static __m128i abs16(__m128i a) { return _mm_abs_epi16(a); }
    static __m128i madd16(__m128i a, __m128i b) { return _mm_madd_epi16(a, b); }
    static __m128i unpacklo16(__m128i a, __m128i b) { return _mm_unpacklo_epi16(a, b); }
    static __m128i unpackhi16(__m128i a, __m128i b) { return _mm_unpackhi_epi16(a, b); }
    static __m128i unpacklo32(__m128i a, __m128i b) { return _mm_unpacklo_epi32(a, b); }
    static __m128i unpackhi32(__m128i a, __m128i b) { return _mm_unpackhi_epi32(a, b); }
    static __m128i unpacklo64(__m128i a, __m128i b) { return _mm_unpacklo_epi64(a, b); }
    static __m128i unpackhi64(__m128i a, __m128i b) { return _mm_unpackhi_epi64(a, b); }
    static __m128i ones16() { return _mm_set1_epi16(1); }
    static __m128i zero() { return _mm_setzero_si128(); }
};

// Two 4x4 difference blocks side by side: their magnitude sums in 32-bit lanes 0-1 (left block)
// and 2-3 (right block).
inline __m128i hadamard4x4Pair(__m128i r0, __m128i r1, __m128i r2, __m128i r3)
{
    return vec::hadamard4x4Sums<Ops128>(r0, r1, r2, r3);
}

// Magnitude sums of the 4x4 transforms of an 8x4 block (two 4x4 blocks) or, from diff4, of a
// 4x4 block, in 32-bit lanes.
inline __m128i hadamard8x4(const pixel* a, intptr_t strideA, const pixel* b, intptr_t strideB)
{
    return hadamard4x4Pair(diff8(a, b), diff8(a + strideA, b + strideB), diff8(a + 2 * strideA, b + 2 * strideB),
                           diff8(a + 3 * strideA, b + 3 * strideB));
}

inline __m128i hadamard4x4(const pixel* a, intptr_t strideA, const pixel* b, intptr_t strideB)
{
    return hadamard4x4Pair(diff4(a, b), diff4(a + strideA, b + strideB), diff4(a + 2 * strideA, b + 2 * strideB),
                           diff4(a + 3 * strideA, b + 3 * strideB));
}

// The magnitudes of a 4x4 Hadamard transform add up to an even number (their parity is that of
// the coefficient sum, 16 times the first difference), so halving each 4x4 or 8x4 tile equals
// halving the sum of all tiles: the tiles of the portable version, one reduction for the block.
template<int W, int H>
int satd(pixel* a, intptr_t strideA, pixel* b, intptr_t strideB)
{
    __m128i acc = _mm_setzero_si128();
    for (int y = 0; y < H; y += 4)
    {
        const pixel* ra = a + y * strideA;
        const pixel* rb = b + y * strideB;
        for (int x = 0; x + 8 <= W; x += 8)
            acc = _mm_add_epi32(acc, hadamard8x4(ra + x, strideA, rb + x, strideB));
        if (W & 4)
            acc = _mm_add_epi32(acc, hadamard4x4(ra + W - 4, strideA, rb + W - 4, strideB));
    }
    return sum32(acc) >> 1;
}

// Unnormalised sum of the magnitudes of the 8x8 Hadamard transform of the difference block, as
// 32-bit partial sums.
inline __m128i hadamard8x8(const pixel* a, intptr_t strideA, const pixel* b, intptr_t strideB)
{
    __m128i r[8];
    for (int i = 0; i < 8; i++)
        r[i] = diff8(a + i * strideA, b + i * strideB);
    return vec::hadamard8x8Sums<Ops128>(r);
}

inline int sa8d8x8(const pixel* a, intptr_t strideA, const pixel* b, intptr_t strideB)
{
    return (sum32(hadamard8x8(a, strideA, b, strideB)) + 2) >> 2;
}

// One rounding for the four 8x8 sums of a 16x16 tile.
inline int sa8d16x16(const pixel* a, intptr_t strideA, const pixel* b, intptr_t strideB)
{
    __m128i acc = _mm_add_epi32(hadamard8x8(a, strideA, b, strideB), hadamard8x8(a + 8, strideA, b + 8, strideB));
    acc = _mm_add_epi32(acc, hadamard8x8(a + 8 * strideA, strideA, b + 8 * strideB, strideB));
    acc = _mm_add_epi32(acc, hadamard8x8(a + 8 * strideA + 8, strideA, b + 8 * strideB + 8, strideB));
    return (sum32(acc) + 2) >> 2;
}

// Blocks tileable with 8x8: 16x16 tiles when both sides are multiples of 16, else 8x8 tiles.
template<int W, int H>
int sa8d(pixel* a, intptr_t strideA, pixel* b, intptr_t strideB)
{
    constexpr int tile = (W % 16 == 0 && H % 16 == 0) ? 16 : 8;
    int sum = 0;
    for (int y = 0; y < H; y += tile)
        for (int x = 0; x < W; x += tile)
        {
            const pixel* ta = a + y * strideA + x;
            const pixel* tb = b + y * strideB + x;
            sum += tile == 16 ? sa8d16x16(ta, strideA, tb, strideB) : sa8d8x8(ta, strideA, tb, strideB);
        }
    return sum;
}

// ---- residual and reconstruction ----

template<int N>
void getResidual(pixel* src, pixel* pred, int16_t* residual, intptr_t stride)
{
    for (int y = 0; y < N; y++, src += stride, pred += stride, residual += stride)
        for (int x = 0; x < N; x += 8)
        {
            const __m128i d = N == 4 ? diff4(src + x, pred + x) : diff8(src + x, pred + x);
            if (N == 4)
                store8(residual + x, d);
            else
                store16(residual + x, d);
        }
}

// pred + residual clipped to 0..255: the saturating 16-bit sum is clipped to the same value. The
// reconstruction may overwrite the prediction.
template<int N>
void calcRecons(pixel* pred, int16_t* residual, pixel* recon, int16_t* reconShort, pixel* reconIntra, int stride,
                int shortStride, int intraStride)
{
    for (int y = 0; y < N; y++)
    {
        for (int x = 0; x < N; x += 8)
        {
            const __m128i p = _mm_cvtepu8_epi16(N == 4 ? load4(pred + x) : load8(pred + x));
            const __m128i r = N == 4 ? load8(residual + x) : load16(residual + x);
            const __m128i clipped = _mm_packus_epi16(_mm_adds_epi16(p, r), _mm_setzero_si128());
            const __m128i wide = _mm_cvtepu8_epi16(clipped);
            if (N == 4)
            {
                store4(recon + x, clipped);
                store4(reconIntra + x, clipped);
                store8(reconShort + x, wide);
            }
            else
            {
                store8(recon + x, clipped);
                store8(reconIntra + x, clipped);
                store16(reconShort + x, wide);
            }
        }
        pred += stride;
        residual += stride;
        recon += stride;
        reconShort += shortStride;
        reconIntra += intraStride;
    }
}

template<int Size>
void setSquare(EncoderPrimitives& p)
{
    constexpr int N = 4 << Size;
    p.getResidual[Size] = getResidual<N>;
    p.calcRecons[Size] = calcRecons<N>;
}

} // namespace

void Setup_Vec_PixelPrimitives_sse41(EncoderPrimitives& p)
{
    forEachPartition([&p](auto part) {
        constexpr int W = partitionWidth(part), H = partitionHeight(part);
        p.sad[part] = sad<W, H>;
        p.sse_pp[part] = sse_pp<W, H>;
        p.sse_ss[part] = sse16<W, H, int16_t>;
        p.sse_sp[part] = sse16<W, H, pixel>;
        p.satd[part] = satd<W, H>;
        constexpr bool tileable8 = W % 8 == 0 && H % 8 == 0;
        p.sa8d_inter[part] = tileable8 ? sa8d<W, H> : satd<W, H>;
    });
    setSquare<BLOCK_4x4>(p);
    setSquare<BLOCK_8x8>(p);
    setSquare<BLOCK_16x16>(p);
    setSquare<BLOCK_32x32>(p);
    setSquare<BLOCK_64x64>(p);
    p.sa8d[BLOCK_4x4] = satd<4, 4>;
    p.sa8d[BLOCK_8x8] = sa8d<8, 8>;
    p.sa8d[BLOCK_16x16] = sa8d<16, 16>;
    p.sa8d[BLOCK_32x32] = sa8d<32, 32>;
    p.sa8d[BLOCK_64x64] = sa8d<64, 64>;
}

} // namespace ovra
