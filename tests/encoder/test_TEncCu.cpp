// Mode decision of intra pictures with known structure: CU sizes, modes and the coding tree
// at the picture border, read back from the picture's CTU records.
#include "IntraPictureCoder.h"

#include <gtest/gtest.h>

using namespace ovra;
using namespace ovra_test;

namespace {

int noiseAt(int x, int y)
{
    uint32_t h = (uint32_t)x * 73856093u ^ (uint32_t)y * 19349663u;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    return (int)((h ^ (h >> 15)) & 255);
}

// The coded CUs of a picture: one entry per CU, at its first unit.
struct CodedCU
{
    uint32_t x, y, width;
    uint32_t lumaMode;
    PartSize partSize;
    uint32_t minTuDepth;
};

std::vector<CodedCU> codedCUs(TComPic& pic)
{
    std::vector<CodedCU> cus;
    const uint32_t units = 1u << (2 * g_maxCUDepth);
    for (uint32_t addr = 0; addr < pic.getNumCUsInFrame(); addr++)
    {
        const TComDataCU* ctu = pic.getCU(addr);
        for (uint32_t u = 0; u < units;)
        {
            const uint32_t cuUnits = units >> (2 * ctu->m_depths[u]);
            if (ctu->m_predModes[u] == MODE_INTRA)
            {
                uint32_t minTu = 255;
                for (uint32_t k = 0; k < cuUnits; k++)
                    minTu = std::min<uint32_t>(minTu, ctu->m_tuDepths[u + k]);
                cus.push_back({ ctu->m_pelX + g_rasterToPelX[g_zscanToRaster[u]], ctu->m_pelY + g_rasterToPelY[g_zscanToRaster[u]],
                                ctu->m_widths[u], ctu->m_lumaModes[u], (PartSize)ctu->m_partModes[u], minTu });
            }
            u += cuUnits;
        }
    }
    return cus;
}

double meanSquaredError(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, size_t count)
{
    double sse = 0;
    for (size_t i = 0; i < count; i++)
        sse += (double)(a[i] - b[i]) * (a[i] - b[i]);
    return sse / (double)count;
}

class TEncCuTest : public ::testing::Test
{
protected:
    void TearDown() override { setIntraGeometry(64); }

    std::vector<CodedCU> decide(const IntraSettings& s, int width, int height, const std::vector<uint8_t>& yuv)
    {
        m_coder.reset(new IntraPictureCoder(s, width, height));
        EXPECT_TRUE(m_coder->ok());
        m_stream = m_coder->encode(yuv);
        return codedCUs(m_coder->pic());
    }

