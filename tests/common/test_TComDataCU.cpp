// Coding-unit records: PU regions, neighbours at CTU and picture borders, QP prediction, most
// probable modes, and the other derivations.
#include "PartGeometry.h"
#include "picture_helpers.h"

#include <gtest/gtest.h>

using namespace ovra;

namespace {

// Z-order index of the unit at column x, row y of a 64x64 CTU.
uint32_t unitAt(uint32_t x, uint32_t y) { return g_rasterToZscan[y * 16 + x]; }

// Index of the PU covering sample (x, y) of a w x h CU, from the shape descriptions.
int puOfSample(PartSize part, int x, int y, int w, int h)
{
    // Each comparison yields 0 or 1, which is directly the PU index. This works from sample
    // geometry alone and so checks the z-order arithmetic of the setters independently.
    switch (part)
    {
    case PART_2NxN:  return y >= h / 2;
    case PART_Nx2N:  return x >= w / 2;
    // The right half adds 1 and the lower half adds 2, which numbers the four quadrants in
    // z-order.
    case PART_NxN:   return (x >= w / 2) + 2 * (y >= h / 2);
    case PART_2NxnU: return y >= h / 4;
    case PART_2NxnD: return y >= 3 * h / 4;
    case PART_nLx2N: return x >= w / 4;
    case PART_nRx2N: return x >= 3 * w / 4;
    default:         return 0;
    }
}

// First unit offset, width and height of PU partIdx as listed for getPartIndexAndSize.
void listedPartIndexAndSize(PartSize part, int partIdx, uint32_t n, int w, int h, uint32_t& addr, int& pw, int& ph)
{
    // These defaults describe PART_2Nx2N, whose single PU covers the whole CU; the cases below
    // change only what differs.
    addr = 0;
    pw = w;
    ph = h;
    switch (part)
    {
    // Offsets count units in z-order, where each quadrant takes n / 4. The lower half therefore
    // starts at n / 2, and the right half at n / 4.
    case PART_2NxN:  ph = h / 2; addr = partIdx * n / 2; break;
    case PART_Nx2N:  pw = w / 2; addr = partIdx * n / 4; break;
    case PART_NxN:   pw = w / 2; ph = h / 2; addr = partIdx * n / 4; break;
    // A quarter of the height is half a quadrant down, which is n / 8 units on. In a 32x32 CU with
    // n = 64 that is unit 8, at row 2, or 8 samples down.
    case PART_2NxnU: ph = partIdx ? 3 * h / 4 : h / 4; addr = partIdx ? n / 8 : 0; break;
    // The last quarter starts half a quadrant below the lower half: for n = 64 this is 32 + 8 =
    // 40, at unit row 6, or sample row 24.
    case PART_2NxnD: ph = partIdx ? h / 4 : 3 * h / 4; addr = partIdx ? n / 2 + n / 8 : 0; break;
    case PART_nLx2N: pw = partIdx ? 3 * w / 4 : w / 4; addr = partIdx ? n / 16 : 0; break;
    // Half a quadrant to the right is n / 16 units. For n = 64 the second PU starts at 16 + 4 =
    // 20, which is unit column 6, or sample column 24.
    case PART_nRx2N: pw = partIdx ? w / 4 : 3 * w / 4; addr = partIdx ? n / 4 + n / 16 : 0; break;
    default: break;
    }
}

const PartSize ALL_PARTS[] = { PART_2Nx2N, PART_2NxN, PART_Nx2N, PART_NxN, PART_2NxnU, PART_2NxnD, PART_nLx2N, PART_nRx2N };

// Relies on the enumeration placing the four asymmetric shapes from PART_2NxnU onwards, after the
// symmetric ones.
bool isAmp(PartSize part) { return part >= PART_2NxnU; }

} // namespace

using CUFixture = PictureFixture;

// Compares getPartIndexAndSize with the listed table for CUs from 64x64 down to 8x8, using a
// standalone record sized for each depth.
TEST_F(CUFixture, PartIndexAndSizeAsListedForEveryShapeAndSize)
{
    for (uint32_t depth = 0; depth <= 3; depth++)
    {
        uint32_t units = unitsOfDepth(depth);
        int width = 64 >> depth;
        TComDataCU rec;
        ASSERT_TRUE(rec.create(units, width, width, 4));
        for (PartSize part : ALL_PARTS)
        {
            // A quarter of 8 samples is 2, smaller than the 4x4 unit in which the record stores
            // its data, so asymmetric shapes are left out at this size.
            if (isAmp(part) && width == 8)
                continue;
            // The record is reset before the shape is set, since the reset would otherwise wipe
            // the shape.
            rec.initEstData(depth, SLICE_QP);
            rec.setPartSizeSubParts(part, 0, depth);
            EXPECT_EQ(getNumPartInter(part), part == PART_2Nx2N ? 1 : part == PART_NxN ? 4 : 2);
            for (int partIdx = 0; partIdx < getNumPartInter(part); partIdx++)
            {
                uint32_t addr, listedAddr;
                int w, h, listedW, listedH;
                rec.getPartIndexAndSize(partIdx, addr, w, h);
                listedPartIndexAndSize(part, partIdx, units, width, width, listedAddr, listedW, listedH);
                EXPECT_EQ(addr, listedAddr) << width << " part " << part << " pu " << partIdx;
                EXPECT_EQ(w, listedW) << width << " part " << part << " pu " << partIdx;
                EXPECT_EQ(h, listedH) << width << " part " << part << " pu " << partIdx;
            }
        }
    }
    EXPECT_EQ(getNumPartInter(PART_NOT_SET), 0);
}

