// Deblocking filter: boundary strengths, the decisions and filters on hand-computed edges, the
// slice and PPS controls, and whole random pictures against a plain model of the standard's process.
#include "TComLoopFilter.h"
#include "deblock_model.h"
#include "picture_helpers.h"

#include <gtest/gtest.h>

#include <random>

using namespace ovra;
using deblock_model::Planes;

namespace {

// Every CTU row in turn, top to bottom, as the frame filter runs them.
void deblockPicture(TComLoopFilter& filter, TComPic& pic)
{
    for (uint32_t row = 0; row < pic.m_picSym.m_ctuRows; row++)
        filter.deblockCTURow(&pic, row);
}

// Position of unit i of the CTU, in units.
void unitPos(uint32_t i, uint32_t& x, uint32_t& y)
{
    // Units are numbered in z-order inside a CTU, and the table turns that number into a row-major
    // index with 1 << g_maxCUDepth units per row. In a 16x16 CTU, which has 4 units per row,
    // raster index 6 gives x = 2 and y = 1.
    uint32_t raster = g_zscanToRaster[i];
    x = raster % (1u << g_maxCUDepth);
    y = raster / (1u << g_maxCUDepth);
}

// Motion of one PU per list; refIdx -1 leaves the list unused.
struct PuMotion
{
    int8_t refIdx[2];
    MV mv[2];
};

// Everything the filter reads about one CU, written straight into the CTU record's units.
struct CuDesc
{
    PredMode mode = MODE_INTRA;
    PartSize part = PART_2Nx2N;
    int qp = 30;
    bool pcm = false;
    bool bypass = false;
    // Indexed by the PU number that puOfSample returns, so four entries cover an NxN split. The
    // empty initialiser leaves refIdx at 0, which means a used reference, so an inter CU has to
    // set every entry its shape uses.
    PuMotion motion[4] = {};
};

// A picture with its parameter sets and two reference pictures (used only as identities): list 0
// names A, B and list 1 names B, A.
struct DeblockFixture : ::testing::Test
{
    // The parameter sets and the filter stay in place across the makePicture calls of one test, so
    // a field changed by one case keeps its value until another case writes it.
    TComSPS sps;
    TComPPS pps;
    TComPic pic;
    TComPic refA, refB;
    TComLoopFilter filter;

    void SetUp() override
    {
        initROM();
        Setup_C_Primitives(primitives);
    }
    // The CTU geometry lives in globals such as g_maxCUDepth, so it is put back to 64 for tests
    // that run later in the same process.
    void TearDown() override { setGeometry(64); }

    // Builds a fresh picture for one case and may be called repeatedly within a test. It returns
    // void because ASSERT_TRUE needs that, and it leaves the units of the CTUs for writeCu or
    // codeCtu to fill.
    void makePicture(int width, int height, uint32_t ctuSize, SliceType type)
    {
        // Has to come first, because both create calls below read g_maxCUDepth, which depends on
        // the CTU size.
        setGeometry(ctuSize);
        ASSERT_TRUE(pic.create(width, height, (int)ctuSize, (int)ctuSize, (int)g_maxCUDepth, TComCropWindow(), TComCropWindow(), 0));
        ASSERT_TRUE(filter.create(g_maxCUDepth));
        pps.m_sps = &sps;
        TComSlice* slice = pic.getSlice();
        slice->m_sps = &sps;
        // The slice points at the fixture's own parameter sets, so a test can still change pps or
        // sps after this call and the filter sees the change through the slice.
        slice->m_pps = &pps;
        slice->m_sliceQp = 30;
        slice->m_sliceType = type;
        slice->m_numRefIdx[0] = slice->m_numRefIdx[1] = 0;
        for (uint32_t addr = 0; addr < pic.getNumCUsInFrame(); addr++)
            pic.getCU(addr)->initCU(&pic, addr);
        int lists = type == SLICE_B ? 2 : type == SLICE_P ? 1 : 0;
        for (int list = 0; list < lists; list++)
        {
            slice->m_numRefIdx[list] = 2;
            // The two lists name the pictures in opposite order, so equal indices in different
            // lists mean different pictures. A filter that compared indices instead of pictures
            // would fail the cases that cross lists.
            slice->m_refPicList[list][0] = list ? &refB : &refA;
            slice->m_refPicList[list][1] = list ? &refA : &refB;
        }
    }

