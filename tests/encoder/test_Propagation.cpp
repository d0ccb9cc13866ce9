// Temporal propagation on lowres estimates: blocks that later pictures copy get lower QPs, blocks
// that nothing reuses keep theirs, and the chain of following pictures stops at a gap.
#include "GopFixture.h"
#include "Lookahead.h"
#include "Propagation.h"
#include "TComPic.h"
#include "common/picture_helpers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <vector>

using namespace ovra;

namespace {

int smooth(int x, int y)
{
    return 128 + (int)std::lround(50 * std::sin(x * 0.19) + 40 * std::cos(y * 0.23) + 20 * std::sin((x + 2 * y) * 0.05));
}

// A different texture for every seed: nothing of one picture predicts another.
std::function<int(int, int)> noise(uint32_t seed)
{
    return [seed](int x, int y) {
        uint32_t h = (uint32_t)x * 73856093u ^ (uint32_t)y * 19349663u ^ seed * 83492791u;
        h ^= h >> 13;
        h *= 0x5bd1e995u;
        return 30 + (int)((h >> 15) % 196);
    };
}

class PropagationTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        setGeometry(32);
        m_param = gopTestParam();
        m_param.logLevel = OVRA_LOG_NONE;
        m_param.complexityCompress = 0.6;
        ovra_setup_primitives(&m_param, -1);
        configureGOP(m_cfg, m_param);
        m_lookahead.reset(new Lookahead(&m_cfg));
    }
    void TearDown() override { setGeometry(64); }

    // 96x96 pictures: 6 x 6 lowres blocks of 16x16 samples; block (2, 2) lies away from the borders.
    TComPic* picture(int poc, const std::function<int(int, int)>& luma)
    {
        std::unique_ptr<TComPic> pic(new TComPic);
        TComCropWindow window;
        EXPECT_TRUE(pic->create(96, 96, 32, 32, 3, window, window, 0));
        fillPlanes(*pic->getPicYuvOrg(), 96, 96, [&](int plane, int x, int y) { return plane ? 128 : luma(x, y); });
        pic->getSlice()->m_poc = poc;
        pic->m_lowres.init(*pic->getPicYuvOrg());
        m_pictures.push_back(std::move(pic));
        return m_pictures.back().get();
    }

    double centreOffset(TComPic* pic) { return pic->m_lowres.m_qpOffsets[2 + 2 * 6]; }

    ovra_param_t m_param;
    TEncCfg m_cfg;
    std::unique_ptr<Lookahead> m_lookahead;
    std::vector<std::unique_ptr<TComPic>> m_pictures;
};

} // namespace

TEST_F(PropagationTest, CopiedBlocksGetLowerQpsByTheLogOfTheirReuse)
{
    // Three exact copies follow: each block passes its whole cost on, so the current picture's
    // block receives about 3 times its own cost: -5 (1 - 0.6) log2(4) = -4.
    TComPic* current = picture(0, smooth);
    std::vector<TComPic*> copies = { picture(1, smooth), picture(2, smooth), picture(3, smooth) };
    addPropagationOffsets(*m_lookahead, current, copies, m_param);
    EXPECT_NEAR(centreOffset(current), -4.0, 0.1);

    // One copy: about -2.
    TComPic* again = picture(10, smooth);
    addPropagationOffsets(*m_lookahead, again, { picture(11, smooth) }, m_param);
    EXPECT_NEAR(centreOffset(again), -2.0, 0.1);

    // --qcomp 1 turns the strength off.
    m_param.complexityCompress = 1;
    TComPic* flat = picture(20, smooth);
    addPropagationOffsets(*m_lookahead, flat, { picture(21, smooth) }, m_param);
    EXPECT_EQ(centreOffset(flat), 0.0);
}

TEST_F(PropagationTest, BlocksNothingReusesKeepTheirQp)
{
    TComPic* current = picture(0, noise(1));
    addPropagationOffsets(*m_lookahead, current, { picture(1, noise(2)), picture(2, noise(3)) }, m_param);
    EXPECT_GT(centreOffset(current), -0.5);
    EXPECT_LE(centreOffset(current), 0.0);

    TComPic* alone = picture(5, smooth);
    addPropagationOffsets(*m_lookahead, alone, {}, m_param);
    for (double o : alone->m_lowres.m_qpOffsets)
        EXPECT_EQ(o, 0.0);
}

TEST_F(PropagationTest, FollowingPicturesAreTheQueuedOnesAfterThePictureUpToAGapOrTheHorizon)
{
    TComPic* current = picture(4, smooth);
    for (int poc : { 7, 5, 3, 6, 9 })
        m_lookahead->m_inputQueue.push_back(picture(poc, smooth));
    m_lookahead->m_outputQueue.push_back(picture(8, smooth));
    auto pocs = [](const std::vector<TComPic*>& pics) {
        std::vector<int> out;
        for (TComPic* p : pics)
            out.push_back(p->getPOC());
        return out;
    };
    EXPECT_EQ(pocs(followingPictures(*m_lookahead, current, 10)), (std::vector<int>{ 5, 6, 7, 8, 9 }));
    EXPECT_EQ(pocs(followingPictures(*m_lookahead, current, 2)), (std::vector<int>{ 5, 6 }));
    m_lookahead->m_inputQueue.remove_if([](TComPic* p) { return p->getPOC() == 6; });
    EXPECT_EQ(pocs(followingPictures(*m_lookahead, current, 10)), (std::vector<int>{ 5 }));
    m_lookahead->m_inputQueue.clear();
    m_lookahead->m_outputQueue.clear();
}