// Writes each PU with a value that identifies it, then visits all units of the CTU and compares
// them with the geometry. This catches units that were missed as well as writes outside the PU or
// the CU.
TEST_F(CUFixture, PUSettersWriteExactlyTheUnitsOfTheirPU)
{
    TComDataCU& cu = ctu(4);
    cu.initCU(&pic, 4);
    for (uint32_t depth = 0; depth <= 3; depth++)
    {
        uint32_t units = unitsOfDepth(depth);
        int width = 64 >> depth;
        // Starting at the last quadrant gives a nonzero offset below depth 0: 192, 48 and 12 for
        // depths 1, 2 and 3. Setters that ignore the CU start would fail here.
        uint32_t cuStart = depth ? 3 * units : 0; // the last quadrant at that depth
        for (PartSize part : ALL_PARTS)
        {
            if (isAmp(part) && width == 8)
                continue;
            cu.setPartSizeSubParts(part, cuStart, depth);
            // 0xFF is no direction written below, so units still holding it were not touched for
            // this shape.
            memset(cu.m_interDirs, 0xFF, cu.m_numParts);
            TComMvField field;
            for (int partIdx = 0; partIdx < getNumPartInter(part); partIdx++)
            {
                uint32_t addr;
                int w, h;
                listedPartIndexAndSize(part, partIdx, units, width, width, addr, w, h);
                cu.setInterDirSubParts(partIdx + 1, cuStart + addr, partIdx, depth);
                // The vector holds partIdx + 1 and the reference index partIdx, so both tell the
                // PUs apart.
                field.setMvField(MV((int16_t)(partIdx + 1), 0), partIdx);
                cu.m_motion[REF_PIC_LIST_1].setAllMvField(field, part, cuStart + addr, depth, partIdx);
            }
            uint32_t cuRaster = g_zscanToRaster[cuStart];
            for (uint32_t z = 0; z < cu.m_numParts; z++)
            {
                uint32_t r = g_zscanToRaster[z];
                // The position relative to the CU is computed signed, because units to the left of
                // or above the CU must come out negative and count as outside.
                int x = (int)(r % 16) * 4 - (int)(cuRaster % 16) * 4;
                int y = (int)(r / 16) * 4 - (int)(cuRaster / 16) * 4;
                bool inside = x >= 0 && y >= 0 && x < width && y < width;
                int expected = inside ? puOfSample(part, x, y, width, width) + 1 : 0xFF;
                ASSERT_EQ(cu.m_interDirs[z], expected) << width << " part " << part << " unit " << z;
                // Motion is compared only inside the CU. Unlike the directions it is not refilled
                // between shapes, so units outside may still hold values from an earlier round.
                if (inside)
                {
                    EXPECT_EQ(cu.m_motion[REF_PIC_LIST_1].m_mvs[z].x, expected) << width << " part " << part;
                    EXPECT_EQ(cu.m_motion[REF_PIC_LIST_1].m_refIndices[z], expected - 1) << width << " part " << part;
                }
            }
        }
    }
}

// Uses the corner, middle and last-column CTUs of a picture three CTUs wide. CTU 4 has all four
// neighbours, and initCU must also leave every unit at its starting values.
TEST_F(CUFixture, InitCULinksNeighbourCtus)
{
    ctu(0).initCU(&pic, 0);
    EXPECT_EQ(ctu(0).m_leftCtu, nullptr);
    EXPECT_EQ(ctu(0).m_aboveCtu, nullptr);
    EXPECT_EQ(ctu(0).m_aboveLeftCtu, nullptr);
    EXPECT_EQ(ctu(0).m_aboveRightCtu, nullptr);

    ctu(4).initCU(&pic, 4);
    EXPECT_EQ(ctu(4).m_pelX, 64u);
    EXPECT_EQ(ctu(4).m_pelY, 64u);
    EXPECT_EQ(ctu(4).m_leftCtu, &ctu(3));
    EXPECT_EQ(ctu(4).m_aboveCtu, &ctu(1));
    EXPECT_EQ(ctu(4).m_aboveLeftCtu, &ctu(0));
    EXPECT_EQ(ctu(4).m_aboveRightCtu, &ctu(2));
    // The maximum cost marks a record that has not been evaluated; copyPartFrom leaves such a cost
    // out of its sum.
    EXPECT_EQ(ctu(4).m_rdCost, MAX_RD_COST);
    EXPECT_EQ(ctu(4).m_qps[255], SLICE_QP);
    EXPECT_EQ(ctu(4).m_widths[17], 64);
    EXPECT_EQ(ctu(4).m_predModes[17], MODE_NOT_SET);
    EXPECT_EQ(ctu(4).m_motion[0].m_refIndices[17], -1);

    // CTU 5 ends its row, so it has no above-right CTU, although the next address after the one
    // above does exist at the start of the row.
    ctu(5).initCU(&pic, 5);
    EXPECT_EQ(ctu(5).m_aboveRightCtu, nullptr);
    EXPECT_EQ(ctu(5).m_aboveLeftCtu, &ctu(1));
}

namespace {

enum Neighbour { LEFT, ABOVE, ABOVE_LEFT, ABOVE_RIGHT, BELOW_LEFT };

// One neighbour query with its expected answer: the CTU that owns the unit and the unit's position
// there. The owner position is not checked when the neighbour is missing.
struct NeighbourCase
{
    const char* what;
    uint32_t ctuAddr;
    uint32_t x, y;       // unit column and row in the CTU
    Neighbour which;
    int ownerCtu;        // -1: missing
    uint32_t ownerX, ownerY;
};

// Inside one CTU a neighbour is available only if its z-order index is lower. From (1, 2), index
// 9, the above-right unit (2, 1) has index 6 and is coded; from (5, 3), index 27, the unit (6, 2)
// has index 28 and is not.
const NeighbourCase NEIGHBOUR_CASES[] =
{
    { "first CTU has no left",                 0, 0, 0, LEFT,        -1, 0, 0 },
    { "first CTU has no above",                0, 0, 0, ABOVE,       -1, 0, 0 },
    { "first CTU has no above-left",           0, 0, 0, ABOVE_LEFT,  -1, 0, 0 },
    { "first CTU has no above-right",          0, 0, 0, ABOVE_RIGHT, -1, 0, 0 },
    { "first CTU has no below-left CTU",       0, 0, 0, BELOW_LEFT,  -1, 0, 0 },
    { "left CTU, last column",                 4, 0, 0, LEFT,         3, 15, 0 },
    { "above CTU, last row",                   4, 0, 0, ABOVE,        1, 0, 15 },
    { "above-left CTU, last unit",             4, 0, 0, ABOVE_LEFT,   0, 15, 15 },
    { "above-left in the above CTU",           4, 5, 0, ABOVE_LEFT,   1, 4, 15 },
    { "above-left in the left CTU",            4, 0, 5, ABOVE_LEFT,   3, 15, 4 },
    { "above-right in the above CTU",          4, 0, 0, ABOVE_RIGHT,  1, 1, 15 },
    { "above-right CTU for the top-right unit", 4, 15, 0, ABOVE_RIGHT, 2, 0, 15 },
    { "above-right not coded yet",             4, 5, 3, ABOVE_RIGHT, -1, 0, 0 },
    { "above-right coded before",              4, 1, 2, ABOVE_RIGHT,  4, 2, 1 },
    { "above-right right of the CTU below row 0", 4, 15, 4, ABOVE_RIGHT, -1, 0, 0 },
    { "above-right beyond the picture width",  2, 11, 0, ABOVE_RIGHT, -1, 0, 0 },
    { "above-right in the last CTU column",    5, 15, 0, ABOVE_RIGHT, -1, 0, 0 },
    { "below-left in the left CTU",            4, 0, 0, BELOW_LEFT,   3, 15, 1 },
    { "below-left coded before",               4, 4, 1, BELOW_LEFT,   4, 3, 2 },
    { "below-left not coded yet",              4, 2, 1, BELOW_LEFT,  -1, 0, 0 },
    { "below-left never from the CTU below",   4, 0, 15, BELOW_LEFT, -1, 0, 0 },
    { "below-left beyond the picture height",  6, 0, 3, BELOW_LEFT,  -1, 0, 0 },
};

} // namespace