    // Writes a CU of `depth` at unit absIdx of the CTU with transform depth trDepth everywhere
    // and the given luma coded-block flag on its transform blocks.
    void writeCu(TComDataCU& ctu, uint32_t absIdx, uint32_t depth, const CuDesc& cu, uint32_t trDepth, bool codedLuma)
    {
        // Each depth level quarters the number of units. A 16x16 CTU has 16 units at depth 0, and
        // a CU at depth 1 has 4.
        uint32_t count = (1u << (2 * g_maxCUDepth)) >> (2 * depth);
        uint32_t x0, y0;
        // The first unit of a CU in z-order is its top-left one, so this gives the CU origin from
        // which PU positions are measured.
        unitPos(absIdx, x0, y0);
        int side = 1 << (g_maxCUDepth - depth);
        // A CU occupies one unbroken run of z-order indices, which is why a single loop reaches
        // all its units.
        for (uint32_t i = absIdx; i < absIdx + count; i++)
        {
            uint32_t x, y;
            unitPos(i, x, y);
            int pu = deblock_model::puOfSample(cu.part, (int)(x - x0), (int)(y - y0), side);
            // The coded flag of transform depth d sits in bit d, so a coded block at trDepth 1
            // stores the value 2 and leaves bit 0 clear.
            writeUnit(ctu, i, depth, cu, pu, trDepth, (uint8_t)(codedLuma << trDepth));
        }
    }

    // Stores one unit of the CTU record. Both writeCu and the random pictures go through here, so
    // hand-made and random CUs have the same form.
    void writeUnit(TComDataCU& ctu, uint32_t i, uint32_t depth, const CuDesc& cu, int pu, uint32_t trDepth, uint8_t cbfBits)
    {
        ctu.m_depths[i] = (uint8_t)depth;
        ctu.m_predModes[i] = (uint8_t)cu.mode;
        ctu.m_partModes[i] = (uint8_t)cu.part;
        ctu.m_qps[i] = (int8_t)cu.qp;
        ctu.m_pcmFlags[i] = cu.pcm;
        ctu.m_bypassFlags[i] = cu.bypass;
        ctu.m_tuDepths[i] = (uint8_t)trDepth;
        ctu.m_cbfBits[0][i] = cbfBits;
        for (int list = 0; list < 2; list++)
        {
            // Intra units get -1 in both lists whatever the description holds, while their vectors
            // are still stored. The result must therefore come from the mode and the reference
            // indices, not from leftover vectors.
            ctu.m_motion[list].m_refIndices[i] = cu.mode == MODE_INTER ? cu.motion[pu].refIdx[list] : -1;
            ctu.m_motion[list].m_mvs[i] = cu.motion[pu].mv[list];
        }
    }

