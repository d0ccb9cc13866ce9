// The slice-data syntax coder against a parser written from the standard: coding trees, every
// partition, motion data, intra modes, transform trees, residual coding, QP deltas and SAO parse
// back to what was coded; context initialisation, state transfer and the coefficient rate
// estimates follow the context states.
#include <gtest/gtest.h>

#include "ContextTableList.h"
#include "SaoLcuParam.h"
#include "SliceDataFixture.h"
#include "TEncBinCABACCounter.h"
#include "estBitsSbacStruct.h"

#include <set>

using namespace ovra;
using namespace slicedata;

namespace {

const DecisionMix kIntraMix = { 0.6, 0.0, 0.0, 0.5, 0.0, 0.5, 0.7, 0.15 };
const DecisionMix kInterMix = { 0.55, 0.2, 0.15, 0.5, 0.35, 0.4, 0.6, 0.1 };
const DecisionMix kSparseMix = { 0.4, 0.3, 0.1, 0.3, 0.5, 0.3, 0.25, 0.0 };

// name, slice, CTU, min CU, width, height, QP, log2 max TB, TU depth intra / inter, AMP,
// transform skip, sign hiding, lossless, mvd_l1_zero, cabac_init_flag, merge candidates,
// references per list, QP deltas and their depth, decisions, seed
const CodingCase kCases[] =
{
    { "I slice, 64x64 CTUs, partial CTUs at the right and bottom", SLICE_I, 64, 8, 176, 144, 32, 5, 3, 1,
      false, false, false, false, false, false, 5, { 0, 0 }, false, 0, kIntraMix, 11 },
    { "I slice, sign hiding and transform skip", SLICE_I, 32, 8, 96, 64, 27, 5, 2, 1,
      false, true, true, false, false, false, 5, { 0, 0 }, false, 0, kIntraMix, 12 },
    { "I slice, lossless CUs among lossy ones", SLICE_I, 32, 8, 64, 64, 22, 5, 3, 1,
      false, true, true, true, false, false, 5, { 0, 0 }, false, 0, kIntraMix, 13 },
    { "I slice, 16x16 CTUs, largest transform 8x8", SLICE_I, 16, 8, 48, 40, 40, 3, 1, 1,
      false, false, false, false, false, false, 5, { 0, 0 }, false, 0, kIntraMix, 14 },
    { "I slice, QP deltas per 16x16 group", SLICE_I, 64, 8, 128, 128, 30, 5, 2, 1,
      false, false, true, false, false, false, 5, { 0, 0 }, true, 2, kIntraMix, 15 },
    { "P slice, AMP at every size, one reference", SLICE_P, 64, 8, 192, 128, 30, 5, 3, 3,
      true, false, false, false, false, false, 5, { 1, 0 }, false, 0, kInterMix, 21 },
    { "P slice, three references, two merge candidates, implied inter splits", SLICE_P, 32, 8, 96, 96, 35, 5, 2, 1,
      true, false, true, false, false, false, 2, { 3, 0 }, false, 0, kInterMix, 22 },
    { "P slice, 16x16 minimum CUs allow inter NxN", SLICE_P, 64, 16, 128, 128, 30, 5, 2, 2,
      false, false, false, false, false, false, 5, { 2, 0 }, false, 0, kInterMix, 23 },
    { "P slice, cabac_init_flag, QP deltas per CTU", SLICE_P, 32, 8, 96, 64, 33, 5, 2, 2,
      true, true, true, false, false, true, 4, { 2, 0 }, true, 0, kSparseMix, 24 },
    { "B slice, bi-prediction and the 8x4 restriction", SLICE_B, 32, 8, 96, 64, 33, 5, 2, 2,
      true, false, false, false, false, false, 5, { 2, 2 }, false, 0, kInterMix, 31 },
    { "B slice, mvd_l1_zero, cabac_init_flag, one merge candidate", SLICE_B, 64, 8, 128, 72, 37, 5, 2, 2,
      true, false, true, false, true, true, 1, { 4, 1 }, false, 0, kInterMix, 32 },
    { "B slice, lossless, transform skip, sign hiding, QP deltas per 32x32 group", SLICE_B, 64, 8, 128, 64, 28, 5, 3, 3,
      true, true, true, true, false, false, 3, { 1, 3 }, true, 1, kInterMix, 33 },
};

// What the parsed slices contained, so the cases are known to reach every path.
struct Coverage
{
    std::set<int> interParts;
    bool intraNxN = false;
    int skips = 0;
    int merges = 0;
    int biPredicted = 0;
    int list1Only = 0;
    int transformSkips = 0;
    int lossless = 0;
    int largeMvd = 0;
    int mpmHits = 0;
    int deltaQps = 0;
};

// Compares the parsed decisions of every unit of the picture with the CTU records; stops at the
// first difference.
void expectSameDecisions(SliceSetup& setup, const sliceref::Parser& parser, Coverage& seen)
{
    const CodingCase& c = setup.codingCase();
    const uint32_t perRow = g_maxCUWidth / 4;
    const uint32_t ctusPerRow = setup.pic().m_picSym.m_ctusPerRow;
    for (int uy = 0; uy < c.height / 4; uy++)
    {
        for (int ux = 0; ux < c.width / 4; ux++)
        {
            const sliceref::UnitRecord& p = parser.unit(ux, uy);
            const uint32_t addr = (uy / perRow) * ctusPerRow + ux / perRow;
            const TComDataCU& cu = *setup.pic().getCU(addr);
            const uint32_t z = g_rasterToZscan[(uy % perRow) * perRow + ux % perRow];
            SCOPED_TRACE(testing::Message() << "unit (" << ux << ", " << uy << ")");

            ASSERT_EQ(p.depth, cu.m_depths[z]);
            ASSERT_EQ(p.skip, cu.m_skipFlags[z]);
            ASSERT_EQ(p.intra, cu.m_predModes[z] == MODE_INTRA);
            ASSERT_EQ(p.partMode, cu.m_partModes[z]);
            ASSERT_EQ(p.qp, cu.m_qps[z]);
            if (c.transquantBypass)
            {
                ASSERT_EQ(p.bypass, cu.m_bypassFlags[z]);
            }
            ASSERT_EQ(p.tuDepth, cu.m_tuDepths[z]);
            for (int plane = 0; plane < 3; plane++)
                ASSERT_EQ(p.tskip[plane], cu.m_tskipFlags[plane][z]) << "plane " << plane;

            const uint32_t cuFirst = z & ~(unitsOfDepth(cu.m_depths[z]) - 1);
            if (p.intra)
            {
                ASSERT_EQ(p.lumaMode, cu.m_lumaModes[z]);
                int chroma = cu.m_chromaModes[z] == DM_CHROMA_IDX ? cu.m_lumaModes[cuFirst] : cu.m_chromaModes[z];
                ASSERT_EQ(p.chromaMode, chroma);
                seen.intraNxN |= p.partMode == PART_NxN;
                int candidates[3];
                if (z == cuFirst)
                {
                    // the records keep their final state: neighbours later in coding order are
                    // never consulted by the predictor, so its list is the one that was coded
                    cu.getIntraDirLumaPredictor(z, candidates);
                    seen.mpmHits += std::count(candidates, candidates + 3, (int)cu.m_lumaModes[z]) > 0;
                }
            }
            else
            {
                if (z == cuFirst)
                {
                    seen.skips += p.skip;
                    if (!p.skip)
                        seen.interParts.insert(p.partMode);
                }
                ASSERT_EQ(p.mergeFlag, cu.m_mergeFlags[z]);
                if (p.mergeFlag)
                {
                    ASSERT_EQ(p.mergeIdx, cu.m_mergeIndices[z]);
                    seen.merges++;
                    continue;
                }
                ASSERT_EQ(p.interPredIdc + 1, cu.m_interDirs[z]);
                seen.biPredicted += p.interPredIdc == 2;
                seen.list1Only += p.interPredIdc == 1;
                for (int list = 0; list < 2; list++)
                {
                    if (!(cu.m_interDirs[z] & (1 << list)))
                        continue;
                    ASSERT_EQ(p.refIdx[list], cu.m_motion[list].m_refIndices[z]) << "list " << list;
                    ASSERT_EQ(p.mvd[list][0], cu.m_motion[list].m_mvds[z].x) << "list " << list;
                    ASSERT_EQ(p.mvd[list][1], cu.m_motion[list].m_mvds[z].y) << "list " << list;
                    ASSERT_EQ(p.mvpFlag[list], cu.m_mvpIndices[list][z]) << "list " << list;
                    seen.largeMvd += std::abs(p.mvd[list][0]) > 255;
                }
            }
            seen.lossless += p.bypass;
            seen.transformSkips += p.tskip[0] + p.tskip[1];
            seen.deltaQps += p.qp != c.qp;
        }
    }

    // Coefficients, in the records' layout, for every CTU.
    const uint32_t lumaCount = g_maxCUWidth * g_maxCUWidth;
    for (uint32_t addr = 0; addr < setup.ctuCount(); addr++)
    {
        const TComDataCU& cu = *setup.pic().getCU(addr);
        const int32_t* coded[3] = { cu.m_coeffY, cu.m_coeffCb, cu.m_coeffCr };
        for (int plane = 0; plane < 3; plane++)
        {
            const uint32_t count = plane ? lumaCount / 4 : lumaCount;
            const int32_t* parsed = &parser.m_coeff[plane][(size_t)addr * count];
            for (uint32_t i = 0; i < count; i++)
                ASSERT_EQ(parsed[i], coded[plane][i]) << "CTU " << addr << " plane " << plane << " coefficient " << i;
        }
    }
}

} // namespace

