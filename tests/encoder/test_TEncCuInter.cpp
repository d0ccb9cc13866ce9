// Mode decision of P and B pictures whose content makes the answer known: a picture identical to
// its reference, one moved by a whole-sample vector, CTUs across the picture border, and the
// partition rules, read back from the picture's CTU records.
#include "IntraPictureCoder.h"
#include "PartGeometry.h"

#include <gtest/gtest.h>

using namespace ovra;
using namespace ovra_test;

namespace {

int hashAt(int x, int y)
{
    uint32_t h = (uint32_t)(x + 1000) * 73856093u ^ (uint32_t)(y + 1000) * 19349663u;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    return (int)((h ^ (h >> 15)) & 255);
}

// Noise smoothed over 4x4 samples: detail everywhere, and a motion cost that falls towards the
// true vector.
int smoothTexture(int x, int y)
{
    int sum = 0;
    for (int j = 0; j < 4; j++)
        for (int i = 0; i < 4; i++)
            sum += hashAt(x + i, y + j);
    return sum / 16;
}

struct Shift
{
    int x, y;  // in samples
};

// The luma of a 4:2:0 picture moved so that the vector field(x, y) predicts the sample (x, y)
// exactly from `ref`: samples beyond the edge repeat the edge, as the reference margins do.
// Chroma is kept (the tests' pictures have flat chroma).
std::vector<uint8_t> displaced(const std::vector<uint8_t>& ref, int width, int height,
                               const std::function<Shift(int, int)>& field)
{
    std::vector<uint8_t> out = ref;
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++)
        {
            const Shift v = field(x, y);
            const int sx = std::max(0, std::min(width - 1, x + v.x));
            const int sy = std::max(0, std::min(height - 1, y + v.y));
            out[(size_t)y * width + x] = ref[(size_t)sy * width + sx];
        }
    return out;
}

// One prediction unit of a coded inter CU.
struct CodedPU
{
    uint32_t x, y, width, height;
    bool merge;
    uint32_t interDir;
    MV mv[2];
};

// A coded CU, with its PUs when it is inter.
struct CodedCU
{
    uint32_t x, y, width;
    PredMode mode;
    PartSize partSize;
    bool skip;
    bool residual;
    std::vector<CodedPU> pus;
};

std::vector<CodedCU> codedCUs(TComPic& pic)
{
    std::vector<CodedCU> cus;
    const uint32_t units = 1u << (2 * g_maxCUDepth);
    const uint32_t unitSize = g_maxCUWidth >> g_maxCUDepth;
    for (uint32_t addr = 0; addr < pic.getNumCUsInFrame(); addr++)
    {
        const TComDataCU* ctu = pic.getCU(addr);
        for (uint32_t u = 0; u < units;)
        {
            const uint32_t cuUnits = units >> (2 * ctu->m_depths[u]);
            if (ctu->m_predModes[u] != MODE_NOT_SET)
            {
                CodedCU cu;
                cu.x = ctu->m_pelX + g_rasterToPelX[g_zscanToRaster[u]];
                cu.y = ctu->m_pelY + g_rasterToPelY[g_zscanToRaster[u]];
                cu.width = ctu->m_widths[u];
                cu.mode = (PredMode)ctu->m_predModes[u];
                cu.partSize = (PartSize)ctu->m_partModes[u];
                cu.skip = ctu->isSkipped(u);
                cu.residual = ctu->getQtRootCbf(u);
                for (int i = 0; cu.mode == MODE_INTER && i < getNumPartInter(cu.partSize); i++)
                {
                    const UnitRect r = puRect(cu.partSize, i, cu.width / unitSize);
                    const uint32_t pu = u + zOffsetOf(r.x, r.y);
                    cu.pus.push_back({ cu.x + r.x * unitSize, cu.y + r.y * unitSize, r.width * unitSize, r.height * unitSize,
                                       ctu->m_mergeFlags[pu] != 0, ctu->m_interDirs[pu],
                                       { ctu->m_motion[0].m_mvs[pu], ctu->m_motion[1].m_mvs[pu] } });
                }
                cus.push_back(cu);
            }
            u += cuUnits;
        }
    }
    return cus;
}

class TEncCuInterTest : public ::testing::Test
{
protected:
    void TearDown() override { setIntraGeometry(64); }

    // Codes `first` as the intra picture every later picture refers to.
    void start(const IntraSettings& s, int width, int height, const std::vector<uint8_t>& first)
    {
        m_coder.reset(new IntraPictureCoder(s, width, height));
        ASSERT_TRUE(m_coder->ok());
        m_coder->encode(first);
    }

    std::vector<CodedCU> decide(const std::vector<uint8_t>& yuv, SliceType type)
    {
        EXPECT_TRUE(m_coder->decideInter(yuv, type));
        return codedCUs(m_coder->pic());
    }

