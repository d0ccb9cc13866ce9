// SAO filter: partition geometry, the quadtree-to-CTU conversion, application against a plain
// implementation of the standard's SAO equations, and PCM/lossless restoration.
#include "TComSampleAdaptiveOffset.h"
#include "picture_helpers.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

using namespace ovra;

namespace {

// The standard's SAO of one plane (clause 8.7.3), from the deblocked samples `in` (plane
// width x height, stride = width) with one record per CTU.
std::vector<pixel> referenceSao(const std::vector<pixel>& in, int width, int height, int ctuSize,
                                const std::vector<SaoLcuParam>& units, int ctusPerRow)
{
    // Each row is an edge class, indexed directly by typeIdx 0 to 3, and its two columns are the
    // neighbours a and b. Row 3 gives (x + 1, y - 1) and (x - 1, y + 1), the 45 degree diagonal.
    static const int hPos[4][2] = { { -1, 1 }, { 0, 0 }, { -1, 1 }, { 1, -1 } };
    static const int vPos[4][2] = { { 0, 0 }, { -1, 1 }, { -1, 1 }, { -1, 1 } };
    // Starting from a copy means samples skipped below keep their value. Comparisons read only
    // `in`, so the result does not depend on the order in which samples are visited.
    std::vector<pixel> out = in;
    auto sign = [](int d) { return d > 0 ? 1 : d < 0 ? -1 : 0; };
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++)
        {
            // The record is that of the CTU holding the sample, even when an edge neighbour lies
            // in another CTU. For chroma the caller passes the halved CTU size, so the same CTU
            // indices come out.
            const SaoLcuParam& p = units[(y / ctuSize) * ctusPerRow + x / ctuSize];
            const int v = in[y * width + x];
            int offset = 0;
            if (p.typeIdx == SAO_BO)
            {
                // Entry 0 means no offset, 1 to 4 select offset[0] to offset[3]. The mask wraps
                // past band 31: position 29 marks bands 29, 30, 31 and 0.
                int bandTable[32] = {};
                for (int k = 0; k < 4; k++)
                    bandTable[(k + p.bandPosition) & 31] = k + 1;
                // An 8-bit sample falls into one of 32 bands of 8 values, so 100 is in band 12.
                const int bandIdx = bandTable[v >> 3];
                offset = bandIdx ? p.offset[bandIdx - 1] : 0;
            }
            else if (p.typeIdx >= 0)
            {
                const int c = p.typeIdx;
                const int ax = x + hPos[c][0], ay = y + vPos[c][0];
                const int bx = x + hPos[c][1], by = y + vPos[c][1];
                // A sample with either neighbour outside the plane is left unfiltered. CTU borders
                // inside the plane get no such exception.
                if (ax < 0 || ay < 0 || bx < 0 || by < 0 || ax >= width || bx >= width || ay >= height || by >= height)
                    continue;
                // The sum runs from 0 (lower than both neighbours) to 4 (higher than both). The
                // remap turns 0, 1, 2 into 1, 2, 0, so flat or monotonic samples get nothing. A 40
                // between two 200s gives 0, then 1, and takes offset[0]; a 200 between two 40s
                // gives 4 and takes offset[3].
                int edgeIdx = 2 + sign(v - in[ay * width + ax]) + sign(v - in[by * width + bx]);
                if (edgeIdx <= 2)
                    edgeIdx = edgeIdx == 2 ? 0 : edgeIdx + 1;
                offset = edgeIdx ? p.offset[edgeIdx - 1] : 0;
            }
            out[y * width + x] = (pixel)std::min(255, std::max(0, v + offset));
        }
    return out;
}

// Copies a plane into a vector without stride padding, so it can be compared index by index with
// the output of referenceSao. Plane 0 is luma; planes 1 and 2 are chroma at half the width and
// height.
std::vector<pixel> readPlane(TComPicYuv& yuv, int plane)
{
    const int shift = plane ? 1 : 0;
    const int width = yuv.m_picWidth >> shift, height = yuv.m_picHeight >> shift;
    const int stride = yuv.getPlaneStride(plane);
    const pixel* src = plane == 0 ? yuv.getLumaAddr() : plane == 1 ? yuv.getCbAddr() : yuv.getCrAddr();
    std::vector<pixel> out((size_t)width * height);
    for (int y = 0; y < height; y++)
        std::copy(src + y * stride, src + y * stride + width, out.begin() + (size_t)y * width);
    return out;
}

