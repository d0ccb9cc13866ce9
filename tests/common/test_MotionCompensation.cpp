// Inter prediction of coding units against a plain model of the standard's fractional sample
// interpolation (reference coordinates clamped to the picture) and weighted sample prediction:
// every fraction, PU shapes from 64x64 to 4x8, vectors far beyond the picture, uni- and
// bi-prediction, explicit weights in P and B slices.
#include "MotionReference.h"
#include "PartGeometry.h"
#include "TComPrediction.h"
#include "TComYuv.h"
#include "interpolation_reference.h"
#include "picture_helpers.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

using namespace ovra;

namespace {

using interp_ref::clip1;

// One coding unit to predict, given as a path down the quadtree. A single quadrant serves at each
// level, so depth 3 with quadrant 3 in CTU 4 lands at offset 32 + 16 + 8 = 56 both ways, which is
// picture position (120, 120).
struct CuShape
{
    const char* name;
    uint32_t ctu;       // 176x144 picture: CTUs 0..8, the last column 48 and the last row 16 samples
    int depth;          // 0 = 64x64 .. 3 = 8x8
    uint32_t quadrant;  // taken at every depth
    PartSize part;
};

const CuShape shapes[] = {
    { "64x64 2Nx2N inside", 4, 0, 0, PART_2Nx2N },
    { "64x32 2NxN top-left", 0, 0, 0, PART_2NxN },
    { "32x8 + 32x24 2NxnU across the bottom-right picture corner", 8, 1, 0, PART_2NxnU },
    { "12x16 + 4x16 nRx2N at the top-right", 2, 2, 1, PART_nRx2N },
    { "4x8 Nx2N at the bottom-left", 6, 3, 2, PART_Nx2N },
    { "8x4 2NxN inside", 4, 3, 3, PART_2NxN },
};

// Holds two reference pictures, one CU record per quadtree depth, the predictor and its output
// block. Tests choose slice flags, build a CU with makeCu, give each PU its motion, then let
// predictsAsModel compare the output with values computed sample by sample.
struct MotionCompensationTest : PictureFixture
{
    TComPic refs[2];
    // Indexed by depth. makeCu refills these records in place, so a CU reference obtained from it
    // is valid only until the next call.
    TComDataCU records[4];
    TComPrediction pred;
    TComYuv dst;
    // The fixed seed makes pictures and vectors repeat from run to run, so a reported mismatch can
    // be reproduced.
    std::mt19937 rng{ 2024 };

    void SetUp() override
    {
        PictureFixture::SetUp();
        for (int i = 0; i < 2; i++)
        {
            ASSERT_TRUE(refs[i].create(WIDTH, HEIGHT, 64, 64, (int)g_maxCUDepth, TComCropWindow(), TComCropWindow(), 0));
            // Noise makes a wrong displacement, filter or picture visible; flat content would give
            // the same prediction for every vector. The generator keeps advancing, so the two
            // pictures differ.
            fillRandom(*refs[i].getPicYuvRec());
            refs[i].getSlice()->m_poc = 4 * (i + 1);
        }
        // The partition count falls by four and the side by two per level: 256 partitions for
        // 64x64 down to 4 for 8x8, so one partition is always 4x4 luma samples.
        for (int d = 0; d < 4; d++)
            ASSERT_TRUE(records[d].create(256u >> (2 * d), 64u >> d, 64u >> d, 4));
        ASSERT_TRUE(pred.initTempBuff());
        ASSERT_TRUE(dst.create(64, 64));

        TComSlice* slice = pic.getSlice();
        slice->m_poc = 6;
        slice->m_numRefIdx[0] = slice->m_numRefIdx[1] = 2;
        for (int list = 0; list < 2; list++)
        {
            for (int idx = 0; idx < 2; idx++)
            {
                // List 1 holds the pictures in swapped order. Equal indices in the two lists
                // therefore mean different pictures, while index 0 in list 0 and index 1 in list 1
                // both mean refs[0]; the bi-prediction cases depend on this.
                slice->m_refPicList[list][idx] = &refs[(list + idx) & 1];
                // Filled from the same picture as m_refPicList, which the model samples through.
                // If the two tables disagreed, the comparison would be between different pictures.
                slice->m_mref[list][idx] = slice->m_refPicList[list][idx]->getPicYuvRec()->generateMotionReference(nullptr);
                ASSERT_NE(nullptr, slice->m_mref[list][idx]);
            }
        }
        setSlice(SLICE_P, false, false);
    }

