// Intra search pieces: the candidate list, the 35-mode estimate and PCM coding.
#include "IntraPictureCoder.h"

#include <gtest/gtest.h>

#include <functional>

using namespace ovra;
using namespace ovra_test;

namespace {

// The final state follows from the steps: the list becomes [1, 0, 2] with costs 30, 50, 50, mode 3
// then ties with the last cost and stays out, and mode 4 at 10 shifts everything down to [4, 1,
// 0].
TEST(TEncSearchCandList, KeepsTheCheapestInOrderWithEarlierEntriesWinningTies)
{
    uint32_t modes[3] = { 0, 0, 0 };
    // MAX_RD_COST stands for an empty slot, so any real cost can enter, while a candidate that
    // itself costs MAX_RD_COST is refused.
    uint64_t costs[3] = { MAX_RD_COST, MAX_RD_COST, MAX_RD_COST };
    struct Step { uint32_t mode; uint64_t cost; bool enters; };
    const Step steps[] = {
        { 0, 50, true }, { 1, 30, true }, { 2, 50, true },   // 2 goes behind the equal 0
        { 3, 50, false },                                     // equal to the last: stays out
        { 4, 10, true },                                      // pushes 2 out
        { 5, MAX_RD_COST, false },
    };
    for (const Step& s : steps)
        EXPECT_EQ(TEncSearch::xUpdateCandList(s.mode, s.cost, 3, modes, costs), s.enters) << "mode " << s.mode;
    EXPECT_EQ(modes[0], 4u);
    EXPECT_EQ(modes[1], 1u);
    EXPECT_EQ(modes[2], 0u);
    EXPECT_EQ(costs[2], 50u);
}

// One CTU of a picture whose neighbour CTUs are coded intra and reconstructed as the source.
class TEncSearchTest : public ::testing::Test
{
protected:
    // The CU geometry is global state and the tests run with CTU sizes down to 16, so it is put
    // back to 64 for whatever runs next.
    void TearDown() override { setIntraGeometry(64); }

    // Call this first, then prepareCU(), then estimate() or a direct search call: each step reads
    // what the one before it set up.
    void setUpPicture(int ctu, int ctusX, int ctusY, const std::function<int(int, int)>& luma, IntraSettings s = {})
    {
        s.ctu = ctu;
        m_width = ctu * ctusX;
        m_height = ctu * ctusY;
        m_coder.reset(new IntraPictureCoder(s, m_width, m_height));
        ASSERT_TRUE(m_coder->ok());
        // 4:2:0 layout: the luma plane is followed by two quarter-size chroma planes, so a 16x16
        // picture takes 384 bytes. Only the first 256 are overwritten below; chroma stays flat at
        // 128.
        std::vector<uint8_t> yuv((size_t)m_width * m_height * 3 / 2, 128);
        for (int y = 0; y < m_height; y++)
            for (int x = 0; x < m_width; x++)
                yuv[(size_t)y * m_width + x] = (uint8_t)luma(x, y);
        m_coder->loadSource(yuv);
        TComPic& pic = m_coder->pic();
        // Intra prediction reads its neighbours from the reconstruction, so copying the source
        // there gives every CTU undistorted reference samples without coding anything.
        pic.getPicYuvOrg()->copyToPic(pic.getPicYuvRec());
        for (uint32_t addr = 0; addr < pic.getNumCUsInFrame(); addr++)
        {
            TComDataCU* ctuRecord = pic.getCU(addr);
            ctuRecord->initCU(&pic, addr);
            ctuRecord->setPredModeSubParts(MODE_INTRA, 0, 0);
            ctuRecord->setPartSizeSubParts(PART_2Nx2N, 0, 0);
        }
        m_coder->startSearch();
    }

    // A depth-0 intra 2Nx2N trial record of CTU addr with its source block.
    void prepareCU(uint32_t addr)
    {
        TComPic& pic = m_coder->pic();
        // Each depth level splits a block in four, so depth 2 would give 16 units, each a quarter
        // of the CU width wide.
        const uint32_t units = 1u << (2 * g_maxCUDepth);
        ASSERT_TRUE(m_cu.create(units, g_maxCUWidth, g_maxCUWidth, g_maxCUWidth >> g_maxCUDepth));
        m_cu.initCU(&pic, addr);
        m_cu.setPredModeSubParts(MODE_INTRA, 0, 0);
        m_cu.setPartSizeSubParts(PART_2Nx2N, 0, 0);
        for (TComYuv* yuv : { &m_fenc, &m_pred, &m_recon })
            ASSERT_TRUE(yuv->create((int)g_maxCUWidth, (int)g_maxCUWidth));
        ASSERT_TRUE(m_resi.create((int)g_maxCUWidth, (int)g_maxCUWidth));
        m_fenc.copyFromPicYuv(pic.getPicYuvOrg(), (int)addr, 0);
    }

