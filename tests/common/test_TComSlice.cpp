// Slice and reference-set records: random-access types, substream sizes, weight defaults, the
// sorted reference set, the default reference count and reference list construction.
#include "TComParameterSets.h"
#include "TComPic.h"
#include "TComSlice.h"

#include <gtest/gtest.h>

#include <list>
#include <memory>
#include <vector>

using namespace ovra;

TEST(TComSlice, RandomAccessPointTypes)
{
    struct Case { int type; bool rap; };
    // The boundary values 15 and 22 sit right next to the range 16 to 21 that must count as random
    // access, so an off-by-one at either end fails. The stream operator on the check names the
    // type that broke.
    const Case cases[] = {{16, true}, {17, true}, {18, true}, {19, true}, {20, true}, {21, true},
                          {0, false}, {1, false}, {6, false}, {8, false}, {9, false}, {15, false},
                          {22, false}, {23, false}, {32, false}};
    TComSlice slice;
    for (const Case& c : cases)
    {
        slice.m_nalUnitType = (NalUnitType)c.type;
        EXPECT_EQ(slice.getRapPicFlag(), c.rap) << c.type;
    }
}

TEST(TComSlice, SubstreamSizesAndInitSlice)
{
    TComSlice slice;
    // The allocation holds one entry fewer than the number of substreams: 5 gives 4 and 3 gives 2.
    // Both 1 and 0 must give an empty vector, so 0 may not wrap around to a huge unsigned size.
    slice.allocSubstreamSizes(1);
    EXPECT_TRUE(slice.m_rowStreamBits.empty());
    slice.allocSubstreamSizes(0);
    EXPECT_TRUE(slice.m_rowStreamBits.empty());
    slice.allocSubstreamSizes(5);
    ASSERT_EQ(slice.m_rowStreamBits.size(), 4u);
    // A length in the last of four entries: shrinking to two has to cut it off and leave only
    // zeros.
    slice.m_rowStreamBits[3] = 99;
    slice.allocSubstreamSizes(3);
    EXPECT_EQ(slice.m_rowStreamBits, (std::vector<uint32_t>{0, 0}));

    // initSlice keeps the allocation for the next picture but forgets the lengths.
    slice.m_rowStreamBits[1] = 7;
    // Each field gets a value that differs from what initSlice leaves, such as a merge count of 1
    // against 5, so a field the reset skipped would show.
    slice.m_numRefIdx[0] = 2;
    slice.m_mergeCandCount = 1;
    slice.m_collocatedFromL0 = 0;
    slice.m_tmvpEnabled = false;
    slice.m_sameRef[1][2][3] = true;
    slice.initSlice();
    EXPECT_EQ(slice.m_rowStreamBits, (std::vector<uint32_t>{0, 0}));
    EXPECT_EQ(slice.m_numRefIdx[0], 0);
    EXPECT_EQ(slice.m_mergeCandCount, 5u);
    EXPECT_EQ(slice.m_collocatedFromL0, 1u);
    EXPECT_TRUE(slice.m_tmvpEnabled);
    EXPECT_FALSE(slice.m_sameRef[1][2][3]);
    // A reference index compared with itself is the same picture, so equal indices stay true after
    // the reset while the pair 2 and 3 goes back to false.
    EXPECT_TRUE(slice.m_sameRef[1][3][3]);
}

TEST(TComSlice, WeightDefaultsAndAppliedValues)
{
    TComSlice slice;
    slice.resetWpScaling();
    // The returned pointer refers to the slice's own storage: the values written through it are
    // the input of initWpScaling, and its results are read back through it.
    WpScalingParam* absent = slice.getWpScaling(REF_PIC_LIST_1, 2);
    absent[1].m_log2Denom = 6;
    absent[1].m_weight = 99;   // ignored: not present
    absent[1].m_offset = 12;
    WpScalingParam* coded = slice.getWpScaling(REF_PIC_LIST_0, 0);
    coded[0].m_present = true;
    coded[0].m_log2Denom = 3;
    coded[0].m_weight = 9;
    coded[0].m_offset = -2;
    slice.initWpScaling();

    // An entry not marked present keeps its denominator but gets the neutral weight 1 << 6 = 64
    // and offset 0. The rounding term is half the divisor: 1 << 5 = 32 here, and 1 << 2 = 4 for
    // the coded entry with denominator 3.
    EXPECT_EQ(absent[1].m_weight, 64);
    EXPECT_EQ(absent[1].m_offset, 0);
    EXPECT_EQ(absent[1].m_appliedWeight, 64);
    EXPECT_EQ(absent[1].m_appliedShift, 6);
    EXPECT_EQ(absent[1].m_appliedRound, 32);
    EXPECT_EQ(coded[0].m_appliedWeight, 9);
    EXPECT_EQ(coded[0].m_appliedOffset, -2);
    EXPECT_EQ(coded[0].m_appliedRound, 4);
    EXPECT_EQ(absent[0].m_appliedWeight, 1);  // denominator 0: weight 1, no rounding
    EXPECT_EQ(absent[0].m_appliedRound, 0);

    slice.resetWpScaling();
    EXPECT_FALSE(coded[0].m_present);
    EXPECT_EQ(coded[0].m_weight, 1);
    EXPECT_EQ(coded[0].m_log2Denom, 0u);
}

