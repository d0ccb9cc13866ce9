// Merge and motion-vector predictor lists against hand-built neighbourhoods: availability of the
// neighbours, pruning, merge estimation regions, second-PU exclusions, combined and zero merge
// candidates, temporal motion with its positions, list choice, scaling and long-term rules, and the
// predictor list's scaled fallbacks and duplicate removal.
#include "PartGeometry.h"
#include "picture_helpers.h"

#include <gtest/gtest.h>

#include <ostream>
#include <vector>

using namespace ovra;

namespace ovra {

static void PrintTo(const MV& mv, std::ostream* os) { *os << "(" << mv.x << "," << mv.y << ")"; }

} // namespace ovra

namespace {

// Motion painted onto units (direction 0 paints intra), and the form a merge candidate is read in.
struct Motion
{
    int dir;
    MV mv[2];
    int ref[2];

    bool operator==(const Motion& o) const
    {
        return dir == o.dir && mv[0] == o.mv[0] && mv[1] == o.mv[1] && ref[0] == o.ref[0] && ref[1] == o.ref[1];
    }
};

std::ostream& operator<<(std::ostream& os, const Motion& m)
{
    os << "{dir " << m.dir;
    for (int l = 0; l < 2; l++)
        if (m.dir & (1 << l))
            os << " L" << l << " (" << m.mv[l].x << "," << m.mv[l].y << ") ref " << m.ref[l];
    return os << "}";
}

const Motion NONE = { 0, {}, { -1, -1 } };

Motion l0(int x, int y, int ref) { return { 1, { MV((int16_t)x, (int16_t)y), MV() }, { ref, -1 } }; }
Motion l1(int x, int y, int ref) { return { 2, { MV(), MV((int16_t)x, (int16_t)y) }, { -1, ref } }; }
Motion bi(int x0, int y0, int r0, int x1, int y1, int r1)
{
    return { 3, { MV((int16_t)x0, (int16_t)y0), MV((int16_t)x1, (int16_t)y1) }, { r0, r1 } };
}
Motion zeroP(int ref) { return l0(0, 0, ref); }
Motion zeroB(int ref) { return bi(0, 0, ref, 0, 0, ref); }

// Unit column and row of z-order index z (x in the even bits, y in the odd bits), and back.
uint32_t unitX(uint32_t z)
{
    uint32_t x = 0;
    for (int b = 0; b < 8; b++)
        x |= ((z >> (2 * b)) & 1) << b;
    return x;
}
uint32_t unitY(uint32_t z) { return unitX(z >> 1); }
uint32_t zOf(uint32_t x, uint32_t y)
{
    uint32_t z = 0;
    for (int b = 0; b < 8; b++)
        z |= (((x >> b) & 1) << (2 * b)) | (((y >> b) & 1) << (2 * b + 1));
    return z;
}

const int CTUS_PER_ROW = 3;

// Gives every unit of `rec` (a record of CTU ctuAddr) inside the luma rectangle the motion m.
void paint(TComDataCU& rec, uint32_t ctuAddr, int x, int y, int w, int h, const Motion& m)
{
    int ctuX = (int)(ctuAddr % CTUS_PER_ROW) * 64;
    int ctuY = (int)(ctuAddr / CTUS_PER_ROW) * 64;
    for (uint32_t i = 0; i < rec.m_numParts; i++)
    {
        uint32_t z = rec.m_absPartIdx + i;
        int ux = ctuX + (int)unitX(z) * 4;
        int uy = ctuY + (int)unitY(z) * 4;
        if (ux < x || uy < y || ux >= x + w || uy >= y + h)
            continue;
        rec.m_predModes[i] = m.dir ? MODE_INTER : MODE_INTRA;
        rec.m_interDirs[i] = (uint8_t)m.dir;
        for (int l = 0; l < 2; l++)
        {
            rec.m_motion[l].m_mvs[i] = m.mv[l];
            rec.m_motion[l].m_refIndices[i] = (int8_t)m.ref[l];
        }
    }
}

void paintPic(TComPic& pic, int x, int y, int w, int h, const Motion& m)
{
    for (uint32_t addr = 0; addr < pic.getNumCUsInFrame(); addr++)
        paint(*pic.getCU(addr), addr, x, y, w, h, m);
}

// A 4x4 unit, turned intra while keeping its motion arrays (what an intra CU leaves behind).
void makeIntra(TComPic& pic, int x, int y)
{
    uint32_t addr = (uint32_t)(y / 64 * CTUS_PER_ROW + x / 64);
    pic.getCU(addr)->m_predModes[zOf((uint32_t)(x % 64) / 4, (uint32_t)(y % 64) / 4)] = MODE_INTRA;
}

struct Ref
{
    TComPic* pic;
    int poc;
    bool longTerm = false;
};

struct CandFixture : PictureFixture
{
    TComPic refA;
    TComPic refB;
    TComDataCU trial[4]; // mode-decision records of depths 1 to 3