    // Fills columns fromX up to but not including toX over the full height of plane c, where 0 is
    // luma, 1 is Cb and 2 is Cr. The columns count samples of that plane, so chroma callers pass
    // halved positions.
    void fillPlane(int c, int value, int fromX, int toX)
    {
        TComPicYuv& rec = *pic.getPicYuvRec();
        pixel* origin = c == 0 ? rec.getLumaAddr() : c == 1 ? rec.getCbAddr() : rec.getCrAddr();
        int height = c ? rec.m_picHeight / 2 : rec.m_picHeight;
        for (int y = 0; y < height; y++)
            for (int x = fromX; x < toX; x++)
                origin[y * rec.getPlaneStride(c) + x] = (pixel)value;
    }
};

// ---------------------------------------------------------------------------------------------
// Boundary strength of the edge between two 16x16 CUs side by side (two 16x16 CTUs), and of the
// prediction edge inside a 2NxN CU.

struct Side
{
    PredMode mode;
    bool codedLuma;
    PuMotion motion;
};

// The left CU is p and the right CU is q. The strength bs is expected on every unit of the edge
// between them.
struct BsCase
{
    const char* name;
    SliceType type;
    Side p, q;
    int bs;
};

// Stands before INTRA because objects in one source file are initialised in the order of their
// definitions, and INTRA copies it.
const MV ZERO(0, 0);
const Side INTRA = { MODE_INTRA, false, { { -1, -1 }, { ZERO, ZERO } } };
Side uni(int refIdx, MV mv, bool coded = false) { return { MODE_INTER, coded, { { (int8_t)refIdx, -1 }, { mv, ZERO } } }; }
// The unused list 0 carries the vector (7, 7) on purpose. Against (2, 2) it is 5 apart, so a
// filter that compared vectors of unused lists would report strength 1 where the case expects 0.
Side uniL1(int refIdx, MV mv) { return { MODE_INTER, false, { { -1, (int8_t)refIdx }, { MV(7, 7), mv } } }; }
Side bi(int ref0, MV mv0, int ref1, MV mv1) { return { MODE_INTER, false, { { (int8_t)ref0, (int8_t)ref1 }, { mv0, mv1 } } }; }

// List 0 is A, B; list 1 is B, A.
const BsCase BS_CASES[] = {
    { "intra P side", SLICE_P, INTRA, uni(0, ZERO), 2 },
    { "intra Q side", SLICE_P, uni(0, ZERO), INTRA, 2 },
    { "both intra", SLICE_I, INTRA, INTRA, 2 },
    { "coded luma on the Q side", SLICE_P, uni(0, ZERO), uni(0, ZERO, true), 1 },
    { "coded luma on the P side", SLICE_P, uni(0, ZERO, true), uni(0, ZERO), 1 },
    { "same picture, vectors 3 apart", SLICE_P, uni(0, MV(0, 0)), uni(0, MV(3, -3)), 0 },
    { "same picture, x 4 apart", SLICE_P, uni(0, MV(1, 0)), uni(0, MV(5, 0)), 1 },
    { "same picture, y -4 apart", SLICE_P, uni(0, MV(0, 2)), uni(0, MV(0, -2)), 1 },
    { "different pictures, same vector", SLICE_P, uni(0, ZERO), uni(1, ZERO), 1 },
    { "one vector against two", SLICE_B, uni(0, ZERO), bi(0, ZERO, 0, ZERO), 1 },
    { "same picture named by list 0 and list 1", SLICE_B, uni(0, MV(2, 2)), uniL1(1, MV(2, 2)), 0 },
    { "picture A through list 0 against B through list 1", SLICE_B, uni(0, ZERO), uniL1(0, ZERO), 1 },
    { "two pictures named by opposite lists", SLICE_B, bi(0, MV(1, 1), 0, MV(9, 9)), bi(1, MV(9, 9), 1, MV(1, 1)), 0 },
    { "two pictures, the vector to B 4 apart", SLICE_B, bi(0, MV(1, 1), 0, MV(9, 9)), bi(1, MV(13, 9), 1, MV(1, 1)), 1 },
    { "one picture twice, vectors crossed", SLICE_B, bi(0, MV(0, 0), 1, MV(8, 0)), bi(0, MV(8, 0), 1, MV(0, 0)), 0 },
    { "one picture twice, both pairings differ", SLICE_B, bi(0, MV(0, 0), 1, MV(8, 0)), bi(0, MV(8, 0), 1, MV(4, 0)), 1 },
    { "one picture twice, same order within 3", SLICE_B, bi(0, MV(0, 0), 1, MV(8, 0)), bi(0, MV(3, 3), 1, MV(5, -3)), 0 },
};

// CTU 0 holds the P side and CTU 1 the Q side, each as a single CU with a single transform block,
// so the CTU border is at once a CU edge and a transform edge.
TEST_F(DeblockFixture, BoundaryStrengthOfTheEdgeBetweenTwoCUs)
{
    // With crossed vectors on one picture, (0,0) and (8,0) against (8,0) and (0,0), the straight
    // pairing is 8 apart but the crossed one matches, so the strength is 0. Changing the last
    // vector to (4,0) puts the crossed pairing 4 apart as well, and the strength becomes 1.
    for (const BsCase& c : BS_CASES)
    {
        makePicture(32, 16, 16, c.type);
        const Side* sides[2] = { &c.p, &c.q };
        for (uint32_t addr = 0; addr < 2; addr++)
        {
            CuDesc cu;
            cu.mode = sides[addr]->mode;
            // One entry is enough, because the default 2Nx2N shape has a single PU with number 0.
            cu.motion[0] = sides[addr]->motion;
            writeCu(*pic.getCU(addr), 0, 0, cu, 0, sides[addr]->codedLuma);
        }
        // An edge belongs to the block on its right, so the shared edge is found by filtering CTU
        // 1, and the strengths are stored at the units of its first column.
        filter.loopFilterCU(pic.getCU(1), EDGE_VER);
        // With 4 units per row, raster indices 0, 4, 8 and 12 are the first column. The strength
        // array is in z-order, hence the conversion.
        for (uint32_t row = 0; row < 4; row++)
            EXPECT_EQ(filter.m_bs[EDGE_VER][g_rasterToZscan[row * 4]], c.bs) << c.name << ", unit row " << row;
        // the picture's left edge is never filtered
        filter.loopFilterCU(pic.getCU(0), EDGE_VER);
        // This second call writes the same entries of m_bs again, so the strengths of CTU 1 had to
        // be checked before it.
        for (uint32_t row = 0; row < 4; row++)
            EXPECT_EQ(filter.m_bs[EDGE_VER][g_rasterToZscan[row * 4]], 0) << c.name << ", picture edge, unit row " << row;
    }
}

struct PuEdgeCase
{
    const char* name;
    uint32_t trDepth;  // 1 makes the PU edge a transform edge too
    MV lowerMv;
    int bs;
};

const PuEdgeCase PU_EDGE_CASES[] = {
    { "prediction edge only: coded luma does not count, same motion", 0, MV(0, 0), 0 },
    { "prediction edge only: vectors 4 apart", 0, MV(0, 4), 1 },
    { "prediction and transform edge with coded luma", 1, MV(0, 0), 1 },
};

// Both PUs lie in one CU, and its luma is marked coded in every case. What varies is whether a
// transform edge coincides with the PU edge and whether the two motions differ.
TEST_F(DeblockFixture, BoundaryStrengthOfThePredictionEdgeInside2NxN)
{
    for (const PuEdgeCase& c : PU_EDGE_CASES)
    {
        makePicture(16, 16, 16, SLICE_P);
        CuDesc cu;
        cu.mode = MODE_INTER;
        cu.part = PART_2NxN;
        cu.motion[0] = uni(0, ZERO).motion;
        cu.motion[1] = uni(0, c.lowerMv).motion;
        // With trDepth 0 one 16x16 transform block spans both PUs, so the coded flag has no edge
        // at row 8 to act on. With trDepth 1 the 8x8 blocks meet there and the flag counts.
        writeCu(*pic.getCU(0), 0, 0, cu, c.trDepth, true);
        filter.loopFilterCU(pic.getCU(0), EDGE_HOR);
        // The PU edge lies at luma row 8, which is unit row 2, so the entries below it are raster
        // indices 8 to 11.
        for (uint32_t col = 0; col < 4; col++)
            EXPECT_EQ(filter.m_bs[EDGE_HOR][g_rasterToZscan[2 * 4 + col]], c.bs) << c.name << ", unit column " << col;
    }
}

// ---------------------------------------------------------------------------------------------
// Decisions and filters on an edge between two flat 16x16 intra CUs, computed by hand.

struct StepCase
{
    const char* name;
    int qp;
    int pValue, qValue;
    int luma[8];   // p3 p2 p1 p0 q0 q1 q2 q3 after filtering
    int chroma[4]; // p1 p0 q0 q1
};

// For QP 30 the luma delta is (9 * 60 - 3 * 60 + 8) >> 4 = 23. That is below 10 * tC = 30, so it
// is clipped to 3 and gives p0 = 103 and q0 = 157. The p1 correction is 3 >> 1 = 1. The q1
// correction is -3 >> 1 = -2, clipped to -1, which gives 159.
const StepCase STEP_CASES[] = {
    { "QP 15: beta 0 and chroma tC 0, nothing changes", 15, 100, 160,
      { 100, 100, 100, 100, 160, 160, 160, 160 }, { 100, 100, 160, 160 } },
    { "QP 22: |delta| 23 is not below 10 tC = 10; chroma tC 1", 22, 100, 160,
      { 100, 100, 100, 100, 160, 160, 160, 160 }, { 100, 101, 159, 160 } },
    { "QP 30: normal filter, tC 3, p1 and q1 by up to tC / 2", 30, 100, 160,
      { 100, 100, 101, 103, 157, 159, 160, 160 }, { 100, 103, 157, 160 } },
    { "QP 40: normal filter, tC 7; chroma tC 5", 40, 100, 160,
      { 100, 100, 103, 107, 153, 157, 160, 160 }, { 100, 105, 155, 160 } },
    { "QP 51: tC index 53 gives 24; chroma QpC 45 gives tC 13", 51, 100, 180,
      { 100, 100, 112, 124, 156, 168, 180, 180 }, { 100, 113, 167, 180 } },
    { "QP 51: strong filter on a step of 20", 51, 100, 120,
      { 100, 103, 105, 108, 113, 115, 118, 120 }, { 100, 108, 112, 120 } },
};

// Both CUs have the same QP, so the average used on the edge is that QP and the expected values
// follow from one table lookup for luma and one for chroma.
TEST_F(DeblockFixture, FlatStepEdgesFilterAsComputedByHand)
{
    for (const StepCase& c : STEP_CASES)
    {
        makePicture(32, 16, 16, SLICE_I);
        CuDesc cu;
        cu.qp = c.qp;
        writeCu(*pic.getCU(0), 0, 0, cu, 0, false);
        writeCu(*pic.getCU(1), 0, 0, cu, 0, false);
        for (int plane = 0; plane < 3; plane++)
        {
            // The picture is two CTUs wide, which puts the CTU border at column 16 in luma and
            // column 8 in the half-width chroma planes.
            int edge = plane ? 8 : 16;
            fillPlane(plane, c.pValue, 0, edge);
            fillPlane(plane, c.qValue, edge, 2 * edge);
        }
        deblockPicture(filter, pic);

        Planes out = Planes::of(*pic.getPicYuvRec());
        // Columns 12 to 19 are the four samples on each side of the edge. Every line is checked
        // because the strong or normal decision is made per group of lines, and flat input must
        // give the same result in each group.
        for (int y = 0; y < 16; y++)
            for (int i = 0; i < 8; i++)
                ASSERT_EQ(out.at(0, 12 + i, y), c.luma[i]) << c.name << ", line " << y << ", sample " << i;
        // Chroma changes one sample on each side. For the step of 20 the delta is (4 * 20 - 20 +
        // 4) >> 3 = 8, below the tC of 13, so p0 becomes 108 and q0 becomes 112 without clipping.
        for (int plane = 1; plane < 3; plane++)
            for (int y = 0; y < 8; y++)
                for (int i = 0; i < 4; i++)
                    ASSERT_EQ(out.at(plane, 6 + i, y), c.chroma[i]) << c.name << ", plane " << plane << ", line " << y;
    }
}

// ---------------------------------------------------------------------------------------------
// The PPS and slice-header controls, as a decoder infers them.

struct ControlCase
{
    const char* name;
    bool controlPresent, overrideEnabled, picDisabled;
    bool sliceOverride, sliceDisabled;
    bool filtered;
};

// The slice's disable flag counts when the PPS carries the controls, enables overrides and the
// slice sets its override flag. If the override is not in force, the PPS flag decides, and without
// controls in the PPS the filter runs whatever the other flags say.
const ControlCase CONTROL_CASES[] = {
    { "no control in the PPS", false, false, false, false, false, true },
    { "PPS disables, no override", true, true, true, false, false, false },
    { "PPS disables, slice overrides to enable", true, true, true, true, false, true },
    { "PPS enables, slice overrides to disable", true, true, false, true, true, false },
    { "slice override flag without override enabled is ignored", true, false, true, true, false, false },
    { "no control: slice fields are ignored", false, false, false, true, true, true },
};

TEST_F(DeblockFixture, PpsAndSliceControlsSwitchTheFilter)
{
    for (const ControlCase& c : CONTROL_CASES)
    {
        makePicture(32, 16, 16, SLICE_I);
        CuDesc cu;
        // QP 40 with the step from 100 to 160 repeats a row of STEP_CASES, so the filtered values
        // are already known.
        cu.qp = 40;
        writeCu(*pic.getCU(0), 0, 0, cu, 0, false);
        writeCu(*pic.getCU(1), 0, 0, cu, 0, false);
        for (int plane = 0; plane < 3; plane++)
        {
            fillPlane(plane, 100, 0, plane ? 8 : 16);
            fillPlane(plane, 160, plane ? 8 : 16, plane ? 16 : 32);
        }
        // All five flags are written for every case because pps is shared between the cases.
        pps.m_deblockingControlPresent = c.controlPresent;
        pps.m_deblockingOverrideEnabled = c.overrideEnabled;
        pps.m_picDeblockingDisabled = c.picDisabled;
        pic.getSlice()->m_deblockingOverride = c.sliceOverride;
        pic.getSlice()->m_deblockingDisabled = c.sliceDisabled;
        deblockPicture(filter, pic);

        Planes out = Planes::of(*pic.getPicYuvRec());
        // One sample next to the edge tells whether the filter ran. Luma column 15 is p0, which
        // becomes 107 with tC 7, and chroma column 7 becomes 105 with tC 5.
        EXPECT_EQ(out.at(0, 15, 5), c.filtered ? 107 : 100) << c.name;
        EXPECT_EQ(out.at(1, 7, 3), c.filtered ? 105 : 100) << c.name;
    }
}

// ---------------------------------------------------------------------------------------------
// Random pictures against the model.

// Blocks of similar level with light noise, blocks of 0, 128 and 255, or noise without blocks.
enum SampleStyle { BLOCKY, EXTREME, NOISE };

struct RandomCase
{
    const char* name;
    uint32_t ctu;
    int width, height;
    SliceType type;
    // Both ends are included, and each CU draws its own QP from the range, so neighbouring CUs
    // usually differ and the averaging across an edge is exercised.
    int qpLo, qpHi;
    SampleStyle style;
    bool offsets;     // random beta, tC and chroma QP offsets through the PPS or the slice
    bool exemptions;  // PCM and transquant-bypass CUs
};

// Each width and height is a multiple of the CTU size plus 8, for example 200 = 3 * 64 + 8. Every
// picture thus has partial CTUs at the right and bottom, which must be split down to 8x8 CUs.
const RandomCase RANDOM_CASES[] = {
    { "intra, CTU 16, 72x40", 16, 72, 40, SLICE_I, 22, 37, BLOCKY, false, false },
    { "intra, CTU 32, partial CTUs, QP 15..19 (beta and tC near 0)", 32, 200, 136, SLICE_I, 15, 19, BLOCKY, false, false },
    { "intra, CTU 64, QP 44..51 with offsets (table tops)", 64, 200, 136, SLICE_I, 44, 51, BLOCKY, true, false },
    { "intra, CTU 32, offsets", 32, 136, 72, SLICE_I, 20, 45, BLOCKY, true, false },
    { "P, CTU 32, motion and coded luma", 32, 136, 72, SLICE_P, 22, 40, BLOCKY, false, false },
    { "P, CTU 16, extreme samples", 16, 72, 40, SLICE_P, 25, 51, EXTREME, true, false },
    { "B, CTU 64, pictures through both lists", 64, 200, 136, SLICE_B, 22, 40, BLOCKY, true, false },
    { "B, CTU 32, noise", 32, 136, 72, SLICE_B, 30, 51, NOISE, false, false },
    { "P, CTU 32, PCM and lossless CUs", 32, 136, 72, SLICE_P, 25, 45, BLOCKY, false, true },
    { "intra, CTU 16, PCM and lossless CUs, extreme samples", 16, 72, 40, SLICE_I, 30, 51, EXTREME, true, true },
};

// Builds one random picture in the fixture from a single generator. The calls go in the order
// chooseControls, codeCtu for each CTU, then fillSamples. codeCtu reads the PCM and bypass
// switches set by chooseControls, and any change in the order of draws changes the whole picture.
struct RandomPicture
{
    DeblockFixture& f;
    const RandomCase& c;
    std::mt19937 rng;

