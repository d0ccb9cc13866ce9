// Accelerated motion primitives (interpolation, sad_x3 / sad_x4, weighting) against the portable
// ones at every processor level this machine runs, and the checker's ability to see their faults.
#include "motion_cases.h"
#include "primitives.h"

#include <gtest/gtest.h>

using namespace ovra;
using ovra_check::PrimitiveCase;

namespace {

const PrimitiveCase& findCase(const std::vector<PrimitiveCase>& cases, const std::string& name)
{
    for (const PrimitiveCase& c : cases)
        if (c.name == name)
            return c;
    ADD_FAILURE() << "no case " << name;
    return cases.front();
}

TEST(SimdMotion, InterpolationMatchesPortableAtEveryLevel)
{
    for (const std::string& mismatch : ovra_check::acceleratedMismatches(ovra_check::interpolationPrimitiveCases()))
        ADD_FAILURE() << mismatch;
}

// The sad_x3 / sad_x4 and weightpUni cases live with the other pixel slots; here the levels must
// actually replace these slots (a registration lost in the dispatch list would leave them portable
// and every comparison trivially equal).
TEST(SimdMotion, LevelsFromSse41ReplaceTheMotionSlots)
{
    const int detected = instrset_detect();
    if (detected < 5)
        GTEST_SKIP() << "processor level " << detected << " has no accelerated motion slots";
    const EncoderPrimitives portable = ovra_check::portablePrimitives();
    for (int level : { 5, detected })
    {
        const EncoderPrimitives p = ovra_check::acceleratedPrimitives(level);
        for (int part = 0; part < NUM_PARTITIONS; part++)
        {
            EXPECT_NE(p.sad_x3[part], portable.sad_x3[part]) << "level " << level << " partition " << part;
            EXPECT_NE(p.sad_x4[part], portable.sad_x4[part]) << "level " << level << " partition " << part;
        }
        EXPECT_NE(p.weightpUni, portable.weightpUni) << level;
        for (int i = 0; i < NUM_IPFILTER_P_P; i++)
            EXPECT_NE(p.ipfilter_pp[i], portable.ipfilter_pp[i]) << level;
        for (int i = 0; i < NUM_IPFILTER_P_S; i++)
            EXPECT_NE(p.ipfilter_ps[i], portable.ipfilter_ps[i]) << level;
        for (int i = 0; i < NUM_IPFILTER_S_P; i++)
            EXPECT_NE(p.ipfilter_sp[i], portable.ipfilter_sp[i]) << level;
        for (int i = 0; i < NUM_IPFILTER_S_S; i++)
            EXPECT_NE(p.ipfilter_ss[i], portable.ipfilter_ss[i]) << level;
        EXPECT_NE(p.ipfilterConvert_p_s, portable.ipfilterConvert_p_s) << level;
        EXPECT_NE(p.ipfilterConvert_s_p, portable.ipfilterConvert_s_p) << level;
    }
}

// ---- the checker must see each kind of fault ----

namespace faulty {

// Second pass that saturates its 16-bit result instead of keeping the low 16 bits.
void ss8Saturating(int16_t* src, intptr_t ss, int16_t* dst, intptr_t ds, int w, int h, const int16_t* coeff)
{
    src -= 3 * ss;
    for (int y = 0; y < h; y++, src += ss, dst += ds)
        for (int x = 0; x < w; x++)
        {
            int sum = 0;
            for (int k = 0; k < 8; k++)
                sum += coeff[k] * src[k * ss + x];
            sum >>= 6;
            dst[x] = (int16_t)(sum < -32768 ? -32768 : sum > 32767 ? 32767 : sum);
        }
}

// First pass that rounds although the intermediate keeps the full precision.
void ps4HorizontalRounding(pixel* src, intptr_t ss, int16_t* dst, intptr_t ds, int w, int h, const int16_t* coeff)
{
    for (int y = 0; y < h; y++, src += ss, dst += ds)
        for (int x = 0; x < w; x++)
        {
            int sum = 0;
            for (int k = 0; k < 4; k++)
                sum += coeff[k] * src[x + k - 1];
            dst[x] = (int16_t)(((sum + 32) & ~63) - IF_INTERNAL_OFFS);
        }
}

// Vertical pass that writes a whole step of 8 even when the row is narrower.
void pp8VerticalOverrun(pixel* src, intptr_t ss, pixel* dst, intptr_t ds, int w, int h, const int16_t* coeff)
{
    EncoderPrimitives p = ovra_check::portablePrimitives();
    p.ipfilter_pp[FILTER_V_P_P_8](src, ss, dst, ds, (w + 7) & ~7, h, coeff);
}

// Applies the taps in reverse order (for an asymmetric fraction, the taps of its mirror).
void sp4ReversedTaps(int16_t* src, intptr_t ss, pixel* dst, intptr_t ds, int w, int h, const int16_t* coeff)
{
    const int16_t reversed[4] = { coeff[3], coeff[2], coeff[1], coeff[0] };
    ovra_check::portablePrimitives().ipfilter_sp[FILTER_V_S_P_4](src, ss, dst, ds, w, h, reversed);
}

} // namespace faulty

TEST(SimdMotion, CheckerReportsWrongInterpolation)
{
    struct Fault
    {
        const char* caseName;
        void (*inject)(EncoderPrimitives&);
    };
    const Fault faults[] = {
        { "ipfilter_ss V_8 16x12 frac 2 16-bit", [](EncoderPrimitives& p) { p.ipfilter_ss[FILTER_V_S_S_8] = faulty::ss8Saturating; } },
        { "ipfilter_ps H_4 6x8 frac 3", [](EncoderPrimitives& p) { p.ipfilter_ps[FILTER_H_P_S_4] = faulty::ps4HorizontalRounding; } },
        { "ipfilter_pp V_8 12x16 frac 1", [](EncoderPrimitives& p) { p.ipfilter_pp[FILTER_V_P_P_8] = faulty::pp8VerticalOverrun; } },
        { "ipfilter_sp V_4 8x16 frac 5", [](EncoderPrimitives& p) { p.ipfilter_sp[FILTER_V_S_P_4] = faulty::sp4ReversedTaps; } },
    };
    const std::vector<PrimitiveCase> cases = ovra_check::interpolationPrimitiveCases();
    const EncoderPrimitives reference = ovra_check::portablePrimitives();
    for (const Fault& fault : faults)
    {
        EncoderPrimitives candidate = reference;
        fault.inject(candidate);
        EXPECT_NE(findCase(cases, fault.caseName).compare(reference, candidate), "") << fault.caseName;
    }
}

} // namespace