    void SetUp() override
    {
        PictureFixture::SetUp();
        for (TComPic* ref : { &refA, &refB })
            ASSERT_TRUE(ref->create(WIDTH, HEIGHT, 64, 64, (int)g_maxCUDepth, TComCropWindow(), TComCropWindow(), 0));
        for (uint32_t depth = 1; depth < 4; depth++)
            ASSERT_TRUE(trial[depth].create(unitsOfDepth(depth), 64 >> depth, 64 >> depth, 4));
        setSlice(pic, SLICE_P, 8, { { &refA, 4 }, { &refB, 0 } }, {});
        clearPicture();
    }

    void clearPicture()
    {
        for (uint32_t addr = 0; addr < pic.getNumCUsInFrame(); addr++)
            ctu(addr).initCU(&pic, addr);
    }

    // POC and reference lists of a picture's slice; the low-delay flag as the list set-up derives it.
    static void setSlice(TComPic& target, SliceType type, int poc, std::vector<Ref> list0, std::vector<Ref> list1)
    {
        TComSlice& slice = *target.getSlice();
        slice.m_sliceType = type;
        slice.m_poc = poc;
        slice.m_lowDelay = true;
        const std::vector<Ref>* lists[2] = { &list0, &list1 };
        for (int l = 0; l < 2; l++)
        {
            slice.m_numRefIdx[l] = (int)lists[l]->size();
            for (size_t i = 0; i < lists[l]->size(); i++)
            {
                const Ref& ref = (*lists[l])[i];
                slice.m_refPicList[l][i] = ref.pic;
                slice.m_refPocList[l][i] = ref.poc;
                slice.m_refIsLongTerm[l][i] = ref.longTerm;
                slice.m_lowDelay &= ref.poc < poc;
            }
        }
    }

    // Co-located motion of a reference picture: m in the 16x16 blocks of the rectangle, published.
    static void setColMotion(TComPic& ref, int x, int y, int w, int h, const Motion& m)
    {
        paintPic(ref, x, y, w, h, m);
        for (uint32_t addr = 0; addr < ref.getNumCUsInFrame(); addr++)
            ref.storeColocatedMotion(addr);
    }

    // The trial record of the inter CU of the given depth at luma (x, y).
    TComDataCU& cuAt(int x, int y, uint32_t depth, PartSize part)
    {
        uint32_t addr = (uint32_t)(y / 64 * CTUS_PER_ROW + x / 64);
        const TComDataCU* parent = &ctu(addr);
        for (uint32_t d = 1; d <= depth; d++)
        {
            int shift = 6 - (int)d;
            uint32_t quadrant = (uint32_t)((((y % 64) >> shift) & 1) * 2 + (((x % 64) >> shift) & 1));
            trial[d].initSubCU(*parent, quadrant, d, SLICE_QP);
            parent = &trial[d];
        }
        TComDataCU& cu = trial[depth];
        cu.setPartSizeSubParts(part, 0, depth);
        cu.setPredModeSubParts(MODE_INTER, 0, depth);
        return cu;
    }

    static std::vector<Motion> merge(const TComDataCU& cu, int partIdx)
    {
        uint32_t partAddr;
        int w, h;
        cu.getPartIndexAndSize(partIdx, partAddr, w, h);
        TComMvField fields[2 * MRG_MAX_NUM_CANDS];
        uint8_t dirs[MRG_MAX_NUM_CANDS];
        int count = -1;
        cu.getInterMergeCandidates(partAddr, partIdx, fields, dirs, count);
        EXPECT_EQ(count, (int)cu.m_slice->m_mergeCandCount);
        std::vector<Motion> list;
        for (int i = 0; i < count; i++)
            list.push_back({ dirs[i], { fields[2 * i].vec, fields[2 * i + 1].vec },
                             { fields[2 * i].refIndex, fields[2 * i + 1].refIndex } });
        return list;
    }

    static std::vector<MV> amvp(const TComDataCU& cu, int partIdx, RefPicList list, int refIdx)
    {
        uint32_t partAddr;
        int w, h;
        cu.getPartIndexAndSize(partIdx, partAddr, w, h);
        AMVPInfo info;
        info.m_num = -1;
        cu.fillMvpCand(partIdx, partAddr, list, refIdx, &info);
        return std::vector<MV>(info.m_mvCand, info.m_mvCand + info.m_num);
    }