    // Both bounds can be drawn, and hi must not be below lo. The raw generator output is reduced
    // by hand because the results of the standard distributions differ between library
    // implementations.
    int uniform(int lo, int hi) { return lo + (int)(rng() % (uint32_t)(hi - lo + 1)); }
    bool chance(int inN) { return rng() % (uint32_t)inN == 0; }

    MV vector()
    {
        // The values lie close together around the limit of 4. Pairs such as 0 and 3 or 1 and 4
        // stay under it, while 0 and 4 or 1 and 5 reach it. Zero appears twice to make equal
        // vectors more frequent.
        static const int16_t COMPONENTS[] = { 0, 0, 1, 3, 4, -3, -4, 5, 8 };
        return MV(COMPONENTS[rng() % 9], COMPONENTS[rng() % 9]);
    }

    PuMotion motion()
    {
        PuMotion m;
        // A bit mask of the lists in use, where 1 is list 0, 2 is list 1 and 3 is both. P pictures
        // have no list 1, so they stay at 1.
        int interDir = c.type == SLICE_B ? uniform(1, 3) : 1;
        for (int list = 0; list < 2; list++)
        {
            m.refIdx[list] = (interDir >> list) & 1 ? (int8_t)uniform(0, 1) : -1;
            m.mv[list] = vector(); // kept in unused lists too, where it must not matter
        }
        return m;
    }

