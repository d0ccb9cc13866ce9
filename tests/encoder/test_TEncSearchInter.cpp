// Inter prediction search on pictures whose references hold the source displaced by a known
// vector: the vector found for each PU shape, the bound of the finished reference rows, a
// reference present in both lists, the tie rules, the bi-prediction restriction of 8x4 / 4x8 PUs
// and merge-only trials. Every CU lies among intra neighbours with temporal prediction off, so
// its first PU has no motion candidates but the zero ones a decoder derives as well.
#include "MotionEstimate.h"
#include "MotionReference.h"
#include "TComRdCost.h"
#include "TEncCfg.h"
#include "TEncSearch.h"
#include "common/picture_helpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <functional>
#include <vector>

using namespace ovra;

namespace {

// The motion-vector cost tables are process-wide per QP and keep the lambda they were built
// with, so these QPs serve these tests alone.
const int QP_NORMAL = 79;
const int QP_NO_RATE = 78;

const int CTU = 32;
const int WIDTH = 128;
const int HEIGHT = 128;

int texture(int x, int y)
{
    uint32_t h = (uint32_t)(x + 1000) * 73856093u ^ (uint32_t)(y + 1000) * 19349663u;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    h ^= h >> 15;
    return 16 + (int)(h % 224);
}

int noisy(int x, int y) { return std::min(255, texture(x, y) + ((x * 7 + y * 3) % 5) * 3); }

// Smoothed texture: near the true vector the cost falls towards it, also between whole samples.
int smooth(int x, int y)
{
    int sum = 0;
    for (int j = 0; j < 4; j++)
        for (int i = 0; i < 4; i++)
            sum += texture(x + i, y + j);
    return sum / 16;
}

struct Shape
{
    const char* name;
    uint32_t ctu;
    int depth;          // 0 = 32x32 .. 2 = 8x8
    uint32_t quadrant;  // taken at every depth
    PartSize part;
};

struct TEncSearchInterTest : ::testing::Test
{
    TComSPS sps;
    TComPPS pps;
    TComPic cur;
    TComPic refs[3];
    TEncCfg cfg;
    TComRdCost rdCost;
    TEncSearch search;
    TComDataCU records[3];
    TComYuv fenc[3];
    TComYuv pred[3];

    void SetUp() override
    {
        initROM();
        setGeometry(CTU);
        Setup_C_Primitives(primitives);
        ASSERT_TRUE(cur.create(WIDTH, HEIGHT, CTU, CTU, (int)g_maxCUDepth, TComCropWindow(), TComCropWindow(), 0));
        for (TComPic& ref : refs)
            ASSERT_TRUE(ref.create(WIDTH, HEIGHT, CTU, CTU, (int)g_maxCUDepth, TComCropWindow(), TComCropWindow(), 0));
        for (int d = 0; d < 3; d++)
        {
            ASSERT_TRUE(records[d].create((1u << (2 * g_maxCUDepth)) >> (2 * d), CTU >> d, CTU >> d, 4));
            ASSERT_TRUE(fenc[d].create(CTU >> d, CTU >> d));
            ASSERT_TRUE(pred[d].create(CTU >> d, CTU >> d));
        }
        sps.m_picWidth = WIDTH;
        sps.m_picHeight = HEIGHT;
        sps.m_temporalMvpEnabled = false;
        pps.m_sps = &sps;

        ovra_param_default(&cfg.m_param);
        cfg.m_param.meMethod = FULL_SEARCH;
        cfg.m_param.meRange = 32;
        cfg.m_param.bipredRange = 4;
        ASSERT_TRUE(search.init(&cfg, &rdCost, nullptr, nullptr, nullptr, nullptr));
        setLambda(true);

        TComSlice* slice = cur.getSlice();
        slice->initSlice();
        slice->m_sps = &sps;
        slice->m_pps = &pps;
        slice->m_poc = 8;
        slice->m_sliceQp = 30;
        slice->m_tmvpEnabled = false;
        slice->m_mergeCandCount = 5;
        refs[0].getSlice()->m_poc = 4;
        refs[1].getSlice()->m_poc = 12;
        refs[2].getSlice()->m_poc = 2;
        for (TComPic& ref : refs)
            fill(ref.getPicYuvRec(), texture);

        // Every CTU intra, so no neighbour offers motion.
        for (uint32_t addr = 0; addr < cur.getNumCUsInFrame(); addr++)
        {
            TComDataCU* ctu = cur.getCU(addr);
            ctu->initCU(&cur, addr);
            ctu->setPredModeSubParts(MODE_INTRA, 0, 0);
            ctu->setPartSizeSubParts(PART_2Nx2N, 0, 0);
        }
    }

