// AVX2 motion-search costs and weighting: sad_x3 / sad_x4 for widths that are multiples of 16 (32
// pixels of a row per step, a 16-pixel rest taken from two rows at once), and uni-directional
// weighting 8 samples per step. Other widths keep the SSE4.1 versions. Each gives exactly the
// portable result.
#include "vec-util.h"

namespace ovra {

namespace {

// 16 pixels of row p in the low lane and of row p + stride in the high lane.
inline __m256i loadRows16(const pixel* p, intptr_t stride)
{
    return _mm256_inserti128_si256(_mm256_castsi128_si256(load16(p)), load16(p + stride), 1);
}

// Every partition height is even, so the 16-pixel rest of a row pairs with the next row's.
template<int W, int H, int R>
void sadMany(const pixel* src, pixel* const* ref, intptr_t refStride, int32_t* results)
{
    static_assert(W % 16 == 0 && H % 2 == 0, "rows of 16-pixel steps, taken in pairs");
    __m256i acc[R];
    for (int i = 0; i < R; i++)
        acc[i] = _mm256_setzero_si256();
    for (int y = 0; y < H; y += 2, src += 2 * ENC_STRIDE)
    {
        const intptr_t row = y * refStride;
        for (int x = 0; x + 32 <= W; x += 32)
            for (int line = 0; line < 2; line++)
            {
                const __m256i s = load32(src + line * ENC_STRIDE + x);
#pragma GCC unroll 4
                for (int i = 0; i < R; i++)
                    acc[i] = _mm256_add_epi64(acc[i], _mm256_sad_epu8(s, load32(ref[i] + row + line * refStride + x)));
            }
        if (W & 16)
        {
            const __m256i s = loadRows16(src + W - 16, ENC_STRIDE);
#pragma GCC unroll 4
            for (int i = 0; i < R; i++)
                acc[i] = _mm256_add_epi64(acc[i], _mm256_sad_epu8(s, loadRows16(ref[i] + row + W - 16, refStride)));
        }
    }
    for (int i = 0; i < R; i++)
    {
        const __m128i sum = _mm_add_epi64(_mm256_castsi256_si128(acc[i]), _mm256_extracti128_si256(acc[i], 1));
        results[i] = _mm_cvtsi128_si32(sum) + _mm_extract_epi32(sum, 2);
    }
}

template<int W, int H>
void sad_x3(pixel* src, pixel* ref0, pixel* ref1, pixel* ref2, intptr_t refStride, int32_t* results)
{
    pixel* const ref[3] = { ref0, ref1, ref2 };
    sadMany<W, H, 3>(src, ref, refStride, results);
}

template<int W, int H>
void sad_x4(pixel* src, pixel* ref0, pixel* ref1, pixel* ref2, pixel* ref3, intptr_t refStride, int32_t* results)
{
    pixel* const ref[4] = { ref0, ref1, ref2, ref3 };
    sadMany<W, H, 4>(src, ref, refStride, results);
}

// As the SSE4.1 version, 8 samples in 32 bits per step; the rest of a row sample by sample.
void weightpUni(int16_t* src, pixel* dst, intptr_t srcStride, intptr_t dstStride, int width, int height,
                int weight, int round, int shift, int offset)
{
    const __m256i w = _mm256_set1_epi32(weight), bias = _mm256_set1_epi32(round + 8192 * weight);
    const __m256i o = _mm256_set1_epi32(offset);
    const __m128i s = _mm_cvtsi32_si128(shift);
    for (int y = 0; y < height; y++, src += srcStride, dst += dstStride)
    {
        int x = 0;
        for (; x + 8 <= width; x += 8)
        {
            const __m256i v = _mm256_cvtepi16_epi32(load16(src + x));
            const __m256i r = _mm256_add_epi32(_mm256_sra_epi32(_mm256_add_epi32(_mm256_mullo_epi32(v, w), bias), s), o);
            const __m128i r16 = _mm_packs_epi32(_mm256_castsi256_si128(r), _mm256_extracti128_si256(r, 1));
            store8(dst + x, _mm_packus_epi16(r16, r16));
        }
        for (; x < width; x++)
            dst[x] = ClipPixel(offset + ((weight * (src[x] + 8192) + round) >> shift));
    }
}

} // namespace

void Setup_Vec_MotionPrimitives_avx2(EncoderPrimitives& p)
{
    forEachPartition([&p](auto part) {
        constexpr int W = partitionWidth(part), H = partitionHeight(part);
        if constexpr (W % 16 == 0)
        {
            p.sad_x3[part] = sad_x3<W, H>;
            p.sad_x4[part] = sad_x4<W, H>;
        }
    });
    p.weightpUni = weightpUni;
}

} // namespace ovra
