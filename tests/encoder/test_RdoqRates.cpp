// The syntax coder's coefficient rate estimates against what the quantizer reads from them: every
// rate RDOQ can look up for a block size and plane is filled, and it is the cost of a bin.
#include "TComSlice.h"
#include "TComTrQuant.h"
#include "TEncBinCABACCounter.h"
#include "TEncSbac.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

using namespace ovra;

namespace {

const int32_t UNSET = -1;
const int32_t MAX_BIN_COST = 8 << 15; // the dearest bin of a skewed context is below 8 bits

// Checks the cost of coding a 0 and of coding a 1 in one context; both must lie strictly between 0
// and the limit.
void expectBinCosts(const int32_t cost[2], const std::string& what)
{
    for (int bin = 0; bin < 2; bin++)
    {
        EXPECT_GT(cost[bin], 0) << what << " bin " << bin;
        EXPECT_LT(cost[bin], MAX_BIN_COST) << what << " bin " << bin;
    }
}

} // namespace

TEST(RdoqRates, EstimatesCoverEveryRateTheQuantizerReads)
{
    initROM();
    for (SliceType sliceType : { SLICE_I, SLICE_B })
        for (int qp : { 12, 37 })
        {
            TComPPS pps;
            TComSlice slice;
            slice.m_pps = &pps;
            slice.m_sliceType = sliceType;
            // Slice type and QP must be in place before resetEntropy, because the initial CABAC
            // context states depend on both.
            slice.m_sliceQp = qp;
            TEncBinCABACCounter counter;
            TEncSbac sbac;
            sbac.init(&counter);
            sbac.setSlice(&slice);
            sbac.resetEntropy();

            for (uint32_t log2Size = 2; log2Size <= 5; log2Size++)
                for (TextType type : { TT_LUMA, TT_CB })
                {
                    // In 4:2:0 the largest chroma transform is 16x16, so there is no 32x32 chroma
                    // case.
                    if (type != TT_LUMA && log2Size == 5)
                        continue;
                    const uint32_t n = 1u << log2Size;
                    const bool luma = type == TT_LUMA;
                    const std::string what = std::to_string(n) + (luma ? " luma" : " chroma") + " qp " + std::to_string(qp);
                    estBitsSbacStruct est;
                    int32_t* all = reinterpret_cast<int32_t*>(&est);
                    std::fill(all, all + sizeof(est) / sizeof(int32_t), UNSET);
                    sbac.estBit(&est, (int)n, (int)n, type);

                    // Significance contexts of every position, neighbour pattern and allowed scan.
                    std::set<int> sigContexts;
                    // Three scans apply to 4x4 blocks of either plane and to 8x8 luma; larger
                    // blocks and 8x8 chroma use one.
                    const uint32_t scans = log2Size == 2 || (log2Size == 3 && luma) ? 3 : 1;
                    // A 4x4 block has a single coefficient group and so no neighbour pattern,
                    // which is passed as -1; larger blocks run through patterns 0 to 3.
                    for (uint32_t scanIdx = 0; scanIdx < scans; scanIdx++)
                        for (int pattern = log2Size == 2 ? -1 : 0; pattern < (log2Size == 2 ? 0 : 4); pattern++)
                            for (uint32_t y = 0; y < n; y++)
                                for (uint32_t x = 0; x < n; x++)
                                    sigContexts.insert(TComTrQuant::getSigCtxInc(pattern, scanIdx, x, y, log2Size, type));
                    for (int ctx : sigContexts)
                        expectBinCosts(est.m_sigFlagCost[ctx], what + " sig ctx " + std::to_string(ctx));
                    for (int ctx = 0; ctx < 2; ctx++)
                        expectBinCosts(est.m_cgFlagCost[ctx], what + " group flag");
                    // Luma has four context sets of four greater-1 contexts and chroma has two
                    // such sets; greater-2 has one context per set, hence 4 and 2 below.
                    for (int ctx = 0; ctx < (luma ? 16 : 8); ctx++)
                        expectBinCosts(est.m_gt1Cost[ctx], what + " greater-1 ctx " + std::to_string(ctx));
                    for (int ctx = 0; ctx < (luma ? 4 : 2); ctx++)
                        expectBinCosts(est.m_gt2Cost[ctx], what + " greater-2 ctx " + std::to_string(ctx));
                    for (int ctx = 0; ctx < 10; ctx++)
                        expectBinCosts(est.m_cbfCost[ctx], what + " cbf ctx " + std::to_string(ctx));
                    expectBinCosts(est.m_rootCbfCost[0], what + " root cbf");

                    // A whole last-position prefix: one bin per value, and one more unless it is the largest.
                    const uint32_t maxGroup = g_groupIdx[n - 1];
                    for (uint32_t g = 0; g <= maxGroup; g++)
                        for (const int32_t* cost : { est.m_lastXCost, est.m_lastYCost })
                        {
                            // In a 4x4 block the largest prefix is 3: prefix 2 takes two ones and
                            // a closing zero, 3 bins, while prefix 3 needs no closing zero and
                            // also takes 3.
                            const int bins = (int)g + (g < maxGroup ? 1 : 0);
                            EXPECT_GT(cost[g], 0) << what << " last prefix " << g;
                            EXPECT_LT(cost[g], bins * MAX_BIN_COST) << what << " last prefix " << g;
                        }
                }
        }
}