    // Walks the coding quadtree from the given node, writing a CU at each leaf. The index absIdx
    // is the node's first unit in z-order.
    void codeCtu(TComDataCU& ctu, uint32_t absIdx, uint32_t depth)
    {
        const TComPicSym& sym = f.pic.m_picSym;
        uint32_t size = g_maxCUWidth >> depth;
        uint32_t raster = g_zscanToRaster[absIdx];
        uint32_t x = ctu.m_pelX + g_rasterToPelX[raster], y = ctu.m_pelY + g_rasterToPelY[raster];
        // A quadrant that starts outside the picture has no CU, and its units keep what initCU
        // left in them.
        if (x >= sym.m_picWidth || y >= sym.m_picHeight)
            return;
        // A node that crosses the picture border has to split. An 8x8 node cannot cross it,
        // because the picture sizes are multiples of 8, so the recursion ends with CUs that lie
        // wholly inside.
        bool crossesBorder = x + size > sym.m_picWidth || y + size > sym.m_picHeight;
        if (size > 8 && (crossesBorder || chance(2)))
        {
            // Units in one quadrant, which is the z-order distance between the children. At depth
            // 0 of a 64x64 CTU this is 256 / 4 = 64.
            uint32_t quarter = ((1u << (2 * g_maxCUDepth)) >> (2 * depth)) / 4;
            for (uint32_t q = 0; q < 4; q++)
                codeCtu(ctu, absIdx + q * quarter, depth + 1);
            return;
        }

        CuDesc cu;
        cu.mode = c.type == SLICE_I || chance(3) ? MODE_INTRA : MODE_INTER;
        if (cu.mode == MODE_INTRA)
            cu.part = size == 8 && chance(2) ? PART_NxN : PART_2Nx2N;
        else
        {
            static const PartSize SHAPES[] = { PART_2Nx2N, PART_2NxN, PART_Nx2N, PART_2NxnU, PART_2NxnD, PART_nLx2N, PART_nRx2N };
            // An 8x8 CU takes one of the first three shapes. An asymmetric split would cut it at 2
            // samples, which is finer than the 4x4 units that store the motion.
            cu.part = SHAPES[rng() % (size == 8 ? 3 : 7)];
        }
        cu.qp = uniform(c.qpLo, c.qpHi);
        if (c.exemptions)
        {
            // PCM is limited to intra CUs of shape 2Nx2N and needs the SPS switch, so the random
            // picture stays one that a stream could describe.
            cu.pcm = f.sps.m_pcmEnabled && cu.mode == MODE_INTRA && cu.part == PART_2Nx2N && chance(4);
            cu.bypass = f.pps.m_transquantBypassEnabled && chance(4);
        }
        for (PuMotion& m : cu.motion)
            m = motion();
        codeTransformTree(ctu, absIdx, depth, 0, cu, absIdx);
    }