// The inverse of readPlane: `in` must hold the plane's width x height samples without padding.
// Only the picture area is written, so whatever the stride leaves between rows is not touched.
void writePlane(TComPicYuv& yuv, int plane, const std::vector<pixel>& in)
{
    const int shift = plane ? 1 : 0;
    const int width = yuv.m_picWidth >> shift, height = yuv.m_picHeight >> shift;
    const int stride = yuv.getPlaneStride(plane);
    pixel* dst = plane == 0 ? yuv.getLumaAddr() : plane == 1 ? yuv.getCbAddr() : yuv.getCrAddr();
    for (int y = 0; y < height; y++)
        std::copy(in.begin() + (size_t)y * width, in.begin() + (size_t)(y + 1) * width, dst + y * stride);
}

// "" when equal, else the first differing sample and the number of differences.
std::string planeDiff(const std::vector<pixel>& want, const std::vector<pixel>& got, int width)
{
    size_t count = 0, first = 0;
    // The post-increment runs only for a mismatch, because && stops early on equal samples, so
    // `first` is set once, at the first difference. The loop is bounded by `want`, so `got` must
    // be at least as long.
    for (size_t i = 0; i < want.size(); i++)
        if (want[i] != got[i] && count++ == 0)
            first = i;
    if (!count)
        return "";
    return std::to_string(count) + " samples differ, first at (" + std::to_string(first % width) + ", " +
           std::to_string(first / width) + "): want " + std::to_string(want[first]) + ", got " + std::to_string(got[first]);
}

// Noisy texture with flat patches and values at both ends of the range, so that every edge
// category, every band and the clipping all occur.
std::vector<pixel> texture(std::mt19937& rng, int width, int height)
{
    std::vector<pixel> out((size_t)width * height);
    std::uniform_int_distribution<int> noise(-6, 6);
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++)
        {
            // One in four of the 7x5 tiles along each row is flat at 128. The others follow a
            // horizontal ramp from 0 to 255 that moves up by 3 per row and wraps at 256, which
            // adds sharp edges. The max keeps a one-sample-wide plane from dividing by zero.
            int base = ((x / 7 + y / 5) % 4 == 0) ? 128 : (x * 255 / std::max(1, width - 1) + y * 3) % 256;
            out[(size_t)y * width + x] = (pixel)std::min(255, std::max(0, base + noise(rng)));
        }
    return out;
}

// Draws one CTU record. A forcedType of -1 or more is used as it is, while -2 draws from -1 to 4,
// which covers off, the four edge classes and band offset. Magnitudes are 0 to 7; band offsets get
// a random sign, edge offsets one fixed by their category.
SaoLcuParam randomUnit(std::mt19937& rng, int forcedType)
{
    std::uniform_int_distribution<int> typeDist(-1, 4), mag(0, 7), band(0, 31), signBit(0, 1);
    SaoLcuParam p;
    p.typeIdx = forcedType >= -1 ? forcedType : typeDist(rng);
    if (p.typeIdx == SAO_OFF)
        return p;
    p.length = 4;
    for (int i = 0; i < 4; i++)
    {
        p.offset[i] = mag(rng);
        // Edge offsets raise valleys (categories 1, 2) and lower peaks (3, 4).
        if (p.typeIdx == SAO_BO ? signBit(rng) == 1 : i >= 2)
            p.offset[i] = -p.offset[i];
    }
    // The full range 0 to 31 is drawn, so positions 29 to 31, whose four bands wrap round to band
    // 0, also turn up.
    if (p.typeIdx == SAO_BO)
        p.bandPosition = band(rng);
    return p;
}

// One picture layout, with sizes in luma samples. Chroma planes and their CTUs are half as large
// in both directions.
struct PictureCase
{
    const char* name;
    int width, height, ctu;
    int forcedType;   // -2: random per CTU
};