    // The five spatial neighbours of the 16x16 CU at (64, 80), all coded before it: A1 and A0 and
    // B2 in the CTU to the left, B1 and B0 in the CU's own CTU.
    void paintNeighboursOf64x80(const Motion& a1, const Motion& b1, const Motion& b0, const Motion& a0, const Motion& b2)
    {
        paintPic(pic, 60, 92, 4, 4, a1);
        paintPic(pic, 76, 76, 4, 4, b1);
        paintPic(pic, 80, 76, 4, 4, b0);
        paintPic(pic, 60, 96, 4, 4, a0);
        paintPic(pic, 60, 76, 4, 4, b2);
    }

    void enableTemporal() { sps.m_temporalMvpEnabled = true; }
};

MV mv(int x, int y) { return MV((int16_t)x, (int16_t)y); }

} // namespace

TEST_F(CandFixture, PartPositionAndCornerUnits)
{
    // 2NxnU in the 32x32 CU at (96, 96): PU 0 is 32x8 at (96, 96), PU 1 32x24 at (96, 104)
    TComDataCU& cu = cuAt(96, 96, 1, PART_2NxnU);
    struct { int partIdx, x, y, w, h; uint32_t ltX, ltY, rtX, lbY; } cases[] = {
        { 0, 96, 96, 32, 8, 8, 8, 15, 9 },
        { 1, 96, 104, 32, 24, 8, 10, 15, 15 },
    };
    for (const auto& c : cases)
    {
        int x, y, w, h;
        cu.getPartPosition(c.partIdx, x, y, w, h);
        EXPECT_EQ(x, c.x);
        EXPECT_EQ(y, c.y);
        EXPECT_EQ(w, c.w);
        EXPECT_EQ(h, c.h);
        uint32_t lt, rt, lb, rb, ltGeneral, rtGeneral, lbGeneral;
        cu.deriveLeftRightTopIdx(c.partIdx, lt, rt);
        cu.deriveLeftBottomIdx(c.partIdx, lb);
        cu.deriveRightBottomIdx(c.partIdx, rb);
        EXPECT_EQ(lt, zOf(c.ltX, c.ltY)) << c.partIdx;
        EXPECT_EQ(rt, zOf(c.rtX, c.ltY)) << c.partIdx;
        EXPECT_EQ(lb, zOf(c.ltX, c.lbY)) << c.partIdx;
        EXPECT_EQ(rb, zOf(c.rtX, c.lbY)) << c.partIdx;
        cu.deriveLeftRightTopIdxGeneral(zOf(c.ltX, c.ltY), c.partIdx, ltGeneral, rtGeneral);
        cu.deriveLeftBottomIdxGeneral(zOf(c.ltX, c.ltY), c.partIdx, lbGeneral);
        EXPECT_EQ(ltGeneral, lt);
        EXPECT_EQ(rtGeneral, rt);
        EXPECT_EQ(lbGeneral, lb);
    }
}

TEST_F(CandFixture, SpatialMergeCandidatesArePrunedPairwise)
{
    // P slice, list 0 = POC 4, 0; the CU at (64, 80) with all five neighbours coded
    const Motion m1 = l0(1, 1, 0), m2 = l0(2, 2, 0), m3 = l0(3, 3, 0), m4 = l0(4, 4, 0), m5 = l0(5, 5, 0);
    const Motion m1OtherRef = l0(1, 1, 1);
    struct Case
    {
        const char* name;
        Motion a1, b1, b0, a0, b2;
        bool a1Intra;
        std::vector<Motion> expected;
    } cases[] = {
        { "four distinct leave B2 out", m1, m2, m3, m4, m5, false, { m1, m2, m3, m4, zeroP(0) } },
        { "B1 equal to A1 dropped, B2 then taken", m1, m1, m3, m4, m5, false, { m1, m3, m4, m5, zeroP(0) } },
        { "B0 is compared with B1 only", m1, m2, m1, m4, m5, false, { m1, m2, m1, m4, zeroP(0) } },
        { "A0 is compared with A1 only", m1, m2, m3, m2, m5, false, { m1, m2, m3, m2, zeroP(0) } },
        { "A0 equal to A1 dropped", m1, m2, m3, m1, m5, false, { m1, m2, m3, m5, zeroP(0) } },
        { "B2 equal to B1 dropped", m1, m2, m3, m1, m2, false, { m1, m2, m3, zeroP(0), zeroP(1) } },
        { "B2 is not compared with B0", m1, m1, m3, m4, m3, false, { m1, m3, m4, m3, zeroP(0) } },
        { "B0 equal to a pruned B1 dropped", m1, m1, m1, m4, m5, false, { m1, m4, m5, zeroP(0), zeroP(1) } },
        { "same vector with another reference differs", m1, m1OtherRef, m3, m4, m5, false, { m1, m1OtherRef, m3, m4, zeroP(0) } },
        { "intra A1 neither counts nor prunes", m2, m2, m3, m4, m5, true, { m2, m3, m4, m5, zeroP(0) } },
    };
    for (const Case& c : cases)
    {
        clearPicture();
        paintNeighboursOf64x80(c.a1, c.b1, c.b0, c.a0, c.b2);
        if (c.a1Intra)
            makeIntra(pic, 60, 92);
        EXPECT_EQ(merge(cuAt(64, 80, 2, PART_2Nx2N), 0), c.expected) << c.name;
    }
}

