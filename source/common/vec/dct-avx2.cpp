// AVX2 dequantization, eight coefficients per step with the flat list and four with a scaling
// list; the arithmetic is that of the SSE4.1 versions (see there for why it is exact).
#include "flat-dequant.h"
#include "vec-util.h"

#include <cmath>

namespace ovra {

namespace {

// Computes floor(level * scale * 2^(per - shift) + 0.5) in doubles, clamped to 16 bits. The floor
// matters for negative values: -30 with a factor of 1/16 gives -1.875 + 0.5 = -1.375, hence -2 as
// an arithmetic shift would, where truncation gives -1.
void dequantScaled(const int32_t* levels, int32_t* coeff, int count, int per, unsigned int log2Size,
                   const int32_t* dequantScale)
{
    const __m256d factor = _mm256_set1_pd(std::ldexp(1.0, per - dequantShift(log2Size)));
    const __m256d half = _mm256_set1_pd(0.5);
    const __m256d lo = _mm256_set1_pd(-32768.0), hi = _mm256_set1_pd(32767.0);
    // There is no tail, so count must be a multiple of 4.
    for (int i = 0; i < count; i += 4)
    {
        const __m256d l = _mm256_cvtepi32_pd(load16(levels + i));
        const __m256d s = _mm256_cvtepi32_pd(load16(dequantScale + i));
        const __m256d value = _mm256_floor_pd(_mm256_add_pd(_mm256_mul_pd(_mm256_mul_pd(l, s), factor), half));
        // Clamping precedes the conversion, which cannot represent values beyond 32 bits. The
        // values are whole numbers by then, so the truncation loses nothing.
        store16(coeff + i, _mm256_cvttpd_epi32(_mm256_min_pd(_mm256_max_pd(value, lo), hi)));
    }
}

// Counts are whole transform blocks, 16 or more coefficients.
void dequant(const int32_t* levels, int32_t* coeff, int width, int height, int per, int rem, bool useScalingList,
             unsigned int log2Size, int32_t* dequantScale)
{
    // The list's entries replace the flat scale, so rem plays no part on this path.
    if (useScalingList)
    {
        dequantScaled(levels, coeff, width * height, per, log2Size, dequantScale);
        return;
    }
    const FlatDequant flat = flatDequant(per, rem, log2Size);
    const __m256i s = _mm256_set1_epi32(flat.scale);
    // Needs a shift of at least 1.
    const __m256i round = _mm256_set1_epi32(1 << (flat.shift - 1));
    const __m256i lmax = _mm256_set1_epi32(flat.saturating), lmin = _mm256_set1_epi32(-flat.saturating);
    const __m256i lo = _mm256_set1_epi32(-32768), hi = _mm256_set1_epi32(32767);
    const __m128i count = _mm_cvtsi32_si128(flat.shift);
    for (int i = 0; i < width * height; i += 8)
    {
        // The levels are limited before the multiply because it keeps only the low 32 bits of each
        // product.
        const __m256i l = _mm256_min_epi32(_mm256_max_epi32(load32(levels + i), lmin), lmax);
        const __m256i v = _mm256_sra_epi32(_mm256_add_epi32(_mm256_mullo_epi32(l, s), round), count);
        store32(coeff + i, _mm256_min_epi32(_mm256_max_epi32(v, lo), hi));
    }
}

// A row per step; the arithmetic is that of the SSE4.1 version.
bool quantZeroDist(const int32_t* coeff, intptr_t stride, int32_t maxZero, double scale, double errScale, double* dist)
{
    // -0.0 has only its sign bit set, so and-not with it yields the absolute value.
    const __m256d signBit = _mm256_set1_pd(-0.0);
    const __m256d s = _mm256_set1_pd(scale), e = _mm256_set1_pd(errScale), limit = _mm256_set1_pd((double)maxZero);
    __m256d above = _mm256_setzero_pd();
    for (int row = 0; row < 4; row++)
    {
        const __m256d c = _mm256_cvtepi32_pd(_mm_loadu_si128((const __m128i*)(coeff + row * stride)));
        const __m256d magnitude = _mm256_andnot_pd(signBit, c);
        const __m256d scaled = _mm256_mul_pd(magnitude, s);
        // The order of the products is fixed, since regrouping floating-point factors can change
        // the last bit. All 16 distances are written, whatever the return value.
        _mm256_storeu_pd(dist + row * 4, _mm256_mul_pd(_mm256_mul_pd(e, scaled), scaled));
        // The compare is strict, so a magnitude equal to maxZero does not count as above.
        above = _mm256_or_pd(above, _mm256_cmp_pd(magnitude, limit, _CMP_GT_OQ));
    }
    return _mm256_movemask_pd(above) != 0;
}

// As the SSE4.1 version, eight entries per compare.
bool anyAbove(const int32_t* coeff, int count, int32_t maxZero)
{
    const __m256i high = _mm256_set1_epi32(maxZero), low = _mm256_set1_epi32(-maxZero);
    // Sixteen entries are read per pass, so count must be a multiple of 16.
    for (int i = 0; i < count; i += 16)
    {
        const __m256i a = _mm256_loadu_si256((const __m256i*)(coeff + i));
        const __m256i b = _mm256_loadu_si256((const __m256i*)(coeff + i + 8));
        const __m256i outside = _mm256_or_si256(_mm256_or_si256(_mm256_cmpgt_epi32(a, high), _mm256_cmpgt_epi32(low, a)),
                                                _mm256_or_si256(_mm256_cmpgt_epi32(b, high), _mm256_cmpgt_epi32(low, b)));
        // One test covers the whole group, and the scan ends at the first group with an entry
        // outside -maxZero..maxZero.
        if (!_mm256_testz_si256(outside, outside))
            return true;
    }
    return false;
}

// Counts the zeros and subtracts them: a compare yields -1 per zero, so 16 entries with 13 zeros
// sum to -13 and the result is 3. The count must be a multiple of 16.
int countNonZero(const int32_t* coeff, int count)
{
    const __m256i zero = _mm256_setzero_si256();
    __m256i zeros = zero;
    for (int i = 0; i < count; i += 16)
    {
        zeros = _mm256_add_epi32(zeros, _mm256_cmpeq_epi32(_mm256_loadu_si256((const __m256i*)(coeff + i)), zero));
        zeros = _mm256_add_epi32(zeros, _mm256_cmpeq_epi32(_mm256_loadu_si256((const __m256i*)(coeff + i + 8)), zero));
    }
    // Folds eight lanes to four, then two, then one, leaving the total in the lowest lane.
    __m128i sum = _mm_add_epi32(_mm256_castsi256_si128(zeros), _mm256_extracti128_si256(zeros, 1));
    sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, _MM_SHUFFLE(1, 0, 3, 2)));
    sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, _MM_SHUFFLE(2, 3, 0, 1)));
    return count + _mm_cvtsi128_si32(sum);
}

} // namespace

// Replaces four entries and leaves the transforms and quant as they were. The SSE4.1 set-up writes
// the same four, so it has to run before this one for the AVX2 versions to stay in place.
void Setup_Vec_DCTPrimitives_avx2(EncoderPrimitives& p)
{
    p.dequant = dequant;
    p.quantZeroDist = quantZeroDist;
    p.countNonZero = countNonZero;
    p.anyAbove = anyAbove;
}

} // namespace ovra
