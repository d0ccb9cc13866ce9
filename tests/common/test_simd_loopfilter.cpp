// The accelerated loop-filter slots (SAO statistics, deblocking) against the portable ones at
// every processor level this machine runs, and the checker's ability to see their faults.
#include "loopfilter_cases.h"
#include "primitives.h"

#include <gtest/gtest.h>

using namespace ovra;
using ovra_check::PrimitiveCase;

namespace {

TEST(SimdLoopFilter, AcceleratedMatchesPortable)
{
    for (const std::string& mismatch : ovra_check::acceleratedMismatches(ovra_check::loopFilterPrimitiveCases()))
        ADD_FAILURE() << mismatch;
}

TEST(SimdLoopFilter, LevelsReplaceTheSlots)
{
    const int detected = instrset_detect();
    if (detected < 5)
        GTEST_SKIP() << "processor below SSE4.1";
    const EncoderPrimitives portable = ovra_check::portablePrimitives();
    for (int level = 5; level <= detected; level++)
    {
        const EncoderPrimitives p = ovra_check::acceleratedPrimitives(level);
        SCOPED_TRACE("level " + std::to_string(level));
        EXPECT_NE(p.saoEdgeStats, portable.saoEdgeStats);
        EXPECT_NE(p.deblockLuma, portable.deblockLuma);
    }
}

// Samples at distance `away` from the edge on the p side (away 0 = p0) that a call changed.
int changedOnP(ovra_check::DeblockHarness& h, int away)
{
    int changed = 0;
    for (int l = 0; l < h.lines; l++)
        changed += h.at(h.src, l, 3 - away) != h.at(h.dst[0], l, 3 - away);
    return changed;
}

// The deblocking cases must reach the filters: over random rounds, the portable luma filter runs
// its strong path (p2 changes) and its normal path (p0 changes, p2 does not), and the chroma
// filter changes p0.
TEST(SimdLoopFilter, DeblockingCasesReachTheFilters)
{
    const EncoderPrimitives portable = ovra_check::portablePrimitives();
    const ovra_check::InputPattern random = ovra_check::inputPatterns()[0];
    ovra_check::Rng rng(7);
    for (bool vertical : { true, false })
    {
        int strong = 0, normal = 0, chroma = 0;
        for (int round = 0; round < 64; round++)
        {
            static const int thresholds[2][2] = { { 18, 1 }, { 64, 24 } };
            for (const int* bt : thresholds)
            {
                ovra_check::DeblockHarness h{ true, vertical, 4, bt[0], bt[1], true, true, {}, {} };
                h.prepare(random, rng);
                h.call(portable.deblockLuma, 0);
                strong += changedOnP(h, 2) > 0;
                normal += changedOnP(h, 2) == 0 && changedOnP(h, 0) > 0;
            }
            ovra_check::DeblockHarness c{ false, vertical, 2, 0, 4, true, true, {}, {} };
            c.prepare(random, rng);
            c.call(portable.deblockChroma, 0);
            chroma += changedOnP(c, 0) > 0;
        }
        EXPECT_GT(strong, 4) << vertical;
        EXPECT_GT(normal, 4) << vertical;
        EXPECT_GT(chroma, 4) << vertical;
    }
}

namespace faulty {

// Edge statistics that leave out the last column of every row.
void edgeStatsShort(const pixel* rec, intptr_t rs, const pixel* org, intptr_t os, int w, int h, intptr_t a, intptr_t b,
                    int32_t* count, int32_t* diff)
{
    ovra_check::portablePrimitives().saoEdgeStats(rec, rs, org, os, w - 1, h, a, b, count, diff);
}

// Edge statistics that overwrite the sums instead of adding to them.
void edgeStatsOverwrite(const pixel* rec, intptr_t rs, const pixel* org, intptr_t os, int w, int h, intptr_t a,
                        intptr_t b, int32_t* count, int32_t* diff)
{
    for (int k = 0; k < 5; k++)
        count[k] = diff[k] = 0;
    ovra_check::portablePrimitives().saoEdgeStats(rec, rs, org, os, w, h, a, b, count, diff);
}

// A luma filter that never applies the side filters of p1 and q1 in the normal path.
void lumaWithoutSideFilters(pixel* q, intptr_t across, intptr_t along, int beta, int tc, bool p, bool qSide)
{
    pixel keep[2][4];
    for (int l = 0; l < 4; l++)
    {
        keep[0][l] = q[l * along - 2 * across];
        keep[1][l] = q[l * along + across];
    }
    const pixel p2 = q[-3 * across];
    ovra_check::portablePrimitives().deblockLuma(q, across, along, beta, tc, p, qSide);
    if (q[-3 * across] != p2)
        return;  // the strong filter ran
    for (int l = 0; l < 4; l++)
    {
        q[l * along - 2 * across] = keep[0][l];
        q[l * along + across] = keep[1][l];
    }
}

// A chroma filter that ignores filterQ.
void chromaBothSides(pixel* q, intptr_t across, intptr_t along, int lines, int tc, bool p, bool)
{
    ovra_check::portablePrimitives().deblockChroma(q, across, along, lines, tc, p, true);
}

} // namespace faulty

TEST(SimdLoopFilter, CheckerReportsWrongFilters)
{
    struct Fault
    {
        const char* caseName;
        void (*inject)(EncoderPrimitives&);
    };
    const Fault faults[] = {
        { "saoEdgeStats class 1 31x30", [](EncoderPrimitives& p) { p.saoEdgeStats = faulty::edgeStatsShort; } },
        { "saoEdgeStats class 3 64x64", [](EncoderPrimitives& p) { p.saoEdgeStats = faulty::edgeStatsOverwrite; } },
        { "deblockLuma horizontal beta 38 tc 4 P Q", [](EncoderPrimitives& p) { p.deblockLuma = faulty::lumaWithoutSideFilters; } },
        { "deblockChroma 2 lines vertical beta 64 tc 24 P", [](EncoderPrimitives& p) { p.deblockChroma = faulty::chromaBothSides; } },
    };
    const std::vector<PrimitiveCase> cases = ovra_check::loopFilterPrimitiveCases();
    const EncoderPrimitives reference = ovra_check::portablePrimitives();
    for (const Fault& fault : faults)
    {
        bool found = false;
        for (const PrimitiveCase& c : cases)
            if (c.name == fault.caseName)
            {
                found = true;
                EncoderPrimitives candidate = reference;
                fault.inject(candidate);
                EXPECT_NE(c.compare(reference, candidate), "") << fault.caseName;
            }
        EXPECT_TRUE(found) << fault.caseName;
    }
}

} // namespace
