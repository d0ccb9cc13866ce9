// SAO parameter estimation: offset refinement and its tie rules, sign and magnitude limits, merge
// availability and the consistency of merges with what is applied, planes switched off for the picture,
// the sample coverage of the statistics, and the picture-mode quadtree.
#include "TEncSampleAdaptiveOffset.h"
#include "TComBitStream.h"
#include "TEncEntropy.h"
#include "primitives.h"
#include "../common/picture_helpers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <vector>

using namespace ovra;

namespace {

using SampleFn = std::function<int(int plane, int x, int y)>;

// One picture with its SAO estimator and a counting syntax coder, as the frame filter sets them up.
struct SaoEncoder
{
    TComSPS sps;
    TComPPS pps;
    TComPic pic;
    TEncSampleAdaptiveOffset sao;
    SAOParam param = {};
    TEncEntropy entropy;
    TEncSbac coder;
    TEncBinCABACCounter counter;
    TComBitCounter bits;
    int width = 0, height = 0;

    void create(int w, int h, int ctu, bool lcuOpt, bool bounds)
    {
        width = w;
        height = h;
        initROM();
        Setup_C_Primitives(primitives);
        setGeometry((uint32_t)ctu);
        ContextModel::buildNextStateTable();
        ASSERT_TRUE(pic.create(w, h, ctu, ctu, (int)g_maxCUDepth, TComCropWindow(), TComCropWindow(), 0));
        pps.m_sps = &sps;
        TComSlice* slice = pic.getSlice();
        slice->m_sps = &sps;
        slice->m_pps = &pps;
        slice->m_sliceType = SLICE_I;
        slice->m_sliceQp = 32;
        ASSERT_TRUE(sao.create(w, h, ctu, ctu));
        ASSERT_TRUE(sao.createEncBuffer());
        ASSERT_TRUE(sao.allocSaoParam(&param));
        sao.m_saoLcuBasedOptimization = lcuOpt;
        sao.m_saoLcuBoundary = bounds;
        sao.m_lambdaLuma = 60;
        sao.m_lambdaChroma = 60;
        coder.init(&counter);
        entropy.setEntropyCoder(&coder, slice);
        entropy.setBitstream(&bits);
    }
    ~SaoEncoder() { TComSampleAdaptiveOffset::freeSaoParam(&param); }

    // Fills the reconstruction and the source sample by sample.
    void fill(const SampleFn& rec, const SampleFn& org)
    {
        for (int plane = 0; plane < 3; plane++)
        {
            const int s = plane ? 1 : 0;
            TComPicYuv* yuvs[2] = { pic.getPicYuvRec(), pic.getPicYuvOrg() };
            for (int k = 0; k < 2; k++)
            {
                const int stride = yuvs[k]->getPlaneStride(plane);
                pixel* p = plane == 0 ? yuvs[k]->getLumaAddr() : plane == 1 ? yuvs[k]->getCbAddr() : yuvs[k]->getCrAddr();
                for (int y = 0; y < (height >> s); y++)
                    for (int x = 0; x < (width >> s); x++)
                        p[y * stride + x] = (pixel)Clip3(0, 255, (k ? org : rec)(plane, x, y));
            }
        }
    }

    void startPicture()
    {
        sao.resetStats();
        sao.createPicSaoInfo(&pic);
        sao.resetSAOParam(&param);
        sao.rdoSaoUnitRowInit(&param);
        sao.startSaoEnc(&pic, &entropy, &coder);
    }

    // The frame filter's CTU-mode order: statistics and decisions of each row, then SAO of the
    // row above, the last row at the end.
    // The planes' picture flags start as given.
    void runCtuMode(bool luma = true, bool chroma = true)
    {
        startPicture();
        param.saoFlag[0] = luma;
        param.saoFlag[1] = chroma;
        const int rows = sao.getNumCtuInHeight();
        for (int row = 0; row < rows; row++)
        {
            if (sao.m_saoLcuBoundary)
                sao.calcSaoStatsRowCus_BeforeDblk(&pic, row);
            sao.rdoSaoUnitRow(&param, row);
            if (row > 0)
                applyRow(row - 1);
        }
        applyRow(rows - 1);
    }