TEST_F(CUFixture, NeighboursAtCtuAndPictureBorders)
{
    // Every CTU is initialised first, because the lookups treat a CTU without a slice as missing
    // when restricted, and the links must be in place.
    for (uint32_t addr = 0; addr < pic.getNumCUsInFrame(); addr++)
        ctu(addr).initCU(&pic, addr);

    for (const NeighbourCase& c : NEIGHBOUR_CASES)
    {
        const TComDataCU& cu = ctu(c.ctuAddr);
        uint32_t cur = unitAt(c.x, c.y);
        // This is no valid unit index, so a lookup that returns an owner but forgets to set the
        // index fails the comparison below.
        uint32_t idx = 12345;
        const TComDataCU* owner = nullptr;
        switch (c.which)
        {
        case LEFT:        owner = cu.getPULeft(idx, cur); break;
        case ABOVE:       owner = cu.getPUAbove(idx, cur); break;
        case ABOVE_LEFT:  owner = cu.getPUAboveLeft(idx, cur); break;
        case ABOVE_RIGHT: owner = cu.getPUAboveRight(idx, cur); break;
        case BELOW_LEFT:  owner = cu.getPUBelowLeft(idx, cur); break;
        }
        if (c.ownerCtu < 0)
        {
            EXPECT_EQ(owner, nullptr) << c.what;
            continue;
        }
        EXPECT_EQ(owner, &ctu((uint32_t)c.ownerCtu)) << c.what;
        EXPECT_EQ(idx, unitAt(c.ownerX, c.ownerY)) << c.what;
    }
}

// The Adi lookups take an offset in units along the border, so they can move into the next CTU or
// stay within the same one.
TEST_F(CUFixture, OffsetNeighboursReachFurtherAlongTheBorder)
{
    for (uint32_t addr = 0; addr < pic.getNumCUsInFrame(); addr++)
        ctu(addr).initCU(&pic, addr);
    const TComDataCU& cu = ctu(4);
    uint32_t idx;

    // the top-right unit of the CTU's last 16x16 block column, 3 units further: above-right CTU
    EXPECT_EQ(cu.getPUAboveRightAdi(idx, unitAt(15, 0), 3), &ctu(2));
    // Column 15 + 3 = 18 lies in the next CTU at column 18 - 16 = 2, and the row above is that
    // CTU's last, 15.
    EXPECT_EQ(idx, unitAt(2, 15));
    EXPECT_EQ(cu.getPUAboveRightAdi(idx, unitAt(11, 0), 3), &ctu(1));
    EXPECT_EQ(idx, unitAt(14, 15));
    // first column, 4 units down: the left CTU; 16 down would be the CTU below
    EXPECT_EQ(cu.getPUBelowLeftAdi(idx, unitAt(0, 3), 4), &ctu(3));
    // Row 3 + 4 = 7 is still inside the left CTU, whose nearest column is 15.
    EXPECT_EQ(idx, unitAt(15, 7));
    EXPECT_EQ(cu.getPUBelowLeftAdi(idx, unitAt(0, 12), 4), nullptr);
    // A failed lookup also marks the index, so it cannot be mistaken for a unit.
    EXPECT_EQ(idx, NOT_VALID);

    // a 16x16 TU at unit (4, 4) and one of its 8x8 quarters
    uint32_t lt, rt, lb;
    // Depth 2 means 16 samples or 4 units, so the far corners lie 3 units from the start, at
    // column 7 and row 7.
    cu.deriveLeftRightTopIdxAdi(lt, rt, unitAt(4, 4), 2);
    cu.deriveLeftBottomIdxAdi(lb, unitAt(4, 4), 2);
    EXPECT_EQ(lt, unitAt(4, 4));
    EXPECT_EQ(rt, unitAt(7, 4));
    EXPECT_EQ(lb, unitAt(4, 7));
    // At depth 3 the block is 2 units wide, so the right corner is one column on, from 6 to 7.
    cu.deriveLeftRightTopIdxAdi(lt, rt, unitAt(6, 6), 3);
    EXPECT_EQ(rt, unitAt(7, 6));
}

// A working record holds only its own units. A neighbour inside it is returned with an index
// counted from the record's start, while one outside comes from the CTU record with an index
// counted from the CTU's start.
TEST_F(CUFixture, NeighbourInsideTheWorkingCUComesFromItsOwnRecord)
{
    ctu(4).initCU(&pic, 4);
    TComDataCU sub;
    ASSERT_TRUE(sub.create(64, 32, 32, 4));
    // Quadrant 3 at depth 1 starts at unit 3 * 64 = 192, and its samples start 32 to the right of
    // and below the CTU origin at 64, which gives 96.
    sub.initSubCU(ctu(4), 3, 1, SLICE_QP); // units (8..15, 8..15)
    ASSERT_EQ(sub.m_absPartIdx, 192u);
    EXPECT_EQ(sub.m_pelX, 96u);
    EXPECT_EQ(sub.m_pelY, 96u);

    uint32_t idx;
    // The unit asked about is given by its index in the CTU, even though the record covers just a
    // quarter of it.
    EXPECT_EQ(sub.getPULeft(idx, unitAt(9, 8)), &sub);
    EXPECT_EQ(idx, unitAt(8, 8) - 192);
    EXPECT_EQ(sub.getPULeft(idx, unitAt(8, 8)), &ctu(4));
    EXPECT_EQ(idx, unitAt(7, 8));
    EXPECT_EQ(sub.getPUAbove(idx, unitAt(8, 8)), &ctu(4));
    EXPECT_EQ(idx, unitAt(8, 7));
}

