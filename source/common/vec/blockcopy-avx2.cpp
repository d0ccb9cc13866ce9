// AVX2 copies and pixel sums and differences: the columns that fill whole steps (32 pixels for the
// pixel copy, 16 samples for the others) are done here, the strip to their right (and blocks
// narrower than one step) by the slot this set replaces.
#include "vec-util.h"

namespace ovra {

namespace {

// The slots as they were before this set, for the columns right of the last whole step.
blockcpy_pp_t g_narrowerCopyPP;
blockcpy_ps_t g_narrowerCopyPS;
blockcpy_sp_t g_narrowerCopySP;
pixelsub_sp_t g_narrowerSub;
pixeladd_ss_t g_narrowerAddSS;

// Clears the low four bits, which gives the largest multiple of 16 not above the width: 40 becomes
// 32, 12 becomes 0.
inline int wholeSteps(int width) { return width & ~15; }

void blockcpy_pp(int width, int height, pixel* dst, intptr_t dstStride, pixel* src, intptr_t srcStride)
{
    if (width < 32)
        return g_narrowerCopyPP(width, height, dst, dstStride, src, srcStride);
    const int whole = width & ~31;
    for (int y = 0; y < height; y++)
        for (int x = 0; x < whole; x += 32)
            store32(dst + y * dstStride + x, load32(src + y * srcStride + x));
    // The strides stay as they are because both pointers move right by the same amount in every
    // row. A width of 48 copies 32 pixels above and passes 16 on; a width of 64 skips the call.
    if (whole < width)
        g_narrowerCopyPP(width - whole, height, dst + whole, dstStride, src + whole, srcStride);
}

// A short narrowed to a pixel keeps its low 8 bits.
void blockcpy_ps(int width, int height, pixel* dst, intptr_t dstStride, int16_t* src, intptr_t srcStride)
{
    if (width < 16)
        return g_narrowerCopyPS(width, height, dst, dstStride, src, srcStride);
    const int whole = wholeSteps(width);
    // The pack below saturates, so the high byte has to go first: 0x0123 would otherwise become
    // 255 instead of 0x23, and -1 would become 0 instead of 255.
    const __m256i low = _mm256_set1_epi16(0xff);
    for (int y = 0; y < height; y++)
        for (int x = 0; x < whole; x += 16)
        {
            const __m256i v = _mm256_and_si256(load32(src + y * srcStride + x), low);
            // A 256-bit pack works within 128-bit lanes and would leave the bytes out of order;
            // packing the two halves with the 128-bit form keeps samples 0 to 15 in sequence.
            store16(dst + y * dstStride + x, _mm_packus_epi16(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1)));
        }
    if (whole < width)
        g_narrowerCopyPS(width - whole, height, dst + whole, dstStride, src + whole, srcStride);
}

void blockcpy_sp(int width, int height, int16_t* dst, intptr_t dstStride, pixel* src, intptr_t srcStride)
{
    if (width < 16)
        return g_narrowerCopySP(width, height, dst, dstStride, src, srcStride);
    const int whole = wholeSteps(width);
    // Zero extension keeps pixels above 127 positive, so 200 is stored as 200; sign extension
    // would make it -56.
    for (int y = 0; y < height; y++)
        for (int x = 0; x < whole; x += 16)
            store32(dst + y * dstStride + x, _mm256_cvtepu8_epi16(load16(src + y * srcStride + x)));
    if (whole < width)
        g_narrowerCopySP(width - whole, height, dst + whole, dstStride, src + whole, srcStride);
}

void pixelsub_sp(int width, int height, int16_t* dst, intptr_t dstStride, pixel* a, pixel* b, intptr_t strideA,
                 intptr_t strideB)
{
    if (width < 16)
        return g_narrowerSub(width, height, dst, dstStride, a, b, strideA, strideB);
    const int whole = wholeSteps(width);
    // Widening both pixels first leaves room for the whole range -255 to 255: 10 - 200 is stored
    // as -190.
    for (int y = 0; y < height; y++)
        for (int x = 0; x < whole; x += 16)
            store32(dst + y * dstStride + x, _mm256_sub_epi16(_mm256_cvtepu8_epi16(load16(a + y * strideA + x)),
                                                               _mm256_cvtepu8_epi16(load16(b + y * strideB + x))));
    if (whole < width)
        g_narrowerSub(width - whole, height, dst + whole, dstStride, a + whole, b + whole, strideA, strideB);
}

// The saturated 16-bit sum clips to 0..255 exactly as the full sum does.
void pixeladd_ss(int width, int height, int16_t* dst, intptr_t dstStride, int16_t* a, int16_t* b, intptr_t strideA,
                 intptr_t strideB)
{
    if (width < 16)
        return g_narrowerAddSS(width, height, dst, dstStride, a, b, strideA, strideB);
    const int whole = wholeSteps(width);
    const __m256i zero = _mm256_setzero_si256(), max = _mm256_set1_epi16(255);
    for (int y = 0; y < height; y++)
        for (int x = 0; x < whole; x += 16)
        {
            // A wrapping add would turn 32767 + 1 into -32768, which clips to 0; the saturated
            // 32767 clips to 255.
            const __m256i sum = _mm256_adds_epi16(load32(a + y * strideA + x), load32(b + y * strideB + x));
            store32(dst + y * dstStride + x, _mm256_min_epi16(_mm256_max_epi16(sum, zero), max));
        }
    if (whole < width)
        g_narrowerAddSS(width - whole, height, dst + whole, dstStride, a + whole, b + whole, strideA, strideB);
}

} // namespace

// The checks matter when this setup runs twice: saving this set's own function as the narrower one
// would make a narrow block call itself without end. The slots saved here must already hold
// working functions, since narrow blocks and right-hand strips go straight to them.
void Setup_Vec_BlockCopyPrimitives_avx2(EncoderPrimitives& p)
{
    if (p.blockcpy_pp != blockcpy_pp)
        g_narrowerCopyPP = p.blockcpy_pp;
    if (p.blockcpy_ps != blockcpy_ps)
        g_narrowerCopyPS = p.blockcpy_ps;
    if (p.blockcpy_sp != blockcpy_sp)
        g_narrowerCopySP = p.blockcpy_sp;
    if (p.pixelsub_sp != pixelsub_sp)
        g_narrowerSub = p.pixelsub_sp;
    if (p.pixeladd_ss != pixeladd_ss)
        g_narrowerAddSS = p.pixeladd_ss;
    p.blockcpy_pp = blockcpy_pp;
    p.blockcpy_ps = blockcpy_ps;
    p.blockcpy_sp = blockcpy_sp;
    // Shares the blockcpy_sp code, so its narrow blocks use the saved blockcpy_sp and not what
    // this slot held before.
    p.blockcpy_sc = blockcpy_sp;
    p.pixelsub_sp = pixelsub_sp;
    p.pixeladd_ss = pixeladd_ss;
}

} // namespace ovra