    void applyRow(int row)
    {
        for (int plane = 0; plane < 3; plane++)
            if (param.saoFlag[plane ? 1 : 0])
                sao.processSaoUnitRow(param.saoLcuParam[plane], row, plane);
    }

    int sample(bool original, int plane, int x, int y)
    {
        TComPicYuv* yuv = original ? pic.getPicYuvOrg() : pic.getPicYuvRec();
        const pixel* p = plane == 0 ? yuv->getLumaAddr() : plane == 1 ? yuv->getCbAddr() : yuv->getCrAddr();
        return p[y * yuv->getPlaneStride(plane) + x];
    }

    // Number of samples of a plane where the reconstruction differs from the source.
    int mismatches(int plane)
    {
        const int s = plane ? 1 : 0;
        int count = 0;
        for (int y = 0; y < (height >> s); y++)
            for (int x = 0; x < (width >> s); x++)
                count += sample(true, plane, x, y) != sample(false, plane, x, y);
        return count;
    }

    // Parameters of every CTU as a decoder derives them from the merge flags that the slice codes
    // must equal the encoder's own record. CTU-mode decisions never set a merge flag toward a
    // missing neighbour; picture mode may leave merge-up set under a coded merge-left.
    void expectMergesConsistent(int plane, bool ctuMode)
    {
        const int w = sao.getNumCtuInWidth();
        const SaoLcuParam* units = param.saoLcuParam[plane];
        for (int addr = 0; addr < w * sao.getNumCtuInHeight(); addr++)
        {
            SCOPED_TRACE(::testing::Message() << "plane " << plane << " CTU " << addr);
            const int x = addr % w, y = addr / w;
            const SaoLcuParam& u = units[addr];
            if (x == 0)
            {
                EXPECT_FALSE(u.mergeLeftFlag);
            }
            if (y == 0 && (ctuMode || !param.oneUnitFlag[plane]))
            {
                EXPECT_TRUE(!u.mergeUpFlag || (!ctuMode && u.mergeLeftFlag));
            }
            const SaoLcuParam* source = nullptr;
            if (x > 0 && u.mergeLeftFlag)
                source = &units[addr - 1];
            else if (y > 0 && u.mergeUpFlag)
                source = &units[addr - w];
            if (!source)
                continue;
            EXPECT_EQ(source->typeIdx, u.typeIdx);
            if (u.typeIdx == SAO_OFF)
                continue;
            if (u.typeIdx == SAO_BO)
            {
                EXPECT_EQ(source->bandPosition, u.bandPosition);
            }
            for (int i = 0; i < 4; i++)
                EXPECT_EQ(source->offset[i], u.offset[i]);
        }
    }
};

int checker(int x, int y, int low, int high) { return (x + y) % 2 ? high : low; }

} // namespace