    std::unique_ptr<IntraPictureCoder> m_coder;
    std::vector<uint8_t> m_stream;
};

TEST_F(TEncCuTest, FlatPictureKeepsWholeCtusWithPlanarOrDC)
{
    // Mid grey is predicted exactly from the missing references (128), so only mode bits count;
    // another grey costs one DC residual first, then small reconstruction deviations.
    for (int level : { 128, 100 })
        for (int ctu : { 32, 64 })
        {
            IntraSettings s;
            s.ctu = ctu;
            s.qp = 32;
            const std::vector<uint8_t> source = makePicture(128, 64, [level](int, int) { return level; });
            std::vector<CodedCU> cus = decide(s, 128, 64, source);
            ASSERT_EQ(cus.size(), (size_t)(128 / ctu) * (64 / ctu)) << "CTU " << ctu;
            for (const CodedCU& cu : cus)
            {
                EXPECT_EQ(cu.width, (uint32_t)ctu);
                EXPECT_TRUE(level != 128 || cu.lumaMode == PLANAR_IDX || cu.lumaMode == DC_IDX) << "mode " << cu.lumaMode;
                // The largest TU is half the CTU: a CTU-sized CU always splits its transform tree.
                EXPECT_EQ(cu.minTuDepth, 1u);
            }
            EXPECT_LE(meanSquaredError(m_coder->recon(), source, 128 * 64), level == 128 ? 0.0 : 1.0);
        }
}

TEST_F(TEncCuTest, GradientsPickTheModeAlongTheirLevelLines)
{
    // Luma constant down each column is predicted by the vertical mode, constant along each row
    // by the horizontal mode; CUs at the picture edge facing the gradient have no such reference.
    struct Case { bool columns; uint32_t mode; };
    for (Case c : { Case{ true, (uint32_t)VER_IDX }, Case{ false, (uint32_t)HOR_IDX } })
    {
        IntraSettings s;
        s.ctu = 32;
        s.qp = 22;
        auto ramp = [c](int x, int y) { return 20 + 3 * (c.columns ? x : y); };
        std::vector<uint8_t> source = makePicture(64, 64, ramp);
        std::vector<CodedCU> cus = decide(s, 64, 64, source);
        size_t checked = 0;
        for (const CodedCU& cu : cus)
        {
            if (c.columns ? cu.y == 0 : cu.x == 0)
                continue;
            EXPECT_EQ(cu.lumaMode, c.mode) << "CU at " << cu.x << "," << cu.y;
            EXPECT_GE(cu.width, 16u);
            checked++;
        }
        EXPECT_GT(checked, 0u);
        EXPECT_LT(meanSquaredError(m_coder->recon(), source, 64 * 64), 10.0);
    }
}

TEST_F(TEncCuTest, DiagonalEdgePicksTheDiagonalMode)
{
    // Bright above the diagonal x = y: mode 18 continues the edge from the top-left corner. The
    // CUs on the diagonal take it (as 4x4 PUs, whose references are not smoothed).
    IntraSettings s;
    s.ctu = 32;
    s.qp = 22;
    std::vector<uint8_t> source = makePicture(64, 64, [](int x, int y) { return x > y ? 200 : 40; });
    std::vector<CodedCU> cus = decide(s, 64, 64, source);
    size_t onEdge = 0;
    for (const CodedCU& cu : cus)
    {
        if (cu.x != cu.y || cu.x == 0)
            continue;
        EXPECT_EQ(cu.lumaMode, 18u) << "CU " << cu.width << " at " << cu.x << "," << cu.y;
        onEdge++;
    }
    EXPECT_GT(onEdge, 0u);
    EXPECT_LT(meanSquaredError(m_coder->recon(), source, 64 * 64), 20.0);
}

TEST_F(TEncCuTest, DetailIsSplitFlatAreasAreNot)
{
    // A mosaic of 8x8 blocks of random levels in the top-left CTU, flat mid grey elsewhere; the
    // CTUs two columns away from the mosaic see only flat references.
    IntraSettings s;
    s.ctu = 32;
    s.qp = 30;
    std::vector<uint8_t> source = makePicture(128, 64, [](int x, int y) { return x < 32 && y < 32 ? noiseAt(x / 8, y / 8) : 128; });
    std::vector<CodedCU> cus = decide(s, 128, 64, source);
    uint32_t detailArea = 0, smallDetailArea = 0;
    for (const CodedCU& cu : cus)
    {
        if (cu.x >= 64)
            EXPECT_EQ(cu.width, 32u) << "flat CU at " << cu.x << "," << cu.y;
        else if (cu.x < 32 && cu.y < 32)
        {
            detailArea += cu.width * cu.width;
            if (cu.width == 8)
                smallDetailArea += cu.width * cu.width;
        }
    }
    for (const CodedCU& cu : cus)
        EXPECT_TRUE(cu.partSize != PART_NxN || cu.width == 8u) << "NxN only in the smallest CUs";
    EXPECT_EQ(detailArea, 32u * 32u);
    EXPECT_GT(smallDetailArea * 2, detailArea) << "most of the mosaic is coded in 8x8 CUs";
    EXPECT_LT(meanSquaredError(m_coder->recon(), source, 128 * 64), 10.0);
}

TEST_F(TEncCuTest, BorderCtusSplitDownToCusInsideThePicture)
{
    // 72x40 with 32x32 CTUs: the right column keeps 8 samples, the bottom row 8 lines.
    for (int ctu : { 16, 32, 64 })
    {
        IntraSettings s;
        s.ctu = ctu;
        s.qp = 32;
        std::vector<CodedCU> cus = decide(s, 72, 40, makePicture(72, 40, noiseAt));
        uint32_t area = 0;
        for (const CodedCU& cu : cus)
        {
            EXPECT_LE(cu.x + cu.width, 72u) << "CTU " << ctu;
            EXPECT_LE(cu.y + cu.width, 40u) << "CTU " << ctu;
            area += cu.width * cu.width;
        }
        EXPECT_EQ(area, 72u * 40u) << "CTU " << ctu;

        // Units outside the picture stay uncoded.
        const TComDataCU* corner = m_coder->pic().getCU(m_coder->pic().getNumCUsInFrame() - 1);
        const uint32_t lastUnit = (1u << (2 * g_maxCUDepth)) - 1;
        if (corner->m_pelX + g_maxCUWidth > 72 || corner->m_pelY + g_maxCUHeight > 40)
        {
            EXPECT_EQ(corner->m_predModes[lastUnit], MODE_NOT_SET) << "CTU " << ctu;
        }
    }
}

TEST_F(TEncCuTest, RdoAndRdPenaltyLeaveIntraPicturesUnchanged)
{
    // Intra slices always take the full intra recursion, and the 32x32 penalty is for inter slices.
    std::vector<uint8_t> source = makePicture(64, 64, noiseAt);
    IntraSettings s;
    s.ctu = 64;
    s.qp = 27;
    decide(s, 64, 64, source);
    const std::vector<uint8_t> reference = m_stream;
    for (void (*change)(IntraSettings&) : { +[](IntraSettings& t) { t.rdo = 0; }, +[](IntraSettings& t) { t.rdPenalty = 2; } })
    {
        IntraSettings changed = s;
        change(changed);
        decide(changed, 64, 64, source);
        EXPECT_EQ(m_stream, reference);
    }
}


TEST_F(TEncCuTest, RdoqSavesRateAtNearlyTheSameQuality)
{
    // Rate-distortion optimised quantization, priced from the coder's context states, trades a
    // little distortion for clearly fewer bits on a real picture.
    int width = 0, height = 0;
    std::vector<uint8_t> source;
    ASSERT_TRUE(readFirstY4mPicture(kClip, width, height, source));
    const size_t lumaCount = (size_t)width * height;
    for (int qp : { 22, 32 })
    {
        IntraSettings s;
        s.ctu = 32;
        s.qp = qp;
        s.rdoq = 0;
        decide(s, width, height, source);
        const size_t plainBytes = m_stream.size();
        const double plainMse = meanSquaredError(m_coder->recon(), source, lumaCount);
        s.rdoq = 1;
        decide(s, width, height, source);
        const double mse = meanSquaredError(m_coder->recon(), source, lumaCount);
        EXPECT_LT(m_stream.size() * 100, plainBytes * 97) << "QP " << qp << ": " << m_stream.size() << " vs " << plainBytes;
        EXPECT_LT(10 * std::log10(mse / plainMse), 0.6) << "QP " << qp << ": PSNR loss in dB";
    }
}

TEST_F(TEncCuTest, StreamIndependentOfPrimitiveSetAndOfEarlierPictures)
{
    // The accelerated primitives give the portable results, and tools reused for a second
    // picture carry nothing over from the first.
    IntraSettings s;
    s.ctu = 32;
    s.qp = 30;
    s.tskip = 1;
    const std::vector<uint8_t> first = makePicture(96, 64, noiseAt);
    const std::vector<uint8_t> second = makePicture(96, 64, [](int x, int y) { return x > y ? 200 : noiseAt(x, y) / 4; });
    const EncoderPrimitives saved = primitives;

    Setup_C_Primitives(primitives);
    IntraPictureCoder portable(s, 96, 64);
    ASSERT_TRUE(portable.ok());
    const std::vector<uint8_t> reference = portable.encode(second);

    ovra_param_t param;
    ovra_param_default(&param);
    param.logLevel = OVRA_LOG_NONE;
    primitives = EncoderPrimitives();
    ovra_setup_primitives(&param, 0);
    IntraPictureCoder reused(s, 96, 64);
    ASSERT_TRUE(reused.ok());
    reused.encode(first);
    const std::vector<uint8_t> again = reused.encode(second);
    primitives = saved;
    EXPECT_EQ(again, reference);
}

} // namespace
