// The frame filter's row bookkeeping: which rows are final after each ready row, the border
// extension of final rows and the pool path.
#include "FrameFilter.h"
#include "TComBitStream.h"
#include "TComPic.h"
#include "TEncEntropy.h"
#include "TEncTop.h"
#include "common/deblock_model.h"
#include "common/picture_helpers.h"

#include <gtest/gtest.h>

#include <thread>

using namespace ovra;

namespace {

struct FrameFilterTest : ::testing::Test
{
    TEncTop top;
    TComPic pic;

    void SetUp() override
    {
        initROM();
        Setup_C_Primitives(primitives);
        ovra_param_default(&top.m_param);
        top.m_param.logLevel = OVRA_LOG_NONE;
    }

    // The CTU geometry is global and outlives the fixture. Without this reset, tests that run
    // later would start with the CTU size of the last picture made here.
    void TearDown() override { setGeometry(64); }

    // A picture whose every sample differs from its neighbours and whose margins hold 0.
    void makePicture(int width, int height, int ctu)
    {
        // Has to come before create, which is passed g_maxCUDepth for the CTU size chosen here.
        setGeometry((uint32_t)ctu);
        ASSERT_TRUE(pic.create(width, height, ctu, ctu, (int)g_maxCUDepth, TComCropWindow(), TComCropWindow(), 0));
        TComPicYuv* recon = pic.getPicYuvRec();
        for (int plane = 0; plane < 3; plane++)
        {
            pixel* origin = plane == 0 ? recon->getLumaAddr() : plane == 1 ? recon->getCbAddr() : recon->getCrAddr();
            int stride = recon->getPlaneStride(plane);
            int marginX = plane ? recon->m_chromaMarginX : recon->m_lumaMarginX;
            int marginY = plane ? recon->m_chromaMarginY : recon->m_lumaMarginY;
            int w = plane ? width / 2 : width, h = plane ? height / 2 : height;
            for (int y = -marginY; y < h + marginY; y++)
                for (int x = -marginX; x < w + marginX; x++)
                {
                    // Picture samples lie in 1..250, for example 1 + (26 + 21 + 5) % 250 = 53 at x
                    // 2, y 3 in plane 1. As none is 0, a margin still holding its initial 0 can
                    // never pass for an extended one.
                    bool inside = x >= 0 && y >= 0 && x < w && y < h;
                    origin[y * stride + x] = inside ? (pixel)(1 + (x * 13 + y * 7 + plane * 5) % 250) : 0;
                }
        }
    }

    // Whether every margin sample of the lines [first, first + count) of a plane equals the
    // nearest picture sample; lines outside the picture stand for the vertical margins.
    static bool marginsExtended(TComPicYuv* recon, int plane, int first, int count)
    {
        pixel* origin = plane == 0 ? recon->getLumaAddr() : plane == 1 ? recon->getCbAddr() : recon->getCrAddr();
        int stride = recon->getPlaneStride(plane);
        int marginX = plane ? recon->m_chromaMarginX : recon->m_lumaMarginX;
        int w = plane ? recon->m_picWidth / 2 : recon->m_picWidth;
        int h = plane ? recon->m_picHeight / 2 : recon->m_picHeight;
        for (int y = first; y < first + count; y++)
        {
            // Clamping finds the nearest picture line: with h = 40, y = -3 gives 0 and y = 45
            // gives 39. A line outside the picture therefore has y != sy.
            int sy = std::min(std::max(y, 0), h - 1);
            for (int x = -marginX; x < w + marginX; x++)
            {
                int sx = std::min(std::max(x, 0), w - 1);
                // On a picture line only the samples left and right of the picture are compared.
                // On a line above or below, y != sy holds, so the whole width is compared, corners
                // included.
                if ((x < 0 || x >= w || y != sy) && origin[y * stride + x] != origin[sy * stride + sx])
                    return false;
            }
        }
        return true;
    }
};

} // namespace