// Sizes that are not multiples of the CTU leave partial CTUs at the right and bottom: 200x136 with
// CTU 64 is 4x3 CTUs whose last column is 8 samples wide and whose last row is 8 high, 4 in
// chroma. The one-row and single-CTU cases have no CTU below, or no neighbours at all.
const PictureCase kPictures[] = {
    { "random types, partial CTUs 64", 200, 136, 64, -2 },
    { "random types, CTU 16", 72, 40, 16, -2 },
    { "random types, CTU 32, one row", 100, 24, 32, -2 },
    { "random types, single CTU", 16, 16, 16, -2 },
    { "band offset everywhere", 72, 40, 16, SAO_BO },
    { "horizontal edges everywhere", 72, 40, 16, SAO_EO_0 },
    { "vertical edges everywhere", 72, 40, 16, SAO_EO_1 },
    { "135 degree edges everywhere", 200, 136, 64, SAO_EO_2 },
    { "45 degree edges everywhere", 200, 136, 64, SAO_EO_3 },
    { "45 degree edges, CTU 16", 72, 48, 16, SAO_EO_3 },
};

// A picture, the filter bound to it and the filter's parameters. create() must run before a test
// uses any of them, and the destructor releases what allocSaoParam allocated, also when an ASSERT
// leaves the test early.
struct SaoPicture
{
    TComPic pic;
    TComSampleAdaptiveOffset sao;
    SAOParam param;

    // The set-up is a void method and not a constructor because ASSERT_TRUE returns from the
    // function it stands in.
    void create(int width, int height, int ctu)
    {
        initROM();
        setGeometry((uint32_t)ctu);
        ASSERT_TRUE(pic.create(width, height, ctu, ctu, (int)g_maxCUDepth, TComCropWindow(), TComCropWindow(), 0));
        ASSERT_TRUE(sao.create(width, height, ctu, ctu));
        ASSERT_TRUE(sao.allocSaoParam(&param));
        // After the reset every record is off, so a test needs to fill in only the CTUs it wants
        // filtered.
        sao.resetSAOParam(&param);
        // The process calls take no picture argument. They work in place on the reconstruction of
        // the picture named here.
        sao.createPicSaoInfo(&pic);
    }
    ~SaoPicture() { TComSampleAdaptiveOffset::freeSaoParam(&param); }
};

} // namespace

// Checks the depth of the partition tree and then walks each node, comparing its index, links and
// CTU range with values derived from its parent. The expected depth is the floor of log2 of the
// smaller CTU count, at most 4: 16x9 gives 3, hence 1 + 4 + 16 + 64 = 85 parts.
TEST(TComSampleAdaptiveOffset, PartitionGeometry)
{
    struct Case { int ctusX, ctusY, level, totalParts; };
    const Case cases[] = {
        { 5, 3, 1, 5 },     // log2 of 3 rows limits the depth
        { 7, 1, 0, 3 },     // one CTU high: one partition, three statistics slots
        { 16, 9, 3, 85 },
        { 40, 40, 4, 341 }, // the depth is capped at 4
        { 1, 1, 0, 3 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << c.ctusX << "x" << c.ctusY << " CTUs");
        TComSampleAdaptiveOffset sao;
        // Sizes just short of a multiple of 16 make the filter round up: 5x3 CTUs come from a
        // 77x43 picture.
        ASSERT_TRUE(sao.create(c.ctusX * 16 - 3, c.ctusY * 16 - 5, 16, 16));
        EXPECT_EQ(c.level, sao.getMaxSplitLevel());
        EXPECT_EQ(c.totalParts, sao.getNumTotalParts());

        // Every partition's children tile it exactly, in row-major order, with the standard numbering.
        SAOParam param;
        ASSERT_TRUE(sao.allocSaoParam(&param));
        for (int i = 0; i < TComSampleAdaptiveOffset::m_numCulPartsLevel[c.level]; i++)
        {
            const SaoQTPart& part = param.saoPart[0][i];
            EXPECT_EQ(i, part.partIdx);
            // Indices run level by level and in raster order within a level. Level 2 starts at 5
            // and has four parts per row, so row 1, column 1 is 5 + 4 + 1 = 10.
            EXPECT_EQ(i, TComSampleAdaptiveOffset::convertLevelRowCol2Idx(part.partLevel, part.partRow, part.partCol));
            EXPECT_LE(part.startCtuX, part.endCtuX);
            EXPECT_LE(part.startCtuY, part.endCtuY);
            if (part.partLevel == c.level)
            {
                // Parts at the deepest level have no children. The loop must move on here, as -1
                // cannot index the part array.
                EXPECT_EQ(-1, part.downPartIdx[0]);
                continue;
            }
            const SaoQTPart* kids[4];
            for (int k = 0; k < 4; k++)
            {
                kids[k] = &param.saoPart[0][part.downPartIdx[k]];
                EXPECT_EQ(i, kids[k]->parentPartIdx);
                EXPECT_EQ(part.partLevel + 1, kids[k]->partLevel);
            }
            // The first CTU column of the right half. An odd count leaves the extra CTU on the
            // right: columns 0 to 4 give midX = 2, so the halves are 0 to 1 and 2 to 4.
            const int midX = part.startCtuX + ((part.endCtuX - part.startCtuX + 1) >> 1);
            const int midY = part.startCtuY + ((part.endCtuY - part.startCtuY + 1) >> 1);
            for (int k = 0; k < 4; k++)
            {
                // Bit 0 of the child number picks the column and bit 1 the row, so child 2 is the
                // lower left one.
                const bool right = k & 1, lower = k >> 1;
                EXPECT_EQ(right ? midX : part.startCtuX, kids[k]->startCtuX);
                EXPECT_EQ(right ? part.endCtuX : midX - 1, kids[k]->endCtuX);
                EXPECT_EQ(lower ? midY : part.startCtuY, kids[k]->startCtuY);
                EXPECT_EQ(lower ? part.endCtuY : midY - 1, kids[k]->endCtuY);
            }
        }
        TComSampleAdaptiveOffset::freeSaoParam(&param);
    }
}

