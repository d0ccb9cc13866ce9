// Release timing and order of the lookahead queue.
#include "GopFixture.h"
#include "Lookahead.h"
#include "TComPic.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace ovra;

namespace {

// Feeds numbered pictures one at a time into a Lookahead and checks which POCs come out of each
// call, in what order, and with what slice type and GOP position. A test calls configure first,
// which builds the lookahead over m_cfg; add and flush then drive it. Both end in takeReleased,
// which empties the output queue, so a result covers one call. The fixture owns the pictures while
// the lookahead gets raw pointers, so m_lowres can still be read after release.
class LookaheadTest : public ::testing::Test
{
protected:
    void configure(int keyint, int bframes, int lookahead)
    {
        ovra_param_t param = gopTestParam();
        param.logLevel = OVRA_LOG_NONE;
        param.keyframeMax = keyint;
        param.bframes = bframes;
        param.lookaheadLength = lookahead;
        ovra_setup_primitives(&param, -1);
        configureGOP(m_cfg, param);
        m_lookahead.reset(new Lookahead(&m_cfg));
    }

    // Adds the next picture; returns the POCs released by this call.
    std::vector<int> add()
    {
        std::unique_ptr<TComPic> pic(new TComPic);
        TComCropWindow window;
        EXPECT_TRUE(pic->create(64, 64, 32, 32, 3, window, window, m_cfg.m_param.bframes));
        // The POC is the count of pictures added before this one, so it doubles as the index into
        // m_pictures.
        pic->getSlice()->m_poc = (int)m_pictures.size();
        m_pictures.push_back(std::move(pic));
        m_lookahead->addPicture(m_pictures.back().get());
        return takeReleased();
    }

    std::vector<int> flush()
    {
        m_lookahead->flush();
        return takeReleased();
    }

    std::vector<int> takeReleased()
    {
        std::vector<int> pocs;
        for (TComPic* pic : m_lookahead->m_outputQueue)
            pocs.push_back(pic->getPOC());
        m_lookahead->m_outputQueue.clear();
        return pocs;
    }

    TEncCfg m_cfg;
    std::unique_ptr<Lookahead> m_lookahead;
    std::vector<std::unique_ptr<TComPic>> m_pictures;
};

typedef std::vector<int> Pocs;

} // namespace

TEST_F(LookaheadTest, FirstPictureAfterAFullQueueThenOneGopPerRefill)
{
    configure(250, 0, 10);
    for (int i = 0; i < 9; i++)
        EXPECT_EQ(Pocs(), add()) << "input " << i;
    EXPECT_EQ(Pocs({ 0 }), add());
    // Nine pictures stayed queued after POC 0 left, so this input makes ten again and frees a GOP
    // of four. Six remain, hence three silent inputs before the next release.
    EXPECT_EQ(Pocs({ 1, 2, 3, 4 }), add());
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(Pocs(), add());
    EXPECT_EQ(Pocs({ 5, 6, 7, 8 }), add());

    TComPic* first = m_pictures[0].get();
    EXPECT_EQ(SLICE_I, first->m_lowres.m_sliceType);
    EXPECT_EQ(0, first->m_lowres.m_gopIdx);
    EXPECT_EQ(0, first->m_lowres.m_frameNum);
    TComPic* fourth = m_pictures[4].get();
    EXPECT_EQ(SLICE_P, fourth->m_lowres.m_sliceType);
    EXPECT_EQ(3, fourth->m_lowres.m_gopIdx);
    EXPECT_EQ(4, fourth->m_lowres.m_frameNum);
}

TEST_F(LookaheadTest, InputShorterThanTheQueueWaitsForFlush)
{
    configure(250, 0, 10);
    for (int i = 0; i < 7; i++)
        EXPECT_EQ(Pocs(), add());
    EXPECT_EQ(Pocs({ 0 }), flush());
    // One flush call gives out one GOP at most, so draining the queue takes repeated calls until
    // an empty result.
    EXPECT_EQ(Pocs({ 1, 2, 3, 4 }), flush());
    EXPECT_EQ(Pocs({ 5, 6 }), flush());
    EXPECT_EQ(Pocs(), flush());
}

TEST_F(LookaheadTest, BStructureReleasesInCodingOrderAndSkipsMissingPositions)
{
    configure(250, 3, 10);
    for (int i = 0; i < 10; i++)
        add();
    EXPECT_EQ(Pocs({ 1, 3, 2, 5, 4, 7, 6, 8 }), add());
    EXPECT_EQ(SLICE_B, m_pictures[2]->m_lowres.m_sliceType);
    // m_gopIdx counts in coding order from 0: POC 2 follows 1 and 3, so it has index 2.
    EXPECT_EQ(2, m_pictures[2]->m_lowres.m_gopIdx);
    EXPECT_EQ(SLICE_B, m_pictures[8]->m_lowres.m_sliceType);
    EXPECT_EQ(7, m_pictures[8]->m_lowres.m_gopIdx);

    for (int i = 0; i < 3; i++)
        add();
    // POCs 9..13 are left: positions 6 to 8 of the GOP are missing
    EXPECT_EQ(Pocs({ 9, 11, 10, 13, 12 }), flush());
    EXPECT_EQ(Pocs(), flush());
    EXPECT_TRUE(m_lookahead->m_inputQueue.empty());
}