TEST_F(FrameFilterTest, RowLagFollowsTheFiltersInUse)
{
    // Deblocking costs one row of lag. SAO adds a second only when both saoLcuOpt and saoLcuBounds
    // are set; the second case shows that these two have no effect on the lag while SAO is off.
    const struct { int loopFilter, sao, lcuOpt, lcuBounds, lag; } cases[] = {
        { 0, 0, 0, 0, 0 }, { 1, 0, 1, 1, 1 }, { 1, 1, 1, 0, 1 }, { 1, 1, 0, 1, 1 }, { 1, 1, 1, 1, 2 },
    };
    for (auto& c : cases)
    {
        top.m_param.loopFilter = c.loopFilter;
        top.m_param.sao = c.sao;
        top.m_param.saoLcuOpt = c.lcuOpt;
        top.m_param.saoLcuBounds = c.lcuBounds;
        FrameFilter filter(nullptr);
        filter.init(&top, 3);
        EXPECT_EQ(filter.getRowLag(), c.lag);
    }
}

TEST_F(FrameFilterTest, WithoutLoopFilterEachReadyRowIsExtendedAndAnnounced)
{
    // 72x40 in 16x16 CTUs: three rows, the last one 8 lines high.
    makePicture(72, 40, 16);
    top.m_param.loopFilter = 0;
    FrameFilter filter(nullptr);
    filter.init(&top, 3);
    // With false and no pool, the rows are filtered inside enqueueRow itself, which is why the
    // checks can read the count and samples right after each call without wait.
    filter.start(&pic, false);
    TComPicYuv* recon = pic.getPicYuvRec();

    filter.enqueueRow(0);
    EXPECT_EQ(pic.m_reconRowCount.load(), 1);
    EXPECT_TRUE(marginsExtended(recon, 0, -recon->m_lumaMarginY, recon->m_lumaMarginY + 16));
    EXPECT_TRUE(marginsExtended(recon, 1, -recon->m_chromaMarginY, recon->m_chromaMarginY + 8));
    EXPECT_FALSE(marginsExtended(recon, 0, 16, 1));

    filter.enqueueRow(1);
    EXPECT_EQ(pic.m_reconRowCount.load(), 2);
    EXPECT_TRUE(marginsExtended(recon, 2, 8, 8));
    EXPECT_FALSE(marginsExtended(recon, 0, 32, 1));

    // Making an earlier row ready again changes nothing.
    filter.enqueueRow(0);
    EXPECT_EQ(pic.m_reconRowCount.load(), 2);

    filter.enqueueRow(2);
    EXPECT_EQ(pic.m_reconRowCount.load(), 3);
    for (int plane = 0; plane < 3; plane++)
    {
        int h = plane ? 20 : 40;
        int marginY = plane ? recon->m_chromaMarginY : recon->m_lumaMarginY;
        EXPECT_TRUE(marginsExtended(recon, plane, -marginY, h + 2 * marginY)) << "plane " << plane;
    }
}

// The expected counts are 0, 1, 3. Deblocking the top edge of a row still changes lines of the row
// above, so a row is final one step late. The last row has nothing below it and releases both
// itself and the row before.
TEST_F(FrameFilterTest, WithLoopFilterARowIsFinalWhenTheRowBelowIsFiltered)
{
    makePicture(64, 48, 16);
    top.m_param.loopFilter = 1;
    top.m_param.sao = 0;
    FrameFilter filter(nullptr);
    filter.init(&top, 3);
    filter.start(&pic, false);

    filter.enqueueRow(0);
    EXPECT_EQ(pic.m_reconRowCount.load(), 0);
    filter.enqueueRow(1);
    EXPECT_EQ(pic.m_reconRowCount.load(), 1);
    filter.enqueueRow(2);
    EXPECT_EQ(pic.m_reconRowCount.load(), 3);
}