TEST_F(CUFixture, SliceRestrictionTreatsCtusWithoutSliceAsMissing)
{
    for (uint32_t addr = 0; addr < pic.getNumCUsInFrame(); addr++)
        ctu(addr).initCU(&pic, addr);
    // Clearing the slice makes these CTUs count as not yet coded, while the links from CTU 4 to
    // them remain.
    ctu(3).m_slice = nullptr;
    ctu(1).m_slice = nullptr;
    uint32_t idx;
    EXPECT_EQ(ctu(4).getPULeft(idx, 0, true), nullptr);
    EXPECT_EQ(ctu(4).getPULeft(idx, 0, false), &ctu(3));
    EXPECT_EQ(ctu(4).getPUAbove(idx, 0, true), nullptr);
    EXPECT_EQ(ctu(4).getPUAbove(idx, 0, false, false, true), nullptr); // the filters' restriction
    EXPECT_EQ(ctu(4).getPUAbove(idx, 0, false), &ctu(1));
    // With the slice restored the restriction no longer hides CTU 1, so the null below comes only
    // from the fourth argument.
    ctu(1).m_slice = pic.getSlice();
    EXPECT_EQ(ctu(4).getPUAbove(idx, 0, true, true), nullptr); // the CTU row above hidden
}

TEST_F(CUFixture, QpPredictionFallsBackToTheSliceQpAtPictureAndWavefrontRowStarts)
{
    TComDataCU& first = codeCtu(0, MODE_INTRA, 40);
    // Initialising again clears the coded state, so the QP of 40 set just before must not come
    // back as a prediction.
    first.initCU(&pic, 0);
    EXPECT_EQ(first.getRefQP(0), SLICE_QP);

    codeCtu(0, MODE_INTRA, 40);
    codeCtu(1, MODE_INTRA, 41);
    codeCtu(2, MODE_INTRA, 42);
    TComDataCU& rowStart = ctu(3);
    rowStart.initCU(&pic, 3);
    // The last coded CU is searched in coding order, so at a row start it is the end of the
    // previous row, CTU 2, and not a spatial neighbour.
    EXPECT_EQ(rowStart.getLastCodedQP(0), 42);
    EXPECT_EQ(rowStart.getRefQP(0), 42);

    // With wavefronts each CTU row starts on its own, so the QP left by the previous row may not
    // be used for the prediction.
    pps.m_entropyCodingSync = true;
    EXPECT_EQ(rowStart.getRefQP(0), SLICE_QP);
    codeCtu(3, MODE_INTER, 36);
    ctu(4).initCU(&pic, 4);
    EXPECT_EQ(ctu(4).getRefQP(0), 36); // only row starts are cut off
}

// The prediction is the rounded mean of the left and above QPs. A neighbour outside the current
// CTU is replaced by the last coded QP.
TEST_F(CUFixture, QpPredictionInsideACtuUsesLeftAboveAndTheLastCodedGroup)
{
    pps.m_dqpDepth = 2; // 16x16 quantization groups of 16 units
    codeCtu(3, MODE_INTRA, 44);
    TComDataCU& cu = ctu(4);
    cu.initCU(&pic, 4);
    // The prediction mode has to be set along with the QP, because the search for the last coded
    // QP passes over units whose mode is not set.
    cu.setPredModeSubParts(MODE_INTRA, 0, 2);
    cu.setQPSubParts(20, 0, 2);
    cu.setPredModeSubParts(MODE_INTER, 16, 2);
    cu.setQPSubParts(24, 16, 2);

    // group at units (4, 0): left (3, 0) in group 0, above in the CTU above: last coded = 20
    EXPECT_EQ(cu.getRefQP(16), 20);
    // group at units (0, 4): left in the left CTU -> last coded (24), above (0, 3) = 20
    EXPECT_EQ(cu.getRefQP(32), (24 + 20 + 1) >> 1);
    // a unit inside a group predicts from the group's first unit
    EXPECT_EQ(cu.getRefQP(37), cu.getRefQP(32));
    // first group of the CTU: both from the previous CTU
    EXPECT_EQ(cu.getRefQP(0), 44);
}

TEST_F(CUFixture, QpPredictionOfThirtyTwoSampleGroupsAcrossCtuBoundaries)
{
    // The groups adaptive quantisation codes: four per 64x64 CTU (64 units each), in z-order.
    // CTU 3 (the row start to the left) ends in QP 44, CTU 1 above is QP 41 throughout.
    pps.m_dqpDepth = 1;
    // QP 41 is part of no expected value, so a prediction that wrongly reads the CTU above gives a
    // different result.
    codeCtu(1, MODE_INTER, 41);
    codeCtu(3, MODE_INTRA, 44);
    const int qps[4] = { 20, 27, 33, 38 };
    // Each case codes the first codedGroups groups and then asks for one group. The averages work
    // out to 48 >> 1 = 24 and 61 >> 1 = 30.
    const struct { int group; int codedGroups; int expected; const char* why; } cases[] = {
        { 0, 0, 44, "left and above outside the CTU: both the last coded QP, of the CTU before" },
        { 1, 1, 20, "left is group 0; above outside the CTU: the last coded, group 0" },
        { 2, 2, (27 + 20 + 1) >> 1, "left outside the CTU: the last coded (group 1); above is group 0" },
        { 3, 3, (33 + 27 + 1) >> 1, "left is group 2, above is group 1" },
        { 2, 1, 20, "group 1 not coded yet: the last coded is group 0, as is above" },
    };
    for (const auto& c : cases)
    {
        TComDataCU& cu = ctu(4);
        // Starting afresh for each case removes the groups coded by the one before, which would
        // otherwise be found as last coded.
        cu.initCU(&pic, 4);
        for (int g = 0; g < c.codedGroups; g++)
        {
            cu.setPredModeSubParts(MODE_INTER, g * 64, 1);
            cu.setQPSubParts(qps[g], g * 64, 1);
        }
        EXPECT_EQ(cu.getRefQP(c.group * 64), c.expected) << c.why;
        // Every unit of a group predicts what its first unit does.
        EXPECT_EQ(cu.getRefQP(c.group * 64 + 63), c.expected) << c.why;
    }
    // With wavefronts the row start CTU 3 begins from the slice QP, and CTU 4 still from CTU 3.
    pps.m_entropyCodingSync = true;
    ctu(3).initCU(&pic, 3);
    EXPECT_EQ(ctu(3).getRefQP(0), SLICE_QP);
    // CTU 3 must be coded again, since initialising it for the row-start check cleared its QP and
    // modes.
    codeCtu(3, MODE_INTRA, 44);
    ctu(4).initCU(&pic, 4);
    EXPECT_EQ(ctu(4).getRefQP(0), 44);
}