TEST_F(CandFixture, NeighboursNotCodedYetOrOutsideThePictureAreSkipped)
{
    // B0 (above-right) and A0 (below-left) of a 16x16 CU at (x, y); both units carry motion,
    // whether coded already or not
    const Motion b0 = l0(3, 3, 0), a0 = l0(4, 4, 0);
    struct Case
    {
        const char* name;
        int x, y;
        bool b0Used, a0Used;
    } cases[] = {
        { "both coded: B0 in the CTU, A0 in the left CTU", 64, 80, true, true },
        { "B0 and A0 in later quadrants of the CTU", 80, 80, false, false },
        { "B0 in the above-right CTU, A0 in a later quadrant", 112, 64, true, false },
        { "B0 beyond the right picture edge", 160, 64, false, true },
        { "A0 in the CTU row below", 64, 112, true, false },
    };
    for (const Case& c : cases)
    {
        clearPicture();
        paintPic(pic, c.x + 16, c.y - 4, 4, 4, b0);
        paintPic(pic, c.x - 4, c.y + 16, 4, 4, a0);
        std::vector<Motion> expected;
        if (c.b0Used)
            expected.push_back(b0);
        if (c.a0Used)
            expected.push_back(a0);
        for (int ref = 0; expected.size() < 5; ref++)
            expected.push_back(zeroP(ref < 2 ? ref : 0));
        EXPECT_EQ(merge(cuAt(c.x, c.y, 2, PART_2Nx2N), 0), expected) << c.name;
    }
}

TEST_F(CandFixture, ZeroCandidatesCountReferenceIndicesThenRepeatZero)
{
    // the CU at the picture's top-left corner has no spatial neighbour at all
    struct Case
    {
        const char* name;
        SliceType type;
        std::vector<Ref> list0, list1;
        std::vector<Motion> expected;
    } cases[] = {
        { "P slice with three references", SLICE_P, { { &refA, 4 }, { &refB, 0 }, { &refB, 2 } }, {},
          { zeroP(0), zeroP(1), zeroP(2), zeroP(0), zeroP(0) } },
        { "B slice takes the shorter list", SLICE_B, { { &refA, 4 }, { &refB, 0 }, { &refB, 2 } }, { { &refB, 16 }, { &refA, 12 } },
          { zeroB(0), zeroB(1), zeroB(0), zeroB(0), zeroB(0) } },
    };
    for (const Case& c : cases)
    {
        setSlice(pic, c.type, 8, c.list0, c.list1);
        EXPECT_EQ(merge(cuAt(0, 0, 2, PART_2Nx2N), 0), c.expected) << c.name;
    }
}

TEST_F(CandFixture, SecondPuSkipsTheFirstPuForMergeButNotForPrediction)
{
    // the first PU of the 16x16 CU at (64, 80) is its only inter neighbour: A1 of the second PU of
    // vertical splits, B1 of the second PU of horizontal splits
    const Motion first = l0(7, -7, 0);
    const PartSize shapes[] = { PART_Nx2N, PART_nLx2N, PART_nRx2N, PART_2NxN, PART_2NxnU, PART_2NxnD };
    for (PartSize shape : shapes)
    {
        TComDataCU& cu = cuAt(64, 80, 2, shape);
        uint32_t partAddr;
        int w, h;
        cu.getPartIndexAndSize(0, partAddr, w, h);
        paint(cu, 4, 64, 80, w, h, first);
        EXPECT_EQ(merge(cu, 1), (std::vector<Motion>{ zeroP(0), zeroP(1), zeroP(0), zeroP(0), zeroP(0) })) << shape;
        EXPECT_EQ(amvp(cu, 1, REF_PIC_LIST_0, 0), (std::vector<MV>{ mv(7, -7), mv(0, 0) })) << shape;
    }
}

