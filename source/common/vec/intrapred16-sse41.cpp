// SSE4.1 intra prediction of 16-bit samples (the 10-bit encoder): all 33 angular modes of a block at
// once for the mode search. The two-tap interpolation ((32 - f) x a + f x b + 16) >> 5 stays within
// 16 bits for 10-bit samples; references, extension and edge filter are those of the portable
// version.
#include "primitives.h"

#include <smmintrin.h>

#include <cstring>

namespace ovra {

namespace {

const int MAX_SIZE = 64;
const int angleTable[9] = { 0, 2, 5, 9, 13, 17, 21, 26, 32 };
const int invAngleTable[9] = { 0, 4096, 1638, 910, 630, 482, 390, 315, 256 };

// One row of N samples between ref[c] and ref[c + 1] at fraction frac (0 copies).
template<int N>
inline void predictRow(pixel* row, const pixel* ref, int frac)
{
    if (!frac)
    {
        std::memcpy(row, ref, sizeof(pixel) * N);
        return;
    }
    const __m128i near = _mm_set1_epi16((int16_t)(32 - frac)), far = _mm_set1_epi16((int16_t)frac);
    const __m128i round = _mm_set1_epi16(16);
    if constexpr (N == 4)
    {
        const __m128i a = _mm_loadl_epi64((const __m128i*)ref), b = _mm_loadl_epi64((const __m128i*)(ref + 1));
        const __m128i v = _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(a, near), _mm_mullo_epi16(b, far)), round);
        _mm_storel_epi64((__m128i*)row, _mm_srli_epi16(v, 5));
    }
    else
        for (int c = 0; c < N; c += 8)
        {
            const __m128i a = _mm_loadu_si128((const __m128i*)(ref + c));
            const __m128i b = _mm_loadu_si128((const __m128i*)(ref + c + 1));
            const __m128i v = _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(a, near), _mm_mullo_epi16(b, far)), round);
            _mm_storeu_si128((__m128i*)(row + c), _mm_srli_epi16(v, 5));
        }
}

constexpr int log2Of(int size) { return size == 4 ? 2 : size == 8 ? 3 : size == 16 ? 4 : size == 32 ? 5 : 6; }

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
        std::memcpy(ext, mainRef, sizeof(pixel) * (N + 1));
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
            dst[r * N] = ClipPixel(mainRef[1] + ((sideRef[r + 1] - sideRef[0]) >> 1));
}

template<int N>
void allAngular(pixel* dst, pixel* above, pixel* left, pixel* aboveFiltered, pixel* leftFiltered, bool luma)
{
    const uint8_t* useFiltered = IntraFilterType[log2Of(N) - 2];
    for (int mode = 2; mode <= 34; mode++)
        predictVerticalForm<N>(dst + (mode - 2) * N * N, mode, luma, useFiltered[mode] ? leftFiltered : left,
                               useFiltered[mode] ? aboveFiltered : above);
}

} // namespace

void Setup_Vec_IPredPrimitives16_sse41(EncoderPrimitives& p)
{
    p.intra_pred_allangs[BLOCK_4x4] = allAngular<4>;
    p.intra_pred_allangs[BLOCK_8x8] = allAngular<8>;
    p.intra_pred_allangs[BLOCK_16x16] = allAngular<16>;
    p.intra_pred_allangs[BLOCK_32x32] = allAngular<32>;
    p.intra_pred_allangs[BLOCK_64x64] = allAngular<64>;
}

} // namespace ovra