// The search for the last coded QP runs back through a nested record, then through what precedes
// it in the CTU, and at last into the previous CTU.
TEST_F(CUFixture, LastCodedQpOfSmallRecordsSkipsUncodedUnits)
{
    pps.m_dqpDepth = 3; // 8x8 groups of 4 units
    ctu(4).initCU(&pic, 4);
    TComDataCU d1, d2;
    ASSERT_TRUE(d1.create(64, 32, 32, 4));
    ASSERT_TRUE(d2.create(16, 16, 16, 4));
    d1.initSubCU(ctu(4), 0, 1, SLICE_QP);
    d2.initSubCU(d1, 1, 2, SLICE_QP); // units 16..31
    d2.setDepthSubParts(3, 0);
    d2.setPredModeSubParts(MODE_INTRA, 0, 3);
    d2.setQPSubParts(27, 0, 3);
    d2.setDepthSubParts(3, 4); // not coded, 8x8 deep
    // The index counts from the start of the record. Going back from unit 8, units 4 to 7 have no
    // prediction mode and are skipped, so units 0 to 3 supply the 27.
    EXPECT_EQ(d2.getLastCodedQP(8), 27);
    // nothing coded before the record in its CTU: the last CU of the previous CTU
    codeCtu(3, MODE_INTER, 38);
    // Units 0 to 15 of the CTU, which precede this record, are uncoded too, so the search ends in
    // CTU 3.
    EXPECT_EQ(d2.getLastCodedQP(0), 38);
}

// CUs ahead of the first residual carry no QP of their own and take the predicted one. The walk
// goes through the CUs in z-order and ends at the first one with a coded block.
TEST_F(CUFixture, SetQpSubCUsStopsAtTheFirstCuWithResidual)
{
    TComDataCU& cu = ctu(4);
    cu.initCU(&pic, 4);
    for (uint32_t q = 0; q < 4; q++)
    {
        cu.setDepthSubParts(1, q * 64);
        cu.setQPSubParts(40, q * 64, 1);
    }
    // Only Cb is set in the second CU, so a chroma block alone must count as residual.
    cu.setCbfSubParts(1, TT_CB, 64, 1);
    // The flag is carried through the walk and must start false, or no CU would be changed.
    bool found = false;
    cu.setQPSubCUs(22, 0, 0, found);
    EXPECT_TRUE(found);
    EXPECT_EQ(cu.m_qps[0], 22);
    EXPECT_EQ(cu.m_qps[63], 22);
    EXPECT_EQ(cu.m_qps[64], 40);
    EXPECT_EQ(cu.m_qps[255], 40);
}

namespace {

// Describes the two neighbours and the expected list; distinct is 1 when both offer the same mode
// and 2 when they differ.
struct MpmCase
{
    int left;          // luma mode of an intra left neighbour; -1 inter, -2 intra PCM
    int above;
    int modes[3];
    int distinct;
};

// Equal angular modes give the mode and its two neighbours, wrapping within 2 to 34, so 2 yields
// 33 and 3. Equal modes below 2 give the fixed list 0, 1, 26. Different modes are kept in order,
// followed by the first of 0, 1 and 26 not yet present.
const MpmCase MPM_CASES[] =
{
    { 10, 10, { 10, 9, 11 }, 1 },
    { 2, 2,   { 2, 33, 3 }, 1 },
    { 34, 34, { 34, 33, 3 }, 1 },
    { 0, 0,   { 0, 1, 26 }, 1 },
    { 1, -1,  { 0, 1, 26 }, 1 },  // inter neighbour offers DC
    { -2, 1,  { 0, 1, 26 }, 1 },  // PCM neighbour offers DC
    { 10, 26, { 10, 26, 0 }, 2 },
    { 0, 26,  { 0, 26, 1 }, 2 },
    { 0, 1,   { 0, 1, 26 }, 2 },
    { 1, 26,  { 1, 26, 0 }, 2 },
};

void setNeighbourMode(TComDataCU& cu, uint32_t unit, int mode)
{
    cu.m_predModes[unit] = mode == -1 ? MODE_INTER : MODE_INTRA;
    cu.m_pcmFlags[unit] = mode == -2;
    // Inter and PCM units still store angular mode 10. If the predictor read it instead of
    // offering DC, the list would contain 10 and the case would fail.
    cu.m_lumaModes[unit] = (uint8_t)(mode < 0 ? 10 : mode);
}

} // namespace

TEST_F(CUFixture, MostProbableModesFromLeftAndAbove)
{
    TComDataCU& cu = ctu(4);
    cu.initCU(&pic, 4);
    // An interior unit is used so that both neighbours lie in this CTU and can be set directly.
    uint32_t target = unitAt(2, 2);
    for (const MpmCase& c : MPM_CASES)
    {
        setNeighbourMode(cu, unitAt(1, 2), c.left);
        setNeighbourMode(cu, unitAt(2, 1), c.above);
        int modes[3] = { -1, -1, -1 };
        int distinct = 0;
        cu.getIntraDirLumaPredictor(target, modes, &distinct);
        for (int k = 0; k < 3; k++)
            EXPECT_EQ(modes[k], c.modes[k]) << c.left << "/" << c.above << " entry " << k;
        EXPECT_EQ(distinct, c.distinct) << c.left << "/" << c.above;
    }
}

