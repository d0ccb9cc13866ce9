// Portable transform, quantization and dequantization primitives.
#include "dct.h"
#include "primitives.h"

#include <cmath>
#include <cstdlib>

namespace ovra {

const int16_t g_t4[4][4] =
{
    {  64,  64,  64,  64 },
    {  83,  36, -36, -83 },
    {  64, -64, -64,  64 },
    {  36, -83,  83, -36 },
};

const int16_t g_t8[8][8] =
{
    {  64,  64,  64,  64,  64,  64,  64,  64 },
    {  89,  75,  50,  18, -18, -50, -75, -89 },
    {  83,  36, -36, -83, -83, -36,  36,  83 },
    {  75, -18, -89, -50,  50,  89,  18, -75 },
    {  64, -64, -64,  64,  64, -64, -64,  64 },
    {  50, -89,  18,  75, -75, -18,  89, -50 },
    {  36, -83,  83, -36, -36,  83, -83,  36 },
    {  18, -50,  75, -89,  89, -75,  50, -18 },
};

const int16_t g_t16[16][16] =
{
    {  64,  64,  64,  64,  64,  64,  64,  64,  64,  64,  64,  64,  64,  64,  64,  64 },
    {  90,  87,  80,  70,  57,  43,  25,   9,  -9, -25, -43, -57, -70, -80, -87, -90 },
    {  89,  75,  50,  18, -18, -50, -75, -89, -89, -75, -50, -18,  18,  50,  75,  89 },
    {  87,  57,   9, -43, -80, -90, -70, -25,  25,  70,  90,  80,  43,  -9, -57, -87 },
    {  83,  36, -36, -83, -83, -36,  36,  83,  83,  36, -36, -83, -83, -36,  36,  83 },
    {  80,   9, -70, -87, -25,  57,  90,  43, -43, -90, -57,  25,  87,  70,  -9, -80 },
    {  75, -18, -89, -50,  50,  89,  18, -75, -75,  18,  89,  50, -50, -89, -18,  75 },
    {  70, -43, -87,   9,  90,  25, -80, -57,  57,  80, -25, -90,  -9,  87,  43, -70 },
    {  64, -64, -64,  64,  64, -64, -64,  64,  64, -64, -64,  64,  64, -64, -64,  64 },
    {  57, -80, -25,  90,  -9, -87,  43,  70, -70, -43,  87,   9, -90,  25,  80, -57 },
    {  50, -89,  18,  75, -75, -18,  89, -50, -50,  89, -18, -75,  75,  18, -89,  50 },
    {  43, -90,  57,  25, -87,  70,   9, -80,  80,  -9, -70,  87, -25, -57,  90, -43 },
    {  36, -83,  83, -36, -36,  83, -83,  36,  36, -83,  83, -36, -36,  83, -83,  36 },
    {  25, -70,  90, -80,  43,   9, -57,  87, -87,  57,  -9, -43,  80, -90,  70, -25 },
    {  18, -50,  75, -89,  89, -75,  50, -18, -18,  50, -75,  89, -89,  75, -50,  18 },
    {   9, -25,  43, -57,  70, -80,  87, -90,  90, -87,  80, -70,  57, -43,  25,  -9 },
};

const int16_t g_t32[32][32] =
{
    {  64,  64,  64,  64,  64,  64,  64,  64,  64,  64,  64,  64,  64,  64,  64,  64,  64,  64,  64,  64,  64,  64,  64,  64,  64,  64,  64,  64,  64,  64,  64,  64 },
    {  90,  90,  88,  85,  82,  78,  73,  67,  61,  54,  46,  38,  31,  22,  13,   4,  -4, -13, -22, -31, -38, -46, -54, -61, -67, -73, -78, -82, -85, -88, -90, -90 },
    {  90,  87,  80,  70,  57,  43,  25,   9,  -9, -25, -43, -57, -70, -80, -87, -90, -90, -87, -80, -70, -57, -43, -25,  -9,   9,  25,  43,  57,  70,  80,  87,  90 },
    {  90,  82,  67,  46,  22,  -4, -31, -54, -73, -85, -90, -88, -78, -61, -38, -13,  13,  38,  61,  78,  88,  90,  85,  73,  54,  31,   4, -22, -46, -67, -82, -90 },
    {  89,  75,  50,  18, -18, -50, -75, -89, -89, -75, -50, -18,  18,  50,  75,  89,  89,  75,  50,  18, -18, -50, -75, -89, -89, -75, -50, -18,  18,  50,  75,  89 },
    {  88,  67,  31, -13, -54, -82, -90, -78, -46,  -4,  38,  73,  90,  85,  61,  22, -22, -61, -85, -90, -73, -38,   4,  46,  78,  90,  82,  54,  13, -31, -67, -88 },
    {  87,  57,   9, -43, -80, -90, -70, -25,  25,  70,  90,  80,  43,  -9, -57, -87, -87, -57,  -9,  43,  80,  90,  70,  25, -25, -70, -90, -80, -43,   9,  57,  87 },
    {  85,  46, -13, -67, -90, -73, -22,  38,  82,  88,  54,  -4, -61, -90, -78, -31,  31,  78,  90,  61,   4, -54, -88, -82, -38,  22,  73,  90,  67,  13, -46, -85 },
    {  83,  36, -36, -83, -83, -36,  36,  83,  83,  36, -36, -83, -83, -36,  36,  83,  83,  36, -36, -83, -83, -36,  36,  83,  83,  36, -36, -83, -83, -36,  36,  83 },
    {  82,  22, -54, -90, -61,  13,  78,  85,  31, -46, -90, -67,   4,  73,  88,  38, -38, -88, -73,  -4,  67,  90,  46, -31, -85, -78, -13,  61,  90,  54, -22, -82 },
    {  80,   9, -70, -87, -25,  57,  90,  43, -43, -90, -57,  25,  87,  70,  -9, -80, -80,  -9,  70,  87,  25, -57, -90, -43,  43,  90,  57, -25, -87, -70,   9,  80 },
    {  78,  -4, -82, -73,  13,  85,  67, -22, -88, -61,  31,  90,  54, -38, -90, -46,  46,  90,  38, -54, -90, -31,  61,  88,  22, -67, -85, -13,  73,  82,   4, -78 },
    {  75, -18, -89, -50,  50,  89,  18, -75, -75,  18,  89,  50, -50, -89, -18,  75,  75, -18, -89, -50,  50,  89,  18, -75, -75,  18,  89,  50, -50, -89, -18,  75 },
    {  73, -31, -90, -22,  78,  67, -38, -90, -13,  82,  61, -46, -88,  -4,  85,  54, -54, -85,   4,  88,  46, -61, -82,  13,  90,  38, -67, -78,  22,  90,  31, -73 },
    {  70, -43, -87,   9,  90,  25, -80, -57,  57,  80, -25, -90,  -9,  87,  43, -70, -70,  43,  87,  -9, -90, -25,  80,  57, -57, -80,  25,  90,   9, -87, -43,  70 },
    {  67, -54, -78,  38,  85, -22, -90,   4,  90,  13, -88, -31,  82,  46, -73, -61,  61,  73, -46, -82,  31,  88, -13, -90,  -4,  90,  22, -85, -38,  78,  54, -67 },
    {  64, -64, -64,  64,  64, -64, -64,  64,  64, -64, -64,  64,  64, -64, -64,  64,  64, -64, -64,  64,  64, -64, -64,  64,  64, -64, -64,  64,  64, -64, -64,  64 },
    {  61, -73, -46,  82,  31, -88, -13,  90,  -4, -90,  22,  85, -38, -78,  54,  67, -67, -54,  78,  38, -85, -22,  90,   4, -90,  13,  88, -31, -82,  46,  73, -61 },
    {  57, -80, -25,  90,  -9, -87,  43,  70, -70, -43,  87,   9, -90,  25,  80, -57, -57,  80,  25, -90,   9,  87, -43, -70,  70,  43, -87,  -9,  90, -25, -80,  57 },
    {  54, -85,  -4,  88, -46, -61,  82,  13, -90,  38,  67, -78, -22,  90, -31, -73,  73,  31, -90,  22,  78, -67, -38,  90, -13, -82,  61,  46, -88,   4,  85, -54 },
    {  50, -89,  18,  75, -75, -18,  89, -50, -50,  89, -18, -75,  75,  18, -89,  50,  50, -89,  18,  75, -75, -18,  89, -50, -50,  89, -18, -75,  75,  18, -89,  50 },
    {  46, -90,  38,  54, -90,  31,  61, -88,  22,  67, -85,  13,  73, -82,   4,  78, -78,  -4,  82, -73, -13,  85, -67, -22,  88, -61, -31,  90, -54, -38,  90, -46 },
    {  43, -90,  57,  25, -87,  70,   9, -80,  80,  -9, -70,  87, -25, -57,  90, -43, -43,  90, -57, -25,  87, -70,  -9,  80, -80,   9,  70, -87,  25,  57, -90,  43 },
    {  38, -88,  73,  -4, -67,  90, -46, -31,  85, -78,  13,  61, -90,  54,  22, -82,  82, -22, -54,  90, -61, -13,  78, -85,  31,  46, -90,  67,   4, -73,  88, -38 },
    {  36, -83,  83, -36, -36,  83, -83,  36,  36, -83,  83, -36, -36,  83, -83,  36,  36, -83,  83, -36, -36,  83, -83,  36,  36, -83,  83, -36, -36,  83, -83,  36 },
    {  31, -78,  90, -61,   4,  54, -88,  82, -38, -22,  73, -90,  67, -13, -46,  85, -85,  46,  13, -67,  90, -73,  22,  38, -82,  88, -54,  -4,  61, -90,  78, -31 },
    {  25, -70,  90, -80,  43,   9, -57,  87, -87,  57,  -9, -43,  80, -90,  70, -25, -25,  70, -90,  80, -43,  -9,  57, -87,  87, -57,   9,  43, -80,  90, -70,  25 },
    {  22, -61,  85, -90,  73, -38,  -4,  46, -78,  90, -82,  54, -13, -31,  67, -88,  88, -67,  31,  13, -54,  82, -90,  78, -46,   4,  38, -73,  90, -85,  61, -22 },
    {  18, -50,  75, -89,  89, -75,  50, -18, -18,  50, -75,  89, -89,  75, -50,  18,  18, -50,  75, -89,  89, -75,  50, -18, -18,  50, -75,  89, -89,  75, -50,  18 },
    {  13, -38,  61, -78,  88, -90,  85, -73,  54, -31,   4,  22, -46,  67, -82,  90, -90,  82, -67,  46, -22,  -4,  31, -54,  73, -85,  90, -88,  78, -61,  38, -13 },
    {   9, -25,  43, -57,  70, -80,  87, -90,  90, -87,  80, -70,  57, -43,  25,  -9,  -9,  25, -43,  57, -70,  80, -87,  90, -90,  87, -80,  70, -57,  43, -25,   9 },
    {   4, -13,  22, -31,  38, -46,  54, -61,  67, -73,  78, -82,  85, -88,  90, -90,  90, -90,  88, -85,  82, -78,  73, -67,  61, -54,  46, -38,  31, -22,  13,  -4 },
};

const int16_t g_dst4[4][4] =
{
    {  29,  55,  74,  84 },
    {  74,  74,   0, -74 },
    {  84, -29, -74,  55 },
    {  55, -84,  74, -29 },
};

} // namespace ovra