    void fillRandom(TComPicYuv& yuv)
    {
        // The distribution is over int because the standard library does not allow character-sized
        // types here.
        std::uniform_int_distribution<int> value(0, 255);
        fillPlanes(yuv, WIDTH, HEIGHT, [&](int, int, int) { return value(rng); });
    }

    // modelSample reads the same slice type and flags to decide on weighting, so a test must call
    // this before it predicts.
    void setSlice(SliceType type, bool weightedPred, bool weightedBipred)
    {
        pic.getSlice()->m_sliceType = type;
        pps.m_weightedPred = weightedPred;
        pps.m_weightedBipred = weightedBipred;
    }

    // The CU of the shape, inter with its partition, every PU without motion yet.
    TComDataCU& makeCu(const CuShape& shape)
    {
        // Each record is derived from its parent, so the chain has to run from the CTU downwards
        // even though only the deepest record is returned.
        records[0].initCU(&pic, shape.ctu);
        for (int d = 1; d <= shape.depth; d++)
            records[d].initSubCU(records[d - 1], shape.quadrant, (uint32_t)d, SLICE_QP);
        TComDataCU& cu = records[shape.depth];
        cu.setPredModeSubParts(MODE_INTER, 0, (uint32_t)shape.depth);
        cu.setPartSizeSubParts(shape.part, 0, (uint32_t)shape.depth);
        return cu;
    }

    // Sets the motion of one PU in one list; refIdx -1 marks the list as unused. The partition
    // mode must already be set, since both the PU's address and the area to fill are derived from
    // it.
    static void setMotion(TComDataCU& cu, int depth, int partIdx, int list, MV mv, int refIdx)
    {
        uint32_t partAddr;
        int w, h;
        cu.getPartIndexAndSize(partIdx, partAddr, w, h);
        TComMvField field;
        field.setMvField(mv, refIdx);
        cu.m_motion[list].setAllMvField(field, (PartSize)cu.m_partModes[0], partAddr, (uint32_t)depth, partIdx);
    }

    // The standard's 14-bit prediction of one plane sample at plane position (x, y), before weighting.
    int sample14(int list, int refIdx, int plane, int x, int y, MV mv)
    {
        TComPicYuv* ref = pic.getSlice()->m_refPicList[list][refIdx]->getPicYuvRec();
        const bool luma = plane == 0;
        pixel* origin = plane == 0 ? ref->getLumaAddr() : plane == 1 ? ref->getCbAddr() : ref->getCrAddr();
        const int stride = luma ? ref->getStride() : ref->getCStride();
        const int w = luma ? WIDTH : WIDTH / 2;
        const int h = luma ? HEIGHT : HEIGHT / 2;
        auto sample = [&](int sx, int sy) {
            // Clamping each coordinate repeats the border samples without end, so the model never
            // reads picture padding and gives a defined value for vectors of any length.
            return (int)origin[Clip3(0, h - 1, sy) * stride + Clip3(0, w - 1, sx)];
        };
        // One vector serves all planes: its unit is a quarter luma sample, but an eighth chroma
        // sample because chroma has half the resolution. The arithmetic shift rounds down and the
        // mask keeps a non-negative fraction: -7 gives luma -2 + 1/4 and chroma -1 + 1/8.
        const int shift = luma ? 2 : 3;
        const int mask = luma ? 3 : 7;
        return interp_ref::standardSample(luma, sample, x + (mv.x >> shift), y + (mv.y >> shift), mv.x & mask, mv.y & mask);
    }