TEST_F(CUFixture, MostProbableModesIgnoreTheCtuRowAbove)
{
    TComDataCU& above = codeCtu(1, MODE_INTRA, SLICE_QP);
    // The unit above really holds mode 10. Were it read, both neighbours would agree and the list
    // would be 10, 9, 11 with one distinct mode.
    above.setLumaIntraDirSubParts(10, 0, 0);
    TComDataCU& cu = ctu(4);
    cu.initCU(&pic, 4);
    setNeighbourMode(cu, unitAt(1, 0), 10);
    int modes[3];
    int distinct = 0;
    cu.getIntraDirLumaPredictor(unitAt(2, 0), modes, &distinct);
    EXPECT_EQ(modes[0], 10);
    EXPECT_EQ(modes[1], DC_IDX);
    EXPECT_EQ(modes[2], PLANAR_IDX);
    EXPECT_EQ(distinct, 2);
}

TEST_F(CUFixture, ContextsFromLeftAndAboveUnits)
{
    codeCtu(3, MODE_INTER, SLICE_QP);
    // Unit (15, 0) of CTU 3 is the left neighbour of unit 0 in CTU 4. The split context counts the
    // neighbours that are deeper than the depth asked about.
    ctu(3).m_depths[unitAt(15, 0)] = 2;
    ctu(3).m_skipFlags[unitAt(15, 0)] = 1;
    TComDataCU& cu = ctu(4);
    cu.initCU(&pic, 4);
    EXPECT_EQ(cu.getCtxSplitFlag(0, 1), 1u); // CTU 1 above has no slice yet
    EXPECT_EQ(cu.getCtxSkipFlag(0), 1u);
    codeCtu(1, MODE_INTER, SLICE_QP).m_depths[unitAt(0, 15)] = 2;
    EXPECT_EQ(cu.getCtxSplitFlag(0, 1), 2u);
    // Neither neighbour, both at depth 2, is deeper than 3.
    EXPECT_EQ(cu.getCtxSplitFlag(0, 3), 0u);
    // The luma context is 1 for an unsplit transform tree and 0 below it, whereas for chroma it is
    // the depth itself.
    EXPECT_EQ(TComDataCU::getCtxQtCbf(TT_LUMA, 0), 1u);
    EXPECT_EQ(TComDataCU::getCtxQtCbf(TT_LUMA, 1), 0u);
    EXPECT_EQ(TComDataCU::getCtxQtCbf(TT_CB, 2), 2u);
}

TEST_F(CUFixture, ChromaModeListReplacesTheLumaMode)
{
    TComDataCU& cu = ctu(0);
    cu.initCU(&pic, 0);
    // The first column is the luma mode and the rest the expected list. An entry equal to the luma
    // mode would duplicate the last one, which derives from luma, so it is replaced by 34.
    const uint32_t cases[][6] = {
        { 26, 0, 34, 10, 1, 36 },
        { 0, 34, 26, 10, 1, 36 },
        { 1, 0, 26, 10, 34, 36 },
        { 5, 0, 26, 10, 1, 36 },
    };
    for (const auto& c : cases)
    {
        cu.m_lumaModes[0] = (uint8_t)c[0];
        uint32_t list[NUM_CHROMA_MODE];
        cu.getAllowedChromaDir(0, list);
        for (int k = 0; k < NUM_CHROMA_MODE; k++)
            EXPECT_EQ(list[k], c[k + 1]) << "luma " << c[0] << " entry " << k;
    }
}

TEST_F(CUFixture, ScanFollowsTheModeOnlyForSmallIntraBlocks)
{
    TComDataCU& cu = ctu(0);
    cu.initCU(&pic, 0);
    // Depth 3 makes units 0 to 3 one 8x8 CU, so the chroma queries at unit 2 have to find their
    // way back to unit 0.
    cu.setDepthSubParts(3, 0);
    // The rows probe both sides of the limits: modes 22 to 30 give scan 1 and 6 to 14 give scan 2,
    // with 21, 31 and 15 just outside. Luma follows the mode up to width 8, chroma only at width
    // 4.
    struct { uint32_t lumaMode, chromaMode, width; bool luma, intra; uint32_t scan; } cases[] = {
        { 26, 0, 4, true, false, 0 },   // inter: diagonal
        { 26, 0, 4, true, true, 1 },
        { 22, 0, 8, true, true, 1 },
        { 21, 0, 8, true, true, 0 },
        { 30, 0, 4, true, true, 1 },
        { 31, 0, 4, true, true, 0 },
        { 10, 0, 8, true, true, 2 },
        { 6, 0, 4, true, true, 2 },
        { 15, 0, 4, true, true, 0 },
        { 26, 0, 16, true, true, 0 },
        { 26, DM_CHROMA_IDX, 4, false, true, 1 },
        { 10, 26, 4, false, true, 1 },
        { 10, 26, 8, false, true, 0 },
        { 26, 10, 4, false, true, 2 },
    };
    for (const auto& c : cases)
    {
        cu.setLumaIntraDirSubParts(c.lumaMode, 0, 3);
        cu.setChromIntraDirSubParts(c.chromaMode, 0, 3);
        // chroma DM reads the luma mode of the CU's first unit, not the unit asked about
        cu.m_lumaModes[2] = 0;
        EXPECT_EQ(cu.getCoefScanIdx(c.luma ? 0 : 2, c.width, c.luma, c.intra), c.scan)
            << c.lumaMode << "/" << c.chromaMode << " width " << c.width << (c.luma ? " luma" : " chroma");
    }
}