// The only row is both first and last, so a single enqueueRow has to fill the top, bottom and side
// margins, with the loop filter off and on.
TEST_F(FrameFilterTest, OneRowPictureGetsAllFourMargins)
{
    for (int loopFilter = 0; loopFilter <= 1; loopFilter++)
    {
        // The picture is made anew in each pass so that its margins are 0 again; otherwise the
        // extension left by the first pass would satisfy the second.
        makePicture(48, 16, 16);
        top.m_param.loopFilter = loopFilter;
        top.m_param.sao = 0;
        FrameFilter filter(nullptr);
        filter.init(&top, 1);
        pic.m_reconRowCount = 0;
        filter.start(&pic, false);
        filter.enqueueRow(0);
        EXPECT_EQ(pic.m_reconRowCount.load(), 1);
        TComPicYuv* recon = pic.getPicYuvRec();
        for (int plane = 0; plane < 3; plane++)
        {
            int h = plane ? 8 : 16;
            int marginY = plane ? recon->m_chromaMarginY : recon->m_lumaMarginY;
            EXPECT_TRUE(marginsExtended(recon, plane, -marginY, h + 2 * marginY))
                << "plane " << plane << " loop filter " << loopFilter;
        }
        pic.destroy();
    }
}

TEST_F(FrameFilterTest, PoolWorkersFilterEveryRowOnceWhileRowsArriveFromOtherThreads)
{
    makePicture(64, 128, 16);
    top.m_param.loopFilter = 0;
    ThreadPool* pool = ThreadPool::allocThreadPool(3);
    {
        FrameFilter filter(pool);
        filter.init(&top, 8);
        // Many short pictures: a row made ready while a worker leaves the filter must not be lost.
        for (int picture = 0; picture < 300; picture++)
        {
            // The same picture serves all 300 rounds, so the count goes back to 0 before start
            // lets workers raise it. A leftover 8 would make the assertion below meaningless.
            pic.m_reconRowCount = 0;
            filter.start(&pic, true);
            // Two threads hand in the even and the odd rows, so the order in which rows arrive is
            // not fixed between them, while workers may already be filtering.
            std::thread even([&] { for (int r = 0; r < 8; r += 2) filter.enqueueRow(r); });
            std::thread odd([&] { for (int r = 1; r < 8; r += 2) filter.enqueueRow(r); });
            even.join();
            odd.join();
            // Row 7 was already handed in by the odd thread. This repeats it after both threads
            // have ended, and the count must still finish at exactly 8.
            filter.enqueueRow(7);
            // Workers run on after enqueueRow returns, so the count may be read, and the next
            // picture started, only after this.
            filter.wait();
            ASSERT_EQ(pic.m_reconRowCount.load(), 8) << "picture " << picture;
        }
        // The filter was given a pointer to the pool, so it is shut down and leaves scope before
        // the pool is released.
        filter.destroy();
    }
    pool->release();
}

namespace {

// A picture of 8x8 intra CUs at QP 40 over 8x8 blocks of differing levels: deblocking changes
// samples at every CU edge, the three lines above every CTU row's top edge included.
struct DeblockedPicture
{
    // The slice keeps pointers to both parameter sets, so this object must stay alive for as long
    // as the picture is filtered or run through the model.
    TComSPS sps;
    TComPPS pps;