    void TearDown() override { setGeometry(64); }

    void setLambda(bool withRate)
    {
        const double lambda = withRate ? 40.0 : 0.0;
        search.setQPLambda(withRate ? QP_NORMAL : QP_NO_RATE, lambda, lambda);
    }

    static void fill(TComPicYuv* pic, const std::function<int(int, int)>& luma)
    {
        fillPlanes(*pic, WIDTH, HEIGHT, [&luma](int plane, int x, int y) { return plane ? 128 : luma(x, y); });
    }

    // The source: the content moved by (dx, dy) full samples, so that vector predicts it exactly
    // from a reference filled with the same content.
    void setSourceDisplacement(int dx, int dy, int (*content)(int, int) = texture)
    {
        fill(cur.getPicYuvOrg(), [dx, dy, content](int x, int y) { return content(x + dx, y + dy); });
    }

    // P slice (list1 empty) or B slice with the given reference pictures per list.
    void setLists(SliceType type, std::vector<int> list0, std::vector<int> list1 = {})
    {
        TComSlice* slice = cur.getSlice();
        slice->m_sliceType = type;
        const std::vector<int>* lists[2] = { &list0, &list1 };
        for (int list = 0; list < 2; list++)
        {
            slice->m_numRefIdx[list] = (int)lists[list]->size();
            for (size_t i = 0; i < lists[list]->size(); i++)
            {
                TComPic* ref = &refs[(*lists[list])[i]];
                slice->m_refPicList[list][i] = ref;
                slice->m_refPocList[list][i] = ref->getPOC();
                slice->m_mref[list][i] = ref->getPicYuvRec()->generateMotionReference(nullptr);
                ASSERT_NE(nullptr, slice->m_mref[list][i]);
            }
        }
        for (size_t i = 0; i < list1.size(); i++)
        {
            slice->m_list1IdxToList0Idx[i] = -1;
            for (size_t k = 0; k < list0.size(); k++)
                if (list0[k] == list1[i])
                    slice->m_list1IdxToList0Idx[i] = (int)k;
        }
    }

    // The inter trial record of the shape, with its source block.
    TComDataCU& makeCu(const Shape& shape)
    {
        records[0].initCU(&cur, shape.ctu);
        for (int d = 1; d <= shape.depth; d++)
            records[d].initSubCU(records[d - 1], shape.quadrant, (uint32_t)d, 30);
        TComDataCU& cu = records[shape.depth];
        cu.setPredModeSubParts(MODE_INTER, 0, (uint32_t)shape.depth);
        cu.setPartSizeSubParts(shape.part, 0, (uint32_t)shape.depth);
        cu.setSkipFlagSubParts(false, 0, (uint32_t)shape.depth);
        fenc[shape.depth].copyFromPicYuv(cur.getPicYuvOrg(), (int)shape.ctu, (int)cu.m_absPartIdx);
        return cu;
    }

    bool run(const Shape& shape, bool mergeOnly = false)
    {
        TComDataCU& cu = makeCu(shape);
        return search.predInterSearch(&cu, &fenc[shape.depth], &pred[shape.depth], mergeOnly);
    }

    TComDataCU& cuOf(const Shape& shape) { return records[shape.depth]; }