    const std::vector<uint8_t>& recon() const { return m_coder->recon(); }

    std::unique_ptr<IntraPictureCoder> m_coder;
};

struct DecisionCase
{
    const char* name;
    int ctu;
    SliceType type;
    void (*adjust)(IntraSettings&);
};

void defaults(IntraSettings&) {}

const DecisionCase kDecisionCases[] = {
    { "P ctu64", 64, SLICE_P, defaults },
    { "P ctu32", 32, SLICE_P, defaults },
    { "B ctu64", 64, SLICE_B, defaults },
    { "P early-skip", 64, SLICE_P, [](IntraSettings& s) { s.earlySkip = 1; } },
    { "B early-skip", 32, SLICE_B, [](IntraSettings& s) { s.earlySkip = 1; } },
    { "P fast-cbf", 64, SLICE_P, [](IntraSettings& s) { s.fastCbf = 1; } },
    { "B early-skip fast-cbf", 64, SLICE_B, [](IntraSettings& s) { s.earlySkip = 1; s.fastCbf = 1; } },
    { "P no rect, no amp", 32, SLICE_P, [](IntraSettings& s) { s.rect = 0; s.amp = 0; } },
    { "P rdo off", 64, SLICE_P, [](IntraSettings& s) { s.rdo = 0; } },
    { "B rdo off early-skip", 32, SLICE_B, [](IntraSettings& s) { s.rdo = 0; s.earlySkip = 1; } },
};

IntraSettings settingsOf(const DecisionCase& c, int qp)
{
    IntraSettings s;
    s.ctu = c.ctu;
    s.qp = qp;
    c.adjust(s);
    return s;
}

TEST_F(TEncCuInterTest, PictureIdenticalToItsReferenceIsCodedAsWholeCtuSkips)
{
    // The zero merge candidate predicts every CTU exactly: a skip CU of the CTU's size, which
    // neither splits nor leaves intra or residual a chance. With --early-skip the merge CU ends
    // the search at the CTU, with --fast-cbf the partition trials; the answer stays the same.
    for (const DecisionCase& c : kDecisionCases)
    {
        start(settingsOf(c, 30), 192, 128, makePicture(192, 128, smoothTexture));
        const std::vector<uint8_t> reference = recon();
        std::vector<CodedCU> cus = decide(reference, c.type);
        ASSERT_EQ(cus.size(), (size_t)(192 / c.ctu) * (128 / c.ctu)) << c.name;
        for (const CodedCU& cu : cus)
        {
            EXPECT_EQ(cu.width, (uint32_t)c.ctu) << c.name;
            EXPECT_EQ(cu.mode, MODE_INTER) << c.name;
            EXPECT_TRUE(cu.skip) << c.name << " CU at " << cu.x << "," << cu.y;
            EXPECT_FALSE(cu.residual) << c.name;
        }
        EXPECT_EQ(recon(), reference) << c.name;
    }
}

TEST_F(TEncCuInterTest, PictureMovedByAWholeSampleVectorIsPredictedWithThatVector)
{
    // Every PU carries the vector in each list it uses, in quarter samples, whether searched or
    // merged, and the reconstruction is the moved picture itself.
    for (Shift s : { Shift{ 5, -3 }, Shift{ -7, 6 }, Shift{ 0, 9 } })
        for (const DecisionCase& c : kDecisionCases)
        {
            start(settingsOf(c, 27), 192, 128, makePicture(192, 128, smoothTexture));
            const std::vector<uint8_t> moved = displaced(recon(), 192, 128, [s](int, int) { return s; });
            std::vector<CodedCU> cus = decide(moved, c.type);
            size_t checked = 0;
            for (const CodedCU& cu : cus)
            {
                EXPECT_EQ(cu.mode, MODE_INTER) << c.name << " CU at " << cu.x << "," << cu.y;
                for (const CodedPU& pu : cu.pus)
                {
                    // Only PUs wholly within the band of repeated edge samples match other vectors.
                    const uint32_t band = 12;
                    if (pu.x + pu.width <= band || pu.y + pu.height <= band || pu.x >= 192 - band || pu.y >= 128 - band)
                        continue;
                    for (int list = 0; list < 2; list++)
                        if (pu.interDir & (1u << list))
                        {
                            EXPECT_EQ(pu.mv[list].x, 4 * s.x) << c.name << " PU at " << pu.x << "," << pu.y;
                            EXPECT_EQ(pu.mv[list].y, 4 * s.y) << c.name << " PU at " << pu.x << "," << pu.y;
                        }
                    checked++;
                }
            }
            EXPECT_GT(checked, 0u) << c.name;
            EXPECT_EQ(recon(), moved) << c.name << " shift " << s.x << "," << s.y;
        }
}