    std::vector<uint32_t> estimate(uint32_t count)
    {
        TEncSearch& search = m_coder->search();
        // Fills the search's reference sample buffers from the CU's neighbours;
        // estimateIntraModes() is not given them, so this has to run first.
        TComPattern::initAdiPattern(&m_cu, 0, 0, search.m_predBuf, search.m_refAbove, search.m_refLeft,
                                    search.m_refAboveFlt, search.m_refLeftFlt);
        std::vector<uint32_t> modes(count);
        std::vector<uint64_t> costs(count);
        search.estimateIntraModes(&m_cu, &m_fenc, 0, 0, count, modes.data(), costs.data());
        for (uint32_t i = 1; i < count; i++)
            EXPECT_LE(costs[i - 1], costs[i]);
        return modes;
    }

    std::unique_ptr<IntraPictureCoder> m_coder;
    int m_width = 0;
    int m_height = 0;
    TComDataCU m_cu;
    TComYuv m_fenc, m_pred, m_recon;
    TShortYUV m_resi;
};

// 97 shares no factor with 200, so 200 consecutive positions all get different levels, from 20 to
// 219; positions 0, 1 and 2 give 51, 128 and 45.
int stripe(int v) { return (v * 97 + 31) % 200 + 20; }

TEST_F(TEncSearchTest, EqualEstimatesRankByModeBitsThenModeNumber)
{
    // Flat 128 with no neighbours: every mode predicts exactly, so only the mode bits differ.
    setUpPicture(16, 1, 1, [](int, int) { return 128; });
    prepareCU(0);
    // Without neighbours the most probable modes are planar, DC and vertical. Planar has the
    // shortest code, DC and vertical tie and rank by number, and the remaining modes share one
    // length, so they follow from 2 upwards.
    EXPECT_EQ(estimate(8), (std::vector<uint32_t>{ PLANAR_IDX, DC_IDX, VER_IDX, 2, 3, 4, 5, 6 }));
}

TEST_F(TEncSearchTest, EstimateRanksTheExactDirectionFirst)
{
    // Columns (rows) of random levels are continued exactly by the vertical (horizontal) mode;
    // the horizontal family is compared against the transposed source. 64x64 PUs are
    // estimated at quarter resolution.
    for (int ctu : { 16, 32, 64 })
        for (bool columns : { true, false })
        {
            setUpPicture(ctu, 2, 2, [columns](int x, int y) { return stripe(columns ? x : y); });
            // CTU 3 is the bottom right one of the 2x2 picture, so it has both left and above
            // neighbours to continue the stripes from.
            prepareCU(3);
            EXPECT_EQ(estimate(3)[0], (uint32_t)(columns ? VER_IDX : HOR_IDX)) << "CTU " << ctu << (columns ? " columns" : " rows");
        }
}

TEST_F(TEncSearchTest, PcmCodesTheSourceAtThePcmBitDepths)
{
    setUpPicture(16, 1, 1, [](int x, int y) { return (x * 37 + y * 11) & 255; });
    TComSPS& sps = m_coder->sps();
    sps.m_pcmEnabled = true;
    sps.m_log2MinPcmSize = 3;
    sps.m_log2MaxPcmSize = 5;
    sps.m_pcmLumaBitDepth = 5;
    sps.m_pcmChromaBitDepth = 6;
    prepareCU(0);
    m_cu.setIPCMFlagSubParts(true, 0, 0);
    m_coder->search().IPCMSearch(&m_cu, &m_fenc, &m_pred, &m_resi, &m_recon);

    EXPECT_EQ(m_cu.m_distortion, 0u);
    // The samples alone take 1280 luma and 768 chroma bits, 2048 together; the syntax around them
    // can only add to that.
    EXPECT_GE(m_cu.m_bits, 16u * 16u * 5 + 2 * 8 * 8 * 6);
    EXPECT_EQ(m_cu.m_rdCost, m_coder->rdCost().calcRdCost(0, m_cu.m_bits));
    TComPicYuv* rec = m_coder->pic().getPicYuvRec();
    for (int y = 0; y < 16; y++)
        for (int x = 0; x < 16; x++)
        {
            // Going from 8 to 5 bits drops the low three: at x = 1, y = 0 the source 37 is coded
            // as 4 and reconstructed as 32.
            const int expected = (((x * 37 + y * 11) & 255) >> 3) << 3;
            ASSERT_EQ(m_recon.getLumaAddr()[y * 16 + x], expected);
            ASSERT_EQ(rec->getLumaAddr()[y * rec->getStride() + x], expected);
            ASSERT_EQ(m_cu.m_pcmSampleY[y * 16 + x], expected >> 3);
        }
    // Chroma keeps 6 bits, and 128 is a multiple of 4, so it comes back unchanged.
    EXPECT_EQ(m_recon.getCbAddr()[0], (128 >> 2) << 2);
    EXPECT_EQ(m_coder->pic().getCU(0)->m_pcmFlags[0], 1) << "the CU is written into the picture's record";
}

} // namespace