TEST(TComSampleAdaptiveOffset, QuadtreeLeavesBecomeCtuRecords)
{
    // 4x4 CTUs of 16: level 2. Root split; its first child split again, the others leaves.
    SaoPicture sp;
    sp.create(64, 64, 16);
    ASSERT_EQ(2, sp.sao.getMaxSplitLevel());
    SaoQTPart* parts = sp.param.saoPart[0];
    parts[0].split = true;
    parts[1].split = true;
    // All 21 parts (1 + 4 + 16) get distinct offsets, including the split ones and those below
    // unsplit parents, so a record taken from a wrong node is noticed.
    for (int i = 0; i < 21; i++)
    {
        // The types cycle from -1 to 4. Part 6 gets -1, so CTU (1, 0) must come out as off.
        parts[i].bestType = i % 6 - 1;
        parts[i].length = parts[i].bestType == SAO_OFF ? 0 : 4;
        parts[i].bandPosition = parts[i].bestType == SAO_BO ? 29 : 0;
        for (int k = 0; k < 4; k++)
            parts[i].offset[k] = i + k;
    }
    sp.sao.convertQT2SaoUnit(&sp.param, 0, 0);

    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 4; x++)
        {
            SCOPED_TRACE(::testing::Message() << "CTU " << x << "," << y);
            // Top-left quadrant: the four level-2 parts 5, 6, 9, 10; the rest: level-1 parts 2, 3, 4.
            int expected = (x < 2 && y < 2) ? TComSampleAdaptiveOffset::convertLevelRowCol2Idx(2, y, x)
                                            : TComSampleAdaptiveOffset::convertLevelRowCol2Idx(1, y / 2, x / 2);
            const SaoLcuParam& unit = sp.param.saoLcuParam[0][y * 4 + x];
            EXPECT_EQ(expected, unit.partIdx);
            EXPECT_EQ(parts[expected].bestType, unit.typeIdx);
            EXPECT_EQ(parts[expected].bandPosition, unit.bandPosition);
            // An off part still carries the non-zero offsets written above, but its CTU record
            // must have length 0 and zero offsets.
            const bool on = parts[expected].bestType != SAO_OFF;
            EXPECT_EQ(on ? 4 : 0, unit.length);
            for (int k = 0; k < 4; k++)
                EXPECT_EQ(on ? expected + k : 0, unit.offset[k]);
        }
}

