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

#include "intrapred-angular.h"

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