    // Splits the CU into transform blocks. The index absIdx follows the current block, while cuIdx
    // stays at the CU's first unit because PU numbers are measured from there.
    void codeTransformTree(TComDataCU& ctu, uint32_t absIdx, uint32_t cuDepth, uint32_t trDepth, const CuDesc& cu, uint32_t cuIdx)
    {
        uint32_t size = g_maxCUWidth >> (cuDepth + trDepth);
        // A block above 32 must split, since 32x32 is the largest transform, and an NxN CU must
        // split once so that each PU has its own blocks. Otherwise one block in three splits, down
        // to 4x4 or transform depth 3.
        bool split = size > 32 || (trDepth == 0 && cu.part == PART_NxN) || (size > 4 && trDepth < 3 && chance(3));
        uint32_t count = (1u << (2 * g_maxCUDepth)) >> (2 * (cuDepth + trDepth));
        if (split)
        {
            for (uint32_t q = 0; q < 4; q++)
                codeTransformTree(ctu, absIdx + q * count / 4, cuDepth, trDepth + 1, cu, cuIdx);
            return;
        }
        // the flags of other depths are noise the filter must not read
        uint8_t cbfBits = (uint8_t)(rng() & ~(1u << trDepth));
        // Half of the blocks have coded luma at their own depth, which gives strength 1 on
        // transform edges between inter blocks even where the motion is equal.
        if (chance(2))
            cbfBits |= (uint8_t)(1u << trDepth);
        uint32_t x0, y0;
        unitPos(cuIdx, x0, y0);
        // The side is that of the CU in units, not of the transform block, because the partition
        // shape divides the whole CU.
        int side = 1 << (g_maxCUDepth - cuDepth);
        for (uint32_t i = absIdx; i < absIdx + count; i++)
        {
            uint32_t x, y;
            unitPos(i, x, y);
            int pu = deblock_model::puOfSample(cu.part, (int)(x - x0), (int)(y - y0), side);
            f.writeUnit(ctu, i, cuDepth, cu, pu, trDepth, cbfBits);
        }
    }

