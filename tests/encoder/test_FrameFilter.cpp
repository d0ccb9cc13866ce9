// The frame filter's row bookkeeping: which rows are final after each ready row, the border
// extension of final rows and the pool path.
#include "FrameFilter.h"
#include "TComPic.h"
#include "TEncTop.h"
#include "common/picture_helpers.h"

#include <gtest/gtest.h>

#include <thread>

using namespace ovra;

namespace {

// Checks how many rows of a picture the filter has declared final, read from m_reconRowCount, and
// whether the margins beside those rows repeat the nearest picture sample. The tests share one
// TEncTop, whose parameters are set before init reads them, and one picture. A test then calls
// start for a picture and enqueueRow for its rows. Most run on the calling thread, so the count is
// read straight after enqueueRow, while the pool test has to call wait first.
struct FrameFilterTest : ::testing::Test
{
    TEncTop top;
    TComPic pic;

    void SetUp() override
    {
        // The tables and the primitives are global state, so they are set up before a test creates
        // a picture or a filter.
        initROM();
        Setup_C_Primitives(primitives);
        ovra_param_default(&top.m_param);
        top.m_param.logLevel = OVRA_LOG_NONE;
    }

    // makePicture changes the global CTU geometry, so each test puts it back to 64 for whatever
    // runs next in the process.
    void TearDown() override { setGeometry(64); }

    // A picture whose every sample differs from its neighbours and whose margins hold 0.
    void makePicture(int width, int height, int ctu)
    {
        // The geometry comes before create, because g_maxCUDepth, passed to create on the next
        // line, depends on it.
        setGeometry((uint32_t)ctu);
        ASSERT_TRUE(pic.create(width, height, ctu, ctu, (int)g_maxCUDepth, TComCropWindow(), TComCropWindow(), 0));
        TComPicYuv* recon = pic.getPicYuvRec();
        for (int plane = 0; plane < 3; plane++)
        {
            // The origin is sample (0, 0) of the plane, not the start of its buffer, so negative
            // coordinates reach the left and top margins.
            pixel* origin = plane == 0 ? recon->getLumaAddr() : plane == 1 ? recon->getCbAddr() : recon->getCrAddr();
            int stride = recon->getPlaneStride(plane);
            int marginX = plane ? recon->m_chromaMarginX : recon->m_lumaMarginX;
            int marginY = plane ? recon->m_chromaMarginY : recon->m_lumaMarginY;
            int w = plane ? width / 2 : width, h = plane ? height / 2 : height;
            for (int y = -marginY; y < h + marginY; y++)
                for (int x = -marginX; x < w + marginX; x++)
                {
                    bool inside = x >= 0 && y >= 0 && x < w && y < h;
                    // Picture samples lie between 1 and 250, never 0, so a margin that is still 0
                    // cannot pass for an extended one. Luma sample (2, 3) gets 1 + (26 + 21) % 250
                    // = 48.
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
            int sy = std::min(std::max(y, 0), h - 1);
            for (int x = -marginX; x < w + marginX; x++)
            {
                int sx = std::min(std::max(x, 0), w - 1);
                // Beside a picture line only the samples left and right of it are compared. On a
                // line above or below the picture y differs from sy, so the whole line is
                // compared, corners included.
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
    // The lag is how many rows the final rows trail the ready ones. It is 0 without the loop
    // filter and 1 with it, and grows to 2 only when SAO, saoLcuOpt and saoLcuBounds are all on:
    // clearing one of the three gives 1 again.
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
        // The last row adds the bottom margin, so the full height of each plane is checked, 40 or
        // 20 lines plus both margins.
        EXPECT_TRUE(marginsExtended(recon, plane, -marginY, h + 2 * marginY)) << "plane " << plane;
    }
}

TEST_F(FrameFilterTest, WithLoopFilterARowIsFinalWhenTheRowBelowIsFiltered)
{
    // Three full rows with a lag of 1: row 0 alone completes nothing, row 1 completes row 0, and
    // row 2, being the last, completes both itself and row 1.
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

TEST_F(FrameFilterTest, OneRowPictureGetsAllFourMargins)
{
    for (int loopFilter = 0; loopFilter <= 1; loopFilter++)
    {
        // The only row is first and last at once, so a single call has to extend the top, bottom
        // and side margins, with or without the loop filter.
        makePicture(48, 16, 16);
        top.m_param.loopFilter = loopFilter;
        top.m_param.sao = 0;
        FrameFilter filter(nullptr);
        filter.init(&top, 1);
        // The picture object is reused, so the count is cleared to keep the previous pass from
        // satisfying the check below.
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
        // The inner scope ends the filter's life before the pool it works with is released.
        FrameFilter filter(pool);
        filter.init(&top, 8);
        // Many short pictures: a row made ready while a worker leaves the filter must not be lost.
        for (int picture = 0; picture < 300; picture++)
        {
            pic.m_reconRowCount = 0;
            filter.start(&pic, true);
            // Each thread announces its own rows in rising order, but the two interleave freely,
            // so a row can become ready before the one above it.
            std::thread even([&] { for (int r = 0; r < 8; r += 2) filter.enqueueRow(r); });
            std::thread odd([&] { for (int r = 1; r < 8; r += 2) filter.enqueueRow(r); });
            even.join();
            odd.join();
            // The odd thread has already announced row 7, so this also covers a repeated
            // announcement of the last row. The count must still be 8, not 9.
            filter.enqueueRow(7);
            // Workers may still be filtering here, so the count is read, and the next picture
            // started, only after the wait.
            filter.wait();
            ASSERT_EQ(pic.m_reconRowCount.load(), 8) << "picture " << picture;
        }
        filter.destroy();
    }
    pool->release();
}