TEST(TComReferencePictureSet, SortPutsClosestFirstAndKeepsEntriesTogether)
{
    TComReferencePictureSet rps;
    const int deltas[] = {-4, 3, -1, 1, -8};
    const int poc = 20;
    for (int i = 0; i < 5; i++)
    {
        rps.setDeltaPOC(i, deltas[i]);
        // Only the entry at -4 is unused, which makes its flag traceable: if the sort moved deltas
        // without their flags and POCs, the checks below would fail.
        rps.setUsed(i, deltas[i] != -4);
        rps.setPOC(i, poc + deltas[i]);
    }
    rps.setNumberOfPictures(5);
    rps.setNumberOfNegativePictures(3);
    rps.setNumberOfPositivePictures(2);
    rps.sortDeltaPOC();

    // Distance grows within each sign group and starts again at the first positive delta, so 1
    // follows -8.
    const int sorted[] = {-1, -4, -8, 1, 3};
    for (int i = 0; i < 5; i++)
    {
        EXPECT_EQ(rps.getDeltaPOC(i), sorted[i]) << i;
        EXPECT_EQ(rps.getUsed(i), sorted[i] != -4) << i;
        EXPECT_EQ(rps.getPOC(i), poc + sorted[i]) << i;
    }
}

TEST(TComReferencePictureSet, ListCreateReplacesAndDestroyEmpties)
{
    TComRPSList list;
    EXPECT_EQ(list.getNumberOfReferencePictureSets(), 0);
    list.create(3);
    EXPECT_EQ(list.getNumberOfReferencePictureSets(), 3);
    list.getReferencePictureSet(2)->setNumberOfPictures(4);
    list.create(2);
    // A second create replaces the sets instead of appending: 3 and then 2 gives 2, not 5.
    EXPECT_EQ(list.getNumberOfReferencePictureSets(), 2);
    EXPECT_EQ(list.getReferencePictureSet(1)->getNumberOfPictures(), 0);
    list.destroy();
    EXPECT_EQ(list.getNumberOfReferencePictureSets(), 0);
}

TEST(TComParameterSets, MostFrequentReferenceCountPrefersTheSmallerOnATie)
{
    struct Case { std::vector<int32_t> refs; int expected; };
    // In the first case 2 and 3 both occur twice and the smaller wins; in the fourth, 3 wins by
    // count although 1 and 2 are smaller. For the empty case data() may be null, so nothing may be
    // read through it.
    const Case cases[] = {{{2, 2, 3, 3}, 2}, {{1, 1, 1, 1}, 1}, {{4}, 4}, {{3, 1, 3, 2}, 3},
                          {{16, 16, 0}, 16}, {{}, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(mostFrequentRefCount(c.refs.data(), (int)c.refs.size()), c.expected);
}

namespace {

// Pictures that only carry a POC, enough for the lists to find them.
struct PictureSet
{
    // Owns the pictures in the order of the given POCs; the list beside it holds plain pointers
    // that are valid only while this object lives.
    std::vector<std::unique_ptr<TComPic>> owned;
    std::list<TComPic*> list;

    explicit PictureSet(std::vector<int> pocs)
    {
        for (int poc : pocs)
        {
            owned.emplace_back(new TComPic);
            owned.back()->getSlice()->m_poc = poc;
            // Marked long-term up front so that a test can see which pictures setRefPicList clears
            // the mark on.
            owned.back()->m_isLongTerm = true;
            list.push_back(owned.back().get());
        }
    }
};

// A set of the given deltas around POC 8 (negatives first, each group closest first).
void setRps(TComSlice& slice, const std::vector<int>& deltas, const std::vector<bool>& used)
{
    // The set lives inside the slice and m_rps points to it, so the slice must stay at its
    // address. Its m_poc has to be assigned before this call, because the absolute POCs are
    // computed from it.
    TComReferencePictureSet& rps = slice.m_ownRps;
    // Starts from a fresh set because the loop increments the negative and positive counts.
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
    // Reads the POC table, not the pictures, so setRefPOCList must have run first.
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
    // Four entries are requested but only three candidates are used, which forces a repeat.
    slice.m_numRefIdx[0] = 4;
    slice.m_numRefIdx[1] = 4;

    slice.setRefPicList(pics.list, false);
    slice.setRefPOCList();
    slice.setList1IdxToList0Idx();

    // List 0 takes the used negatives first (7, 4), then the used positive (9); entry 3 wraps to
    // candidate 3 % 3 = 0, which is 7 again. List 1 starts with the positive: 9, 7, 4, then 9.
    EXPECT_EQ(std::vector<int>({ 7, 4, 9, 7 }), listPocs(slice, 0));
    EXPECT_EQ(std::vector<int>({ 9, 7, 4, 9 }), listPocs(slice, 1));
    // POC 9 opens list 1 and sits at index 2 of list 0. POC 7 occurs there at 0 and 3, and the
    // first match counts.
    EXPECT_EQ(2, slice.m_list1IdxToList0Idx[0]);
    EXPECT_EQ(0, slice.m_list1IdxToList0Idx[1]);
    EXPECT_EQ(1, slice.m_list1IdxToList0Idx[2]);
    // Counts the distinct used candidates, not the four list entries.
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
    // The only candidate is present in the picture list but not used, so the requested count of 1
    // has nothing to repeat and must drop to 0.
    setRps(slice, { -1 }, { false });
    slice.m_numRefIdx[0] = 1;
    slice.setRefPicList(pics.list, false);
    EXPECT_EQ(0, slice.m_numRefIdx[0]);
    EXPECT_EQ(0, slice.getNumRpsCurrTempList());
}