    void fillSamples()
    {
        TComPicYuv& rec = *f.pic.getPicYuvRec();
        int spreads[] = { 2, 6, 20, 60 };
        for (int plane = 0; plane < 3; plane++)
        {
            pixel* origin = plane == 0 ? rec.getLumaAddr() : plane == 1 ? rec.getCbAddr() : rec.getCrAddr();
            int width = plane ? rec.m_picWidth / 2 : rec.m_picWidth;
            int height = plane ? rec.m_picHeight / 2 : rec.m_picHeight;
            // Eight luma samples and four chroma samples cover the same picture area. The luma
            // steps therefore fall on the 8x8 grid on which edges are filtered.
            int block = plane ? 4 : 8;
            int blocksPerRow = (width + block - 1) / block;
            std::vector<int> base((size_t)blocksPerRow * ((height + block - 1) / block));
            std::vector<int> noise(base.size());
            int mean = uniform(20, 235);
            for (size_t b = 0; b < base.size(); b++)
            {
                // The three levels are equally likely: one third for 0, then half of the remaining
                // two thirds each for 255 and 128.
                if (c.style == EXTREME)
                    base[b] = chance(3) ? 0 : chance(2) ? 255 : 128;
                else
                    base[b] = mean + uniform(-1, 1) * spreads[rng() % 4];
                noise[b] = chance(2) ? 0 : uniform(1, 2);
            }
            for (int y = 0; y < height; y++)
                for (int x = 0; x < width; x++)
                {
                    size_t b = (size_t)(y / block) * blocksPerRow + x / block;
                    int v = c.style == NOISE ? mean + uniform(-6, 6) : base[b] + (noise[b] ? uniform(-noise[b], noise[b]) : 0);
                    // Clipping is needed because a base level can leave the sample range. A mean
                    // of 20 with a spread of 60 can reach -40 before noise.
                    origin[y * rec.getPlaneStride(plane) + x] = ClipPixel(v);
                }
        }
    }

