// SSE4.1 motion-search costs and weighting: sad_x3 / sad_x4 for every partition size, each source
// row loaded once for all references, and explicit uni-directional weighting. Each gives exactly
// the portable result.
#include "vec-util.h"

namespace ovra {

namespace {

// The pixels at p of two rows, 8 (or 4) of each side by side.
inline __m128i rows8(const pixel* p, intptr_t stride) { return _mm_unpacklo_epi64(load8(p), load8(p + stride)); }
inline __m128i rows4(const pixel* p, intptr_t stride) { return _mm_unpacklo_epi32(load4(p), load4(p + stride)); }

// SADs of the source against R references; psadbw leaves two 64-bit partial sums per vector. Every
// partition height is even, so the 8- and 4-pixel rests of a row pair with the next row's.
template<int W, int H, int R>
void sadMany(const pixel* src, pixel* const* ref, intptr_t refStride, int32_t* results)
{
    static_assert(H % 2 == 0, "rows taken in pairs");
    __m128i acc[R];
    for (int i = 0; i < R; i++)
        acc[i] = _mm_setzero_si128();
    for (int y = 0; y < H; y += 2, src += 2 * ENC_STRIDE)
    {
        const intptr_t row = y * refStride;
        for (int line = 0; line < 2; line++)
            for (int x = 0; x + 16 <= W; x += 16)
            {
                const __m128i s = load16(src + line * ENC_STRIDE + x);
#pragma GCC unroll 4
                for (int i = 0; i < R; i++)
                    acc[i] = _mm_add_epi64(acc[i], _mm_sad_epu8(s, load16(ref[i] + row + line * refStride + x)));
            }
        if (W & 8)
        {
            const int x = W & ~15;
            const __m128i s = rows8(src + x, ENC_STRIDE);
#pragma GCC unroll 4
            for (int i = 0; i < R; i++)
                acc[i] = _mm_add_epi64(acc[i], _mm_sad_epu8(s, rows8(ref[i] + row + x, refStride)));
        }
        if (W & 4)
        {
            const int x = W & ~7;
            const __m128i s = rows4(src + x, ENC_STRIDE);
#pragma GCC unroll 4
            for (int i = 0; i < R; i++)
                acc[i] = _mm_add_epi64(acc[i], _mm_sad_epu8(s, rows4(ref[i] + row + x, refStride)));
        }
    }
    for (int i = 0; i < R; i++)
        results[i] = _mm_cvtsi128_si32(acc[i]) + _mm_extract_epi32(acc[i], 2);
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

// clip(offset + ((weight * (src + 8192) + round) >> shift)) in 32 bits, as the portable version;
// packing saturates to 16 and then 8 bits, which clips to 0..255 exactly.
inline __m128i weighted(__m128i src32, __m128i weight, __m128i bias, __m128i shift, __m128i offset)
{
    const __m128i product = _mm_mullo_epi32(_mm_add_epi32(src32, _mm_set1_epi32(8192)), weight);
    return _mm_add_epi32(_mm_sra_epi32(_mm_add_epi32(product, bias), shift), offset);
}

void weightpUni(int16_t* src, pixel* dst, intptr_t srcStride, intptr_t dstStride, int width, int height,
                int weight, int round, int shift, int offset)
{
    const __m128i w = _mm_set1_epi32(weight), r = _mm_set1_epi32(round), o = _mm_set1_epi32(offset);
    const __m128i s = _mm_cvtsi32_si128(shift);
    for (int y = 0; y < height; y++, src += srcStride, dst += dstStride)
    {
        int x = 0;
        for (; x + 8 <= width; x += 8)
        {
            const __m128i v = load16(src + x);
            const __m128i lo = weighted(_mm_cvtepi16_epi32(v), w, r, s, o);
            const __m128i hi = weighted(_mm_cvtepi16_epi32(_mm_srli_si128(v, 8)), w, r, s, o);
            store8(dst + x, _mm_packus_epi16(_mm_packs_epi32(lo, hi), _mm_setzero_si128()));
        }
        for (; x + 4 <= width; x += 4)
        {
            const __m128i v = weighted(_mm_cvtepi16_epi32(load8(src + x)), w, r, s, o);
            const __m128i v16 = _mm_packs_epi32(v, v);
            store4(dst + x, _mm_packus_epi16(v16, v16));
        }
        for (; x < width; x++)
            dst[x] = ClipPixel(offset + ((weight * (src[x] + 8192) + round) >> shift));
    }
}

} // namespace

void Setup_Vec_MotionPrimitives_sse41(EncoderPrimitives& p)
{
    forEachPartition([&p](auto part) {
        constexpr int W = partitionWidth(part), H = partitionHeight(part);
        p.sad_x3[part] = sad_x3<W, H>;
        p.sad_x4[part] = sad_x4<W, H>;
    });
    p.weightpUni = weightpUni;
}

} // namespace ovra
