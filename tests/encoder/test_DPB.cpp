// Reference picture management over runs of pictures: slice and NAL unit types, reference picture
// sets, lists, flags and recycling, picture by picture in coding order.
#include "PicturePipeline.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

using namespace ovra;

namespace {

const char* nalName(NalUnitType type)
{
    switch (type)
    {
    case NAL_UNIT_CODED_SLICE_TRAIL_N: return "TRAIL_N";
    case NAL_UNIT_CODED_SLICE_TRAIL_R: return "TRAIL_R";
    case NAL_UNIT_CODED_SLICE_RADL_N: return "RADL_N";
    case NAL_UNIT_CODED_SLICE_RADL_R: return "RADL_R";
    case NAL_UNIT_CODED_SLICE_RASL_N: return "RASL_N";
    case NAL_UNIT_CODED_SLICE_RASL_R: return "RASL_R";
    case NAL_UNIT_CODED_SLICE_IDR_W_RADL: return "IDR_W_RADL";
    case NAL_UNIT_CODED_SLICE_CRA: return "CRA";
    default: return "other";
    }
}

// "<slice type> <NAL type> rps[<delta><u: used, n: unused> ...] l0[POCs] l1[POCs] ld<low delay>
// col<collocated_from_l0> | recycled[POCs]"
std::string describe(TComPic* pic, const std::vector<int>& recycled)
{
    const TComSlice* slice = pic->getSlice();
    std::ostringstream s;
    s << "IPB"[2 - slice->m_sliceType] << ' ' << nalName(slice->m_nalUnitType) << " rps[";
    const TComReferencePictureSet* rps = slice->m_rps;
    for (int i = 0; i < rps->getNumberOfPictures(); i++)
        s << (i ? " " : "") << std::showpos << rps->getDeltaPOC(i) << std::noshowpos << (rps->getUsed(i) ? 'u' : 'n');
    for (int list = 0; list < 2; list++)
    {
        s << "] l" << list << '[';
        for (int i = 0; i < slice->m_numRefIdx[list]; i++)
            s << (i ? " " : "") << slice->m_refPocList[list][i];
    }
    s << "] ld" << slice->m_lowDelay << " col" << slice->m_collocatedFromL0 << " | recycled[";
    for (size_t i = 0; i < recycled.size(); i++)
        s << (i ? " " : "") << recycled[i];
    s << ']';
    return s.str();
}

struct Expected
{
    int poc;
    const char* row;
};

struct RunCase
{
    const char* name;
    int keyint, bframes, refresh, openGop;
    int pictures;
    std::vector<int> codingOrder;  // prefix of the coding order to check
    std::vector<Expected> rows;
};

const RunCase s_runs[] =
{
    { "PStructure", 250, 0, 1, 0, 256, { 0, 1, 2, 3, 4, 5 },
      {
          { 0, "I IDR_W_RADL rps[] l0[] l1[] ld1 col1 | recycled[]" },
          { 1, "P TRAIL_R rps[-1u] l0[0] l1[] ld1 col1 | recycled[]" },
          { 2, "P TRAIL_R rps[-1u] l0[1] l1[] ld1 col1 | recycled[0]" },
          { 3, "P TRAIL_R rps[-1u] l0[2] l1[] ld1 col1 | recycled[1]" },
          { 251, "P TRAIL_R rps[-1u] l0[250] l1[] ld1 col1 | recycled[249]" },
          // keyint 250 became 252: a CRA whose set keeps the previous picture, unused
          { 252, "I CRA rps[-1n] l0[] l1[] ld1 col1 | recycled[250]" },
          { 253, "P TRAIL_R rps[-1u] l0[252] l1[] ld1 col1 | recycled[251]" },
          { 254, "P TRAIL_R rps[-1u] l0[253] l1[] ld1 col1 | recycled[252]" },
      } },
    { "RefreshIDR", 250, 0, 2, 0, 255, {},
      {
          { 251, "P TRAIL_R rps[-1u] l0[250] l1[] ld1 col1 | recycled[249]" },
          { 252, "I IDR_W_RADL rps[] l0[] l1[] ld1 col1 | recycled[250 251]" },
          { 253, "P TRAIL_R rps[-1u] l0[252] l1[] ld1 col1 | recycled[]" },
          { 254, "P TRAIL_R rps[-1u] l0[253] l1[] ld1 col1 | recycled[252]" },
      } },
    { "RefreshNone", 250, 0, 0, 0, 254, {},
      {
          { 252, "I TRAIL_R rps[-1u] l0[] l1[] ld1 col1 | recycled[250]" },
          { 253, "P TRAIL_R rps[-1u] l0[252] l1[] ld1 col1 | recycled[251]" },
      } },
    { "OpenGop", 250, 0, 1, 1, 300, {},
      {
          { 0, "I IDR_W_RADL rps[] l0[] l1[] ld1 col1 | recycled[]" },
          { 252, "P TRAIL_R rps[-1u] l0[251] l1[] ld1 col1 | recycled[250]" },
          { 256, "P TRAIL_R rps[-1u] l0[255] l1[] ld1 col1 | recycled[254]" },
      } },
    { "IntraOnly", 1, 0, 1, 0, 4, { 0, 1, 2, 3 },
      {
          { 0, "I IDR_W_RADL rps[] l0[] l1[] ld1 col1 | recycled[]" },
          { 1, "I CRA rps[] l0[] l1[] ld1 col1 | recycled[0]" },
          { 2, "I CRA rps[] l0[] l1[] ld1 col1 | recycled[1]" },
      } },
    // --bframes does not turn an intra-only stream into a P stream
    { "IntraOnlyWithBFrames", 1, 3, 1, 0, 3, { 0, 1, 2 },
      {
          { 1, "I CRA rps[] l0[] l1[] ld1 col1 | recycled[0]" },
          { 2, "I CRA rps[] l0[] l1[] ld1 col1 | recycled[1]" },
      } },
    { "BStructure", 250, 3, 1, 0, 260, { 0, 1, 3, 2, 5, 4, 7, 6, 8, 9, 11, 10 },
      {
          { 0, "I IDR_W_RADL rps[] l0[] l1[] ld1 col1 | recycled[]" },
          { 1, "P TRAIL_R rps[-1u] l0[0] l1[] ld1 col1 | recycled[]" },
          { 3, "P TRAIL_R rps[-2u -3u] l0[1] l1[] ld1 col1 | recycled[]" },
          // B pictures are not kept: each goes back to the free list once it is done
          { 2, "B TRAIL_N rps[-1u +1u] l0[1] l1[3] ld0 col0 | recycled[0 2]" },
          { 5, "P TRAIL_R rps[-2u -4u] l0[3] l1[] ld1 col1 | recycled[]" },
          { 4, "B TRAIL_N rps[-1u +1u] l0[3] l1[5] ld0 col0 | recycled[1 4]" },
          { 7, "P TRAIL_R rps[-2u -4u] l0[5] l1[] ld1 col1 | recycled[]" },
          // the following reference (offset 7) has the smaller QP offset than the preceding one
          { 6, "B TRAIL_N rps[-1u +1u] l0[5] l1[7] ld0 col1 | recycled[3 6]" },
          // offset 8 finds no following reference: a P slice that stays a non-reference picture
          { 8, "P TRAIL_N rps[-1u -3u] l0[7] l1[] ld1 col1 | recycled[8]" },
          { 9, "P TRAIL_R rps[-2u -4u] l0[7] l1[] ld1 col1 | recycled[]" },
          { 11, "P TRAIL_R rps[-2u -4u] l0[9] l1[] ld1 col1 | recycled[5]" },
          { 10, "B TRAIL_N rps[-1u +1u] l0[9] l1[11] ld0 col0 | recycled[7 10]" },
          // keyint 250 became 256, the last position of a GOP
          { 256, "I CRA rps[-1n -3n] l0[] l1[] ld1 col1 | recycled[]" },
          { 257, "P TRAIL_R rps[-1u] l0[256] l1[] ld1 col1 | recycled[253 255]" },
      } },
    // 11 pictures: the last GOP holds only POCs 9 and 10, and 10 has no following reference
    { "BStructureShortLastGop", 250, 3, 1, 0, 11, { 0, 1, 3, 2, 5, 4, 7, 6, 8, 9, 10 },
      {
          { 9, "P TRAIL_R rps[-2u -4u] l0[7] l1[] ld1 col1 | recycled[]" },
          { 10, "P TRAIL_N rps[-1u -3u] l0[9] l1[] ld1 col1 | recycled[5 10]" },
      } },
};

} // namespace