    // Offsets through the PPS or the slice header; the source not in force holds other values.
    deblock_model::Settings chooseControls()
    {
        deblock_model::Settings s;
        TComSlice& slice = *f.pic.getSlice();
        f.pps.m_betaOffsetDiv2 = uniform(-6, 6);
        f.pps.m_tcOffsetDiv2 = uniform(-6, 6);
        slice.m_betaOffsetDiv2 = uniform(-6, 6);
        slice.m_tcOffsetDiv2 = uniform(-6, 6);
        // Without controls in the PPS, the random offsets set above must have no effect, and s
        // keeps its default offsets. They act as decoys for a filter that reads them regardless.
        f.pps.m_deblockingControlPresent = false;
        f.pps.m_cbQpOffset = f.pps.m_crQpOffset = 0;
        // Cleared on every call because the parameter sets are shared by all pictures of the test,
        // and an earlier case may have switched these on.
        f.sps.m_pcmEnabled = f.sps.m_pcmLoopFilterDisabled = f.pps.m_transquantBypassEnabled = false;
        slice.m_deblockingOverride = chance(2);
        if (c.offsets)
        {
            f.pps.m_cbQpOffset = s.cbQpOffset = uniform(-12, 12);
            f.pps.m_crQpOffset = s.crQpOffset = uniform(-12, 12);
            f.pps.m_deblockingControlPresent = true;
            f.pps.m_deblockingOverrideEnabled = chance(2);
            f.pps.m_picDeblockingDisabled = false;
            // The slice's override may be in force here, so its disable flag is cleared to keep
            // the filter running.
            slice.m_deblockingDisabled = false;
            // The slice's offsets replace those of the PPS when overriding is enabled and the
            // slice asks for it. With either flag clear, the model gets the PPS values.
            bool fromSlice = f.pps.m_deblockingOverrideEnabled && slice.m_deblockingOverride;
            s.betaOffsetDiv2 = fromSlice ? slice.m_betaOffsetDiv2 : f.pps.m_betaOffsetDiv2;
            s.tcOffsetDiv2 = fromSlice ? slice.m_tcOffsetDiv2 : f.pps.m_tcOffsetDiv2;
        }
        // slice QP offsets never reach the deblocking filter
        slice.m_cbQpOffset = uniform(-12, 12);
        slice.m_crQpOffset = uniform(-12, 12);
        if (c.exemptions)
        {
            f.sps.m_pcmEnabled = true;
            // In one case out of three the SPS leaves PCM samples open to filtering, so PCM CUs
            // are tested both as exempt and as ordinary ones.
            f.sps.m_pcmLoopFilterDisabled = !chance(3);
            f.pps.m_transquantBypassEnabled = !chance(3);
        }
        return s;
    }
};

TEST_F(DeblockFixture, RandomPicturesMatchTheModel)
{
    for (const RandomCase& c : RANDOM_CASES)
    {
        // Counts, per plane and over all six seeds, the samples that the model changed.
        size_t changed[3] = {};
        for (uint32_t seed = 1; seed <= 6; seed++)
        {
            makePicture(c.width, c.height, c.ctu, c.type);
            // The seed depends on nothing but the loop counter and the CTU size, so a failure
            // reported for a seed can be repeated exactly.
            RandomPicture r{ *this, c, std::mt19937(seed * 7919 + c.ctu) };
            deblock_model::Settings settings = r.chooseControls();
            for (uint32_t addr = 0; addr < pic.getNumCUsInFrame(); addr++)
                r.codeCtu(*pic.getCU(addr), 0, 0);
            r.fillSamples();

            // Taken before the filter overwrites the reconstruction in place. The model works on a
            // second copy, so both start from the same samples.
            Planes before = Planes::of(*pic.getPicYuvRec());
            Planes expected = before;
            deblock_model::Model(pic, settings).run(expected);
            deblockPicture(filter, pic);
            Planes actual = Planes::of(*pic.getPicYuvRec());

            for (int plane = 0; plane < 3; plane++)
            {
                int w = expected.planeWidth(plane), h = plane ? c.height / 2 : c.height;
                for (int y = 0; y < h; y++)
                    for (int x = 0; x < w; x++)
                    {
                        changed[plane] += expected.at(plane, x, y) != before.at(plane, x, y);
                        ASSERT_EQ(actual.at(plane, x, y), expected.at(plane, x, y))
                            << c.name << ", seed " << seed << ", plane " << plane << " at (" << x << ", " << y
                            << "), unfiltered " << (int)before.at(plane, x, y);
                    }
            }
        }
        // the comparison means something only where the model filtered
        EXPECT_GT(changed[0], 0u) << c.name;
        EXPECT_GT(changed[1] + changed[2], 0u) << c.name;
    }
}

} // namespace