    // Needs a picture already made by makePicture. It replaces the picture samples but leaves the
    // margins at 0, and the new samples are 100 to 139, so the margin checks still tell extended
    // lines from untouched ones.
    void code(TComPic& pic)
    {
        pps.m_sps = &sps;
        TComSlice* slice = pic.getSlice();
        slice->m_sps = &sps;
        slice->m_pps = &pps;
        slice->m_sliceType = SLICE_I;
        slice->m_sliceQp = 40;
        const TComPicSym& sym = pic.m_picSym;
        uint32_t cuDepth = g_maxCUDepth - 1;
        // Four consecutive units in z-scan order make up one 8x8 CU, so a 16x16 CTU gets CUs at i
        // = 0, 4, 8 and 12.
        uint32_t cuUnits = 4;
        for (uint32_t addr = 0; addr < pic.getNumCUsInFrame(); addr++)
        {
            TComDataCU* ctu = pic.getCU(addr);
            ctu->initCU(&pic, addr);
            for (uint32_t i = 0; i < sym.m_unitsPerCtu; i += cuUnits)
            {
                uint32_t raster = g_zscanToRaster[i];
                // Skips CUs that start outside the picture. At 72x40 with 16x16 CTUs, the last
                // column starts at x = 64: the CU at 64 is kept and the one at 72 is skipped.
                // These units keep what initCU gave them.
                if (ctu->m_pelX + g_rasterToPelX[raster] >= sym.m_picWidth || ctu->m_pelY + g_rasterToPelY[raster] >= sym.m_picHeight)
                    continue;
                ctu->setDepthSubParts(cuDepth, i);
                ctu->setPartSizeSubParts(PART_2Nx2N, i, cuDepth);
                ctu->setPredModeSubParts(MODE_INTRA, i, cuDepth);
                ctu->setQPSubParts(40, i, cuDepth);
                ctu->setTrIdxSubParts(0, i, cuDepth);
            }
        }
        TComPicYuv* recon = pic.getPicYuvRec();
        for (int plane = 0; plane < 3; plane++)
        {
            pixel* origin = plane == 0 ? recon->getLumaAddr() : plane == 1 ? recon->getCbAddr() : recon->getCrAddr();
            int w = plane ? recon->m_picWidth / 2 : recon->m_picWidth;
            int h = plane ? recon->m_picHeight / 2 : recon->m_picHeight;
            // Chroma planes have half the resolution, so 4 samples span the same area as an 8x8
            // luma block. Samples are flat inside a block and step only at its edges: luma block
            // (1, 2) holds 100 + 33 = 133, and block (2, 2) wraps round to 100.
            int block = plane ? 4 : 8;
            for (int y = 0; y < h; y++)
                for (int x = 0; x < w; x++)
                    origin[y * recon->getPlaneStride(plane) + x] = (pixel)(100 + ((x / block) * 7 + (y / block) * 13 + plane) % 40);
        }
    }
};

// Whether lines [first, first + count) of every plane (in luma lines) equal the expected planes.
bool linesEqual(TComPicYuv* recon, deblock_model::Planes& expected, int first, int count)
{
    deblock_model::Planes now = deblock_model::Planes::of(*recon);
    for (int plane = 0; plane < 3; plane++)
    {
        int shift = plane ? 1 : 0;
        for (int y = first >> shift; y < (first + count) >> shift; y++)
            for (int x = 0; x < now.planeWidth(plane); x++)
                if (now.at(plane, x, y) != expected.at(plane, x, y))
                    return false;
    }
    return true;
}

} // namespace