TEST_F(TEncCuInterTest, BorderCtusSplitDownToCusInsideThePicture)
{
    // 72x40: the right CTU column keeps 8 (or 40) samples, the bottom row 8 lines. Moved content
    // gives the inside CUs real decisions; the units outside stay uncoded.
    for (int ctu : { 16, 32, 64 })
        for (SliceType type : { SLICE_P, SLICE_B })
        {
            IntraSettings s;
            s.ctu = ctu;
            s.qp = 30;
            start(s, 72, 40, makePicture(72, 40, smoothTexture));
            std::vector<CodedCU> cus = decide(displaced(recon(), 72, 40, [](int, int) { return Shift{ 2, 1 }; }), type);
            uint32_t area = 0;
            for (const CodedCU& cu : cus)
            {
                EXPECT_LE(cu.x + cu.width, 72u) << "CTU " << ctu;
                EXPECT_LE(cu.y + cu.width, 40u) << "CTU " << ctu;
                area += cu.width * cu.width;
            }
            EXPECT_EQ(area, 72u * 40u) << "CTU " << ctu;

            TComPic& pic = m_coder->pic();
            const TComDataCU* corner = pic.getCU(pic.getNumCUsInFrame() - 1);
            const uint32_t lastUnit = (1u << (2 * g_maxCUDepth)) - 1;
            EXPECT_EQ(corner->m_predModes[lastUnit], MODE_NOT_SET) << "CTU " << ctu;
        }
}

TEST_F(TEncCuInterTest, PartitionRulesHoldOnMixedMotion)
{
    // 64x64 CTUs, 8x8 the smallest CU. The top CTU row moves by one vector in its first 16 lines
    // and by another below: a 2NxnU shape, which for 64x64 CUs only merging can reach (the first
    // CTU has no neighbour carrying either vector). Below, a static CTU row, then bands of 4
    // lines or columns moving by turns: 8x4 and 4x8 PUs, whose bi-predictive merge candidates
    // (the zero candidates of B slices among them) are coded as list-0 prediction.
    auto field = [](int x, int y)
    {
        if (y < 64)
            return y < 16 ? Shift{ 3, 1 } : Shift{ -2, 2 };
        if (y >= 128 && x >= 64 && x < 128)
            return (y / 4) % 2 ? Shift{ 4, 0 } : Shift{ 0, 0 };
        if (y >= 128 && x >= 128)
            return (x / 4) % 2 ? Shift{ 0, 4 } : Shift{ 0, 0 };
        return Shift{ 0, 0 };
    };
    for (SliceType type : { SLICE_P, SLICE_B })
        for (int rdo : { 1, 0 })
        {
            IntraSettings s;
            s.ctu = 64;
            s.qp = 27;
            s.rdo = rdo;
            start(s, 192, 192, makePicture(192, 192, smoothTexture));
            const std::vector<uint8_t> moved = displaced(recon(), 192, 192, field);
            std::vector<CodedCU> cus = decide(moved, type);
            const std::string name = std::string(type == SLICE_B ? "B" : "P") + (rdo ? "" : " rdo off");
            size_t amp64 = 0, smallPus = 0, biPus = 0;
            for (const CodedCU& cu : cus)
            {
                const bool amp = cu.partSize >= PART_2NxnU && cu.partSize <= PART_nRx2N;
                EXPECT_FALSE(cu.mode == MODE_INTER && cu.partSize == PART_NxN) << name << " CU at " << cu.x << "," << cu.y;
                EXPECT_FALSE(amp && !rdo) << name << ": the fast decision tries no asymmetric shape";
                if (amp && cu.width == 64)
                {
                    amp64++;
                    for (const CodedPU& pu : cu.pus)
                        EXPECT_TRUE(pu.merge) << name << " 64x64 CU at " << cu.x << "," << cu.y;
                }
                for (const CodedPU& pu : cu.pus)
                {
                    biPus += pu.interDir == 3;
                    if (pu.width < 8 || pu.height < 8)
                    {
                        smallPus++;
                        EXPECT_NE(pu.interDir, 3u) << name << " " << pu.width << "x" << pu.height << " PU at " << pu.x << "," << pu.y;
                    }
                }
            }
            EXPECT_EQ(recon(), moved) << name;
            EXPECT_GT(smallPus, 0u) << name;
            if (rdo)
            {
                EXPECT_EQ(amp64, 2u) << name << ": the top CTUs after the first";
            }
            if (type == SLICE_B)
            {
                EXPECT_GT(biPus, 0u) << name << ": the static CTUs merge bi-predictively";
            }
        }
}

} // namespace
