// SSE4.1 angular intra prediction: all 33 modes of a block at once for the mode search, and single
// modes. The two-tap interpolation ((32 - f) x a + f x b + 16) >> 5 is one multiply-add of byte pairs
// per sample; references, extension and edge filter are those of the portable version.
#include "primitives.h"

#include <smmintrin.h>

#include <cstring>

namespace ovra {

namespace {

const int MAX_SIZE = 32;
const int angleTable[9] = { 0, 2, 5, 9, 13, 17, 21, 26, 32 };
const int invAngleTable[9] = { 0, 4096, 1638, 910, 630, 482, 390, 315, 256 };

inline __m128i load4(const void* p)
{
    int32_t v;
    std::memcpy(&v, p, sizeof(v));
    return _mm_cvtsi32_si128(v);
}

inline void store4(void* p, __m128i v)
{
    const int32_t x = _mm_cvtsi128_si32(v);
    std::memcpy(p, &x, sizeof(x));
}

inline __m128i interpolate(__m128i a, __m128i b, __m128i weights, __m128i round)
{
    return _mm_srli_epi16(_mm_add_epi16(_mm_maddubs_epi16(_mm_unpacklo_epi8(a, b), weights), round), 5);
}

// One row of N samples between ref[c] and ref[c + 1] at fraction frac (0 copies).
template<int N>
inline void predictRow(pixel* row, const pixel* ref, int frac)
{
    if (!frac)
    {
        std::memcpy(row, ref, N);
        return;
    }
    const __m128i weights = _mm_set1_epi16((int16_t)((frac << 8) | (32 - frac)));
    const __m128i round = _mm_set1_epi16(16);
    if (N == 4)
        store4(row, _mm_packus_epi16(interpolate(load4(ref), load4(ref + 1), weights, round), _mm_setzero_si128()));
    else if (N == 8)
        _mm_storel_epi64((__m128i*)row, _mm_packus_epi16(interpolate(_mm_loadl_epi64((const __m128i*)ref),
                                                                     _mm_loadl_epi64((const __m128i*)(ref + 1)), weights, round),
                                                         _mm_setzero_si128()));
    else
        for (int c = 0; c < N; c += 16)
        {
            const __m128i a = _mm_loadu_si128((const __m128i*)(ref + c));
            const __m128i b = _mm_loadu_si128((const __m128i*)(ref + c + 1));
            const __m128i lo = interpolate(a, b, weights, round);
            const __m128i hi = _mm_srli_epi16(_mm_add_epi16(_mm_maddubs_epi16(_mm_unpackhi_epi8(a, b), weights), round), 5);
            _mm_storeu_si128((__m128i*)(row + c), _mm_packus_epi16(lo, hi));
        }
}

inline pixel clipPixel(int v) { return (pixel)(v < 0 ? 0 : v > 255 ? 255 : v); }

// One mode in its vertical form into a packed N x N block (horizontal modes come out transposed).
// Both references start at the corner.
template<int N>
void predictVerticalForm(pixel* dst, int mode, bool filter, const pixel* refLeft, const pixel* refAbove)
{
    const bool horizontal = mode < 18;
    const pixel* mainRef = horizontal ? refLeft : refAbove;
    const pixel* sideRef = horizontal ? refAbove : refLeft;
    const int offset = horizontal ? 10 - mode : mode - 26;
    const int distance = offset < 0 ? -offset : offset;
    const int angle = offset < 0 ? -angleTable[distance] : angleTable[distance];

    pixel extended[2 * MAX_SIZE + 1];
    if (angle < 0)
    {
        pixel* ext = extended + MAX_SIZE;
        std::memcpy(ext, mainRef, N + 1);
        const int invAngle = invAngleTable[distance];
        for (int k = 1; -k > ((N * angle) >> 5); k++)
            ext[-k] = sideRef[(k * invAngle + 128) >> 8];
        mainRef = ext;
    }

    for (int r = 0; r < N; r++)
    {
        const int pos = (r + 1) * angle;
        predictRow<N>(dst + r * N, mainRef + (pos >> 5) + 1, pos & 31);
    }

    if (angle == 0 && filter)
        for (int r = 0; r < N; r++)
            dst[r * N] = clipPixel(mainRef[1] + ((sideRef[r + 1] - sideRef[0]) >> 1));
}

template<int N>
void allAngular(pixel* dst, pixel* above, pixel* left, pixel* aboveFiltered, pixel* leftFiltered, bool luma)
{
    const int log2 = N == 4 ? 2 : N == 8 ? 3 : N == 16 ? 4 : 5;
    const uint8_t* useFiltered = IntraFilterType[log2 - 2];
    for (int mode = 2; mode <= 34; mode++)
        predictVerticalForm<N>(dst + (mode - 2) * N * N, mode, luma, useFiltered[mode] ? leftFiltered : left,
                               useFiltered[mode] ? aboveFiltered : above);
}

// A single mode into a strided block: horizontal modes are predicted in their vertical form and
// transposed on writing.
template<int N>
void singleAngular(pixel* dst, int dstStride, int mode, bool filter, pixel* refLeft, pixel* refAbove)
{
    alignas(16) pixel block[N * N];
    predictVerticalForm<N>(block, mode, filter, refLeft, refAbove);
    if (mode < 18)
        for (int y = 0; y < N; y++)
            for (int x = 0; x < N; x++)
                dst[y * dstStride + x] = block[x * N + y];
    else
        for (int y = 0; y < N; y++)
            std::memcpy(dst + y * dstStride, block + y * N, N);
}

intra_ang_t g_portableAngular;

void angular(pixel* dst, int dstStride, int size, int mode, bool filter, pixel* refLeft, pixel* refAbove)
{
    switch (size)
    {
    case 4: singleAngular<4>(dst, dstStride, mode, filter, refLeft, refAbove); break;
    case 8: singleAngular<8>(dst, dstStride, mode, filter, refLeft, refAbove); break;
    case 16: singleAngular<16>(dst, dstStride, mode, filter, refLeft, refAbove); break;
    case 32: singleAngular<32>(dst, dstStride, mode, filter, refLeft, refAbove); break;
    default: g_portableAngular(dst, dstStride, size, mode, filter, refLeft, refAbove); break;
    }
}

} // namespace

void Setup_Vec_IPredPrimitives_sse41(EncoderPrimitives& p)
{
    if (p.intra_pred_ang != angular)
        g_portableAngular = p.intra_pred_ang;
    p.intra_pred_ang = angular;
    p.intra_pred_allangs[BLOCK_4x4] = allAngular<4>;
    p.intra_pred_allangs[BLOCK_8x8] = allAngular<8>;
    p.intra_pred_allangs[BLOCK_16x16] = allAngular<16>;
    p.intra_pred_allangs[BLOCK_32x32] = allAngular<32>;
}

} // namespace ovra