// After each filtered row, m_reconRowCount counts exactly the rows that are final (equal to the
// whole deblocked picture) and border-extended; the next row is neither yet.
TEST_F(FrameFilterTest, DeblockedRowsAreAnnouncedExactlyWhenFinalAndExtended)
{
    // The first two have a short last row of 8 lines; the third is a single CTU row, which is
    // final at once.
    const struct { int width, height, ctu; } geometries[] = { { 72, 40, 16 }, { 200, 136, 32 }, { 128, 64, 64 } };
    for (auto& g : geometries)
    {
        makePicture(g.width, g.height, g.ctu);
        DeblockedPicture coded;
        coded.code(pic);
        TComPicYuv* recon = pic.getPicYuvRec();
        // Copied before the filter touches the picture, then deblocked by the model. The filter
        // later works on recon in place, so taking this copy any later would compare its output
        // with itself.
        deblock_model::Planes expected = deblock_model::Planes::of(*recon);
        deblock_model::Model(pic, deblock_model::Settings()).run(expected);
        ASSERT_FALSE(linesEqual(recon, expected, 0, g.height)) << "the picture must need deblocking";

        top.m_param.loopFilter = 1;
        top.m_param.sao = 0;
        int rows = (int)pic.m_picSym.m_ctuRows;
        FrameFilter filter(nullptr);
        ASSERT_TRUE(filter.init(&top, rows));
        pic.m_reconRowCount = 0;
        filter.start(&pic, false);
        for (int row = 0; row < rows; row++)
        {
            filter.enqueueRow(row);
            int count = pic.m_reconRowCount.load();
            // For three rows the counts are 0, 1, 3: every row but the last announces only the one
            // above it.
            ASSERT_EQ(count, row == rows - 1 ? rows : row) << g.width << "x" << g.height << " after row " << row;
            int finalLines = std::min(count * g.ctu, g.height);
            EXPECT_TRUE(linesEqual(recon, expected, 0, finalLines)) << g.width << "x" << g.height << " after row " << row;
            for (int plane = 0; plane < 3 && count; plane++)
            {
                int shift = plane ? 1 : 0;
                int marginY = plane ? recon->m_chromaMarginY : recon->m_lumaMarginY;
                // The bottom margin can be filled only from the picture's last line, so it is
                // expected only once every row is counted.
                int bottomMargin = count == rows ? marginY : 0;
                EXPECT_TRUE(marginsExtended(recon, plane, -marginY, marginY + (finalLines >> shift) + bottomMargin))
                    << g.width << "x" << g.height << " after row " << row << ", plane " << plane;
            }
            if (count < rows)
            {
                // Here count equals row, so this is the row just filtered. It must still differ,
                // because its lowest lines wait for the edge shared with the row below.
                EXPECT_FALSE(linesEqual(recon, expected, count * g.ctu, g.ctu)) << g.width << "x" << g.height << " after row " << row;
                EXPECT_FALSE(marginsExtended(recon, 0, count * g.ctu, 1)) << g.width << "x" << g.height << " after row " << row;
            }
        }
        pic.destroy();
    }
}

// --early-ref-rows: a row is filtered as soon as it is ready (no lag). Its upper part (all but
// its last 5 lines) is then final, announced and extended, while the last line, which the
// intra prediction of the row below reads, keeps its samples from before any filtering until
// the next row is ready; the picture ends deblocked exactly as by whole rows.
TEST_F(FrameFilterTest, EarlyRowsAnnounceTheUpperPartAndKeepTheLastLineForTheRowBelow)
{
    const struct { int width, height, ctu; } geometries[] = { { 72, 40, 16 }, { 200, 136, 32 }, { 128, 128, 64 } };
    for (auto& g : geometries)
    {
        makePicture(g.width, g.height, g.ctu);
        DeblockedPicture coded;
        coded.code(pic);
        TComPicYuv* recon = pic.getPicYuvRec();
        deblock_model::Planes unfiltered = deblock_model::Planes::of(*recon);
        deblock_model::Planes expected = unfiltered;
        deblock_model::Model(pic, deblock_model::Settings()).run(expected);

        top.m_param.loopFilter = 1;
        top.m_param.sao = 0;
        top.m_param.refWaitLines = 1;
        top.m_param.earlyRefRows = 1;
        const int rows = (int)pic.m_picSym.m_ctuRows;
        FrameFilter filter(nullptr);
        ASSERT_TRUE(filter.init(&top, rows));
        ASSERT_EQ(filter.getRowLag(), 0);
        ASSERT_EQ(filter.upperLines(), g.ctu - 5);
        pic.m_reconLineCount = 0;
        filter.start(&pic, false);
        for (int row = 0; row < rows; row++)
        {
            filter.enqueueRow(row);
            const bool last = row == rows - 1;
            // With 16x16 CTUs and height 40, the final lines are 11, 27 and then 40: the last row
            // has no row below to wait for and is final down to its end.
            const int finalLines = last ? g.height : row * g.ctu + g.ctu - 5;
            const std::string where = std::to_string(g.width) + "x" + std::to_string(g.height) + " after row " + std::to_string(row);
            ASSERT_EQ(pic.m_reconLineCount.load(), finalLines) << where;
            EXPECT_TRUE(linesEqual(recon, expected, 0, finalLines)) << where;
            EXPECT_TRUE(marginsExtended(recon, 0, 0, finalLines)) << where;
            EXPECT_TRUE(marginsExtended(recon, 1, 0, finalLines / 2)) << where;
            if (!last)
            {
                deblock_model::Planes now = deblock_model::Planes::of(*recon);
                const int lastLine = (row + 1) * g.ctu - 1;
                for (int plane = 0; plane < 3; plane++)
                    for (int x = 0; x < now.planeWidth(plane); x++)
                    {
                        const int y = plane ? lastLine / 2 : lastLine;
                        ASSERT_EQ(now.at(plane, x, y), unfiltered.at(plane, x, y)) << where << ", plane " << plane << " x " << x;
                    }
                // The first line past the announced part must still have bare margins, so
                // extension does not run ahead of m_reconLineCount.
                EXPECT_FALSE(marginsExtended(recon, 0, finalLines, 1)) << where;
            }
        }
        EXPECT_TRUE(linesEqual(recon, expected, 0, g.height)) << g.width << "x" << g.height;
        pic.destroy();
    }
}