TEST_F(CUFixture, SizeIndexBipredRestrictionAndMinimumTuSize)
{
    // The minimum TU size is the CU's log2 size less the allowed splits, held between 2 and 5. A
    // 32x32 intra CU with TU depth 3 gives 5 - 2 = 3, while an 8x8 inter CU gives 3 - 2 = 1,
    // raised to 2.
    struct { uint32_t depth; PartSize part; PredMode mode; uint32_t tuDepth; uint32_t sizeIdx; bool bipredRestricted; uint32_t log2MinTu; } cases[] = {
        { 0, PART_2Nx2N, MODE_INTRA, 1, 5, false, 5 },  // 64: capped at the largest TU
        { 1, PART_2Nx2N, MODE_INTRA, 1, 4, false, 5 },
        { 1, PART_2Nx2N, MODE_INTRA, 3, 4, false, 3 },
        { 3, PART_NxN, MODE_INTRA, 1, 1, true, 2 },     // 8x8 NxN: implied split
        { 3, PART_2Nx2N, MODE_INTRA, 1, 2, false, 3 },
        { 2, PART_Nx2N, MODE_INTER, 1, 3, false, 3 },   // inter split implied at depth 1
        { 2, PART_Nx2N, MODE_INTER, 2, 3, false, 3 },
        { 3, PART_2Nx2N, MODE_INTER, 3, 2, false, 2 },
        { 3, PART_2NxN, MODE_INTER, 2, 2, true, 2 },
        { 3, PART_Nx2N, MODE_INTER, 2, 2, true, 2 },
        { 2, PART_2NxN, MODE_INTER, 2, 3, false, 3 },
        { 2, PART_2NxnU, MODE_INTER, 2, 3, false, 3 },
    };
    for (const auto& c : cases)
    {
        TComDataCU rec;
        ASSERT_TRUE(rec.create(unitsOfDepth(c.depth), 64 >> c.depth, 64 >> c.depth, 4));
        // The record is not derived from a CTU here, so the picture and slice that lead to the
        // parameter sets are attached by hand.
        rec.m_pic = &pic;
        rec.m_slice = pic.getSlice();
        rec.initEstData(c.depth, SLICE_QP);
        rec.setPartSizeSubParts(c.part, 0, c.depth);
        rec.setPredModeSubParts(c.mode, 0, c.depth);
        // Both limits get the same value, and the prediction mode of the case decides which one is
        // used.
        sps.m_maxTuDepthIntra = sps.m_maxTuDepthInter = c.tuDepth;
        std::string what = std::to_string(64 >> c.depth) + " part " + std::to_string(c.part);
        EXPECT_EQ(rec.getIntraSizeIdx(0), c.sizeIdx) << what;
        EXPECT_EQ(rec.getQuadtreeTULog2MinSizeInCU(0), c.log2MinTu) << what << " tu depth " << c.tuDepth;
        for (int pu = 0; pu < getNumPartInter(c.part); pu++)
            EXPECT_EQ(rec.isBipredRestriction(pu), c.bipredRestricted) << what;
    }
}

// Vectors are in quarter samples, hence the factor 4. The limits let the 64x64 block move fully
// outside the picture and 7 samples further.
TEST_F(CUFixture, ClipMvKeepsTheBlockInsideThePaddedPicture)
{
    TComDataCU& cu = ctu(4);
    cu.initCU(&pic, 4);
    MV mv(-10000, 10000);
    cu.clipMv(mv);
    // From x = 64 the block may reach x = -71, a move of 135 samples or -540 in vector units.
    EXPECT_EQ(mv.x, -(64 + 64 + 7) * 4);
    EXPECT_EQ(mv.y, (HEIGHT - 64 + 7) * 4);
    mv = MV(10000, -10000);
    cu.clipMv(mv, 1);
    EXPECT_EQ(mv.x, (WIDTH - 64 + 7) * 4);
    EXPECT_EQ(mv.y, -(64 + 64 + 7) * 4);
    mv = MV(0, 10000);
    cu.clipMv(mv, 2); // rows 0 and 1 only: bottom at 128
    // The limit is measured from the bottom of the allowed rows instead of the picture height: 71
    // samples, or 284.
    EXPECT_EQ(mv.y, (128 - 64 + 7) * 4);
    mv = MV(12, -8);
    // A vector within the limits must pass through unchanged.
    cu.clipMv(mv);
    EXPECT_EQ(mv, MV(12, -8));
}

// A reset leaves coefficients and PCM samples in place, so a copy must carry exactly those that
// the cbf, PCM and bypass flags make count: luma per unit, chroma per 8x8 node, PCM per CU.
TEST_F(CUFixture, CopiesCarryOnlyTheResidualTheFlagsMakeCount)
{
    // Bits and units are numbered from the start of the sub-CU, in z-order.
    struct Case
    {
        uint32_t depth;     // of the 16x16 or 8x8 sub-CU
        uint32_t tuUnits;   // units per TU
        uint32_t lumaTus;   // bit t: TU t has a luma cbf
        uint32_t chromaUnit; // the one unit given a Cb cbf, or none
        bool pcm;
    };
    const uint32_t NONE = ~0u;
    // In the second case the mask 0xA selects units 4 to 7 and 12 to 15, and Cb unit 8 selects the
    // chroma of units 8 to 11. In the fourth, units 0 and 3 carry luma, and Cb unit 2 brings along
    // the chroma of all four units.
    const Case cases[] = {
        { 2, 4, 0x0, NONE, false },  // nothing coded: nothing carried
        { 2, 4, 0xA, 8, false },     // 8x8 TUs 1 and 3 in luma, TU 2 in Cb
        { 2, 16, 0x1, 0, false },    // one 16x16 TU
        { 3, 1, 0x9, 2, false },     // 4x4 luma TUs: their shared chroma block with the cbf on one unit
        { 3, 4, 0x0, NONE, true },   // a PCM CU: its samples, no coefficients
    };
    for (const Case& c : cases)
    {
        ctu(4).initCU(&pic, 4);
        const uint32_t units = unitsOfDepth(c.depth);
        const uint32_t size = 64 >> c.depth;
        // Fresh records for each case keep coefficients copied by one case from showing up in the
        // next.
        TComDataCU grandParent, parent, sub;
        ASSERT_TRUE(grandParent.create(64, 32, 32, 4));
        ASSERT_TRUE(parent.create(units * 4, size * 2, size * 2, 4));
        ASSERT_TRUE(sub.create(units, size, size, 4));
        grandParent.initSubCU(ctu(4), 0, 1, SLICE_QP);
        // A sub-CU is set up from the record one depth above it, so the 8x8 cases need the extra
        // 32x32 level between the CTU and the parent.
        parent.initSubCU(c.depth == 2 ? ctu(4) : grandParent, 0, c.depth - 1, SLICE_QP);
        sub.initSubCU(parent, 1, c.depth, SLICE_QP);
        for (uint32_t i = 0; i < size * size; i++)
        {
            // Every sample and coefficient is made nonzero, so a zero in the parent can only mean
            // that it was not carried over.
            sub.m_coeffY[i] = (int32_t)i + 1;
            sub.m_pcmSampleY[i] = (pixel)(i % 200 + 1);
        }
        // Cr is filled like Cb but gets no cbf in any case, so the parent's Cr must stay zero
        // throughout.
        for (uint32_t i = 0; i < size * size / 4; i++)
            sub.m_coeffCb[i] = sub.m_coeffCr[i] = -(int32_t)i - 1;
        for (uint32_t u = 0; u < units; u++)
            if (c.lumaTus >> (u / c.tuUnits) & 1)
                sub.m_cbfBits[0][u] = 1;
        if (c.chromaUnit != NONE)
            sub.m_cbfBits[1][c.chromaUnit] = 1;
        sub.setIPCMFlagSubParts(c.pcm, 0, c.depth);

        parent.initEstData(c.depth - 1, SLICE_QP);
        // The sub-CU goes to quadrant 1, which is why the parent is read from unit offset units,
        // with 16 luma and 4 chroma values per unit.
        parent.copyPartFrom(sub, 1, true);
        const std::string what = std::to_string(size) + " luma TUs " + std::to_string(c.lumaTus);
        for (uint32_t u = 0; u < units; u++)
        {
            const bool luma = c.lumaTus >> (u / c.tuUnits) & 1;
            // Dividing by 4 maps a unit to its 8x8 node, whose 4x4 chroma block is shared by the
            // four units.
            const bool cb = c.chromaUnit != NONE && u / 4 == c.chromaUnit / 4;
            for (uint32_t k = 0; k < 16; k++)
            {
                EXPECT_EQ(parent.m_coeffY[(units + u) * 16 + k], luma ? sub.m_coeffY[u * 16 + k] : 0) << what << " unit " << u;
                EXPECT_EQ(parent.m_pcmSampleY[(units + u) * 16 + k], c.pcm ? sub.m_pcmSampleY[u * 16 + k] : 0) << what;
            }
            for (uint32_t k = 0; k < 4; k++)
            {
                EXPECT_EQ(parent.m_coeffCb[(units + u) * 4 + k], cb ? sub.m_coeffCb[u * 4 + k] : 0) << what << " unit " << u;
                EXPECT_EQ(parent.m_coeffCr[(units + u) * 4 + k], 0) << what << " unit " << u;
            }
        }
    }
}