TEST_F(CandFixture, ParallelMergeLevelExcludesNeighboursOfTheSameRegion)
{
    // the 8x8 CU at (72, 80): A1 (71, 87) shares its 16x16 region, B1 (79, 79), B0 (80, 79) and
    // B2 (71, 79) lie in the region above; A0 (71, 88) is not coded yet
    const Motion a1 = l0(1, 1, 0), b1 = l0(2, 2, 0), b0 = l0(3, 3, 0), a0 = l0(4, 4, 0), b2 = l0(5, 5, 0);
    paintPic(pic, 68, 84, 4, 4, a1);
    paintPic(pic, 76, 76, 4, 4, b1);
    paintPic(pic, 80, 76, 4, 4, b0);
    paintPic(pic, 68, 88, 4, 4, a0);
    paintPic(pic, 68, 76, 4, 4, b2);
    struct Case
    {
        const char* name;
        uint32_t levelMinus2;
        PartSize part;
        int partIdx;
        std::vector<Motion> expected;
    } cases[] = {
        { "4x4 regions", 0, PART_2Nx2N, 0, { a1, b1, b0, b2, zeroP(0) } },
        { "16x16 regions drop A1", 2, PART_2Nx2N, 0, { b1, b0, b2, zeroP(0), zeroP(1) } },
        { "4x4 regions: second PU of Nx2N", 0, PART_Nx2N, 1, { b1, b0, zeroP(0), zeroP(1), zeroP(0) } },
        { "8x8 regions: both PUs of an 8x8 CU share the CU's list", 1, PART_Nx2N, 1, { a1, b1, b0, b2, zeroP(0) } },
        { "8x8 regions: first PU", 1, PART_Nx2N, 0, { a1, b1, b0, b2, zeroP(0) } },
    };
    for (const Case& c : cases)
    {
        pps.m_parallelMergeLevelMinus2 = c.levelMinus2;
        EXPECT_EQ(merge(cuAt(72, 80, 3, c.part), c.partIdx), c.expected) << c.name;
    }
}

TEST_F(CandFixture, SingleMergeCandidateStopsAfterTheFirst)
{
    pic.getSlice()->m_mergeCandCount = 1;
    enableTemporal();
    setColMotion(refA, 0, 0, 176, 144, l0(9, 9, 0));
    setSlice(refA, SLICE_P, 4, { { nullptr, 0 } }, {});

    paintNeighboursOf64x80(l0(1, 1, 0), l0(2, 2, 0), l0(3, 3, 0), l0(4, 4, 0), l0(5, 5, 0));
    EXPECT_EQ(merge(cuAt(64, 80, 2, PART_2Nx2N), 0), std::vector<Motion>{ l0(1, 1, 0) }) << "spatial";
    // the top-left CU has no spatial neighbour: temporal, then zero
    EXPECT_EQ(merge(cuAt(0, 0, 2, PART_2Nx2N), 0), std::vector<Motion>{ l0(9, 9, 0) }) << "temporal";
    setColMotion(refA, 0, 0, 176, 144, NONE);
    EXPECT_EQ(merge(cuAt(0, 0, 2, PART_2Nx2N), 0), std::vector<Motion>{ zeroP(0) }) << "zero";
}

TEST_F(CandFixture, CombinedBiPredictiveCandidates)
{
    // B slice POC 4: list 0 = POC 0, 8 and list 1 = POC 8, 0
    setSlice(pic, SLICE_B, 4, { { &refA, 0 }, { &refB, 8 } }, { { &refB, 8 }, { &refA, 0 } });
    struct Case
    {
        const char* name;
        Motion a1, b1, b0;
        std::vector<Motion> expected;
    } cases[] = {
        { "list 0 of A1 with list 1 of B1", l0(5, 5, 0), l1(6, 6, 0), NONE,
          { l0(5, 5, 0), l1(6, 6, 0), bi(5, 5, 0, 6, 6, 0), zeroB(0), zeroB(1) } },
        { "same picture and vector not added", l0(5, 5, 1), l1(5, 5, 0), NONE,
          { l0(5, 5, 1), l1(5, 5, 0), zeroB(0), zeroB(1), zeroB(0) } },
        { "same picture, other vector", l0(5, 5, 1), l1(5, 6, 0), NONE,
          { l0(5, 5, 1), l1(5, 6, 0), bi(5, 5, 1, 5, 6, 0), zeroB(0), zeroB(1) } },
        { "same vector, other picture", l0(5, 5, 0), l1(5, 5, 0), NONE,
          { l0(5, 5, 0), l1(5, 5, 0), bi(5, 5, 0, 5, 5, 0), zeroB(0), zeroB(1) } },
        { "pairs in order (0,1) (1,0) (0,2), the first one a repeat", bi(4, 4, 1, 2, 2, 0), bi(3, 3, 1, 4, 4, 0), bi(5, 5, 0, 6, 6, 1),
          { bi(4, 4, 1, 2, 2, 0), bi(3, 3, 1, 4, 4, 0), bi(5, 5, 0, 6, 6, 1), bi(3, 3, 1, 2, 2, 0), bi(4, 4, 1, 6, 6, 1) } },
    };
    for (const Case& c : cases)
    {
        clearPicture();
        paintNeighboursOf64x80(c.a1, c.b1, c.b0, NONE, NONE);
        EXPECT_EQ(merge(cuAt(64, 80, 2, PART_2Nx2N), 0), c.expected) << c.name;
    }
}