using namespace ovra;

namespace {

typedef void (*transform1D_t)(const int32_t* in, int32_t* out);

inline int16_t roundShiftClip(int32_t value, int shift)
{
    return (int16_t)Clip3(-32768, 32767, (value + (1 << (shift - 1))) >> shift);
}

template<int N> int16_t dctCoef(int k, int n);
template<> inline int16_t dctCoef<4>(int k, int n)  { return g_t4[k][n]; }
template<> inline int16_t dctCoef<8>(int k, int n)  { return g_t8[k][n]; }
template<> inline int16_t dctCoef<16>(int k, int n) { return g_t16[k][n]; }
template<> inline int16_t dctCoef<32>(int k, int n) { return g_t32[k][n]; }

// out[k] = sum over n of c[k][n] * in[n]. Even rows are symmetric and odd rows antisymmetric, so the
// even outputs are the half-size transform of the folded sums and the odd outputs use the differences.
template<int N>
void forwardDct1D(const int32_t* in, int32_t* out)
{
    int32_t sum[N / 2], diff[N / 2], evenOut[N / 2];
    for (int n = 0; n < N / 2; n++)
    {
        sum[n] = in[n] + in[N - 1 - n];
        diff[n] = in[n] - in[N - 1 - n];
    }
    forwardDct1D<N / 2>(sum, evenOut);
    for (int j = 0; j < N / 2; j++)
    {
        int32_t odd = 0;
        for (int n = 0; n < N / 2; n++)
            odd += dctCoef<N>(2 * j + 1, n) * diff[n];
        out[2 * j] = evenOut[j];
        out[2 * j + 1] = odd;
    }
}

template<>
void forwardDct1D<2>(const int32_t* in, int32_t* out)
{
    out[0] = 64 * (in[0] + in[1]);
    out[1] = 64 * (in[0] - in[1]);
}

// out[n] = sum over k of c[k][n] * in[k], by the same even/odd split as the forward transform.
template<int N>
void inverseDct1D(const int32_t* in, int32_t* out)
{
    int32_t evenIn[N / 2], evenOut[N / 2];
    for (int j = 0; j < N / 2; j++)
        evenIn[j] = in[2 * j];
    inverseDct1D<N / 2>(evenIn, evenOut);
    for (int n = 0; n < N / 2; n++)
    {
        int32_t odd = 0;
        for (int j = 0; j < N / 2; j++)
            odd += dctCoef<N>(2 * j + 1, n) * in[2 * j + 1];
        out[n] = evenOut[n] + odd;
        out[N - 1 - n] = evenOut[n] - odd;
    }
}

template<>
void inverseDct1D<2>(const int32_t* in, int32_t* out)
{
    out[0] = 64 * (in[0] + in[1]);
    out[1] = 64 * (in[0] - in[1]);
}

void forwardDst1D(const int32_t* in, int32_t* out)
{
    for (int k = 0; k < 4; k++)
        out[k] = g_dst4[k][0] * in[0] + g_dst4[k][1] * in[1] + g_dst4[k][2] * in[2] + g_dst4[k][3] * in[3];
}

void inverseDst1D(const int32_t* in, int32_t* out)
{
    for (int n = 0; n < 4; n++)
        out[n] = g_dst4[0][n] * in[0] + g_dst4[1][n] * in[1] + g_dst4[2][n] * in[2] + g_dst4[3][n] * in[3];
}

constexpr int log2Of(int n) { return n <= 1 ? 0 : 1 + log2Of(n >> 1); }

// Rows of the residual first (shift log2(N) - 1 at 8 bits, one more per further bit of depth), then
// the columns of that result (shift log2(N) + 6). Intermediates and coefficients saturate to 16
// bits, which residuals of the sample depth never reach. Coefficients are packed, row v holding vertical frequency v.
template<int N, transform1D_t transform>
void forwardTransform(int16_t* residual, int32_t* coeff, intptr_t stride)
{
    const int shift1 = log2Of(N) - 1 + BIT_DEPTH - 8;
    const int shift2 = log2Of(N) + 6;
    int16_t rowPass[N][N]; // [horizontal frequency][row]
    int32_t in[N], out[N];

    for (int y = 0; y < N; y++)
    {
        for (int x = 0; x < N; x++)
            in[x] = residual[y * stride + x];
        transform(in, out);
        for (int u = 0; u < N; u++)
            rowPass[u][y] = roundShiftClip(out[u], shift1);
    }
    for (int u = 0; u < N; u++)
    {
        for (int y = 0; y < N; y++)
            in[y] = rowPass[u][y];
        transform(in, out);
        for (int v = 0; v < N; v++)
            coeff[v * N + u] = roundShiftClip(out[v], shift2);
    }
}

// A decoder's two stages: columns with shift 7 and a 16-bit clip, then rows with shift 20 - depth
// (12 at 8 bits). Coefficients are read as 16-bit values.
template<int N, transform1D_t transform>
void inverseTransform(int32_t* coeff, int16_t* residual, intptr_t stride)
{
    int16_t columnPass[N][N]; // [row][column]
    int32_t in[N], out[N];

    for (int x = 0; x < N; x++)
    {
        for (int k = 0; k < N; k++)
            in[k] = (int16_t)coeff[k * N + x];
        transform(in, out);
        for (int y = 0; y < N; y++)
            columnPass[y][x] = roundShiftClip(out[y], 7);
    }
    for (int y = 0; y < N; y++)
    {
        for (int x = 0; x < N; x++)
            in[x] = columnPass[y][x];
        transform(in, out);
        for (int x = 0; x < N; x++)
            residual[y * stride + x] = roundShiftClip(out[x], 20 - BIT_DEPTH);
    }
}

void dst4_c(int16_t* residual, int32_t* coeff, intptr_t stride)   { forwardTransform<4, forwardDst1D>(residual, coeff, stride); }
void dct4_c(int16_t* residual, int32_t* coeff, intptr_t stride)   { forwardTransform<4, forwardDct1D<4>>(residual, coeff, stride); }
void dct8_c(int16_t* residual, int32_t* coeff, intptr_t stride)   { forwardTransform<8, forwardDct1D<8>>(residual, coeff, stride); }
void dct16_c(int16_t* residual, int32_t* coeff, intptr_t stride)  { forwardTransform<16, forwardDct1D<16>>(residual, coeff, stride); }
void dct32_c(int16_t* residual, int32_t* coeff, intptr_t stride)  { forwardTransform<32, forwardDct1D<32>>(residual, coeff, stride); }

void idst4_c(int32_t* coeff, int16_t* residual, intptr_t stride)  { inverseTransform<4, inverseDst1D>(coeff, residual, stride); }
void idct4_c(int32_t* coeff, int16_t* residual, intptr_t stride)  { inverseTransform<4, inverseDct1D<4>>(coeff, residual, stride); }
void idct8_c(int32_t* coeff, int16_t* residual, intptr_t stride)  { inverseTransform<8, inverseDct1D<8>>(coeff, residual, stride); }
void idct16_c(int32_t* coeff, int16_t* residual, intptr_t stride) { inverseTransform<16, inverseDct1D<16>>(coeff, residual, stride); }
void idct32_c(int32_t* coeff, int16_t* residual, intptr_t stride) { inverseTransform<32, inverseDct1D<32>>(coeff, residual, stride); }

// Scalar quantization of count coefficients in raster order. The products are 64-bit so that the
// large forward scales of a coded scaling list cannot overflow. lastPos is -1 when every level is 0.
uint32_t quant_c(int32_t* coeff, int32_t* quantScale, int32_t* deltaU, int32_t* levels, int qBits, int add, int count, int32_t* lastPos)
{
    const int deltaShift = qBits - 8;
    uint32_t sum = 0;
    *lastPos = -1;
    for (int i = 0; i < count; i++)
    {
        int64_t magnitude = std::llabs((int64_t)coeff[i]) * quantScale[i];
        int64_t level = (magnitude + add) >> qBits;
        deltaU[i] = (int32_t)((magnitude - (level << qBits)) >> deltaShift);
        if (level)
        {
            *lastPos = i;
            sum += (uint32_t)level;
        }
        int64_t signedLevel = coeff[i] < 0 ? -level : level;
        levels[i] = (int32_t)Clip3<int64_t>(-32768, 32767, signedLevel);
    }
    return sum;
}

// The decoder's scaling: d = Clip3(-32768, 32767, (level * m * levelScale[rem] << per + round) >> bdShift)
// with bdShift = log2Size + depth - 5 (log2Size + 3 at 8 bits); the flat list has m = 16, a scaling list supplies
// m * levelScale[rem] per position. 64-bit products keep every 16-bit level exact.
void dequant_c(const int32_t* levels, int32_t* coeff, int width, int height, int per, int rem, bool useScalingList, unsigned int log2Size, int32_t* dequantScale)
{
    const int bdShift = (int)log2Size + BIT_DEPTH - 5;
    const int64_t round = (int64_t)1 << (bdShift - 1);
    const int64_t flatScale = (int64_t)g_invQuantScales[rem] * 16;
    for (int i = 0; i < width * height; i++)
    {
        int64_t scale = (useScalingList ? dequantScale[i] : flatScale) << per;
        int64_t value = (levels[i] * scale + round) >> bdShift;
        coeff[i] = (int32_t)Clip3<int64_t>(-32768, 32767, value);
    }
}

// Products of exact integers below 2^53, so every version computes the same doubles.
bool quantZeroDist_c(const int32_t* coeff, intptr_t stride, int32_t maxZero, double scale, double errScale, double* dist)
{
    bool anyLevel = false;
    for (int row = 0; row < 4; row++)
        for (int col = 0; col < 4; col++)
        {
            const double magnitude = std::fabs((double)coeff[row * stride + col]);
            const double scaled = magnitude * scale;
            dist[row * 4 + col] = errScale * scaled * scaled;
            anyLevel |= magnitude > (double)maxZero;
        }
    return anyLevel;
}

bool anyAbove_c(const int32_t* coeff, int count, int32_t maxZero)
{
    for (int i = 0; i < count; i++)
        if (coeff[i] > maxZero || coeff[i] < -maxZero)
            return true;
    return false;
}

int countNonZero_c(const int32_t* coeff, int count)
{
    int nonZero = 0;
    for (int i = 0; i < count; i++)
        nonZero += coeff[i] != 0;
    return nonZero;
}

} // namespace

namespace ovra {

void Setup_C_DCTPrimitives(EncoderPrimitives& p)
{
    p.dct[DST_4x4] = dst4_c;
    p.dct[DCT_4x4] = dct4_c;
    p.dct[DCT_8x8] = dct8_c;
    p.dct[DCT_16x16] = dct16_c;
    p.dct[DCT_32x32] = dct32_c;

    p.idct[IDST_4x4] = idst4_c;
    p.idct[IDCT_4x4] = idct4_c;
    p.idct[IDCT_8x8] = idct8_c;
    p.idct[IDCT_16x16] = idct16_c;
    p.idct[IDCT_32x32] = idct32_c;

    p.quant = quant_c;
    p.dequant = dequant_c;
    p.quantZeroDist = quantZeroDist_c;
    p.countNonZero = countNonZero_c;
    p.anyAbove = anyAbove_c;
}

} // namespace ovra