// Computes the expected planes from untouched input, then runs the in-place filter over the same
// input in two call orders. Both must match, so the filter has to classify by deblocked samples
// even next to CTUs it has already changed.
TEST(TComSampleAdaptiveOffset, RowByRowMatchesTheStandardEquations)
{
    std::mt19937 rng(2718);
    // Every case with many draws of records and samples: a fault at one CTU corner shows only
    // for some neighbour types.
    for (int draw = 0; draw < 40; draw++)
    for (const PictureCase& c : kPictures)
    {
        SCOPED_TRACE(::testing::Message() << c.name << ", draw " << draw);
        SaoPicture sp;
        sp.create(c.width, c.height, c.ctu);
        const int ctusX = sp.sao.getNumCtuInWidth();
        const int ctusY = sp.sao.getNumCtuInHeight();
        TComPicYuv& rec = *sp.pic.getPicYuvRec();

        std::vector<pixel> input[3], expected[3];
        for (int plane = 0; plane < 3; plane++)
        {
            // Halving plane and CTU size together keeps the CTU grid: 200 luma samples at CTU 64
            // and 100 chroma samples at 32 both give 4 columns, so ctusX serves all planes.
            const int shift = plane ? 1 : 0;
            const int width = c.width >> shift, height = c.height >> shift;
            std::vector<pixel>& in = input[plane];
            in = texture(rng, width, height);
            std::vector<SaoLcuParam> units((size_t)ctusX * ctusY);
            for (SaoLcuParam& u : units)
                u = randomUnit(rng, c.forcedType);
            std::copy(units.begin(), units.end(), sp.param.saoLcuParam[plane]);
            expected[plane] = referenceSao(in, width, height, c.ctu >> shift, units, ctusX);
            // If the expected output equalled the input, a filter that did nothing would pass.
            // Random cases are exempt because all their CTUs may draw off, most easily in the
            // single-CTU picture.
            if (c.forcedType != -2)
            {
                ASSERT_NE(in, expected[plane]) << "plane " << plane << ": the case changes nothing";
            }
        }
        // The frame filter's orders, planes in turn: whole rows, or rows in two parts with the
        // rest of each row before the upper part of the next.
        for (bool split : { false, true })
        {
            // The previous pass filtered the picture in place, so the unfiltered samples have to
            // be put back first.
            for (int plane = 0; plane < 3; plane++)
                writePlane(rec, plane, input[plane]);
            // With planes in the inner loop, calls for one plane are interleaved with the others,
            // so any state the filter carries from row to row has to be kept per plane.
            for (int row = 0; row < ctusY; row++)
                for (int plane = 0; plane < 3; plane++)
                {
                    SaoLcuParam* units = sp.param.saoLcuParam[plane];
                    if (!split)
                        sp.sao.processSaoUnitRow(units, row, plane);
                    else
                    {
                        // For three rows each plane sees upper 0, lower 0, upper 1, lower 1, upper
                        // 2, lower 2. The lower part of a row waits for the next iteration, except
                        // in the last row, which has no successor and is finished at once.
                        if (row > 0)
                            sp.sao.processSaoUnitRowLower(units, row - 1, plane);
                        sp.sao.processSaoUnitRowUpper(units, row, plane);
                        if (row == ctusY - 1)
                            sp.sao.processSaoUnitRowLower(units, row, plane);
                    }
                }
            for (int plane = 0; plane < 3; plane++)
                EXPECT_EQ("", planeDiff(expected[plane], readPlane(rec, plane), c.width >> (plane ? 1 : 0)))
                    << "plane " << plane << (split ? ", rows in two parts" : "");
        }
    }
}

TEST(TComSampleAdaptiveOffset, OneUnitFlagAppliesTheFirstRecordEverywhere)
{
    std::mt19937 rng(99);
    SaoPicture sp;
    sp.create(72, 40, 16);
    const int ctus = sp.sao.getNumCtuInWidth() * sp.sao.getNumCtuInHeight();
    TComPicYuv& rec = *sp.pic.getPicYuvRec();
    std::vector<pixel> in = texture(rng, 72, 40);
    writePlane(rec, 0, in);
    SaoLcuParam* units = sp.param.saoLcuParam[0];
    units[0] = randomUnit(rng, SAO_EO_2);
    // Band offset records differ in kind from the edge record in units[0], so using any of them by
    // mistake would show in the result.
    for (int i = 1; i < ctus; i++)
        units[i] = randomUnit(rng, SAO_BO); // ignored
    // The reference has no such flag, so it gets the first record repeated for each CTU.
    std::vector<SaoLcuParam> same((size_t)ctus, units[0]);
    sp.sao.processSaoUnitAll(units, true, 0);
    EXPECT_EQ("", planeDiff(referenceSao(in, 72, 40, 16, same, sp.sao.getNumCtuInWidth()), readPlane(rec, 0), 72));
}

