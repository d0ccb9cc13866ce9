// Reference list construction of a slice from its reference picture set.
#include "TComPic.h"
#include "TComSlice.h"

#include <gtest/gtest.h>

#include <list>
#include <memory>
#include <vector>

using namespace ovra;

namespace {

// Pictures that only carry a POC, enough for the lists to find them.
struct PictureSet
{
    std::vector<std::unique_ptr<TComPic>> owned;
    std::list<TComPic*> list;

    explicit PictureSet(std::vector<int> pocs)
    {
        for (int poc : pocs)
        {
            owned.emplace_back(new TComPic);
            owned.back()->getSlice()->m_poc = poc;
            owned.back()->m_isLongTerm = true;
            list.push_back(owned.back().get());
        }
    }
};

// A set of the given deltas around POC 8 (negatives first, each group closest first).
void setRps(TComSlice& slice, const std::vector<int>& deltas, const std::vector<bool>& used)
{
    TComReferencePictureSet& rps = slice.m_ownRps;
    rps = TComReferencePictureSet();
    for (size_t i = 0; i < deltas.size(); i++)
    {
        rps.setDeltaPOC((int)i, deltas[i]);
        rps.setUsed((int)i, used[i]);
        rps.setPOC((int)i, slice.m_poc + deltas[i]);
        (deltas[i] < 0 ? rps.m_negativeCount : rps.m_positiveCount)++;
    }
    rps.setNumberOfPictures((int)deltas.size());
    slice.m_rps = &rps;
}

std::vector<int> listPocs(const TComSlice& slice, int list)
{
    return std::vector<int>(slice.m_refPocList[list], slice.m_refPocList[list] + slice.m_numRefIdx[list]);
}

} // namespace

TEST(TComSlice, ListsRepeatTheUsedCandidatesCyclically)
{
    PictureSet pics({ 4, 6, 7, 9, 10 });
    TComSlice slice;
    slice.m_poc = 8;
    slice.m_sliceType = SLICE_B;
    // 6 is kept but not used by the current picture
    setRps(slice, { -1, -2, -4, 1, 2 }, { true, false, true, true, false });
    slice.m_numRefIdx[0] = 4;
    slice.m_numRefIdx[1] = 4;

    slice.setRefPicList(pics.list, false);
    slice.setRefPOCList();
    slice.setList1IdxToList0Idx();

    EXPECT_EQ(std::vector<int>({ 7, 4, 9, 7 }), listPocs(slice, 0));
    EXPECT_EQ(std::vector<int>({ 9, 7, 4, 9 }), listPocs(slice, 1));
    EXPECT_EQ(2, slice.m_list1IdxToList0Idx[0]);
    EXPECT_EQ(0, slice.m_list1IdxToList0Idx[1]);
    EXPECT_EQ(1, slice.m_list1IdxToList0Idx[2]);
    EXPECT_EQ(3, slice.getNumRpsCurrTempList());
    for (int list = 0; list < 2; list++)
        for (int i = 0; i < 4; i++)
        {
            EXPECT_FALSE(slice.m_refIsLongTerm[list][i]);
            EXPECT_FALSE(slice.m_refPicList[list][i]->m_isLongTerm);
        }
    // pictures left out of the lists keep their marks
    EXPECT_TRUE(pics.owned[1]->m_isLongTerm);
}

TEST(TComSlice, IntraSlicesBuildListsOnlyWhenChecked)
{
    PictureSet pics({ 7 });
    TComSlice slice;
    slice.m_poc = 8;
    slice.m_sliceType = SLICE_I;
    setRps(slice, { -1 }, { true });
    slice.m_numRefIdx[0] = 1;

    slice.setRefPicList(pics.list, false);
    EXPECT_EQ(nullptr, slice.m_refPicList[0][0]);
    EXPECT_EQ(0, slice.getNumRpsCurrTempList());

    slice.setRefPicList(pics.list, true);
    EXPECT_EQ(pics.owned[0].get(), slice.m_refPicList[0][0]);
}

TEST(TComSlice, NoUsedCandidateLeavesNoActiveEntries)
{
    PictureSet pics({ 7 });
    TComSlice slice;
    slice.m_poc = 8;
    slice.m_sliceType = SLICE_P;
    setRps(slice, { -1 }, { false });
    slice.m_numRefIdx[0] = 1;
    slice.setRefPicList(pics.list, false);
    EXPECT_EQ(0, slice.m_numRefIdx[0]);
    EXPECT_EQ(0, slice.getNumRpsCurrTempList());
}
