// SSE4.1 deblocking of luma segments: the four lines of a segment as the 16-bit lanes 0..3 of one
// vector per sample position p3 .. q3, the decisions read from lanes 0 and 3, the filters on all
// lanes. The chroma filter, two lines per call, stays portable: in vector form it took as many
// instructions.
#include "vec-util.h"

#include <cstdlib>

namespace ovra {

namespace {

// Filters one four-line segment of a luma edge in place. deblockLuma loads eight samples per line,
// four on each side of the edge, and returns without writing if the lines vary too much. Otherwise
// it picks the strong or the normal filter for the whole segment and stores the result. Every
// formula reads the unfiltered x and writes to out, which starts as a copy, so skipped sides and
// lines keep their samples. The enumerators follow memory order, so j - Q0 is the signed distance
// from q.
enum { P3, P2, P1, P0, Q0, Q1, Q2, Q3, SAMPLES };

inline __m128i widen(__m128i bytes) { return _mm_cvtepu8_epi16(bytes); }

// x[P3 .. Q3] from an edge between columns (across = 1: four lines of eight bytes, transposed).
void loadAcrossColumns(const pixel* q, intptr_t along, __m128i x[SAMPLES])
{
    const __m128i l01 = _mm_unpacklo_epi8(load8(q - 4), load8(q - 4 + along));
    const __m128i l23 = _mm_unpacklo_epi8(load8(q - 4 + 2 * along), load8(q - 4 + 3 * along));
    // byte i of position j of line l sits at 4 * j + l
    const __m128i lo = _mm_unpacklo_epi16(l01, l23);
    const __m128i hi = _mm_unpackhi_epi16(l01, l23);
    // widen takes eight bytes, so lanes 4..7 pick up the next position's samples here. They pass
    // through the arithmetic unused, since both store paths take lanes 0..3 only.
    x[P3] = widen(lo);
    x[P2] = widen(_mm_srli_si128(lo, 4));
    x[P1] = widen(_mm_srli_si128(lo, 8));
    x[P0] = widen(_mm_srli_si128(lo, 12));
    x[Q0] = widen(hi);
    x[Q1] = widen(_mm_srli_si128(hi, 4));
    x[Q2] = widen(_mm_srli_si128(hi, 8));
    x[Q3] = widen(_mm_srli_si128(hi, 12));
}

// The inverse transposition. It writes all eight bytes of each line, so x[P3] and x[Q3] must hold
// valid samples although no filter changes them.
void storeAcrossColumns(pixel* q, intptr_t along, const __m128i x[SAMPLES])
{
    const __m128i a = _mm_unpacklo_epi16(x[P3], x[P2]);
    const __m128i b = _mm_unpacklo_epi16(x[P1], x[P0]);
    const __m128i c = _mm_unpacklo_epi16(x[Q0], x[Q1]);
    const __m128i d = _mm_unpacklo_epi16(x[Q2], x[Q3]);
    const __m128i ab01 = _mm_unpacklo_epi32(a, b), ab23 = _mm_unpackhi_epi32(a, b);
    const __m128i cd01 = _mm_unpacklo_epi32(c, d), cd23 = _mm_unpackhi_epi32(c, d);
    // Each 64-bit unpack joins the p half and the q half of one line. The unsigned pack also clips
    // to 0..255, which the normal filter relies on.
    const __m128i lines01 = _mm_packus_epi16(_mm_unpacklo_epi64(ab01, cd01), _mm_unpackhi_epi64(ab01, cd01));
    const __m128i lines23 = _mm_packus_epi16(_mm_unpacklo_epi64(ab23, cd23), _mm_unpackhi_epi64(ab23, cd23));
    store8(q - 4, lines01);
    store8(q - 4 + along, _mm_srli_si128(lines01, 8));
    store8(q - 4 + 2 * along, lines23);
    store8(q - 4 + 3 * along, _mm_srli_si128(lines23, 8));
}

// Limits v to centre - range .. centre + range; range must not be negative. With centre 120 and
// range 6, 130 becomes 126.
inline __m128i clipAround(__m128i v, __m128i centre, __m128i range)
{
    return _mm_min_epi16(_mm_max_epi16(v, _mm_sub_epi16(centre, range)), _mm_add_epi16(centre, range));
}

inline int lane(__m128i v, int i)
{
    // The extract instruction needs a constant index, hence the choice between two calls; any i
    // other than 0 reads lane 3.
    return i == 0 ? _mm_extract_epi16(v, 0) : _mm_extract_epi16(v, 3);
}

// One line (0 or 3) of the strong-filter decision.
inline bool strongLine(const __m128i x[SAMPLES], int dpq, int beta, int tc, int i)
{
    const int p0 = lane(x[P0], i), p3 = lane(x[P3], i), q0 = lane(x[Q0], i), q3 = lane(x[Q3], i);
    // With beta = 64 and tc = 5 the limits are 16 for activity, 8 for flatness and 13 for the step
    // at the edge.
    return 2 * dpq < (beta >> 2) && abs(p3 - p0) + abs(q0 - q3) < (beta >> 3) && abs(p0 - q0) < ((5 * tc + 1) >> 1);
}

// The four lines run along columns when across == 1, else along rows (along == 1).
void deblockLuma(pixel* q, intptr_t across, intptr_t along, int beta, int tc, bool filterP, bool filterQ)
{
    __m128i x[SAMPLES];
    if (across == 1)
        loadAcrossColumns(q, along, x);
    else
        for (int j = 0; j < SAMPLES; j++)
            x[j] = widen(load4(q + (j - Q0) * across));

    const __m128i two = _mm_set1_epi16(2);
    // Second differences |p2 - 2 p1 + p0|, zero on a linear ramp: 10, 20, 34 gives |44 - 40| = 4.
    const __m128i dp = _mm_abs_epi16(_mm_sub_epi16(_mm_add_epi16(x[P2], x[P0]), _mm_add_epi16(x[P1], x[P1])));
    const __m128i dq = _mm_abs_epi16(_mm_sub_epi16(_mm_add_epi16(x[Q2], x[Q0]), _mm_add_epi16(x[Q1], x[Q1])));
    const int dp0 = lane(dp, 0), dp3 = lane(dp, 3), dq0 = lane(dq, 0), dq3 = lane(dq, 3);
    if (dp0 + dq0 + dp3 + dq3 >= beta)
        return;

    __m128i out[SAMPLES];
    for (int j = 0; j < SAMPLES; j++)
        out[j] = x[j];
    if (strongLine(x, dp0 + dq0, beta, tc, 0) && strongLine(x, dp3 + dq3, beta, tc, 3))
    {
        const __m128i tc2 = _mm_set1_epi16((int16_t)(2 * tc));
        const __m128i four = _mm_set1_epi16(4);
        const __m128i p0q0 = _mm_add_epi16(x[P0], x[Q0]);
        if (filterP)
        {
            const __m128i p1p0q0 = _mm_add_epi16(x[P1], p0q0);
            // p2 + 2 p1 + 2 p0 + 2 q0 + q1 + 4
            const __m128i sum0 = _mm_add_epi16(_mm_add_epi16(x[P2], _mm_add_epi16(p1p0q0, p1p0q0)), _mm_add_epi16(x[Q1], four));
            // For p = 100, q = 108 and tc = 5, the p side becomes 101, 102, 103 from p2 to p0, and
            // the q side 105, 106, 107 from q0 to q2.
            out[P0] = clipAround(_mm_srai_epi16(sum0, 3), x[P0], tc2);
            out[P1] = clipAround(_mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(x[P2], p1p0q0), two), 2), x[P1], tc2);
            const __m128i sum2 = _mm_add_epi16(_mm_add_epi16(_mm_add_epi16(x[P3], x[P3]), _mm_mullo_epi16(x[P2], _mm_set1_epi16(3))),
                                               _mm_add_epi16(p1p0q0, four));
            out[P2] = clipAround(_mm_srai_epi16(sum2, 3), x[P2], tc2);
        }
        if (filterQ)
        {
            const __m128i q1q0p0 = _mm_add_epi16(x[Q1], p0q0);
            const __m128i sum0 = _mm_add_epi16(_mm_add_epi16(x[P1], _mm_add_epi16(q1q0p0, q1q0p0)), _mm_add_epi16(x[Q2], four));
            out[Q0] = clipAround(_mm_srai_epi16(sum0, 3), x[Q0], tc2);
            out[Q1] = clipAround(_mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(x[Q2], q1q0p0), two), 2), x[Q1], tc2);
            const __m128i sum2 = _mm_add_epi16(_mm_add_epi16(_mm_add_epi16(x[Q3], x[Q3]), _mm_mullo_epi16(x[Q2], _mm_set1_epi16(3))),
                                               _mm_add_epi16(q1q0p0, four));
            out[Q2] = clipAround(_mm_srai_epi16(sum2, 3), x[Q2], tc2);
        }
    }
    else
    {
        // Three sixteenths of beta, rounded down: beta = 64 gives (64 + 32) >> 3 = 12.
        const int sideThreshold = (beta + (beta >> 1)) >> 3;
        const __m128i tcv = _mm_set1_epi16((int16_t)tc);
        const __m128i tcHalf = _mm_set1_epi16((int16_t)(tc >> 1));
        const __m128i zero = _mm_setzero_si128();
        // delta = (9 (q0 - p0) - 3 (q1 - p1) + 8) >> 4, lines with |delta| >= 10 tc left alone
        const __m128i raw = _mm_srai_epi16(_mm_add_epi16(_mm_sub_epi16(_mm_mullo_epi16(_mm_sub_epi16(x[Q0], x[P0]), _mm_set1_epi16(9)),
                                                                       _mm_mullo_epi16(_mm_sub_epi16(x[Q1], x[P1]), _mm_set1_epi16(3))),
                                                         _mm_set1_epi16(8)), 4);
        // The test needs the unclipped value, because after clipping to tc it could no longer
        // detect a large step. With tc = 0 no lane is active.
        const __m128i active = _mm_cmpgt_epi16(_mm_set1_epi16((int16_t)(10 * tc)), _mm_abs_epi16(raw));
        const __m128i delta = clipAround(raw, zero, tcv);
        if (filterP)
        {
            // p0 moves by +delta and q0 by -delta, towards each other. The sum may leave 0..255
            // until the final pack.
            out[P0] = _mm_blendv_epi8(x[P0], _mm_add_epi16(x[P0], delta), active);
            if (dp0 + dp3 < sideThreshold)
            {
                // Uses the clipped delta. With p2 = p1 = p0 = 100 and delta = 4, d1 is 2, within
                // tcHalf = 2 for tc = 5.
                const __m128i d1 = _mm_srai_epi16(_mm_add_epi16(_mm_sub_epi16(_mm_avg_epu16(x[P2], x[P0]), x[P1]), delta), 1);
                out[P1] = _mm_blendv_epi8(x[P1], _mm_add_epi16(x[P1], clipAround(d1, zero, tcHalf)), active);
            }
        }
        if (filterQ)
        {
            out[Q0] = _mm_blendv_epi8(x[Q0], _mm_sub_epi16(x[Q0], delta), active);
            if (dq0 + dq3 < sideThreshold)
            {
                // Delta is subtracted here because q0 moved the opposite way to p0.
                const __m128i d1 = _mm_srai_epi16(_mm_sub_epi16(_mm_sub_epi16(_mm_avg_epu16(x[Q2], x[Q0]), x[Q1]), delta), 1);
                out[Q1] = _mm_blendv_epi8(x[Q1], _mm_add_epi16(x[Q1], clipAround(d1, zero, tcHalf)), active);
            }
        }
    }

    // Between rows, p3 and q3 are unchanged and need no store; between columns they share the
    // eight-byte writes.
    if (across == 1)
        storeAcrossColumns(q, along, out);
    else
        for (int j = P2; j <= Q2; j++)
            store4(q + (j - Q0) * across, _mm_packus_epi16(out[j], out[j]));
}

} // namespace

void Setup_Vec_DeblockPrimitives_sse41(EncoderPrimitives& p)
{
    p.deblockLuma = deblockLuma;
}

} // namespace ovra