TEST(TComSampleAdaptiveOffset, BandPositionWrapsAroundAndBordersStay)
{
    SaoPicture sp;
    sp.create(32, 16, 16);
    TComPicYuv& rec = *sp.pic.getPicYuvRec();
    // Luma: samples of bands 0, 31, 30, 1 and 2 in the left CTU's first row; the right CTU is a
    // checkerboard of peaks and valleys.
    std::vector<pixel> in(32 * 16, 100);
    // Shifted right by 3, these give bands 0, 31, 30, 1 and 2. The last one lies just beyond the
    // four bands that start at 30.
    const pixel bandSamples[5] = { 4, 250, 245, 12, 20 };
    std::copy(bandSamples, bandSamples + 5, in.begin());
    for (int y = 0; y < 16; y++)
        for (int x = 16; x < 32; x++)
            in[y * 32 + x] = (pixel)((x + y) % 2 ? 200 : 40);
    writePlane(rec, 0, in);

    SaoLcuParam* units = sp.param.saoLcuParam[0];
    units[0].typeIdx = SAO_BO;
    units[0].length = 4;
    units[0].bandPosition = 30;
    const int offsets[4] = { 1, 2, 3, 4 };
    std::copy(offsets, offsets + 4, units[0].offset);
    units[1].typeIdx = SAO_EO_0;
    units[1].length = 4;
    // Valleys of 40 become 47 and peaks of 200 become 193. Column 16 is filtered too, since its
    // left neighbour lies in the other CTU but inside the picture.
    const int edgeOffsets[4] = { 7, 7, -7, -7 };
    std::copy(edgeOffsets, edgeOffsets + 4, units[1].offset);
    sp.sao.processSaoUnitRow(units, 0, 0);
    std::vector<pixel> out = readPlane(rec, 0);

    EXPECT_EQ(4 + 3, out[0]);        // band 0: third offset
    EXPECT_EQ(250 + 2, out[1]);      // band 31: second
    EXPECT_EQ(245 + 1, out[2]);      // band 30: first
    EXPECT_EQ(12 + 4, out[3]);       // band 1: fourth
    EXPECT_EQ(20, out[4]);           // band 2: untouched
    EXPECT_EQ(100, out[32]);         // band 12: untouched
    for (int y = 0; y < 16; y++)
    {
        // The picture's last column keeps its value; inner peaks and valleys move.
        EXPECT_EQ(in[y * 32 + 31], out[y * 32 + 31]) << "row " << y;
        EXPECT_NE(in[y * 32 + 30], out[y * 32 + 30]) << "row " << y;
    }
}

TEST(TComSampleAdaptiveOffset, ResetGivesOffRecordsMergedUp)
{
    SaoPicture sp;
    sp.create(72, 40, 16);
    // create() has already reset the parameters once, so they are dirtied here to make the second
    // reset do visible work.
    sp.param.saoLcuParam[1][3].typeIdx = SAO_BO;
    sp.param.saoLcuParam[1][3].offset[2] = 5;
    sp.param.saoPart[0][0].split = true;
    sp.param.saoFlag[0] = true;
    sp.sao.resetSAOParam(&sp.param);
    EXPECT_FALSE(sp.param.saoFlag[0]);
    EXPECT_FALSE(sp.param.saoPart[0][0].split);
    EXPECT_EQ(SAO_OFF, sp.param.saoPart[0][0].bestType);
    const SaoLcuParam& unit = sp.param.saoLcuParam[1][3];
    EXPECT_EQ(SAO_OFF, unit.typeIdx);
    EXPECT_EQ(0, unit.offset[2]);
    EXPECT_TRUE(unit.mergeUpFlag);
    EXPECT_FALSE(unit.mergeLeftFlag);
}

using TComSampleAdaptiveOffsetPcm = PictureFixture;

