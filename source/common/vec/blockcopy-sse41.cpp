// SSE4.1 copies and conversions between 8-bit and 16-bit blocks, pixel sums and differences, the
// 16/32-bit coefficient conversions and the square transposes. Rows of any width are done 16, 8 and
// 4 elements at a time and the rest sample by sample, so nothing outside a block is written.
#include "transpose.h"
#include "vec-util.h"

namespace ovra {

namespace {

// The low 16 bits of each 32-bit lane of a and b, as eight 16-bit lanes (a first).
inline __m128i narrow32(__m128i a, __m128i b)
{
    // The pack treats its input as signed and clamps it to 0..65535, so the upper halves are
    // cleared first and every lane passes unchanged. For example, -1 becomes 65535, whose 16 bits
    // read as -1 again; without the mask it would clamp to 0.
    const __m128i low = _mm_set1_epi32(0xffff);
    return _mm_packus_epi32(_mm_and_si128(a, low), _mm_and_si128(b, low));
}

// The low 8 bits of each 16-bit lane of a and b, as sixteen bytes (a first).
inline __m128i narrow16(__m128i a, __m128i b)
{
    // Masking turns the clamping pack into plain truncation: 256 gives 0 and -1 gives 255, where
    // the pack alone would give 255 and 0.
    const __m128i low = _mm_set1_epi16(0xff);
    return _mm_packus_epi16(_mm_and_si128(a, low), _mm_and_si128(b, low));
}

// ---- copies ----

void blockcpy_pp(int width, int height, pixel* dst, intptr_t dstStride, pixel* src, intptr_t srcStride)
{
    // Strides count elements, not bytes, and each row starts again at x = 0.
    for (int y = 0; y < height; y++, dst += dstStride, src += srcStride)
    {
        // The 16-wide loop leaves fewer than 16 pixels, so the 8 and 4 steps run at most once each
        // and the last loop handles at most three. A width of 31 goes as 16 + 8 + 4 + 3.
        int x = 0;
        for (; x + 16 <= width; x += 16)
            store16(dst + x, load16(src + x));
        if (x + 8 <= width)
        {
            store8(dst + x, load8(src + x));
            x += 8;
        }
        if (x + 4 <= width)
        {
            store4(dst + x, load4(src + x));
            x += 4;
        }
        for (; x < width; x++)
            dst[x] = src[x];
    }
}

// A short narrowed to a pixel keeps its low 8 bits.
void blockcpy_ps(int width, int height, pixel* dst, intptr_t dstStride, int16_t* src, intptr_t srcStride)
{
    for (int y = 0; y < height; y++, dst += dstStride, src += srcStride)
    {
        int x = 0;
        // Sixteen shorts fill two registers, hence the second load at x + 8; they narrow into one
        // register of pixels.
        for (; x + 16 <= width; x += 16)
            store16(dst + x, narrow16(load16(src + x), load16(src + x + 8)));
        if (x + 8 <= width)
        {
            store8(dst + x, narrow16(load16(src + x), _mm_setzero_si128()));
            x += 8;
        }
        if (x + 4 <= width)
        {
            // Four shorts are 8 bytes, so the load is twice as wide as the store. The zero operand
            // only fills the upper bytes, which are not stored.
            store4(dst + x, narrow16(load8(src + x), _mm_setzero_si128()));
            x += 4;
        }
        for (; x < width; x++)
            dst[x] = (pixel)src[x];
    }
}

// Widens pixels to shorts with zero extension, so a pixel of 200 stays 200 and does not turn
// negative. Eight pixels already fill a register of shorts, so there is no 16-wide step.
void blockcpy_sp(int width, int height, int16_t* dst, intptr_t dstStride, pixel* src, intptr_t srcStride)
{
    for (int y = 0; y < height; y++, dst += dstStride, src += srcStride)
    {
        int x = 0;
        for (; x + 8 <= width; x += 8)
            store16(dst + x, _mm_cvtepu8_epi16(load8(src + x)));
        if (x + 4 <= width)
        {
            store8(dst + x, _mm_cvtepu8_epi16(load4(src + x)));
            x += 4;
        }
        for (; x < width; x++)
            dst[x] = src[x];
    }
}

// ---- sums and differences ----

void pixelsub_sp(int width, int height, int16_t* dst, intptr_t dstStride, pixel* a, pixel* b, intptr_t strideA,
                 intptr_t strideB)
{
    // Both operands are widened before the subtraction. The result lies in -255..255, which always
    // fits 16 bits, so a plain wrapping subtract is exact.
    for (int y = 0; y < height; y++, dst += dstStride, a += strideA, b += strideB)
    {
        int x = 0;
        for (; x + 8 <= width; x += 8)
            store16(dst + x, _mm_sub_epi16(_mm_cvtepu8_epi16(load8(a + x)), _mm_cvtepu8_epi16(load8(b + x))));
        if (x + 4 <= width)
        {
            store8(dst + x, _mm_sub_epi16(_mm_cvtepu8_epi16(load4(a + x)), _mm_cvtepu8_epi16(load4(b + x))));
            x += 4;
        }
        for (; x < width; x++)
            dst[x] = (int16_t)(a[x] - b[x]);
    }
}

// The saturated 16-bit sum clips to 0..255 exactly as the full sum does.
inline __m128i addClipped(__m128i a, __m128i b)
{
    // The add must saturate: 30000 + 10000 would wrap to -25536 and clip to 0, while the saturated
    // 32767 clips to 255. The pack does the clipping to bytes, and the result is widened again
    // because the callers store shorts.
    return _mm_cvtepu8_epi16(_mm_packus_epi16(_mm_adds_epi16(a, b), _mm_setzero_si128()));
}

// Adds two blocks of shorts and stores the sum clipped to the pixel range, still as shorts. The
// scalar tail adds in int, so it cannot wrap and agrees with the saturating vector steps.
void pixeladd_ss(int width, int height, int16_t* dst, intptr_t dstStride, int16_t* a, int16_t* b, intptr_t strideA,
                 intptr_t strideB)
{
    for (int y = 0; y < height; y++, dst += dstStride, a += strideA, b += strideB)
    {
        int x = 0;
        for (; x + 8 <= width; x += 8)
            store16(dst + x, addClipped(load16(a + x), load16(b + x)));
        if (x + 4 <= width)
        {
            store8(dst + x, addClipped(load8(a + x), load8(b + x)));
            x += 4;
        }
        for (; x < width; x++)
            dst[x] = ClipPixel(a[x] + b[x]);
    }
}

// A sum above 32767 saturates and still clips to 255; one below 0 clips to 0 as it is.
void pixeladd_ps(int width, int height, pixel* dst, intptr_t dstStride, pixel* a, int16_t* b, intptr_t strideA,
                 intptr_t strideB)
{
    // Each step loads both operands before it stores, so dst may be the same block as a with the
    // same stride. A partial overlap has no such guarantee.
    for (int y = 0; y < height; y++, dst += dstStride, a += strideA, b += strideB)
    {
        int x = 0;
        for (; x + 8 <= width; x += 8)
            store8(dst + x, _mm_packus_epi16(_mm_adds_epi16(_mm_cvtepu8_epi16(load8(a + x)), load16(b + x)), _mm_setzero_si128()));
        if (x + 4 <= width)
        {
            store4(dst + x, _mm_packus_epi16(_mm_adds_epi16(_mm_cvtepu8_epi16(load4(a + x)), load8(b + x)), _mm_setzero_si128()));
            x += 4;
        }
        for (; x < width; x++)
            dst[x] = ClipPixel(a[x] + b[x]);
    }
}

// 32-bit sums: two intermediates and the offset can pass 16 bits. The shifted values fit 16 bits.
inline __m128i averaged(__m128i a, __m128i b)
{
    // 16448 is 128 * 128 + 64: after the shift by 7 it adds 128 to the result and rounds the sum
    // to nearest. Two zero inputs therefore give 16448 >> 7 = 128.
    const __m128i offset = _mm_set1_epi32(16448);
    const __m128i lo = _mm_add_epi32(_mm_add_epi32(_mm_cvtepi16_epi32(a), _mm_cvtepi16_epi32(b)), offset);
    // The widening reads only the low four lanes, so the upper four are moved down first.
    const __m128i hi = _mm_add_epi32(_mm_add_epi32(_mm_cvtepi16_epi32(_mm_unpackhi_epi64(a, a)),
                                                   _mm_cvtepi16_epi32(_mm_unpackhi_epi64(b, b))), offset);
    // The shifted sums lie between -384 and 640, so the signed pack to 16 bits never saturates;
    // the unsigned pack after it does the clip to 0..255.
    return _mm_packus_epi16(_mm_packs_epi32(_mm_srai_epi32(lo, 7), _mm_srai_epi32(hi, 7)), _mm_setzero_si128());
}

// Averages two blocks of 16-bit intermediates into pixels. The vector steps and the scalar tail
// use the same offset and arithmetic shift, so a pixel's value does not depend on which of them
// reaches its column.
void addAvg(int width, int height, pixel* dst, intptr_t dstStride, int16_t* a, int16_t* b, intptr_t strideA,
            intptr_t strideB)
{
    for (int y = 0; y < height; y++, dst += dstStride, a += strideA, b += strideB)
    {
        int x = 0;
        for (; x + 8 <= width; x += 8)
            store8(dst + x, averaged(load16(a + x), load16(b + x)));
        if (x + 4 <= width)
        {
            store4(dst + x, averaged(load8(a + x), load8(b + x)));
            x += 4;
        }
        for (; x < width; x++)
            dst[x] = ClipPixel((a[x] + b[x] + 16448) >> 7);
    }
}

// Adds pixels without widening them: the unsigned saturating add stops at 255, so 200 + 100 gives
// 255, and a sum of two pixels cannot fall below 0. This allows 16 pixels per step.
void pixeladd_pp(int width, int height, pixel* dst, intptr_t dstStride, pixel* a, pixel* b, intptr_t strideA,
                 intptr_t strideB)
{
    for (int y = 0; y < height; y++, dst += dstStride, a += strideA, b += strideB)
    {
        int x = 0;
        for (; x + 16 <= width; x += 16)
            store16(dst + x, _mm_adds_epu8(load16(a + x), load16(b + x)));
        if (x + 8 <= width)
        {
            store8(dst + x, _mm_adds_epu8(load8(a + x), load8(b + x)));
            x += 8;
        }
        if (x + 4 <= width)
        {
            store4(dst + x, _mm_adds_epu8(load4(a + x), load4(b + x)));
            x += 4;
        }
        for (; x < width; x++)
            dst[x] = ClipPixel(a[x] + b[x]);
    }
}

// ---- coefficient conversions ----

void cvt16to32(int16_t* src, int32_t* dst, int count)
{
    // The count may be any number; 15, for example, goes as 8 + 4 + 3. Source and destination are
    // both contiguous, without a stride.
    int i = 0;
    for (; i + 8 <= count; i += 8)
    {
        const __m128i v = load16(src + i);
        store16(dst + i, _mm_cvtepi16_epi32(v));
        store16(dst + i + 4, _mm_cvtepi16_epi32(_mm_unpackhi_epi64(v, v)));
    }
    if (i + 4 <= count)
    {
        store16(dst + i, _mm_cvtepi16_epi32(load8(src + i)));
        i += 4;
    }
    for (; i < count; i++)
        dst[i] = src[i];
}

// Widens a size x size block and shifts it left, reading rows at stride and writing them packed.
// There is no tail, so size must be a multiple of 4; otherwise the last step of a row would read
// and write past it. Widening comes before the shift so that the high bits are kept: 1000 shifted
// by 7 gives 128000, too large for a short.
void cvt16to32_shl(int32_t* dst, int16_t* src, intptr_t stride, int shift, int size)
{
    const __m128i s = _mm_cvtsi32_si128(shift);
    for (int y = 0; y < size; y++, dst += size, src += stride)
        for (int x = 0; x < size; x += 4)
            store16(dst + x, _mm_sll_epi32(_mm_cvtepi16_epi32(load8(src + x)), s));
}

// Keeps the low 16 bits of each value, as the cast in the tail does, and does not saturate: 70000
// becomes 4464. Callers that need clamping must do it beforehand.
void cvt32to16(int32_t* src, int16_t* dst, int count)
{
    int i = 0;
    for (; i + 8 <= count; i += 8)
        store16(dst + i, narrow32(load16(src + i), load16(src + i + 4)));
    if (i + 4 <= count)
    {
        store8(dst + i, narrow32(load16(src + i), _mm_setzero_si128()));
        i += 4;
    }
    for (; i < count; i++)
        dst[i] = (int16_t)src[i];
}

void cvt32to16_shr(int16_t* dst, int32_t* src, int shift, int count)
{
    // The shift must be at least 1, or the rounding term would itself shift by a negative amount.
    // With shift 7 the term is 64: 100 gives 164 >> 7 = 1, and -100 gives -36 >> 7 = -1.
    const int round = 1 << (shift - 1);
    const __m128i r = _mm_set1_epi32(round);
    const __m128i s = _mm_cvtsi32_si128(shift);
    int i = 0;
    for (; i + 8 <= count; i += 8)
    {
        const __m128i lo = _mm_sra_epi32(_mm_add_epi32(load16(src + i), r), s);
        const __m128i hi = _mm_sra_epi32(_mm_add_epi32(load16(src + i + 4), r), s);
        // Narrowing follows the shift, so the bits dropped are the upper ones of the finished
        // result. As in cvt32to16, a result outside 16 bits wraps.
        store16(dst + i, narrow32(lo, hi));
    }
    if (i + 4 <= count)
    {
        store8(dst + i, narrow32(_mm_sra_epi32(_mm_add_epi32(load16(src + i), r), s), _mm_setzero_si128()));
        i += 4;
    }
    for (; i < count; i++)
        dst[i] = (int16_t)((src[i] + round) >> shift);
}

// ---- transposes into packed blocks ----

template<int N>
void transpose(pixel* dst, pixel* src, intptr_t stride)
{
    // Passing N as the destination stride packs the rows with no gap, so dst needs room for N * N
    // pixels.
    vec::transposeSquare<N>(dst, N, src, stride);
}

// Derives the edge length from the block index: index 0 gives 4 and index 4 gives 64. This relies
// on the square block constants being numbered upwards from 0 in order of size.
template<int Size>
void setSquare(EncoderPrimitives& p)
{
    p.transpose[Size] = transpose<4 << Size>;
}

} // namespace

// Stores the functions above in the table and leaves its other entries as they are. It keeps no
// state of its own, so a repeated call has the same effect. The entries may be called only on a
// processor with SSE4.1.
void Setup_Vec_BlockCopyPrimitives_sse41(EncoderPrimitives& p)
{
    p.blockcpy_pp = blockcpy_pp;
    p.blockcpy_ps = blockcpy_ps;
    p.blockcpy_sp = blockcpy_sp;
    // Both entries share one function, as each widens pixels to 16 bits.
    p.blockcpy_sc = blockcpy_sp;
    setSquare<BLOCK_4x4>(p);
    setSquare<BLOCK_8x8>(p);
    setSquare<BLOCK_16x16>(p);
    setSquare<BLOCK_32x32>(p);
    setSquare<BLOCK_64x64>(p);

    p.pixelsub_sp = pixelsub_sp;
    p.pixeladd_ss = pixeladd_ss;
    p.pixeladd_pp = pixeladd_pp;
    p.pixeladd_ps = pixeladd_ps;
    p.addAvg = addAvg;

    p.cvt16to32 = cvt16to32;
    p.cvt16to32_shl = cvt16to32_shl;
    p.cvt32to16 = cvt32to16;
    p.cvt32to16_shr = cvt32to16_shr;
}

} // namespace ovra