TEST_F(CandFixture, TemporalCandidateBottomRightThenCentre)
{
    // P slice POC 8 predicting from POC 4, whose blocks point at POC 0: equal distances, unscaled
    enableTemporal();
    setSlice(refA, SLICE_P, 4, { { nullptr, 0 } }, {});
    const Motion bottomRight = l0(8, -4, 0), centre = l0(-12, 6, 0);
    enum Source { BOTTOM_RIGHT, CENTRE, NOTHING };
    struct Case
    {
        const char* name;
        int x, y;
        uint32_t depth;
        int brX, brY, cX, cY; // 16x16 blocks of the two positions
        bool brIntra, centreIntra;
        Source expected;
    } cases[] = {
        { "bottom-right inside the CTU", 0, 0, 2, 16, 16, 0, 0, false, false, BOTTOM_RIGHT },
        { "bottom-right in the next CTU", 48, 0, 2, 64, 16, 48, 0, false, false, BOTTOM_RIGHT },
        { "bottom-right in the CTU row below: centre", 0, 48, 2, 16, 64, 0, 48, false, false, CENTRE },
        { "bottom-right beyond the right edge: centre", 160, 0, 2, 176, 16, 160, 0, false, false, CENTRE },
        { "bottom-right beyond the bottom edge: centre", 0, 128, 2, 16, 144, 0, 128, false, false, CENTRE },
        { "32x32 CU", 64, 64, 1, 96, 96, 80, 80, false, false, BOTTOM_RIGHT },
        { "intra bottom-right: centre", 0, 0, 2, 16, 16, 0, 0, true, false, CENTRE },
        { "both intra: none", 0, 0, 2, 16, 16, 0, 0, true, true, NOTHING },
    };
    for (const Case& c : cases)
    {
        setColMotion(refA, 0, 0, 176, 144, l0(1, 1, 0));
        setColMotion(refA, c.brX, c.brY, 16, 16, c.brIntra ? NONE : bottomRight);
        setColMotion(refA, c.cX, c.cY, 16, 16, c.centreIntra ? NONE : centre);
        std::vector<Motion> expected;
        if (c.expected != NOTHING)
            expected.push_back(c.expected == BOTTOM_RIGHT ? bottomRight : centre);
        for (int ref = 0; expected.size() < 5; ref++)
            expected.push_back(zeroP(ref < 2 ? ref : 0));
        EXPECT_EQ(merge(cuAt(c.x, c.y, c.depth, PART_2Nx2N), 0), expected) << c.name;
    }
}

TEST_F(CandFixture, TemporalVectorsScaleByPocDistance)
{
    // the predictor list of the top-left CU holds only the temporal vector and a zero
    enableTemporal();
    struct Case
    {
        const char* name;
        int curPoc, refPoc, colRefPoc; // the co-located picture is the reference
        MV colMv;
        int scale;
        MV expected;
    } cases[] = {
        { "equal distances", 8, 4, 0, mv(100, -37), 4096, mv(100, -37) },
        { "4 over 3", 8, 4, 1, mv(100, -37), 341, mv(133, -49) },
        { "backward target", 2, 4, 0, mv(64, -30), -128, mv(-32, 15) },
        { "backward co-located reference", 8, 4, 8, mv(10, -3), -256, mv(-10, 3) },
        { "long current distance clipped", 300, 100, 99, mv(20, -9), 4095, mv(320, -144) },
        { "scaled vector clipped", 300, 100, 99, mv(10000, -10000), 4095, mv(32767, -32768) },
        { "long co-located distance clipped", 201, 200, 0, mv(1000, -1000), 2, mv(8, -8) },
        { "equal long distances unscaled", 240, 120, 0, mv(1000, 999), 4096, mv(1000, 999) },
    };
    for (const Case& c : cases)
    {
        setSlice(pic, SLICE_P, c.curPoc, { { &refA, c.refPoc } }, {});
        setSlice(refA, SLICE_P, c.refPoc, { { nullptr, c.colRefPoc } }, {});
        setColMotion(refA, 0, 0, 176, 144, l0(c.colMv.x, c.colMv.y, 0));
        EXPECT_EQ(TComDataCU::xGetDistScaleFactor(c.curPoc, c.refPoc, c.refPoc, c.colRefPoc), c.scale) << c.name;
        EXPECT_EQ(amvp(cuAt(0, 0, 2, PART_2Nx2N), 0, REF_PIC_LIST_0, 0), (std::vector<MV>{ c.expected, mv(0, 0) })) << c.name;
    }
}