TEST_F(CUFixture, CopiesPlaceQuadrantsAndSumOnlyEvaluatedCosts)
{
    ctu(4).initCU(&pic, 4);
    TComDataCU parent, sub;
    ASSERT_TRUE(parent.create(64, 32, 32, 4));
    ASSERT_TRUE(sub.create(16, 16, 16, 4));
    parent.initSubCU(ctu(4), 1, 1, SLICE_QP); // units 64..127 of the CTU
    // Quadrant 3 covers units 48 to 63 of the parent, which are 112 to 127 of the CTU.
    sub.initSubCU(parent, 3, 2, 33);
    sub.setPredModeSubParts(MODE_INTRA, 0, 2);
    // Without these flags the coefficients set below would not count as residual and would be left
    // behind by the copy.
    sub.setCbfSubParts(1, TT_LUMA, 0, 2);
    sub.setCbfSubParts(1, TT_CR, 0, 2);
    sub.m_coeffY[0] = 7;
    sub.m_coeffCr[3] = -5;
    sub.m_motion[REF_PIC_LIST_0].m_mvs[15] = MV(3, 4);
    sub.m_rdCost = 1000;
    sub.m_distortion = 600;
    sub.m_bits = 40;

    parent.initEstData(1, SLICE_QP);
    parent.copyPartFrom(sub, 3, true);
    EXPECT_EQ(parent.m_qps[48], 33);
    // Unit 47 is the last one before the quadrant and must keep the parent's own QP.
    EXPECT_EQ(parent.m_qps[47], SLICE_QP);
    EXPECT_EQ(parent.m_predModes[63], MODE_INTRA);
    EXPECT_EQ(parent.m_depths[48], 2);
    EXPECT_EQ(parent.m_coeffY[48 * 16], 7);
    EXPECT_EQ(parent.m_coeffCr[48 * 4 + 3], -5);
    EXPECT_EQ(parent.m_motion[REF_PIC_LIST_0].m_mvs[63], MV(3, 4));
    EXPECT_EQ(parent.m_rdCost, 1000u);
    EXPECT_EQ(parent.m_distortion, 600u);

    TComDataCU outside;
    ASSERT_TRUE(outside.create(16, 16, 16, 4));
    // Its cost is still the maximum that marks an unevaluated record. Adding that to the parent
    // would swamp the real sum of 1000.
    outside.initSubCU(parent, 2, 2, SLICE_QP); // never evaluated
    parent.copyPartFrom(outside, 2, true);
    EXPECT_EQ(parent.m_rdCost, 1000u);
    parent.copyPartFrom(sub, 1, false);
    EXPECT_EQ(parent.m_rdCost, 1000u);
    // The false flag keeps the cost out of the sum but not the bits: 40 from the first copy and 40
    // from this one.
    EXPECT_EQ(parent.m_bits, 80u);

    // The parent writes itself back at its own position, so each index moves by 64 units. Unit 63,
    // just before it, stays as it was.
    parent.copyToPic();
    EXPECT_EQ(ctu(4).m_qps[64 + 48], 33);
    EXPECT_EQ(ctu(4).m_coeffCr[(64 + 48) * 4 + 3], -5);
    EXPECT_EQ(ctu(4).m_coeffY[(64 + 48) * 16], 7);
    EXPECT_EQ(ctu(4).m_qps[63], SLICE_QP);
    EXPECT_EQ(ctu(4).m_rdCost, 1000u);

    // one NxN part only
    sub.setQPSubParts(12, 0, 2);
    // Resetting the CTU returns its QPs to the slice QP, so a unit changed by the partial copy
    // stands out.
    ctu(4).initCU(&pic, 4);
    TComDataCU cu8;
    ASSERT_TRUE(cu8.create(4, 8, 8, 4));
    cu8.initSubCU(sub, 0, 3, 12);
    // Copies part 2 at one level below the CU. The record starts at unit 64 + 48 = 112 and has 4
    // units, so only unit 114 may change.
    cu8.copyToPic(2, 1);
    uint32_t start = cu8.m_absPartIdx;
    EXPECT_EQ(ctu(4).m_qps[start + 2], 12);
    EXPECT_EQ(ctu(4).m_qps[start + 1], SLICE_QP);
    EXPECT_EQ(ctu(4).m_qps[start + 3], SLICE_QP);
}