// The pool path deblocks the same picture.
TEST_F(FrameFilterTest, PoolWorkersDeblockThePictureAsTheRowsArrive)
{
    makePicture(200, 136, 16);
    DeblockedPicture coded;
    coded.code(pic);
    TComPicYuv* recon = pic.getPicYuvRec();
    deblock_model::Planes expected = deblock_model::Planes::of(*recon);
    deblock_model::Model(pic, deblock_model::Settings()).run(expected);

    top.m_param.loopFilter = 1;
    top.m_param.sao = 0;
    ThreadPool* pool = ThreadPool::allocThreadPool(3);
    {
        FrameFilter filter(pool);
        // 136 lines in 16x16 CTUs make nine rows, the last one 8 lines high.
        ASSERT_TRUE(filter.init(&top, 9));
        pic.m_reconRowCount = 0;
        filter.start(&pic, true);
        for (int row = 0; row < 9; row++)
            filter.enqueueRow(row);
        filter.wait();
        EXPECT_EQ(pic.m_reconRowCount.load(), 9);
        EXPECT_TRUE(linesEqual(recon, expected, 0, 136));
        filter.destroy();
    }
    pool->release();
}

namespace {

// The SAO syntax coder the frame encoder's first row lends to the filter.
struct SaoCoder
{
    TEncEntropy entropy;
    TEncSbac coder;
    TEncBinCABACCounter counter;
    TComBitCounter bits;

    // Connects the members by pointer: coder to counter, entropy to coder and bits. An instance
    // must therefore stay in place and outlive the filter that borrows it; filterWithSao declares
    // it before the filter, so it is destroyed after it.
    SaoCoder(TComSlice* slice)
    {
        ContextModel::buildNextStateTable();
        coder.init(&counter);
        entropy.setEntropyCoder(&coder, slice);
        entropy.setBitstream(&bits);
    }
};

// Runs a coded picture whose source wants its luma three steps brighter through a filter with
// SAO; returns the filter's announced row count after each ready row.
std::vector<int> filterWithSao(TEncTop& top, TComPic& pic, bool lcuOpt, bool bounds, std::vector<deblock_model::Planes>& afterRow)
{
    // Both results get rows + 1 entries: one after each row and a last one after
    // processSaoPicture, so a caller finds the finished state at the back.
    top.m_param.loopFilter = 1;
    top.m_param.sao = 1;
    top.m_param.saoLcuOpt = lcuOpt;
    top.m_param.saoLcuBounds = bounds;
    top.m_param.sourceWidth = pic.getPicYuvRec()->m_picWidth;
    top.m_param.sourceHeight = pic.getPicYuvRec()->m_picHeight;
    const int rows = (int)pic.m_picSym.m_ctuRows;
    SaoCoder sao(pic.getSlice());
    FrameFilter filter(nullptr);
    // EXPECT is used rather than ASSERT because GoogleTest's fatal assertions can stand only in
    // functions that return void.
    EXPECT_TRUE(filter.init(&top, rows, &sao.entropy, &sao.coder));
    EXPECT_TRUE(pic.getPicSym()->allocSaoParam(&filter.m_sao));
    filter.m_sao.m_lambdaLuma = filter.m_sao.m_lambdaChroma = 50;
    pic.m_reconRowCount = 0;
    filter.start(&pic, false);
    std::vector<int> counts;
    for (int row = 0; row < rows; row++)
    {
        filter.enqueueRow(row);
        counts.push_back(pic.m_reconRowCount.load());
        afterRow.push_back(deblock_model::Planes::of(*pic.getPicYuvRec()));
    }
    // Called in every mode. With SAO per picture this is the step that announces the rows; with
    // SAO per CTU row they have all been announced by then.
    filter.processSaoPicture();
    counts.push_back(pic.m_reconRowCount.load());
    afterRow.push_back(deblock_model::Planes::of(*pic.getPicYuvRec()));
    filter.destroy();
    return counts;
}

// Has to run after DeblockedPicture::code, since it derives the source from the samples
// reconstructed at that moment. They reach 139 at most, so adding 3 cannot overflow. Only luma is
// written.
void brighterSource(TComPic& pic)
{
    TComPicYuv* rec = pic.getPicYuvRec();
    TComPicYuv* org = pic.getPicYuvOrg();
    for (int y = 0; y < rec->m_picHeight; y++)
        for (int x = 0; x < rec->m_picWidth; x++)
            org->getLumaAddr()[y * org->getStride() + x] = (pixel)(rec->getLumaAddr()[y * rec->getStride() + x] + 3);
}

} // namespace