TEST_F(CandFixture, TemporalListChoiceInBSlices)
{
    // B slice POC 8, list 0 = POC 4 (refA), list 1 = POC 6 (refB); refA's lists are POC 0 and 2,
    // refB's POC 2 and 4. Merge candidates use reference index 0 of both lists.
    enableTemporal();
    setSlice(refA, SLICE_B, 4, { { nullptr, 0 } }, { { nullptr, 2 } });
    setSlice(refB, SLICE_B, 6, { { nullptr, 2 } }, { { nullptr, 4 } });
    const Motion biCol = bi(40, -20, 0, 7, 9, 0);
    struct Case
    {
        const char* name;
        uint32_t collocatedFromL0;
        bool lowDelay;
        Motion col;
        Motion expected;
    } cases[] = {
        // each target list takes its own list of the block, distances 4/4 and 2/2
        { "low delay, co-located in list 1", 0, true, biCol, bi(40, -20, 0, 7, 9, 0) },
        // both take list 0 of the block (POC 6 -> 2): list 1 target at distance 2 halves it
        { "not low delay, co-located in list 1", 0, false, biCol, bi(40, -20, 0, 20, -10, 0) },
        // both take list 1 of the block (POC 4 -> 2): list 0 target at distance 4 doubles it
        { "not low delay, co-located in list 0", 1, false, biCol, bi(14, 18, 0, 7, 9, 0) },
        // a list-1-only block (in refB: POC 6 -> 4) serves both targets
        { "list 1 only block", 0, true, l1(7, 9, 0), bi(14, 18, 0, 7, 9, 0) },
    };
    for (const Case& c : cases)
    {
        setSlice(pic, SLICE_B, 8, { { &refA, 4 } }, { { &refB, 6 } });
        TComSlice& slice = *pic.getSlice();
        slice.m_collocatedFromL0 = c.collocatedFromL0;
        slice.m_lowDelay = c.lowDelay;
        setColMotion(refA, 0, 0, 176, 144, c.col);
        setColMotion(refB, 0, 0, 176, 144, c.col);
        std::vector<Motion> list = merge(cuAt(0, 0, 2, PART_2Nx2N), 0);
        ASSERT_FALSE(list.empty());
        EXPECT_EQ(list[0], c.expected) << c.name;
    }
}

TEST_F(CandFixture, LongTermReferencesAreNeverScaledNorMixedWithShortTerm)
{
    // P slice POC 8: list 0 = POC 4 (short-term, refA), POC 0 (long-term), POC 2 (long-term)
    enableTemporal();
    struct Case
    {
        const char* name;
        int targetRef;
        Motion a1;        // left neighbour of the 16x16 CU at (64, 80), or none
        bool colRefLongTerm;
        std::vector<MV> expected;
    } cases[] = {
        { "long-term target, short-term neighbour: nothing", 1, l0(9, 9, 0), false, { mv(0, 0), mv(0, 0) } },
        { "long-term target, long-term neighbour: unscaled", 1, l0(9, 9, 2), false, { mv(9, 9), mv(0, 0) } },
        // the co-located block (POC 4 -> 1) then gives the only candidate, scaled by 4/3
        { "short-term target, long-term neighbour: nothing", 0, l0(9, 9, 2), false, { mv(16, -11), mv(0, 0) } },
        { "long-term target, long-term co-located: unscaled", 1, NONE, true, { mv(12, -8), mv(0, 0) } },
        { "short-term target, long-term co-located: nothing", 0, NONE, true, { mv(0, 0), mv(0, 0) } },
        { "long-term target, short-term co-located: nothing", 1, NONE, false, { mv(0, 0), mv(0, 0) } },
    };
    for (const Case& c : cases)
    {
        clearPicture();
        setSlice(pic, SLICE_P, 8, { { &refA, 4 }, { &refB, 0, true }, { &refB, 2, true } }, {});
        setSlice(refA, SLICE_P, 4, { { nullptr, 1, c.colRefLongTerm } }, {});
        setColMotion(refA, 0, 0, 176, 144, l0(12, -8, 0));
        paintPic(pic, 60, 92, 4, 4, c.a1);
        EXPECT_EQ(amvp(cuAt(64, 80, 2, PART_2Nx2N), 0, REF_PIC_LIST_0, c.targetRef), c.expected) << c.name;
    }
}