TEST(DPB, PicturesTakeTheirTypesReferencesAndRecyclingFromTheStructure)
{
    for (const RunCase& run : s_runs)
    {
        SCOPED_TRACE(run.name);
        ovra_param_t param = gopTestParam();
        param.keyframeMax = run.keyint;
        param.bframes = run.bframes;
        param.refreshType = run.refresh;
        param.openGop = run.openGop;
        PicturePipeline pipeline(param);

        std::map<int, std::string> rows;
        std::vector<int> order;
        auto observe = [&](TComPic* pic, const std::vector<int>& recycled)
        {
            const TComSlice* slice = pic->getSlice();
            order.push_back(pic->getPOC());
            rows[pic->getPOC()] = describe(pic, recycled);
            EXPECT_EQ(-1, slice->m_rpsIdx);
            // every active entry is a picture the reference set lists as used
            for (int list = 0; list < 2; list++)
            {
                for (int i = 0; i < slice->m_numRefIdx[list]; i++)
                {
                    bool listed = false;
                    for (int j = 0; j < slice->m_rps->getNumberOfPictures(); j++)
                        listed |= slice->m_rps->getUsed(j) &&
                                  slice->m_poc + slice->m_rps->getDeltaPOC(j) == slice->m_refPocList[list][i];
                    EXPECT_TRUE(listed) << "POC " << slice->m_poc;
                }
            }
            EXPECT_FALSE(slice->m_mvdL1Zero);
        };
        for (int i = 0; i < run.pictures; i++)
            pipeline.addPicture(observe);
        while (!pipeline.m_lookahead->m_inputQueue.empty())
            pipeline.flush(observe);

        ASSERT_EQ((size_t)run.pictures, order.size());
        for (size_t i = 0; i < run.codingOrder.size(); i++)
            EXPECT_EQ(run.codingOrder[i], order[i]) << "coding position " << i;
        for (const Expected& e : run.rows)
            EXPECT_EQ(e.row, rows[e.poc]) << "POC " << e.poc;
        // recycling keeps the pool small: the lookahead, the current picture and its references
        EXPECT_LE((int)pipeline.m_created.size(), param.lookaheadLength + 8);
    }
}