// With SAO per CTU row a row is announced once SAO has been applied to it; with SAO per picture no
// row is announced before the picture's SAO, after which every row is, extended from the final
// samples.
TEST_F(FrameFilterTest, SaoRowsAreAnnouncedOnlyOnceFinal)
{
    const struct { const char* name; bool lcuOpt, bounds; } modes[] = {
        { "SAO per CTU row", true, false }, { "SAO per CTU row, boundary statistics", true, true },
        { "SAO per picture", false, false },
    };
    for (auto& mode : modes)
    {
        SCOPED_TRACE(mode.name);
        makePicture(72, 40, 16);
        DeblockedPicture coded;
        coded.code(pic);
        brighterSource(pic);
        const int rows = 3;
        std::vector<deblock_model::Planes> states;
        std::vector<int> counts = filterWithSao(top, pic, mode.lcuOpt, mode.bounds, states);
        const SAOParam* saoParam = pic.getPicSym()->getSaoParam();
        // Guards the test itself: if SAO were not chosen for luma, the comparisons below would
        // hold without showing anything about when SAO is applied.
        ASSERT_TRUE(saoParam->saoFlag[0]) << "the source must call for SAO";
        deblock_model::Planes& final = states.back();
        TComPicYuv* recon = pic.getPicYuvRec();
        EXPECT_EQ(rows, counts.back());
        for (int plane = 0; plane < 3; plane++)
        {
            int marginY = plane ? recon->m_chromaMarginY : recon->m_lumaMarginY;
            EXPECT_TRUE(marginsExtended(recon, plane, -marginY, (plane ? 20 : 40) + 2 * marginY)) << "plane " << plane;
        }
        for (int row = 0; row < rows; row++)
        {
            const int count = counts[row];
            // Per CTU row the counts are 0, 1, 3. Per picture they stay 0 after every row, and the
            // 3 appears only in the entry added after processSaoPicture.
            EXPECT_EQ(mode.lcuOpt ? (row == rows - 1 ? rows : row) : 0, count) << "after row " << row;
            // Every announced row holds its final samples.
            for (int plane = 0; plane < 3; plane++)
            {
                const int shift = plane ? 1 : 0;
                // The second bound cuts off the short last row: a count of 3 gives 48 luma lines,
                // but the picture has 40.
                for (int y = 0; y < ((count * 16) >> shift) && y < (40 >> shift); y++)
                    for (int x = 0; x < (72 >> shift); x++)
                        ASSERT_EQ(final.at(plane, x, y), states[row].at(plane, x, y))
                            << "after row " << row << ", plane " << plane << " at " << x << "," << y;
            }
        }
        pic.destroy();
    }
}