TEST_F(CandFixture, PredictorListGroupsScalingAndDuplicates)
{
    // P slice POC 8, list 0 = POC 4, 0; target reference 0 (POC 4). Neighbours referencing POC 0
    // scale by 4/8.
    struct Case
    {
        const char* name;
        Motion a0, a1, b0, b1;
        bool a0Intra, temporal;
        std::vector<MV> expected;
    } cases[] = {
        { "left then above, unscaled", NONE, l0(3, 3, 0), l0(5, 5, 0), NONE, false, false, { mv(3, 3), mv(5, 5) } },
        { "unscaled A1 before scaled A0", l0(8, 8, 1), l0(3, 3, 0), NONE, NONE, false, false, { mv(3, 3), mv(0, 0) } },
        { "scaled A0 when no left neighbour has the target", l0(80, -40, 1), l0(6, 6, 1), l0(5, 5, 0), NONE, false, false,
          { mv(40, -20), mv(5, 5) } },
        { "no left neighbour: above unscaled, then above scaled", NONE, NONE, l0(80, -40, 1), l0(5, 5, 0), false, false,
          { mv(5, 5), mv(40, -20) } },
        { "a left neighbour blocks the scaled above candidate", NONE, l0(6, -6, 1), l0(80, -40, 1), NONE, false, false,
          { mv(3, -3), mv(0, 0) } },
        { "an inter A0 alone blocks it", l0(3, 3, 0), NONE, l0(80, -40, 1), NONE, false, false, { mv(3, 3), mv(0, 0) } },
        { "an intra A0 does not block it", l0(9, 9, 0), NONE, l0(80, -40, 1), NONE, true, false, { mv(40, -20), mv(0, 0) } },
        { "equal left and above collapse, zero fills", NONE, l0(3, 3, 0), NONE, l0(3, 3, 0), false, false, { mv(3, 3), mv(0, 0) } },
        { "equal left and above collapse, temporal fills", NONE, l0(3, 3, 0), NONE, l0(3, 3, 0), false, true, { mv(3, 3), mv(12, -8) } },
        { "distinct left and above leave temporal out", NONE, l0(3, 3, 0), NONE, l0(4, 4, 0), false, true, { mv(3, 3), mv(4, 4) } },
        { "above and its own scaled copy collapse", NONE, NONE, l0(5, 5, 0), NONE, false, false, { mv(5, 5), mv(0, 0) } },
    };
    setSlice(refA, SLICE_P, 4, { { nullptr, 0 } }, {});
    for (const Case& c : cases)
    {
        clearPicture();
        sps.m_temporalMvpEnabled = c.temporal;
        // the bottom-right co-located block of the CU at (64, 80) is the one at (80, 96)
        setColMotion(refA, 0, 0, 176, 144, NONE);
        setColMotion(refA, 80, 96, 16, 16, l0(12, -8, 0));
        paintNeighboursOf64x80(c.a1, c.b1, c.b0, c.a0, NONE);
        if (c.a0Intra)
            makeIntra(pic, 60, 96);
        EXPECT_EQ(amvp(cuAt(64, 80, 2, PART_2Nx2N), 0, REF_PIC_LIST_0, 0), c.expected) << c.name;
    }
}

TEST_F(CandFixture, PredictorFromTheNeighboursOtherList)
{
    // B slice POC 4: list 0 = POC 0, 8 and list 1 = POC 8, 0
    setSlice(pic, SLICE_B, 4, { { &refA, 0 }, { &refB, 8 } }, { { &refB, 8 }, { &refA, 0 } });
    TComDataCU& cu = cuAt(64, 80, 2, PART_2Nx2N);
    paintPic(pic, 60, 92, 4, 4, l1(7, -7, 0));
    EXPECT_EQ(amvp(cu, 0, REF_PIC_LIST_0, 1), (std::vector<MV>{ mv(7, -7), mv(0, 0) })) << "list 0 target POC 8";
    paintPic(pic, 60, 92, 4, 4, l0(5, 1, 0));
    EXPECT_EQ(amvp(cu, 0, REF_PIC_LIST_1, 1), (std::vector<MV>{ mv(5, 1), mv(0, 0) })) << "list 1 target POC 0";
    EXPECT_TRUE(amvp(cu, 0, REF_PIC_LIST_1, -1).empty()) << "no reference";
}

TEST_F(CandFixture, ScaledAboveCandidateUsesTheFormulaEvenAtEqualDistance)
{
    // POC 240 predicting from POC 120: a neighbour referencing that same picture, scaled at
    // distance 120 over 120, gets factor 257, so the scaled copy no longer equals the original
    setSlice(pic, SLICE_P, 240, { { &refA, 120 } }, {});
    paintPic(pic, 80, 76, 4, 4, l0(1000, 1000, 0));
    EXPECT_EQ(amvp(cuAt(64, 80, 2, PART_2Nx2N), 0, REF_PIC_LIST_0, 0), (std::vector<MV>{ mv(1000, 1000), mv(1004, 1004) }));
}