    static uint32_t partAddrOf(const TComDataCU& cu, int partIdx)
    {
        uint32_t partAddr;
        int w, h;
        cu.getPartIndexAndSize(partIdx, partAddr, w, h);
        return partAddr;
    }

    static int numParts(const TComDataCU& cu) { return cu.m_partModes[0] == PART_2Nx2N ? 1 : 2; }

    // Largest vector y of the PU that reads only the first `rows` CTU rows.
    static int rowBound(const TComDataCU& cu, int partIdx, int rows)
    {
        uint32_t partAddr;
        int w, h;
        cu.getPartIndexAndSize(partIdx, partAddr, w, h);
        const int top = (int)cu.m_pelY + (int)g_rasterToPelY[g_zscanToRaster[cu.m_absPartIdx + partAddr]]
                        - (int)g_rasterToPelY[g_zscanToRaster[cu.m_absPartIdx]];
        return 4 * (rows * CTU - top - h - 4);
    }

    bool predictionIsSource(const Shape& shape)
    {
        const int side = CTU >> shape.depth;
        TComYuv& src = fenc[shape.depth];
        TComYuv& p = pred[shape.depth];
        for (int y = 0; y < side; y++)
            for (int x = 0; x < side; x++)
                if (src.getLumaAddr()[y * src.getStride() + x] != p.getLumaAddr()[y * p.getStride() + x])
                    return false;
        return true;
    }
};

TEST_F(TEncSearchInterTest, FindsTheDisplacementForEveryPuShape)
{
    const Shape shapes[] = {
        { "32x32", 5, 0, 0, PART_2Nx2N },
        { "32x16", 5, 0, 0, PART_2NxN },
        { "16x32", 5, 0, 0, PART_Nx2N },
        { "32x8 + 32x24", 6, 0, 0, PART_2NxnU },
        { "24x32 + 8x32", 9, 0, 0, PART_nRx2N },
        { "8x16 in a 16x16", 5, 1, 3, PART_Nx2N },
        { "8x4 in an 8x8", 10, 2, 1, PART_2NxN },
    };
    const MV expected(5 * 4, -3 * 4);
    setSourceDisplacement(5, -3);
    setLists(SLICE_P, { 0 });
    for (const Shape& shape : shapes)
    {
        SCOPED_TRACE(shape.name);
        ASSERT_TRUE(run(shape));
        TComDataCU& cu = cuOf(shape);
        for (int partIdx = 0; partIdx < numParts(cu); partIdx++)
        {
            const uint32_t at = partAddrOf(cu, partIdx);
            EXPECT_EQ(cu.m_mergeFlags[at], 0) << "PU " << partIdx;
            EXPECT_EQ(cu.m_interDirs[at], 1) << "PU " << partIdx;
            EXPECT_EQ(cu.m_motion[0].m_mvs[at], expected) << "PU " << partIdx;
            EXPECT_EQ(cu.m_motion[0].m_refIndices[at], 0) << "PU " << partIdx;
            EXPECT_EQ(cu.m_motion[1].m_refIndices[at], -1) << "PU " << partIdx;
            EXPECT_EQ(cu.m_mvpCounts[0][at], 2) << "PU " << partIdx;
        }
        // The first PU has only zero predictors; the last one's list is still in the record.
        EXPECT_EQ(cu.m_motion[0].m_mvds[0], expected);
        const uint32_t last = partAddrOf(cu, numParts(cu) - 1);
        const AMVPInfo& info = cu.m_motion[0].m_amvpInfo;
        EXPECT_EQ(cu.m_motion[0].m_mvds[last] + info.m_mvCand[cu.m_mvpIndices[0][last]], expected);
        EXPECT_TRUE(predictionIsSource(shape));
    }
}

TEST_F(TEncSearchInterTest, MotionStaysInTheFinishedReferenceRows)
{
    // The source one sample further down than the rows the CU in CTU row 1 may read with 3 rows
    // finished: its 32x32 PU may reach 28 samples down, the search, sub-sample steps included,
    // would like to go further.
    fill(refs[0].getPicYuvRec(), smooth);
    fill(refs[1].getPicYuvRec(), smooth);
    setSourceDisplacement(3, 29, smooth);
    struct Case { const char* name; SliceType type; bool withRate; PartSize part; int rows; };
    const Case cases[] = {
        { "P 2Nx2N", SLICE_P, true, PART_2Nx2N, 3 },
        { "P 2NxN", SLICE_P, true, PART_2NxN, 3 },
        { "B 2Nx2N", SLICE_B, true, PART_2Nx2N, 3 },
        { "B 2Nx2N, bi on ties", SLICE_B, false, PART_2Nx2N, 3 },
        { "B Nx2N, bi on ties", SLICE_B, false, PART_Nx2N, 3 },
        { "P 2Nx2N, all rows", SLICE_P, true, PART_2Nx2N, 0 },
        { "P 2Nx2N, limit covering the picture", SLICE_P, true, PART_2Nx2N, 4 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        setLists(c.type, { 0 }, c.type == SLICE_B ? std::vector<int>{ 1 } : std::vector<int>{});
        setLambda(c.withRate);
        search.setRefRowLimit(c.rows);
        const Shape shape = { "", 5, 0, 0, c.part };
        ASSERT_TRUE(run(shape));
        TComDataCU& cu = cuOf(shape);
        for (int partIdx = 0; partIdx < numParts(cu); partIdx++)
        {
            const uint32_t at = partAddrOf(cu, partIdx);
            const int bound = c.rows == 3 ? rowBound(cu, partIdx, c.rows) : INT_MAX;
            const bool reachable = bound >= 29 * 4;
            for (int list = 0; list < 2; list++)
            {
                if (!((cu.m_interDirs[at] >> list) & 1))
                    continue;
                EXPECT_LE(cu.m_motion[list].m_mvs[at].y, bound) << "PU " << partIdx << " list " << list;
                if (reachable)
                {
                    EXPECT_EQ(cu.m_motion[list].m_mvs[at], MV(12, 116)) << "PU " << partIdx << " list " << list;
                }
            }
        }
    }
    search.setRefRowLimit(0);
}

TEST_F(TEncSearchInterTest, RowLimitCheckCoversTheListsInUse)
{
    setLists(SLICE_B, { 0 }, { 1 });
    const Shape shape = { "", 5, 0, 0, PART_2NxN };
    TComDataCU& cu = makeCu(shape);
    // PU 1: 16 lines from y = 48; with 3 rows final it may reach 96 - 48 - 16 - 4 = 28 lines down.
    const int bound = 4 * 28;
    struct Case { int rows; int y0; int y1; uint32_t dir; bool ok; };
    const Case cases[] = {
        { 3, bound, -400, 1, true },
        { 3, bound + 1, 0, 1, false },
        { 3, 0, bound + 1, 1, true },   // list 1 not used
        { 3, 0, bound + 1, 3, false },
        { 3, 0, bound + 1, 2, false },
        { 0, 3000, 3000, 3, true },     // every row final
        { 4, 3000, 3000, 3, true },     // the limit covers the picture
    };
    for (const Case& c : cases)
    {
        search.setRefRowLimit(c.rows);
        TComMvField fields[2];
        fields[0].setMvField(MV(0, (int16_t)c.y0), 0);
        fields[1].setMvField(MV(0, (int16_t)c.y1), 0);
        EXPECT_EQ(search.xMotionWithinRowLimit(&cu, 1, fields, c.dir), c.ok)
            << "rows " << c.rows << " y " << c.y0 << ", " << c.y1 << " dir " << c.dir;
    }
    search.setRefRowLimit(0);
}

TEST_F(TEncSearchInterTest, MergeOnlyAmpTrialMergesBothPusOrFails)
{
    setSourceDisplacement(5, -3);
    setLists(SLICE_P, { 0 });
    for (PartSize part : { PART_2NxnU, PART_nLx2N })
    {
        const Shape shape = { "", 5, 0, 0, part };
        search.setRefRowLimit(0);
        ASSERT_TRUE(run(shape, true));
        TComDataCU& cu = cuOf(shape);
        for (int partIdx = 0; partIdx < 2; partIdx++)
        {
            const uint32_t at = partAddrOf(cu, partIdx);
            EXPECT_EQ(cu.m_mergeFlags[at], 1) << "part " << part << " PU " << partIdx;
            EXPECT_EQ(cu.m_mvpIndices[0][at], -1);
            EXPECT_EQ(cu.m_mvpCounts[0][at], -1);
            EXPECT_EQ(cu.m_motion[0].m_mvds[at], MV());
            EXPECT_EQ(cu.m_interDirs[at], 1);
        }
    }

    // With two CTU rows final the lower PU of 2NxnU in CTU row 1 (24 lines from y = 40) may not
    // even use the zero vector: no merge candidate is usable.
    search.setRefRowLimit(2);
    EXPECT_FALSE(run({ "", 5, 0, 0, PART_2NxnU }, true));
    search.setRefRowLimit(0);
}

TEST_F(TEncSearchInterTest, ReferenceInBothListsTakesItsList0Motion)
{
    setSourceDisplacement(-6, 4);
    setLists(SLICE_B, { 0 }, { 0 });
    const MV expected(-6 * 4, 4 * 4);
    const Shape shape = { "", 5, 0, 0, PART_2Nx2N };

    // Uni-prediction from list 1 of a list-0 picture is never chosen, not even when its
    // reference index costs fewer bits there (only the picture in the middle of list 0 matches).
    ASSERT_TRUE(run(shape));
    EXPECT_EQ(cuOf(shape).m_interDirs[0], 1);
    EXPECT_EQ(cuOf(shape).m_motion[0].m_mvs[0], expected);
    fill(refs[0].getPicYuvRec(), noisy);
    fill(refs[2].getPicYuvRec(), noisy);
    setLists(SLICE_B, { 0, 1, 2 }, { 1 });
    ASSERT_TRUE(run(shape));
    EXPECT_EQ(cuOf(shape).m_interDirs[0], 1);
    EXPECT_EQ(cuOf(shape).m_motion[0].m_refIndices[0], 1);
    EXPECT_EQ(cuOf(shape).m_motion[0].m_mvs[0], expected);
    fill(refs[0].getPicYuvRec(), texture);
    setLists(SLICE_B, { 0 }, { 0 });

    // Without rate every exact prediction costs nothing and bi-prediction wins the tie, its
    // list-1 half starting from the list-0 vector.
    setLambda(false);
    ASSERT_TRUE(run(shape));
    TComDataCU& cu = cuOf(shape);
    EXPECT_EQ(cu.m_interDirs[0], 3);
    EXPECT_EQ(cu.m_motion[0].m_mvs[0], expected);
    EXPECT_EQ(cu.m_motion[1].m_mvs[0], expected);
    EXPECT_EQ(cu.m_motion[1].m_refIndices[0], 0);
    EXPECT_TRUE(predictionIsSource(shape));
}

TEST_F(TEncSearchInterTest, ZeroList1DifferenceHoldsBiPredictionsList1AtItsPredictor)
{
    // No neighbour offers motion, so the list-1 predictor is the zero vector.
    const Shape shape = { "", 5, 0, 0, PART_2Nx2N };
    const MV expected(-6 * 4, 4 * 4);
    setLambda(false);

    // The same picture in both lists: without the flag bi-prediction wins the tie with list 1 at
    // the displacement (see above); with it list 1 could only sit at zero, so list 0 alone wins.
    setSourceDisplacement(-6, 4);
    setLists(SLICE_B, { 0 }, { 0 });
    cur.getSlice()->m_mvdL1Zero = true;
    ASSERT_TRUE(run(shape));
    EXPECT_EQ(cuOf(shape).m_interDirs[0], 1);
    EXPECT_EQ(cuOf(shape).m_motion[0].m_mvs[0], expected);

    // A blend of list 0 displaced and list 1 in place: bi-prediction, list 1 at its predictor.
    const auto unrelated = [](int x, int y) { return texture(y + 13, x + 29); };
    fill(refs[1].getPicYuvRec(), unrelated);
    fill(cur.getPicYuvOrg(), [&](int x, int y) { return (texture(x - 6, y + 4) + unrelated(x, y) + 1) / 2; });
    setLists(SLICE_B, { 0 }, { 1 });
    cur.getSlice()->m_mvdL1Zero = true;
    ASSERT_TRUE(run(shape));
    TComDataCU& cu = cuOf(shape);
    EXPECT_EQ(cu.m_interDirs[0], 3);
    EXPECT_EQ(cu.m_motion[0].m_mvs[0], expected);
    EXPECT_EQ(cu.m_motion[1].m_mvs[0], MV());
    EXPECT_EQ(cu.m_motion[1].m_mvds[0], MV());
    EXPECT_TRUE(predictionIsSource(shape));
}

TEST_F(TEncSearchInterTest, TiesPreferBiPredictionThenList0)
{
    setSourceDisplacement(2, 3);
    const MV expected(8, 12);
    struct Case { const char* name; bool withRate; bool list0Exact; uint32_t dir; };
    const Case cases[] = {
        { "equal uni costs", true, true, 1 },
        { "list 1 cheaper", true, false, 2 },
        { "bi equal to both", false, true, 3 },
    };
    const Shape shape = { "", 5, 0, 0, PART_2Nx2N };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        fill(refs[0].getPicYuvRec(), c.list0Exact ? texture : noisy);
        setLists(SLICE_B, { 0 }, { 1 });
        setLambda(c.withRate);
        ASSERT_TRUE(run(shape));
        TComDataCU& cu = cuOf(shape);
        EXPECT_EQ(cu.m_interDirs[0], c.dir);
        for (int list = 0; list < 2; list++)
        {
            if ((c.dir >> list) & 1)
            {
                EXPECT_EQ(cu.m_motion[list].m_mvs[0], expected) << "list " << list;
            }
            else
            {
                EXPECT_EQ(cu.m_motion[list].m_refIndices[0], -1) << "list " << list;
            }
        }
    }
}

TEST_F(TEncSearchInterTest, SmallPusOfAn8x8CuNeverBiPredict)
{
    setLists(SLICE_B, { 0 }, { 1 });
    const Shape square = { "8x8", 10, 2, 1, PART_2Nx2N };
    const Shape halves[] = { { "8x4", 10, 2, 1, PART_2NxN }, { "4x8", 10, 2, 1, PART_Nx2N } };

    // Without rate bi-prediction ties with uni-prediction and wins wherever it is allowed.
    setSourceDisplacement(2, 1);
    setLambda(false);
    ASSERT_TRUE(run(square));
    EXPECT_EQ(cuOf(square).m_interDirs[0], 3);
    for (const Shape& shape : halves)
    {
        ASSERT_TRUE(run(shape));
        for (int partIdx = 0; partIdx < 2; partIdx++)
            EXPECT_NE(cuOf(shape).m_interDirs[partAddrOf(cuOf(shape), partIdx)], 3) << shape.name << " PU " << partIdx;
    }

    // Unmoved content with rate: merge wins, and its bi-predictive zero candidates become list 0.
    setSourceDisplacement(0, 0);
    setLambda(true);
    for (const Shape& shape : halves)
    {
        ASSERT_TRUE(run(shape));
        TComDataCU& cu = cuOf(shape);
        for (int partIdx = 0; partIdx < 2; partIdx++)
        {
            const uint32_t at = partAddrOf(cu, partIdx);
            EXPECT_EQ(cu.m_mergeFlags[at], 1) << shape.name << " PU " << partIdx;
            EXPECT_EQ(cu.m_interDirs[at], 1) << shape.name << " PU " << partIdx;
            EXPECT_EQ(cu.m_motion[1].m_refIndices[at], -1) << shape.name << " PU " << partIdx;
        }
        EXPECT_TRUE(predictionIsSource(shape));
    }
}

} // namespace