TEST(DPB, PStructureHasExactlyThePrecedingPictureInListZero)
{
    ovra_param_t param = gopTestParam();
    PicturePipeline pipeline(param);
    int checked = 0;
    auto observe = [&](TComPic* pic, const std::vector<int>&)
    {
        const TComSlice* slice = pic->getSlice();
        if (slice->isIntra())
            return;
        EXPECT_TRUE(slice->isInterP());
        EXPECT_EQ(1, slice->m_numRefIdx[0]);
        EXPECT_EQ(0, slice->m_numRefIdx[1]);
        EXPECT_EQ(slice->m_poc - 1, slice->m_refPocList[0][0]);
        EXPECT_EQ(slice->m_refPicList[0][0]->getPOC(), slice->m_refPocList[0][0]);
        EXPECT_TRUE(slice->m_lowDelay);
        checked++;
    };
    for (int i = 0; i < 20; i++)
        pipeline.addPicture(observe);
    while (!pipeline.m_lookahead->m_inputQueue.empty())
        pipeline.flush(observe);
    EXPECT_EQ(19, checked);
}

// A picture that dropped out of every reference set stays out of the free list while a frame
// encoder still predicts from it or still encodes it.
TEST(DPB, RecyclingWaitsForEncodersThatStillUseAPicture)
{
    ovra_param_t param = gopTestParam();
    param.bframes = 3;
    PicturePipeline pipeline(param);
    DPB& dpb = *pipeline.m_dpb;

    std::vector<TComPic*> pics;
    for (int poc = 0; poc < 3; poc++)
    {
        TComPic* pic = new TComPic;
        TComCropWindow window;
        ASSERT_TRUE(pic->create(64, 64, 32, 32, 3, window, window, 8));
        pipeline.m_created.push_back(pic);
        pic->getSlice()->m_poc = poc;
        pics.push_back(pic);
    }
    auto start = [&](TComPic* pic, SliceType type, int gopIdx)
    {
        pic->getSlice()->initSlice();
        pic->getSlice()->m_sliceType = type;
        pic->m_lowres.m_gopIdx = gopIdx;
        dpb.prepareEncode(pic);
    };
    std::list<TComPic*> freeList;

    start(pics[0], SLICE_I, 0);
    start(pics[1], SLICE_B, 0);  // P, predicts from 0
    start(pics[2], SLICE_B, 2);  // the B position, without a following picture: P from 1
    EXPECT_EQ(1, pics[0]->m_countRefEncoders.load());
    EXPECT_EQ(1, pics[1]->m_countRefEncoders.load());
    EXPECT_FALSE(pics[2]->getSlice()->m_referenced);

    // 2 is referenced by nothing, but its frame encoder is still at work
    dpb.recycleUnreferenced(pics[0], freeList);
    EXPECT_TRUE(freeList.empty());

    // 1 is done and drops out of the reference sets, but 2 still predicts from it
    pics[0]->m_countRefEncoders--;
    pics[1]->getSlice()->m_referenced = false;
    dpb.recycleUnreferenced(pics[1], freeList);
    EXPECT_TRUE(freeList.empty());

    pics[1]->m_countRefEncoders--;
    pics[1]->m_reconRowCount = 2;
    dpb.recycleUnreferenced(pics[2], freeList);
    ASSERT_EQ(2u, freeList.size());
    EXPECT_EQ(pics[2], freeList.front());
    EXPECT_EQ(pics[1], freeList.back());
    EXPECT_EQ(0, pics[1]->m_reconRowCount.load());
    ASSERT_EQ(1u, dpb.m_pictures.size());
    EXPECT_EQ(pics[0], dpb.m_pictures.front());
}
