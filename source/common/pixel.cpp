// Portable pixel primitives: block differences and their costs, copies and conversions between
// 8-bit and 16-bit blocks, residual and reconstruction helpers, unidirectional weighting and the
// down-scalers. Block dimensions are template constants so every loop has fixed bounds.
#include "ipfilter.h"
#include "primitives.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <utility>

namespace ovra {

namespace {

// Widths and heights of the partition index, in the order of the BLK_<w>x<h> enumerators.
constexpr int kPartitionSizes[8] = { 4, 8, 12, 16, 24, 32, 48, 64 };

static_assert(BLK_12x24 == 2 * 8 + 4 && BLK_64x48 == 7 * 8 + 6, "partition index is 8 * i(w) + i(h)");

// ---- difference costs ----

template<int W, int H>
int sad(pixel* a, intptr_t strideA, pixel* b, intptr_t strideB)
{
    int sum = 0;
    for (int y = 0; y < H; y++, a += strideA, b += strideB)
        for (int x = 0; x < W; x++)
            sum += abs(a[x] - b[x]);
    return sum;
}

template<int W, int H>
void sad_x3(pixel* src, pixel* ref0, pixel* ref1, pixel* ref2, intptr_t refStride, int32_t* results)
{
    results[0] = sad<W, H>(src, ENC_STRIDE, ref0, refStride);
    results[1] = sad<W, H>(src, ENC_STRIDE, ref1, refStride);
    results[2] = sad<W, H>(src, ENC_STRIDE, ref2, refStride);
}

template<int W, int H>
void sad_x4(pixel* src, pixel* ref0, pixel* ref1, pixel* ref2, pixel* ref3, intptr_t refStride, int32_t* results)
{
    results[0] = sad<W, H>(src, ENC_STRIDE, ref0, refStride);
    results[1] = sad<W, H>(src, ENC_STRIDE, ref1, refStride);
    results[2] = sad<W, H>(src, ENC_STRIDE, ref2, refStride);
    results[3] = sad<W, H>(src, ENC_STRIDE, ref3, refStride);
}

// Sum of squared differences; the operands are pixel or short, first minus second. A sum past
// INT_MAX (a 64x64 block of 10-bit samples can reach 2^32) saturates there: a cost no decision takes.
template<int W, int H, typename TA, typename TB>
int sse(TA* a, intptr_t strideA, TB* b, intptr_t strideB)
{
    uint64_t sum = 0;
    for (int y = 0; y < H; y++, a += strideA, b += strideB)
        for (int x = 0; x < W; x++)
        {
            int64_t d = a[x] - b[x];
            sum += (uint64_t)(d * d);
        }
    return (int)std::min<uint64_t>(sum, INT_MAX);
}

// The Hadamard costs carry two lanes in each word, so one butterfly transforms two columns (or two
// 4x4 halves) at once. With 8-bit samples no coefficient reaches 2^15 and no lane sum reaches 2^16
// in 16-bit lanes of 32-bit words; 10-bit samples take 32-bit lanes of 64-bit words. The packed
// sums then equal the plain definition.
#if OVRA_HIGH_BIT_DEPTH
typedef uint64_t sum2_t;
const int kLaneBits = 32;
#else
typedef uint32_t sum2_t;
const int kLaneBits = 16;
#endif

inline void hadamard4(sum2_t& d0, sum2_t& d1, sum2_t& d2, sum2_t& d3, sum2_t s0, sum2_t s1, sum2_t s2, sum2_t s3)
{
    sum2_t t0 = s0 + s1;
    sum2_t t1 = s0 - s1;
    sum2_t t2 = s2 + s3;
    sum2_t t3 = s2 - s3;
    d0 = t0 + t2;
    d2 = t0 - t2;
    d1 = t1 + t3;
    d3 = t1 - t3;
}

// Absolute value of each signed lane.
inline sum2_t abs2(sum2_t a)
{
    const sum2_t one = 1;
    sum2_t s = ((a >> (kLaneBits - 1)) & ((one << kLaneBits) + 1)) * ((one << kLaneBits) - 1);
    return (a + s) ^ s;
}

// Sum of the two lanes.
inline sum2_t foldLanes(sum2_t a)
{
    return (a & (((sum2_t)1 << kLaneBits) - 1)) + (a >> kLaneBits);
}

// Packs the differences of columns x and x + 1 as (sum, difference): the first horizontal butterfly.
inline sum2_t pairButterfly(const pixel* a, const pixel* b, int x)
{
    sum2_t d0 = (sum2_t)(a[x] - b[x]);
    sum2_t d1 = (sum2_t)(a[x + 1] - b[x + 1]);
    return (d0 + d1) + ((d0 - d1) << kLaneBits);
}

int satd_4x4(pixel* a, intptr_t strideA, pixel* b, intptr_t strideB)
{
    sum2_t tmp[4][2];
    for (int y = 0; y < 4; y++, a += strideA, b += strideB)
    {
        sum2_t p0 = pairButterfly(a, b, 0);
        sum2_t p1 = pairButterfly(a, b, 2);
        tmp[y][0] = p0 + p1;
        tmp[y][1] = p0 - p1;
    }
    sum2_t sum = 0;
    for (int i = 0; i < 2; i++)
    {
        sum2_t c0, c1, c2, c3;
        hadamard4(c0, c1, c2, c3, tmp[0][i], tmp[1][i], tmp[2][i], tmp[3][i]);
        sum += foldLanes(abs2(c0) + abs2(c1) + abs2(c2) + abs2(c3));
    }
    return (int)(sum >> 1);
}

// The left half goes in the low lanes, the right half in the high lanes; both are summed before
// the single halving.
int satd_8x4(pixel* a, intptr_t strideA, pixel* b, intptr_t strideB)
{
    sum2_t tmp[4][4];
    for (int y = 0; y < 4; y++, a += strideA, b += strideB)
    {
        sum2_t s[4];
        for (int x = 0; x < 4; x++)
            s[x] = (sum2_t)(a[x] - b[x]) + ((sum2_t)(a[x + 4] - b[x + 4]) << kLaneBits);
        hadamard4(tmp[y][0], tmp[y][1], tmp[y][2], tmp[y][3], s[0], s[1], s[2], s[3]);
    }
    sum2_t sum = 0;
    for (int i = 0; i < 4; i++)
    {
        sum2_t c0, c1, c2, c3;
        hadamard4(c0, c1, c2, c3, tmp[0][i], tmp[1][i], tmp[2][i], tmp[3][i]);
        sum += abs2(c0) + abs2(c1) + abs2(c2) + abs2(c3);
    }
    return (int)(foldLanes(sum) >> 1);
}

// Unnormalised sum of the absolute 8x8 Hadamard coefficients.
int hadamard8x8Sum(const pixel* a, intptr_t strideA, const pixel* b, intptr_t strideB)
{
    sum2_t tmp[8][4];
    for (int y = 0; y < 8; y++, a += strideA, b += strideB)
        hadamard4(tmp[y][0], tmp[y][1], tmp[y][2], tmp[y][3], pairButterfly(a, b, 0), pairButterfly(a, b, 2),
                  pairButterfly(a, b, 4), pairButterfly(a, b, 6));
    sum2_t sum = 0;
    for (int i = 0; i < 4; i++)
    {
        sum2_t c[8];
        hadamard4(c[0], c[1], c[2], c[3], tmp[0][i], tmp[1][i], tmp[2][i], tmp[3][i]);
        hadamard4(c[4], c[5], c[6], c[7], tmp[4][i], tmp[5][i], tmp[6][i], tmp[7][i]);
        sum2_t column = 0;
        for (int k = 0; k < 4; k++)
            column += abs2(c[k] + c[k + 4]) + abs2(c[k] - c[k + 4]);
        sum += foldLanes(column);
    }
    return (int)sum;
}

int sa8d_8x8(pixel* a, intptr_t strideA, pixel* b, intptr_t strideB)
{
    return (hadamard8x8Sum(a, strideA, b, strideB) + 2) >> 2;
}

// One rounding over the raw sums of the four 8x8 quadrants.
int sa8d_16x16(pixel* a, intptr_t strideA, pixel* b, intptr_t strideB)
{
    int sum = hadamard8x8Sum(a, strideA, b, strideB)
            + hadamard8x8Sum(a + 8, strideA, b + 8, strideB)
            + hadamard8x8Sum(a + 8 * strideA, strideA, b + 8 * strideB, strideB)
            + hadamard8x8Sum(a + 8 * strideA + 8, strideA, b + 8 * strideB + 8, strideB);
    return (sum + 2) >> 2;
}

// Sum of the costs of TW x TH tiles covering a W x H block, row of tiles by row of tiles.
template<int W, int H, int TW, int TH>
int tiled(pixelcmp_t kernel, pixel* a, intptr_t strideA, pixel* b, intptr_t strideB)
{
    int sum = 0;
    for (int y = 0; y < H; y += TH)
        for (int x = 0; x < W; x += TW)
            sum += kernel(a + y * strideA + x, strideA, b + y * strideB + x, strideB);
    return sum;
}

template<int W, int H>
int satd(pixel* a, intptr_t strideA, pixel* b, intptr_t strideB)
{
    if constexpr (W % 8 == 0)
        return tiled<W, H, 8, 4>(satd_8x4, a, strideA, b, strideB);
    else
        return tiled<W, H, 4, 4>(satd_4x4, a, strideA, b, strideB);
}

// Blocks that 8x8 cannot tile use the 4x4-based cost; otherwise 16x16 tiles where they fit.
template<int W, int H>
int sa8d_inter(pixel* a, intptr_t strideA, pixel* b, intptr_t strideB)
{
    if constexpr (W % 8 != 0 || H % 8 != 0)
        return satd<W, H>(a, strideA, b, strideB);
    else if constexpr (W % 16 == 0 && H % 16 == 0)
        return tiled<W, H, 16, 16>(sa8d_16x16, a, strideA, b, strideB);
    else
        return tiled<W, H, 8, 8>(sa8d_8x8, a, strideA, b, strideB);
}

// ---- copies and conversions ----

template<typename TD, typename TS>
void blockcpy(int width, int height, TD* dst, intptr_t dstStride, TS* src, intptr_t srcStride)
{
    // A short narrowed to a pixel keeps its low 8 bits; a pixel widens by zero extension.
    for (int y = 0; y < height; y++, dst += dstStride, src += srcStride)
        for (int x = 0; x < width; x++)
            dst[x] = (TD)src[x];
}

void blockcpy_pp(int width, int height, pixel* dst, intptr_t dstStride, pixel* src, intptr_t srcStride)
{
    for (int y = 0; y < height; y++, dst += dstStride, src += srcStride)
        memcpy(dst, src, sizeof(pixel) * width);
}

template<int N>
void blockfil_s(int16_t* dst, intptr_t stride, int16_t value)
{
    for (int y = 0; y < N; y++, dst += stride)
        for (int x = 0; x < N; x++)
            dst[x] = value;
}

void cvt16to32(int16_t* src, int32_t* dst, int count)
{
    for (int i = 0; i < count; i++)
        dst[i] = src[i];
}

// size x size block from a strided source into a packed destination.
void cvt16to32_shl(int32_t* dst, int16_t* src, intptr_t stride, int shift, int size)
{
    for (int y = 0; y < size; y++, dst += size, src += stride)
        for (int x = 0; x < size; x++)
            dst[x] = src[x] * (1 << shift);
}

void cvt32to16(int32_t* src, int16_t* dst, int count)
{
    for (int i = 0; i < count; i++)
        dst[i] = (int16_t)src[i];
}

void cvt32to16_shr(int16_t* dst, int32_t* src, int shift, int count)
{
    int round = 1 << (shift - 1);
    for (int i = 0; i < count; i++)
        dst[i] = (int16_t)((src[i] + round) >> shift);
}

// Packed N x N destination.
template<int N>
void transpose(pixel* dst, pixel* src, intptr_t stride)
{
    for (int y = 0; y < N; y++)
        for (int x = 0; x < N; x++)
            dst[y * N + x] = src[x * stride + y];
}

// ---- residual and reconstruction ----

template<int N>
void getResidual(pixel* src, pixel* pred, int16_t* residual, intptr_t stride)
{
    for (int y = 0; y < N; y++, src += stride, pred += stride, residual += stride)
        for (int x = 0; x < N; x++)
            residual[x] = (int16_t)(src[x] - pred[x]);
}

// The clipped sum goes to three places: recon shares the stride of pred and residual.
template<int N>
void calcRecons(pixel* pred, int16_t* residual, pixel* recon, int16_t* reconShort, pixel* reconIntra,
                int stride, int shortStride, int intraStride)
{
    for (int y = 0; y < N; y++)
    {
        for (int x = 0; x < N; x++)
        {
            pixel r = ClipPixel(pred[x] + residual[x]);
            recon[x] = r;
            reconShort[x] = r;
            reconIntra[x] = r;
        }
        pred += stride;
        residual += stride;
        recon += stride;
        reconShort += shortStride;
        reconIntra += intraStride;
    }
}

void pixelsub_sp(int width, int height, int16_t* dst, intptr_t dstStride, pixel* a, pixel* b,
                 intptr_t strideA, intptr_t strideB)
{
    for (int y = 0; y < height; y++, dst += dstStride, a += strideA, b += strideB)
        for (int x = 0; x < width; x++)
            dst[x] = (int16_t)(a[x] - b[x]);
}

void pixeladd_ss(int width, int height, int16_t* dst, intptr_t dstStride, int16_t* a, int16_t* b,
                 intptr_t strideA, intptr_t strideB)
{
    for (int y = 0; y < height; y++, dst += dstStride, a += strideA, b += strideB)
        for (int x = 0; x < width; x++)
            dst[x] = ClipPixel(a[x] + b[x]);
}

void pixeladd_pp(int width, int height, pixel* dst, intptr_t dstStride, pixel* a, pixel* b,
                 intptr_t strideA, intptr_t strideB)
{
    for (int y = 0; y < height; y++, dst += dstStride, a += strideA, b += strideB)
        for (int x = 0; x < width; x++)
            dst[x] = ClipPixel(a[x] + b[x]);
}

void pixeladd_ps(int width, int height, pixel* dst, intptr_t dstStride, pixel* a, int16_t* b,
                 intptr_t strideA, intptr_t strideB)
{
    for (int y = 0; y < height; y++, dst += dstStride, a += strideA, b += strideB)
        for (int x = 0; x < width; x++)
            dst[x] = ClipPixel(a[x] + b[x]);
}

// Removes the bias of both predictions and rounds the shift (by 7 at 8 bits: 16448).
void addAvg(int width, int height, pixel* dst, intptr_t dstStride, int16_t* a, int16_t* b, intptr_t strideA,
            intptr_t strideB)
{
    const int shift = IF_INTERNAL_PREC + 1 - BIT_DEPTH;
    const int offset = 2 * IF_INTERNAL_OFFS + (1 << (shift - 1));
    for (int y = 0; y < height; y++, dst += dstStride, a += strideA, b += strideB)
        for (int x = 0; x < width; x++)
            dst[x] = ClipPixel((a[x] + b[x] + offset) >> shift);
}

// ---- weighting ----

// src is a 16-bit prediction intermediate biased by -IF_INTERNAL_OFFS.
void weightpUni(int16_t* src, pixel* dst, intptr_t srcStride, intptr_t dstStride, int width, int height,
                int weight, int round, int shift, int offset)
{
    for (int y = 0; y < height; y++, src += srcStride, dst += dstStride)
        for (int x = 0; x < width; x++)
            dst[x] = ClipPixel(offset + ((weight * (src[x] + IF_INTERNAL_OFFS) + round) >> shift));
}

// ---- down-scaling ----

// 64 outputs from 128 consecutive inputs; the stride is not used.
void scale1D_128to64(pixel* dst, pixel* src, intptr_t)
{
    for (int i = 0; i < 64; i++)
        dst[i] = (pixel)((src[2 * i] + src[2 * i + 1] + 1) >> 1);
}

// 32x32 packed destination from a strided 64x64 source.
void scale2D_64to32(pixel* dst, pixel* src, intptr_t stride)
{
    for (int y = 0; y < 32; y++, dst += 32, src += 2 * stride)
        for (int x = 0; x < 32; x++)
        {
            int sum = src[2 * x] + src[2 * x + 1] + src[stride + 2 * x] + src[stride + 2 * x + 1];
            dst[x] = (pixel)((sum + 2) >> 2);
        }
}

inline int avg(int a, int b) { return (a + b + 1) >> 1; }

// Half-resolution planes at the full-sample and the three half-sample phases. Reads one column
// and one row beyond 2 * width and 2 * height, which the padded source provides.
void frame_init_lowres_core(pixel* src, pixel* dst0, pixel* dstH, pixel* dstV, pixel* dstHV,
                            intptr_t srcStride, intptr_t dstStride, int width, int height)
{
    for (int y = 0; y < height; y++)
    {
        const pixel* s0 = src + 2 * y * srcStride;
        const pixel* s1 = s0 + srcStride;
        const pixel* s2 = s1 + srcStride;
        for (int x = 0; x < width; x++)
        {
            int i = 2 * x;
            dst0[x] = (pixel)avg(avg(s0[i], s1[i]), avg(s0[i + 1], s1[i + 1]));
            dstH[x] = (pixel)avg(avg(s0[i + 1], s1[i + 1]), avg(s0[i + 2], s1[i + 2]));
            dstV[x] = (pixel)avg(avg(s1[i], s2[i]), avg(s1[i + 1], s2[i + 1]));
            dstHV[x] = (pixel)avg(avg(s1[i + 1], s2[i + 1]), avg(s1[i + 2], s2[i + 2]));
        }
        dst0 += dstStride;
        dstH += dstStride;
        dstV += dstStride;
        dstHV += dstStride;
    }
}

// ---- table set-up ----

template<int Part>
void setupPartition(EncoderPrimitives& p)
{
    constexpr int W = kPartitionSizes[Part / 8];
    constexpr int H = kPartitionSizes[Part % 8];
    p.sad[Part] = sad<W, H>;
    p.sad_x3[Part] = sad_x3<W, H>;
    p.sad_x4[Part] = sad_x4<W, H>;
    p.sse_pp[Part] = sse<W, H, pixel, pixel>;
    p.sse_ss[Part] = sse<W, H, int16_t, int16_t>;
    p.sse_sp[Part] = sse<W, H, int16_t, pixel>;
    p.satd[Part] = satd<W, H>;
    p.sa8d_inter[Part] = sa8d_inter<W, H>;
}

template<int... Parts>
void setupPartitions(EncoderPrimitives& p, std::integer_sequence<int, Parts...>)
{
    (setupPartition<Parts>(p), ...);
}

// Square sizes 4 << Size.
template<int Size>
void setupSquare(EncoderPrimitives& p)
{
    constexpr int N = 4 << Size;
    // The square sa8d follows the same tiling as sa8d_inter: 4x4 Hadamard at 4, 8x8 at 8, 16x16 above.
    p.sa8d[Size] = sa8d_inter<N, N>;
    p.blockfil_s[Size] = blockfil_s<N>;
    p.getResidual[Size] = getResidual<N>;
    p.calcRecons[Size] = calcRecons<N>;
    p.transpose[Size] = transpose<N>;
}

template<int... Sizes>
void setupSquares(EncoderPrimitives& p, std::integer_sequence<int, Sizes...>)
{
    (setupSquare<Sizes>(p), ...);
}

} // namespace

void Setup_C_PixelPrimitives(EncoderPrimitives& p)
{
    setupPartitions(p, std::make_integer_sequence<int, NUM_PARTITIONS>());
    setupSquares(p, std::make_integer_sequence<int, NUM_SQUARE_BLOCKS>());

    p.blockcpy_pp = blockcpy_pp;
    p.blockcpy_ps = blockcpy<pixel, int16_t>;
    p.blockcpy_sp = blockcpy<int16_t, pixel>;
    p.blockcpy_sc = blockcpy<int16_t, pixel>;

    p.cvt16to32 = cvt16to32;
    p.cvt16to32_shl = cvt16to32_shl;
    p.cvt32to16 = cvt32to16;
    p.cvt32to16_shr = cvt32to16_shr;

    p.weightpUni = weightpUni;
    p.pixelsub_sp = pixelsub_sp;
    p.pixeladd_ss = pixeladd_ss;
    p.pixeladd_pp = pixeladd_pp;
    p.pixeladd_ps = pixeladd_ps;
    p.addAvg = addAvg;
    p.scale1D_128to64 = scale1D_128to64;
    p.scale2D_64to32 = scale2D_64to32;
    p.frame_init_lowres_core = frame_init_lowres_core;
}

} // namespace ovra