    // The final sample: default or explicit weighting of the lists whose index is not -1.
    int modelSample(int plane, int x, int y, const MV mv[2], const int refIdx[2])
    {
        const TComSlice& slice = *pic.getSlice();
        const bool weighted = (slice.isInterP() && pps.m_weightedPred) || (slice.isInterB() && pps.m_weightedBipred);
        // Entries of p, w and o are set only for lists in use, and the code below reads only
        // those.
        int p[2], w[2], o[2], log2WD = 0;
        for (int list = 0; list < 2; list++)
        {
            if (refIdx[list] < 0)
                continue;
            p[list] = sample14(list, refIdx[list], plane, x, y, mv[list]);
            const WpScalingParam& wp = slice.m_weights[list][refIdx[list]][plane];
            // Without coded weights the factor is 1.0 in units of the denominator, for instance 1
            // << 4 = 16 for denominator 4.
            w[list] = wp.m_present ? wp.m_weight : 1 << wp.m_log2Denom;
            o[list] = wp.m_present ? wp.m_offset : 0;
            // The 6 extra bits take the 14-bit intermediate back to 8 bits. The last used list
            // wins here, which is correct only while both lists carry the same denominator for a
            // plane.
            log2WD = (int)wp.m_log2Denom + 6;
        }
        if (refIdx[0] >= 0 && refIdx[1] >= 0)
        {
            // Both intermediates are added before the single rounding. Samples worth 100 and 101
            // give (6400 + 6464 + 64) >> 7 = 101; rounding each list first could lose the half.
            if (!weighted)
                return clip1((p[0] + p[1] + 64) >> 7);
            // The offsets join the sum before the shift, with 1 added as the rounding term. Their
            // sum can be negative, so it is multiplied by the power of two instead of being
            // shifted left.
            return clip1((p[0] * w[0] + p[1] * w[1] + (o[0] + o[1] + 1) * (1 << log2WD)) >> (log2WD + 1));
        }
        const int l = refIdx[0] >= 0 ? 0 : 1;
        if (!weighted)
            return clip1((p[l] + 32) >> 6);
        // With one list the offset is added after the shift, in 8-bit units. log2WD is at least 6,
        // so the rounding shift cannot be negative. Weight 32 with denominator 5 leaves 6400 at
        // (204800 + 1024) >> 11 = 100.
        return clip1(((p[l] * w[l] + (1 << (log2WD - 1))) >> log2WD) + o[l]);
    }