// Fills the picture with a constant, gives one CU stored samples and runs only the restoration
// step. Samples of that CU must come back when the case calls for it; the rest must keep the
// constant.
TEST_F(TComSampleAdaptiveOffsetPcm, RestoresPcmAndLosslessCus)
{
    struct Case { const char* name; bool pcm, pcmLoopFilterDisabled, bypass; int pcmBitDepth; bool restored; };
    const Case cases[] = {
        { "PCM kept out of the loop filters", true, true, false, 5, true },
        { "PCM filtered like any CU", true, false, false, 8, false },
        { "lossless CU", false, false, true, 8, true },
        { "plain CU", false, true, false, 8, false },
    };
    TComSampleAdaptiveOffset sao;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        sps.m_pcmEnabled = c.pcm;
        sps.m_pcmLoopFilterDisabled = c.pcmLoopFilterDisabled;
        sps.m_pcmLumaBitDepth = sps.m_pcmChromaBitDepth = (uint32_t)c.pcmBitDepth;
        pps.m_transquantBypassEnabled = c.bypass;
        for (uint32_t addr = 0; addr < pic.getNumCUsInFrame(); addr++)
            codeCtu(addr, MODE_INTRA, SLICE_QP).m_slice = pic.getSlice();
        // CTU 4 (the centre) is split once; its second 32x32 CU is the special one.
        TComDataCU& cu = ctu(4);
        // The number of partitions in a 32x32 CU. In z-order the second quarter is the top right
        // one, so every sub-part call starting at `quarter` touches just that CU.
        const uint32_t quarter = cu.m_numParts / 4;
        for (uint32_t q = 0; q < 4; q++)
            cu.setDepthSubParts(1, q * quarter);
        cu.setIPCMFlagSubParts(c.pcm, quarter, 1);
        cu.setCUTransquantBypassSubParts(c.bypass, quarter, 1);
        // The sample buffers follow partition order, with 16 luma or 4 chroma samples per 4x4
        // partition, hence the start at quarter * 16. Periods of 31, 29 and 23 stay within 5 bits
        // and do not divide the row length, so neighbouring rows differ and a wrong stride is
        // caught.
        for (uint32_t i = 0; i < 32 * 32; i++)
            cu.m_pcmSampleY[quarter * 16 + i] = (pixel)(i % 31);
        for (uint32_t i = 0; i < 16 * 16; i++)
        {
            cu.m_pcmSampleCb[quarter * 4 + i] = (pixel)(i % 29);
            cu.m_pcmSampleCr[quarter * 4 + i] = (pixel)(i % 23);
        }
        TComPicYuv& rec = *pic.getPicYuvRec();
        for (int plane = 0; plane < 3; plane++)
            writePlane(rec, plane, std::vector<pixel>((size_t)(WIDTH >> (plane ? 1 : 0)) * (HEIGHT >> (plane ? 1 : 0)), 200));

        sao.PCMLFDisableProcess(&pic);

        // PCM samples are scaled up to 8 bits, so at depth 5 a stored 30 is restored as 240.
        // Lossless samples are stored at full depth and need no shift.
        const int shift = c.pcm ? 8 - c.pcmBitDepth : 0;
        const int mods[3] = { 31, 29, 23 };
        for (int plane = 0; plane < 3; plane++)
        {
            const int s = plane ? 1 : 0;
            std::vector<pixel> out = readPlane(rec, plane);
            const int width = WIDTH >> s;
            // The CU at (96, 64) in luma, 32x32.
            for (int y = 0; y < (64 >> s); y++)
                for (int x = 0; x < (128 >> s); x++)
                {
                    // The scan covers CTU 4 and the CTU to its right, so a write outside the
                    // special CU is noticed as well.
                    const int px = x + (64 >> s), py = y + (64 >> s);
                    // No lower bound on py is needed because the scan starts at the CU's top row.
                    const bool inCu = px >= (96 >> s) && px < (128 >> s) && py < (96 >> s);
                    const int size = 32 >> s;
                    // Raster index within the CU. Luma (97, 65) gives 1 * 32 + 1 = 33, and 33 % 31
                    // = 2, which at depth 5 is restored as 16.
                    const int i = (py - (64 >> s)) * size + px - (96 >> s);
                    const int want = inCu && c.restored ? ((i % mods[plane]) << shift) : 200;
                    if (px < width)
                    {
                        ASSERT_EQ(want, out[(size_t)py * width + px]) << "plane " << plane << " at " << px << "," << py;
                    }
                }
        }
    }
}
