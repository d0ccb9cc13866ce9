// Temporal propagation on lowres estimates: blocks that later pictures copy get lower QPs, blocks
// that nothing reuses keep theirs, bi-predicted blocks pass half to each reference, and the graph
// of pictures that can reach a picture follows the coding order and its references.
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
        EXPECT_TRUE(pic->create(96, 96, 32, 32, 3, window, window, m_param.bframes));
        fillPlanes(*pic->getPicYuvOrg(), 96, 96, [&](int plane, int x, int y) { return plane ? 128 : luma(x, y); });
        pic->getSlice()->m_poc = poc;
        pic->m_lowres.init(*pic->getPicYuvOrg());
        m_pictures.push_back(std::move(pic));
        return m_pictures.back().get();
    }

    double centreOffset(TComPic* pic) { return pic->m_lowres.m_qpOffsets[2 + 2 * 6]; }

    // Each picture predicted from the one before it, the first from `current`.
    static std::vector<PropagationNode> chain(TComPic* current, const std::vector<TComPic*>& pictures)
    {
        std::vector<PropagationNode> nodes;
        for (TComPic* p : pictures)
            nodes.push_back({ p, { nodes.empty() ? current : nodes.back().pic, nullptr } });
        return nodes;
    }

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
    addPropagationOffsets(*m_lookahead, current, chain(current, copies), m_param);
    EXPECT_NEAR(centreOffset(current), -4.0, 0.1);

    // One copy: about -2.
    TComPic* again = picture(10, smooth);
    addPropagationOffsets(*m_lookahead, again, chain(again, { picture(11, smooth) }), m_param);
    EXPECT_NEAR(centreOffset(again), -2.0, 0.1);

    // --qcomp 1 turns the strength off.
    m_param.complexityCompress = 1;
    TComPic* flat = picture(20, smooth);
    addPropagationOffsets(*m_lookahead, flat, chain(flat, { picture(21, smooth) }), m_param);
    EXPECT_EQ(centreOffset(flat), 0.0);
}

TEST_F(PropagationTest, BlocksNothingReusesKeepTheirQp)
{
    TComPic* current = picture(0, noise(1));
    addPropagationOffsets(*m_lookahead, current, chain(current, { picture(1, noise(2)), picture(2, noise(3)) }), m_param);
    EXPECT_GT(centreOffset(current), -0.5);
    EXPECT_LE(centreOffset(current), 0.0);

    TComPic* alone = picture(5, smooth);
    addPropagationOffsets(*m_lookahead, alone, {}, m_param);
    for (double o : alone->m_lowres.m_qpOffsets)
        EXPECT_EQ(o, 0.0);
}

TEST_F(PropagationTest, BiPredictedBlocksPassHalfToEachReference)
{
    // POC 1 is the average of POC 0 and of an unrelated POC 2: only the blend of both predicts it,
    // so POC 0 receives half of what POC 1 owes, and nothing through POC 2.
    m_param.bframes = 2;
    const auto other = [](int x, int y) { return 128 + (int)std::lround(60 * std::cos(x * 0.41 + y * 0.07)); };
    TComPic* current = picture(0, smooth);
    TComPic* anchor = picture(2, other);
    TComPic* between = picture(1, [&](int x, int y) { return (smooth(x, y) + other(x, y) + 1) / 2; });
    addPropagationOffsets(*m_lookahead, current, { { anchor, { current, nullptr } }, { between, { current, anchor } } },
                          m_param);
    const int centre = 2 + 2 * 6;
    EXPECT_EQ(between->m_lowres.m_lowresCosts[1][1][centre] >> 14, 3) << "not bi-predicted";
    const double intra = current->m_lowres.m_intraCost[centre];
    const double owed = between->m_lowres.m_intraCost[centre];
    EXPECT_NEAR(centreOffset(current), -2.0 * log2((intra + owed / 2) / intra), 0.35);
    EXPECT_LT(centreOffset(current), -0.5);

    // Without the B picture hardly anything comes back.
    TComPic* alone = picture(10, smooth);
    addPropagationOffsets(*m_lookahead, alone, { { picture(12, other), { alone, nullptr } } }, m_param);
    EXPECT_GT(centreOffset(alone), -0.3);
}

TEST_F(PropagationTest, GraphFollowsTheCodingOrderAndTheNearestCodedPictures)
{
    // GOP table, B run: POC 4 is being started; POC 8 and 6 are released after it (8 coded first),
    // 2 and 3 were coded before and 3 is still held; 9..12 wait undecided.
    m_param.bframes = 4;
    configureGOP(m_cfg, m_param);
    TComPic* current = picture(4, smooth);
    TComPic* held = picture(3, smooth);
    TComPic* p8 = picture(8, smooth);
    p8->m_lowres.m_sliceType = SLICE_P;
    TComPic* b6 = picture(6, smooth);
    b6->m_lowres.m_sliceType = SLICE_B;
    TComPic* b5 = picture(5, smooth);
    b5->m_lowres.m_sliceType = SLICE_B;
    for (TComPic* p : { p8, b6, b5 })
        m_lookahead->m_outputQueue.push_back(p);
    for (int poc : { 9, 10, 11, 12 })
        m_lookahead->m_inputQueue.push_back(picture(poc, smooth));
    const std::list<TComPic*> coded = { held };

    auto describe = [](const std::vector<PropagationNode>& nodes) {
        std::vector<std::vector<int>> out;
        for (const PropagationNode& n : nodes)
            out.push_back({ n.pic->getPOC(), n.refs[0] ? n.refs[0]->getPOC() : -1, n.refs[1] ? n.refs[1]->getPOC() : -1 });
        return out;
    };
    EXPECT_EQ(describe(propagationGraph(*m_lookahead, current, coded, 10)),
              (std::vector<std::vector<int>>{ { 8, 4, -1 }, { 6, 4, 8 }, { 5, 4, 6 }, { 9, 8, -1 }, { 10, 9, -1 },
                                              { 11, 10, -1 }, { 12, 11, -1 } }));
    EXPECT_EQ(describe(propagationGraph(*m_lookahead, current, coded, 5)),
              (std::vector<std::vector<int>>{ { 8, 4, -1 }, { 6, 4, 8 }, { 5, 4, 6 }, { 9, 8, -1 } }));

    // A key picture: nothing after it reaches back over it.
    m_cfg.m_param.keyframeMax = 10;
    EXPECT_EQ(describe(propagationGraph(*m_lookahead, current, coded, 10)),
              (std::vector<std::vector<int>>{ { 8, 4, -1 }, { 6, 4, 8 }, { 5, 4, 6 }, { 9, 8, -1 }, { 10, -1, -1 },
                                              { 11, 10, -1 }, { 12, 11, -1 } }));
    m_lookahead->m_inputQueue.clear();
    m_lookahead->m_outputQueue.clear();
}