    // Predicts the CU (from `list` alone, or as its indices say) and compares every sample of
    // every PU with the model.
    ::testing::AssertionResult predictsAsModel(TComDataCU& cu, int list)
    {
        // Predicts all PUs in one call; the loops below then stop at the first differing sample
        // and report its PU, plane, position and motion.
        pred.motionCompensation(&cu, &dst, list);
        const int numParts = getNumPartInter((PartSize)cu.m_partModes[0]);
        for (int part = 0; part < numParts; part++)
        {
            uint32_t partAddr;
            int width, height;
            cu.getPartIndexAndSize(part, partAddr, width, height);
            // The PU address is relative to the CU, so the CU's own offset in the CTU is added
            // before the z-order index is turned into samples. The CTU's position follows from
            // three CTUs per picture row.
            const uint32_t raster = g_zscanToRaster[cu.m_absPartIdx + partAddr];
            const int puX = (int)(cu.m_ctuAddr % 3) * 64 + (int)g_rasterToPelX[raster];
            const int puY = (int)(cu.m_ctuAddr / 3) * 64 + (int)g_rasterToPelY[raster];
            MV mv[2];
            int refIdx[2];
            for (int l = 0; l < 2; l++)
            {
                mv[l] = cu.m_motion[l].m_mvs[partAddr];
                // When a single list is requested, the other one is hidden from the model even if
                // the CU has motion there, so a bi-predicted CU is then checked as uni-prediction.
                refIdx[l] = list == MC_LIST_BY_INTER_DIR || list == l ? cu.m_motion[l].m_refIndices[partAddr] : -1;
            }
            for (int plane = 0; plane < 3; plane++)
            {
                const int div = plane ? 2 : 1;
                // The output block starts at the CU, not at the CTU, so only the relative address
                // is used here.
                const pixel* got = dst.getPlaneAddr(plane, (int)partAddr);
                for (int y = 0; y < height / div; y++)
                {
                    for (int x = 0; x < width / div; x++)
                    {
                        const int want = modelSample(plane, puX / div + x, puY / div + y, mv, refIdx);
                        if (got[y * dst.getPlaneStride(plane) + x] != want)
                            return ::testing::AssertionFailure()
                                   << "PU " << part << " plane " << plane << " (" << x << ", " << y << ") is "
                                   << (int)got[y * dst.getPlaneStride(plane) + x] << ", expected " << want
                                   << "; mv0 (" << mv[0].x << ", " << mv[0].y << ") ref " << refIdx[0] << ", mv1 ("
                                   << mv[1].x << ", " << mv[1].y << ") ref " << refIdx[1];
                    }
                }
            }
        }
        return ::testing::AssertionSuccess();
    }
};

// Vector bases in units of two luma samples; each is tried with every eighth-sample fraction.
const MV bases[] = { MV(0, 0), MV(-3, 2), MV(5, -4), MV(-60, -50), MV(100, 90) };

// The low three bits of the fraction go to x and the high three to y, which covers all 64 chroma
// phases and repeats each luma phase. Base -3 with fraction 5 gives -19: luma -5 + 1/4, chroma -3
// + 5/8. The base of 100 moves 200 luma samples, more than the picture's width.
TEST_F(MotionCompensationTest, UniPredictionAtEveryFractionEqualsTheStandardInterpolation)
{
    for (const CuShape& shape : shapes)
    {
        TComDataCU& cu = makeCu(shape);
        const int numParts = getNumPartInter(shape.part);
        for (const MV& base : bases)
        {
            for (int frac = 0; frac < 64; frac++)
            {
                for (int part = 0; part < numParts; part++)
                {
                    // The second PU gets other fractions and the other reference.
                    const int f = (frac + 37 * part) & 63;
                    const MV mv((int16_t)(base.x * 8 + (f & 7)), (int16_t)(base.y * 8 + (f >> 3)));
                    setMotion(cu, shape.depth, part, 0, mv, part & 1);
                    // With list 1 unused, selecting list 0 explicitly and letting the indices
                    // decide must give the same samples, so both calls are checked.
                    setMotion(cu, shape.depth, part, 1, MV(), -1);
                }
                ASSERT_TRUE(predictsAsModel(cu, REF_PIC_LIST_0)) << shape.name << ", fraction " << frac;
                ASSERT_TRUE(predictsAsModel(cu, MC_LIST_BY_INTER_DIR)) << shape.name << ", fraction " << frac;
            }
        }
    }
}

// Equal picture and vector in both lists allow a uni-predicted shortcut because (2p + 64) >> 7
// equals (p + 32) >> 6. The other cases cover distinct inputs and a single active list.
TEST_F(MotionCompensationTest, BiPredictionAveragesBothListsWithOneRounding)
{
    setSlice(SLICE_B, false, false);
    struct Case { const char* name; int ref0, ref1; bool sameVector; };
    const Case cases[] = {
        { "two pictures", 0, 0, false },
        { "the same picture with other vectors", 0, 1, false },
        { "the same picture and vector (shortcut)", 0, 1, true },
        { "list 1 only", -1, 1, false },
        { "list 0 only", 1, -1, false },
    };
    // In quarter samples this reaches 175 luma samples each way, so many blocks lie partly or
    // wholly outside the reference.
    std::uniform_int_distribution<int> component(-700, 700);
    for (const Case& c : cases)
    {
        for (const CuShape& shape : shapes)
        {
            TComDataCU& cu = makeCu(shape);
            for (int trial = 0; trial < 24; trial++)
            {
                for (int part = 0; part < getNumPartInter(shape.part); part++)
                {
                    const MV mv0((int16_t)component(rng), (int16_t)component(rng));
                    const MV mv1 = c.sameVector ? mv0 : MV((int16_t)component(rng), (int16_t)component(rng));
                    setMotion(cu, shape.depth, part, 0, mv0, c.ref0);
                    setMotion(cu, shape.depth, part, 1, mv1, c.ref1);
                }
                ASSERT_TRUE(predictsAsModel(cu, MC_LIST_BY_INTER_DIR)) << c.name << ", " << shape.name;
            }
        }
    }
}

TEST_F(MotionCompensationTest, OnePartitionLeavesTheOthersAlone)
{
    TComDataCU& cu = makeCu(shapes[1]);
    setMotion(cu, 0, 0, 0, MV(5, 3), 0);
    setMotion(cu, 0, 1, 0, MV(-7, 2), 1);
    // A marker value shows which samples were written. Only PU 1, the lower 64x32 half, is
    // requested, so the first 64 * 32 luma samples must keep it.
    memset(dst.m_lumaBuf, 77, 64 * 64);
    pred.motionCompensation(&cu, &dst, REF_PIC_LIST_0, 1);
    for (int i = 0; i < 64 * 32; i++)
        ASSERT_EQ(77, dst.m_lumaBuf[i]) << i;
    bool predicted = false;
    // One changed sample is enough, because a correctly predicted sample may itself happen to be
    // 77.
    for (int i = 64 * 32; i < 64 * 64; i++)
        predicted = predicted || dst.m_lumaBuf[i] != 77;
    EXPECT_TRUE(predicted);
}

// Weights, offsets and denominators of one list entry, per component.
struct Weights
{
    const char* name;
    uint32_t lumaDenom, chromaDenom;
    int weight[3];
    int offset[3];
    bool present;
};

const Weights weightCases[] = {
    { "identity weights", 5, 3, { 32, 8, 8 }, { 0, 0, 0 }, true },
    { "no weights coded: defaults", 4, 2, { 0, 0, 0 }, { 0, 0, 0 }, false },
    { "denominator 0 with offsets", 0, 0, { 1, 2, 1 }, { -20, 17, 3 }, true },
    { "darkening, large offsets clip", 6, 6, { 40, 70, 20 }, { 127, -128, 100 }, true },
    { "negative weights clip at 0", 3, 7, { -12, -128, 100 }, { -5, 50, -90 }, true },
    { "largest denominators", 7, 7, { 255, 129, 200 }, { 10, -10, 0 }, true },
};

void setWeights(TComSlice& slice, int list, int refIdx, const Weights& w)
{
    for (int comp = 0; comp < 3; comp++)
    {
        WpScalingParam& wp = slice.m_weights[list][refIdx][comp];
        // Resetting the whole record first keeps values from an earlier case from leaking into
        // this one.
        wp = WpScalingParam();
        wp.m_present = w.present;
        wp.m_log2Denom = comp ? w.chromaDenom : w.lumaDenom;
        wp.m_weight = w.weight[comp];
        wp.m_offset = w.offset[comp];
    }
}

// Each weight set is paired with the one three places on, so coded weights also meet defaults. The
// two flag-mismatch cases keep these weights in the slice and expect them to have no effect.
TEST_F(MotionCompensationTest, ExplicitWeightsFollowTheWeightedSamplePrediction)
{
    struct Case { const char* name; SliceType type; bool weightedPred, weightedBipred; int ref0, ref1; };
    const Case cases[] = {
        { "P slice, uni", SLICE_P, true, false, 1, -1 },
        { "B slice, bi", SLICE_B, false, true, 0, 0 },
        { "B slice, the same picture and vector in both lists", SLICE_B, false, true, 0, 1 },
        { "B slice, list 1 only", SLICE_B, false, true, -1, 1 },
        { "B slice with only weighted_pred_flag: no weighting", SLICE_B, true, false, 0, 0 },
        { "P slice with only weighted_bipred_flag: no weighting", SLICE_P, false, true, 0, -1 },
    };
    std::uniform_int_distribution<int> component(-300, 300);
    for (const Case& c : cases)
    {
        setSlice(c.type, c.weightedPred, c.weightedBipred);
        for (int w0 = 0; w0 < 6; w0++)
        {
            // Both lists share the luma and chroma denominators, as one slice header codes them.
            const Weights& first = weightCases[w0];
            Weights second = weightCases[(w0 + 3) % 6];
            // Only the denominators are replaced, so the same weight can mean another factor: 40
            // paired with the identity set is 40 / 32 = 1.25 instead of 0.625.
            second.lumaDenom = first.lumaDenom;
            second.chromaDenom = first.chromaDenom;
            // The weights follow the picture, not the index: refs[0] gets the first set through
            // either list. With the same picture and vector in both lists, the weights are
            // therefore equal too.
            setWeights(*pic.getSlice(), 0, 0, first);
            setWeights(*pic.getSlice(), 0, 1, second);
            setWeights(*pic.getSlice(), 1, 0, second);
            setWeights(*pic.getSlice(), 1, 1, first);
            for (const CuShape& shape : shapes)
            {
                TComDataCU& cu = makeCu(shape);
                for (int trial = 0; trial < 6; trial++)
                {
                    for (int part = 0; part < getNumPartInter(shape.part); part++)
                    {
                        const MV mv0((int16_t)component(rng), (int16_t)component(rng));
                        const bool same = c.ref0 == 0 && c.ref1 == 1;
                        setMotion(cu, shape.depth, part, 0, mv0, c.ref0);
                        setMotion(cu, shape.depth, part, 1, same ? mv0 : MV((int16_t)component(rng), (int16_t)component(rng)), c.ref1);
                    }
                    ASSERT_TRUE(predictsAsModel(cu, MC_LIST_BY_INTER_DIR)) << c.name << ", " << first.name << ", " << shape.name;
                    const int list = c.ref0 >= 0 ? 0 : 1;
                    // Repeats the check with one list forced. For bi-predicted CUs this takes the
                    // uni-prediction formula, where offset and rounding are applied differently.
                    ASSERT_TRUE(predictsAsModel(cu, list)) << c.name << ", list " << list << ", " << first.name << ", " << shape.name;
                }
            }
        }
    }
}

// Scaling values depend on whether one or both lists are used, so a slice entry shared by both
// kinds of PU cannot hold them. The slice's own record is copied first and compared after both
// calls.
TEST_F(MotionCompensationTest, WeightScalingIsWrittenToTheCallersRecordsOnly)
{
    setSlice(SLICE_B, false, true);
    setWeights(*pic.getSlice(), 0, 0, weightCases[3]);
    setWeights(*pic.getSlice(), 1, 1, weightCases[2]);
    const WpScalingParam before = pic.getSlice()->m_weights[0][0][0];
    TComDataCU& cu = makeCu(shapes[0]);

    WpScalingParam uni[2][3], bi[2][3];
    // Index -1 means that list 1 is unused. The expected shift is then the denominator 6, and the
    // rounding is half of 1 << 6, or 32.
    TComWeightPrediction::getWpScaling(&cu, 0, -1, uni[0], uni[1]);
    TComWeightPrediction::getWpScaling(&cu, 0, 1, bi[0], bi[1]);
    EXPECT_EQ(40, uni[0][0].m_appliedWeight);
    EXPECT_EQ(127, uni[0][0].m_appliedTotalOffset);
    EXPECT_EQ(6, uni[0][0].m_appliedShift);
    EXPECT_EQ(32, uni[0][0].m_appliedRound);
    // For two lists both records are expected to carry the summed offset, 107. The shift grows by
    // one to 7 and the rounding to 64, also in list 1's record, although its own luma denominator
    // was set to 0.
    EXPECT_EQ(127 - 20, bi[0][0].m_appliedTotalOffset);
    EXPECT_EQ(127 - 20, bi[1][0].m_appliedTotalOffset);
    EXPECT_EQ(7, bi[0][0].m_appliedShift);
    EXPECT_EQ(64, bi[1][0].m_appliedRound);
    const WpScalingParam& after = pic.getSlice()->m_weights[0][0][0];
    EXPECT_EQ(before.m_appliedTotalOffset, after.m_appliedTotalOffset);
    EXPECT_EQ(before.m_appliedShift, after.m_appliedShift);
}

} // namespace