TEST(TEncSampleAdaptiveOffset, OffsetRefinement)
{
    struct Case { const char* name; int type; double lambda; int offset; int64_t count, diffSum; int expected; };
    const Case cases[] = {
        // cost(v) = count v^2 - 2 diffSum v + lambda rate(v); offset 0 costs lambda.
        { "a tie keeps the larger magnitude", SAO_EO_0, 1, 2, 1, 2, 2 },
        { "a cheaper smaller magnitude wins", SAO_EO_0, 2, 2, 1, 2, 1 },
        { "a tie with zero keeps zero", SAO_EO_0, 1, 1, 1, 1, 0 },
        { "magnitude 7 is one bin shorter", SAO_EO_1, 1, 7, 2, 13, 7 },
        { "band offsets pay a sign bin", SAO_BO, 1, 1, 1, 1, 0 },
        { "band offset, negative", SAO_BO, 1, -3, 4, -12, -3 },
        { "large lambda drops the offset", SAO_EO_2, 1000, 3, 10, 30, 0 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        int32_t dist = -1;
        double cost = -1;
        const int32_t got = TEncSampleAdaptiveOffset::estIterOffset(c.type, c.lambda, c.offset, c.count, c.diffSum,
                                                                     0, &dist, &cost, 8);
        EXPECT_EQ(c.expected, got);
        EXPECT_EQ(c.count * got * got - 2 * c.diffSum * got, dist);
        const int rate = got == 0 ? 1 : std::abs(got) + (c.type == SAO_BO ? 2 : 1) - (std::abs(got) == 7);
        EXPECT_DOUBLE_EQ(dist + c.lambda * rate, cost);
    }
}

TEST(TEncSampleAdaptiveOffset, UniformCorrectionIsCodedOnceAndMerged)
{
    // A flat picture three steps too dark in luma: one band offset, merged everywhere else; once
    // applied, luma equals the source.
    for (bool bounds : { false, true })
    {
        SCOPED_TRACE(bounds ? "boundary mode" : "margins left out");
        SaoEncoder e;
        e.create(72, 40, 16, true, bounds);
        e.fill([](int, int, int) { return 100; }, [](int plane, int, int) { return plane ? 100 : 103; });
        e.runCtuMode();
        const SaoLcuParam* luma = e.param.saoLcuParam[0];
        EXPECT_EQ(SAO_BO, luma[0].typeIdx);
        EXPECT_FALSE(luma[0].mergeLeftFlag || luma[0].mergeUpFlag);
        const int w = e.sao.getNumCtuInWidth();
        for (int addr = 1; addr < w * e.sao.getNumCtuInHeight(); addr++)
            EXPECT_TRUE(luma[addr].mergeLeftFlag || luma[addr].mergeUpFlag) << "CTU " << addr;
        for (int plane = 0; plane < 3; plane++)
            e.expectMergesConsistent(plane, true);
        EXPECT_EQ(0, e.mismatches(0));
        EXPECT_EQ(0, e.mismatches(1));
        EXPECT_EQ(SAO_OFF, e.param.saoLcuParam[1][0].typeIdx);
    }
}

TEST(TEncSampleAdaptiveOffset, OffsetSignsMagnitudesAndBandPosition)
{
    SaoEncoder e;
    e.create(32, 32, 32, true, false);
    // Checkerboard of valleys (100) and peaks (140) that the source wants deepened by 20: edge
    // offsets may only smooth, so every edge class gets 0; band offsets clip to 7.
    e.fill([](int, int x, int y) { return checker(x, y, 100, 140); },
           [](int, int x, int y) { return checker(x, y, 80, 160); });
    e.runCtuMode();
    for (int plane = 0; plane < 3; plane++)
    {
        SCOPED_TRACE(::testing::Message() << "plane " << plane);
        const auto& offsets = e.sao.m_classOffset[plane];
        for (int type = SAO_EO_0; type <= SAO_EO_3; type++)
            for (int cls = 1; cls <= 4; cls++)
                EXPECT_EQ(0, offsets[type][cls]) << "type " << type << " class " << cls;
        EXPECT_EQ(-7, offsets[SAO_BO][1 + (100 >> 3)]);
        EXPECT_EQ(7, offsets[SAO_BO][1 + (140 >> 3)]);
        const SaoLcuParam& unit = e.param.saoLcuParam[plane][0];
        ASSERT_EQ(SAO_BO, unit.typeIdx);
    }

    // All samples in the top band: the four bands end at the last one, never wrapping.
    SaoEncoder top;
    top.create(32, 32, 32, true, false);
    top.fill([](int, int, int) { return 250; }, [](int, int, int) { return 255; });
    top.runCtuMode();
    const SaoLcuParam& unit = top.param.saoLcuParam[0][0];
    ASSERT_EQ(SAO_BO, unit.typeIdx);
    EXPECT_EQ(28, unit.bandPosition);
    EXPECT_EQ(5, unit.offset[3]);
    EXPECT_EQ(0, top.mismatches(0));
}

TEST(TEncSampleAdaptiveOffset, EdgeClassesFollowTheSource)
{
    // Ringing on a ramp: a checkerboard of +-6 around a horizontal ramp. Edge offsets take it out
    // (valleys raised, peaks lowered), while band offsets cannot follow the ramp.
    SaoEncoder e;
    e.create(64, 64, 16, true, false);
    e.fill([](int, int x, int y) { return 40 + 2 * x + checker(x, y, -6, 6); },
           [](int, int x, int) { return 40 + 2 * x; });
    const int before = e.mismatches(0);
    e.runCtuMode();
    EXPECT_LT(e.mismatches(0), before / 4);
    int edgeCtus = 0;
    for (int plane = 0; plane < 3; plane++)
    {
        const int firstType = e.param.saoLcuParam[plane][0].typeIdx;
        EXPECT_TRUE(firstType >= SAO_EO_0 && firstType <= SAO_EO_3) << "plane " << plane << " type " << firstType;
        e.expectMergesConsistent(plane, true);
        for (int addr = 0; addr < 16; addr++)
        {
            const SaoLcuParam& u = e.param.saoLcuParam[plane][addr];
            if (u.typeIdx < SAO_EO_0 || u.typeIdx > SAO_EO_3)
                continue;
            edgeCtus++;
            EXPECT_GE(u.offset[0], 0);
            EXPECT_GE(u.offset[1], 0);
            EXPECT_LE(u.offset[2], 0);
            EXPECT_LE(u.offset[3], 0);
            for (int i = 0; i < 4; i++)
                EXPECT_LE(std::abs(u.offset[i]), 7);
        }
    }
    EXPECT_GT(edgeCtus, 0);
}

TEST(TEncSampleAdaptiveOffset, PlanesSwitchedOffStayOffWithoutMerges)
{
    // Every plane wants a correction; the planes whose picture flag is off keep off records
    // without merge flags (also with statistics gathered before deblocking), the others decide
    // and merge as usual.
    struct Case { const char* name; bool luma, chroma; };
    const Case cases[] = { { "both off", false, false }, { "luma off", false, true }, { "chroma off", true, false } };
    for (bool bounds : { false, true })
        for (const Case& c : cases)
        {
            SCOPED_TRACE(::testing::Message() << c.name << (bounds ? ", boundary mode" : ""));
            SaoEncoder e;
            e.create(72, 40, 16, true, bounds);
            e.fill([](int, int, int) { return 100; }, [](int, int, int) { return 104; });
            e.sao.m_lambdaChroma = 10; // small chroma CTUs pay for their offsets only at a low lambda
            e.runCtuMode(c.luma, c.chroma);
            for (int plane = 0; plane < 3; plane++)
            {
                const bool on = plane ? c.chroma : c.luma;
                for (int addr = 0; addr < 15; addr++)
                {
                    const SaoLcuParam& u = e.param.saoLcuParam[plane][addr];
                    if (on)
                    {
                        EXPECT_EQ(addr > 0, u.mergeLeftFlag || u.mergeUpFlag) << "plane " << plane << " CTU " << addr;
                        continue;
                    }
                    EXPECT_EQ(SAO_OFF, u.typeIdx) << "plane " << plane << " CTU " << addr;
                    EXPECT_FALSE(u.mergeLeftFlag || u.mergeUpFlag) << "plane " << plane << " CTU " << addr;
                }
                EXPECT_EQ(on ? 0 : (plane ? 20 * 36 : 40 * 72), e.mismatches(plane)) << "plane " << plane;
                if (on)
                    e.expectMergesConsistent(plane, true);
            }
        }
}

TEST(TEncSampleAdaptiveOffset, StatisticsCoverEverySampleOnceInBoundaryMode)
{
    // Sum over classes of the counts before and after deblocking, per CTU, plane and type, against
    // the samples whose neighbours lie inside the picture; picture mode counts exactly those.
    struct Mode { const char* name; bool lcuOpt; };
    for (const Mode& mode : { Mode{ "CTU mode with boundary statistics", true }, Mode{ "picture mode", false } })
    {
        SCOPED_TRACE(mode.name);
        SaoEncoder e;
        e.create(200, 136, 64, mode.lcuOpt, true);
        std::mt19937 rng(11);
        e.fill([&](int, int, int) { return (int)(rng() % 256); }, [&](int, int, int) { return (int)(rng() % 256); });
        e.startPicture();
        const int w = e.sao.getNumCtuInWidth(), h = e.sao.getNumCtuInHeight();
        for (int row = 0; row < h && mode.lcuOpt; row++)
            e.sao.calcSaoStatsRowCus_BeforeDblk(&e.pic, row);
        for (int addr = 0; addr < w * h; addr++)
            for (int plane = 0; plane < 3; plane++)
            {
                SCOPED_TRACE(::testing::Message() << "CTU " << addr << " plane " << plane);
                memset(e.sao.m_classCount[0], 0, sizeof(e.sao.m_classCount[0]));
                memset(e.sao.m_classDiffSum[0], 0, sizeof(e.sao.m_classDiffSum[0]));
                e.sao.calcSaoStatsCu(addr, 0, plane);
                const int s = plane ? 1 : 0;
                const int ctu = 64 >> s, pw = 200 >> s, ph = 136 >> s;
                const int x0 = (addr % w) * ctu, y0 = (addr / w) * ctu;
                const int cw = std::min(ctu, pw - x0), ch = std::min(ctu, ph - y0);
                const bool lastRow = y0 + ch == ph, lastCol = x0 + cw == pw;
                for (int type = 0; type < MAX_NUM_SAO_TYPE; type++)
                {
                    int64_t count = 0, diff = 0;
                    for (int cls = 0; cls < SAO_MAX_CLASS; cls++)
                    {
                        count += e.sao.m_classCount[0][type][cls];
                        diff += e.sao.m_classDiffSum[0][type][cls];
                        if (mode.lcuOpt)
                        {
                            count += e.sao.m_preDblkCount[addr][plane][type][cls];
                            diff += e.sao.m_preDblkDiffSum[addr][plane][type][cls];
                        }
                    }
                    int64_t wantCount = 0, wantDiff = 0;
                    const bool horizontal = type == SAO_EO_0 || type == SAO_EO_2 || type == SAO_EO_3;
                    const bool vertical = type >= SAO_EO_1 && type <= SAO_EO_3;
                    for (int y = y0; y < y0 + ch; y++)
                        for (int x = x0; x < x0 + cw; x++)
                        {
                            if ((horizontal && (x == 0 || x == pw - 1)) || (vertical && (y == 0 || y == ph - 1)))
                                continue;
                            // The horizontal class's last rows of the picture are counted before
                            // deblocking only inside the column margin.
                            const int rowsOut = plane ? 1 : 3, colsOut = plane ? 3 : 5;
                            if (mode.lcuOpt && type == SAO_EO_0 && lastRow && y >= y0 + ch - rowsOut &&
                                (lastCol || x < x0 + cw - colsOut))
                                continue;
                            wantCount++;
                            wantDiff += e.sample(true, plane, x, y) - e.sample(false, plane, x, y);
                        }
                    EXPECT_EQ(wantCount, count) << "type " << type;
                    EXPECT_EQ(wantDiff, diff) << "type " << type;
                }
            }
    }
}

TEST(TEncSampleAdaptiveOffset, PictureModeOneCtuHigh)
{
    struct Case { const char* name; int correction; bool on; };
    for (const Case& c : { Case{ "nothing to correct", 0, false }, Case{ "flat and too dark", 4, true } })
    {
        SCOPED_TRACE(c.name);
        SaoEncoder e;
        e.create(200, 32, 32, false, false);
        ASSERT_EQ(0, e.sao.getMaxSplitLevel());
        e.fill([](int, int, int) { return 60; }, [&](int, int, int) { return 60 + c.correction; });
        e.startPicture();
        e.sao.SAOProcess(&e.param);
        EXPECT_EQ(c.on, e.param.saoFlag[0]);
        EXPECT_FALSE(e.param.saoFlag[1]);
        EXPECT_EQ(c.on, e.param.oneUnitFlag[0]);
        EXPECT_EQ(0, e.mismatches(0));
        EXPECT_TRUE(e.param.saoPart[0][0].processed);
    }
}

TEST(TEncSampleAdaptiveOffset, PictureModeSplitsWhereTheContentDiffers)
{
    // 4x4 CTUs: the left half wants +5, the right half -5 on a flat picture. The root must split;
    // the merges written for the CTUs must reproduce exactly what was applied.
    SaoEncoder e;
    e.create(64, 64, 16, false, false);
    ASSERT_EQ(2, e.sao.getMaxSplitLevel());
    e.fill([](int, int, int) { return 90; }, [](int plane, int x, int) { return plane ? 90 : (x < 32 ? 95 : 85); });
    e.startPicture();
    e.sao.SAOProcess(&e.param);
    EXPECT_TRUE(e.param.saoFlag[0]);
    EXPECT_FALSE(e.param.saoFlag[1]);
    EXPECT_TRUE(e.param.saoPart[0][0].split);
    EXPECT_FALSE(e.param.oneUnitFlag[0]);
    EXPECT_EQ(0, e.mismatches(0));
    e.expectMergesConsistent(0, false);
    const SaoLcuParam* luma = e.param.saoLcuParam[0];
    EXPECT_FALSE(luma[0].mergeLeftFlag || luma[0].mergeUpFlag);
    EXPECT_FALSE(luma[2].mergeLeftFlag); // the right half starts new parameters
    EXPECT_TRUE(luma[3].mergeLeftFlag);
    EXPECT_TRUE(luma[4].mergeUpFlag);
    // Chroma is never decided in picture mode.
    EXPECT_EQ(SAO_OFF, e.param.saoLcuParam[1][0].typeIdx);
}

TEST(TEncSampleAdaptiveOffset, EqualTypesKeepTheEarlierOne)
{
    // Ringing on a ramp that is symmetric about the diagonal: the horizontal and the vertical
    // edge classes see the same statistics and cost the same bits, so the horizontal one, tried
    // first, is kept.
    SaoEncoder e;
    e.create(32, 32, 32, false, false);
    e.fill([](int, int x, int y) { return 40 + 2 * x + 2 * y + checker(x, y, -6, 6); },
           [](int, int x, int y) { return 40 + 2 * x + 2 * y; });
    e.startPicture();
    e.sao.SAOProcess(&e.param);
    ASSERT_TRUE(e.param.saoFlag[0]);
    EXPECT_EQ(e.sao.m_typeCost[0][SAO_EO_0], e.sao.m_typeCost[0][SAO_EO_1]);
    EXPECT_EQ(SAO_EO_0, e.param.saoPart[0][0].bestType);
    EXPECT_EQ(SAO_EO_0, e.param.saoLcuParam[0][0].typeIdx);
}

TEST(TEncSampleAdaptiveOffset, DiagonalClassesRaiseValleysAndLowerPeaksOnly)
{
    // A reconstruction of three levels in a random layout (so that equal neighbours, the corner
    // categories, are common) whose source differs by the diagonal class's category: valleys and
    // peaks want smoothing (+3, -3), the corners want sharpening (-3 on concave, +3 on convex
    // corners), which an edge offset may not do. The class is chosen with the corners left at 0.
    for (int type : { SAO_EO_2, SAO_EO_3 })
    {
        SCOPED_TRACE(::testing::Message() << "edge class " << type);
        const int size = 32;
        std::mt19937 random(7);
        std::vector<int> rec(3 * size * size);
        for (int& v : rec)
            v = 100 + 20 * (int)(random() % 3);
        const int dxA = type == SAO_EO_2 ? -1 : 1;
        auto recAt = [&](int plane, int x, int y) { return rec[(plane * size + y) * size + x]; };
        auto orgAt = [&](int plane, int x, int y)
        {
            const int w = size >> (plane ? 1 : 0);
            if (x < 1 || y < 1 || x >= w - 1 || y >= w - 1)
                return recAt(plane, x, y);
            const int v = recAt(plane, x, y);
            const int edge = (v > recAt(plane, x + dxA, y - 1)) - (v < recAt(plane, x + dxA, y - 1)) +
                             (v > recAt(plane, x - dxA, y + 1)) - (v < recAt(plane, x - dxA, y + 1));
            static const int correction[5] = { 3, -3, 0, 3, -3 }; // by edge sum -2..2
            return v + correction[edge + 2];
        };
        SaoEncoder e;
        e.create(size, size, size, true, false);
        e.fill(recAt, orgAt);
        e.runCtuMode();
        for (int plane = 0; plane < 3; plane++)
        {
            SCOPED_TRACE(::testing::Message() << "plane " << plane);
            const SaoLcuParam& unit = e.param.saoLcuParam[plane][0];
            ASSERT_EQ(type, unit.typeIdx);
            EXPECT_GT(unit.offset[0], 0);
            EXPECT_EQ(0, unit.offset[1]);
            EXPECT_EQ(0, unit.offset[2]);
            EXPECT_LT(unit.offset[3], 0);
        }
    }
}