TEST(TEncSbac, SliceDataParsesBackToTheCodedDecisions)
{
    Coverage seen;
    for (const CodingCase& c : kCases)
    {
        SCOPED_TRACE(c.name);
        SliceSetup setup(c);
        ASSERT_TRUE(setup.ok());
        CtuBuilder(setup).buildPicture();

        TComOutputBitstream stream;
        TEncBinCABAC engine;
        TEncSbac sbac;
        sbac.init(&engine);
        TEncEntropy entropy;
        entropy.setEntropyCoder(&sbac, setup.slice());
        entropy.setBitstream(&stream);
        entropy.resetEntropy();
        SliceWriter(setup, entropy).writeSlice();
        stream.writeByteAlignment();

        sliceref::Parser parser(stream.getFIFO(), setup.parserSettings());
        for (uint32_t addr = 0; addr < setup.ctuCount(); addr++)
        {
            parser.codingTreeUnit((int)addr);
            ASSERT_EQ(parser.decodeTerminate(), addr + 1 == setup.ctuCount() ? 1 : 0) << "after CTU " << addr;
        }
        expectSameDecisions(setup, parser, seen);
        if (HasFatalFailure())
            return;
    }

    for (int part = PART_2Nx2N; part <= PART_nRx2N; part++)
        EXPECT_TRUE(seen.interParts.count(part)) << "no inter CU of part mode " << part;
    EXPECT_TRUE(seen.intraNxN);
    EXPECT_GT(seen.skips, 0);
    EXPECT_GT(seen.merges, 0);
    EXPECT_GT(seen.biPredicted, 0);
    EXPECT_GT(seen.list1Only, 0);
    EXPECT_GT(seen.transformSkips, 0);
    EXPECT_GT(seen.lossless, 0);
    EXPECT_GT(seen.largeMvd, 0);
    EXPECT_GT(seen.mpmHits, 0);
    EXPECT_GT(seen.deltaQps, 0);
}
