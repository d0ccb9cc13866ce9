// Slice segment headers of every picture kind read back with an independent parser, with the
// entry points and byte alignment the frame encoder appends.
#include "HeaderFixture.h"
#include "HeaderParser.h"
#include "TComSlice.h"

#include <gtest/gtest.h>

using namespace ovra;

namespace {

// The parameter sets of `param` as the decoder would have parsed them.
struct ParsedSets
{
    // These come from parsing the written bits rather than from the encoder's structures, so the
    // slice header is read with what the stream really says.
    Fields sps, pps;
    explicit ParsedSets(HeaderSets& sets)
    {
        BitReader s(rbspOf([&](TEncCavlc& w) { w.codeSPS(&sets.sps); }));
        sps = parseSPS(s);
        BitReader p(rbspOf([&](TEncCavlc& w) { w.codePPS(&sets.pps); }));
        pps = parsePPS(p);
    }
};

// Brings a slice to a common starting state covering the whole picture; tests then set reference
// counts, pictures and filters on top. The slice keeps pointers into `sets`, which must therefore
// outlive its use.
void prepareSlice(TComSlice& slice, HeaderSets& sets, NalUnitType nal, SliceType type, int poc)
{
    slice.initSlice();
    slice.m_sps = &sets.sps;
    slice.m_pps = &sets.pps;
    slice.m_ppsId = 0;
    slice.m_startsIndependentSlice = true;
    slice.m_nalUnitType = nal;
    slice.m_sliceType = type;
    slice.m_poc = poc;
    // The IDR test expects slice_qp_delta 6 from this value, 32 - 26.
    slice.m_sliceQp = 32;
    // Coded as five_minus_max_num_merge_cand, so 3 candidates appear as 2 in P and B slices.
    slice.m_mergeCandCount = 3;
    // With -1 the slice refers to no set stored in the SPS and its own set is written into the
    // header, which is why short_term_ref_pic_set_sps_flag reads 0.
    slice.m_rpsIdx = -1;
    slice.m_rps = &slice.m_ownRps;

    // One substream per CTU row, each 10 bytes long.
    const TComSPS& sps = sets.sps;
    // Rounds up so that a partly covered CTU at the picture edge counts as a whole one.
    uint32_t cols = (sps.m_picWidth + sps.m_maxCuWidth - 1) / sps.m_maxCuWidth;
    uint32_t rows = (sps.m_picHeight + sps.m_maxCuHeight - 1) / sps.m_maxCuHeight;
    // The multiplication binds before the shift: the CTU count is scaled by 4 to the power of the
    // maximum depth, giving an end address in smallest partitions rather than in CTUs.
    slice.m_sliceEndCuAddr = cols * rows << (2 * sps.m_maxCuDepth);
    // The last row's size is not needed for an entry point, so four rows leave three entries, as
    // the four-row test asserts.
    slice.allocSubstreamSizes(rows);
    for (uint32_t& bits : slice.m_rowStreamBits)
        bits = 80;
}

// Takes pairs of POC distance and "used by the current picture" in any order. The slice's POC must
// already be set, because absolute POCs are derived from it, so call this after prepareSlice.
void setRps(TComSlice& slice, std::initializer_list<std::pair<int, bool>> entries)
{
    TComReferencePictureSet& rps = slice.m_ownRps;
    // Starting from a fresh set matters because the negative and positive counts below are
    // accumulated.
    rps = TComReferencePictureSet();
    int i = 0;
    for (const auto& e : entries)
    {
        rps.setDeltaPOC(i, e.first);
        rps.setUsed(i, e.second);
        rps.setPOC(i, slice.m_poc + e.first);
        rps.m_negativeCount += e.first < 0;
        rps.m_positiveCount += e.first > 0;
        i++;
    }
    // The number of pictures has to be known before sorting, which brings the entries into the
    // order the header codes them.
    rps.setNumberOfPictures(i);
    rps.sortDeltaPOC();
}

// Writes the header as the frame encoder does (header, entry points, byte alignment) and reads it.
Fields writeAndParse(HeaderSets& sets, TComSlice& slice)
{
    // The sets are coded anew on each call, so a change a test makes to sets.pps beforehand
    // reaches the parser too.
    ParsedSets parsed(sets);
    TEncCavlc cavlc;
    TComOutputBitstream bs;
    cavlc.setBitstream(&bs);
    cavlc.setSlice(&slice);
    cavlc.codeSliceHeader(&slice);
    cavlc.codeTilesWPPEntryPoint(&slice);
    bs.writeByteAlignment();
    BitReader r(std::vector<uint8_t>(bs.getByteStream(), bs.getByteStream() + bs.getByteStreamLength()));
    Fields f = parseSliceHeader(r, slice.m_nalUnitType, parsed.sps, parsed.pps);
    EXPECT_EQ(f["bits_left"], 0);
    EXPECT_EQ(f["alignment_bit_equal_to_one"], 1);
    EXPECT_EQ(f.count("alignment_bit_not_zero"), 0u);
    return f;
}

// Compares just the fields listed and ignores others that were parsed; a field that must not be in
// the header needs expectAbsent.
void expectFields(const Fields& actual, const Fields& expected, const char* what)
{
    for (const auto& kv : expected)
    {
        // A lookup with find tells a field that was not parsed from one whose value is 0.
        auto it = actual.find(kv.first);
        if (it == actual.end())
            ADD_FAILURE() << what << ": " << kv.first << " missing";
        else
            EXPECT_EQ(it->second, kv.second) << what << ": " << kv.first;
    }
}

void expectAbsent(const Fields& actual, std::initializer_list<const char*> names, const char* what)
{
    for (const char* name : names)
        EXPECT_EQ(actual.count(name), 0u) << what << ": " << name << " should not be coded";
}

} // namespace

TEST(SliceHeader, IdrCarriesNoPocNoRpsNoTemporalMvpFlag)
{
    HeaderSets sets(headerTestParam());
    TComSlice slice;
    prepareSlice(slice, sets, NAL_UNIT_CODED_SLICE_IDR_W_RADL, SLICE_I, 0);
    slice.m_saoLumaFlag = true;
    slice.m_numRefIdx[0] = 3;  // stale counts are cleared for I slices
    Fields f = writeAndParse(sets, slice);
    // A 10-byte substream is coded as 9, and 9 needs 4 bits, so offset_len_minus1 is 3.
    expectFields(f, {
        {"first_slice_segment_in_pic_flag", 1}, {"no_output_of_prior_pics_flag", 0},
        {"slice_pic_parameter_set_id", 0}, {"slice_type", SLICE_I},
        {"slice_sao_luma_flag", 1}, {"slice_sao_chroma_flag", 0}, {"slice_qp_delta", 6},
        {"slice_loop_filter_across_slices_enabled_flag", 1},
        {"num_entry_point_offsets", 4}, {"offset_len_minus1", 3},
        {"entry_point_offset_minus1[0]", 9}, {"entry_point_offset_minus1[3]", 9},
    }, "IDR");
    expectAbsent(f, {"slice_pic_order_cnt_lsb", "short_term_ref_pic_set_sps_flag",
                     "num_ref_idx_active_override_flag", "five_minus_max_num_merge_cand"}, "IDR");
    EXPECT_EQ(f["slice_temporal_mvp_enabled_flag"], 0);
    // Writing the header also updates the slice: the stale count of 3 is gone, and the entry point
    // count is stored for later use.
    EXPECT_EQ(slice.m_numRefIdx[0], 0);
    EXPECT_EQ(slice.m_numEntryPoints, 4);
    EXPECT_FALSE(slice.m_dependentSlice);
}

TEST(SliceHeader, CraCarriesPocLsbOwnRpsAndTemporalMvpFlag)
{
    HeaderSets sets(headerTestParam());
    TComSlice slice;
    prepareSlice(slice, sets, NAL_UNIT_CODED_SLICE_CRA, SLICE_I, 252);
    // These pictures are kept for later ones but not used by this intra picture, hence the false
    // flags. Sorted, they become -1 and -2, and each step of 1 is coded as 0.
    setRps(slice, {{-2, false}, {-1, false}});
    Fields f = writeAndParse(sets, slice);
    expectFields(f, {
        {"no_output_of_prior_pics_flag", 0}, {"slice_type", SLICE_I},
        {"slice_pic_order_cnt_lsb", 252}, {"short_term_ref_pic_set_sps_flag", 0},
        {"inter_ref_pic_set_prediction_flag", 0}, {"num_negative_pics", 2}, {"num_positive_pics", 0},
        {"delta_poc_s0_minus1[0]", 0}, {"used_by_curr_pic_s0_flag[0]", 0},
        {"delta_poc_s0_minus1[1]", 0}, {"used_by_curr_pic_s0_flag[1]", 0},
        {"slice_temporal_mvp_enabled_flag", 1},
    }, "CRA");
}

TEST(SliceHeader, PocLsbIsRelativeToTheLastIdrAndWraps)
{
    struct Case { int poc, lastIdr, lsb; };
    // The coded value is the distance from the last IDR modulo 256: 300 - 0 leaves 44, 253 - 252
    // leaves 1, and 1000 - 600 = 400 leaves 144.
    const Case cases[] = {{300, 0, 44}, {253, 252, 1}, {255, 0, 255}, {256, 0, 0}, {1000, 600, 144}};
    for (const Case& c : cases)
    {
        HeaderSets sets(headerTestParam());
        TComSlice slice;
        prepareSlice(slice, sets, NAL_UNIT_CODED_SLICE_TRAIL_R, SLICE_P, c.poc);
        slice.m_lastIdrPoc = c.lastIdr;
        slice.m_numRefIdx[0] = 1;
        setRps(slice, {{-1, true}});
        Fields f = writeAndParse(sets, slice);
        EXPECT_EQ(f["slice_pic_order_cnt_lsb"], c.lsb) << c.poc;
    }
}

TEST(SliceHeader, TrailingPSliceWithDefaultCountHasNoOverride)
{
    HeaderSets sets(headerTestParam());
    TComSlice slice;
    prepareSlice(slice, sets, NAL_UNIT_CODED_SLICE_TRAIL_R, SLICE_P, 5);
    // One entry equals the default count in the PPS, so no override is needed.
    slice.m_numRefIdx[0] = 1;
    slice.m_numRefIdx[1] = 1;  // a P slice has no list 1
    setRps(slice, {{-1, true}});
    Fields f = writeAndParse(sets, slice);
    expectFields(f, {
        {"slice_type", SLICE_P}, {"slice_pic_order_cnt_lsb", 5},
        {"num_negative_pics", 1}, {"delta_poc_s0_minus1[0]", 0}, {"used_by_curr_pic_s0_flag[0]", 1},
        {"num_ref_idx_active_override_flag", 0}, {"cabac_init_flag", 0},
        {"five_minus_max_num_merge_cand", 2},
    }, "TRAIL P");
    // With a single list 0 entry there is no choice of collocated picture, so its index is left
    // out; the two list 1 flags belong to B slices.
    expectAbsent(f, {"no_output_of_prior_pics_flag", "mvd_l1_zero_flag", "collocated_from_l0_flag",
                     "collocated_ref_idx", "luma_log2_weight_denom"}, "TRAIL P");
    EXPECT_EQ(slice.m_numRefIdx[1], 0);
    EXPECT_FALSE(slice.m_cabacInitUsed);
}

TEST(SliceHeader, PSliceOverridesCountsAndUsesTheOtherInitTable)
{
    HeaderSets sets(headerTestParam());
    // The preferred table differs from the slice's own type, so the P slice signals
    // cabac_init_flag 1 and starts from the B table.
    sets.pps.m_preferredInitType = SLICE_B;
    TComSlice slice;
    prepareSlice(slice, sets, NAL_UNIT_CODED_SLICE_TRAIL_R, SLICE_P, 9);
    slice.m_numRefIdx[0] = 2;
    slice.m_collocatedRefIdx = 1;
    // Distances are coded as gaps minus one: -1 gives 0, and going on from -1 to -3 is a gap of 2,
    // which gives 1.
    setRps(slice, {{-1, true}, {-3, true}});
    Fields f = writeAndParse(sets, slice);
    expectFields(f, {
        {"num_negative_pics", 2}, {"delta_poc_s0_minus1[0]", 0}, {"delta_poc_s0_minus1[1]", 1},
        {"num_ref_idx_active_override_flag", 1}, {"num_ref_idx_l0_active_minus1", 1},
        {"cabac_init_flag", 1}, {"collocated_ref_idx", 1},
    }, "P override");
    EXPECT_TRUE(slice.m_cabacInitUsed);
}

TEST(SliceHeader, RaslBSliceWithBothLists)
{
    HeaderSets sets(headerTestParam(), 3, 1);
    sets.pps.m_preferredInitType = SLICE_P;
    TComSlice slice;
    prepareSlice(slice, sets, NAL_UNIT_CODED_SLICE_RASL_N, SLICE_B, 250);
    slice.m_numRefIdx[0] = 1;
    slice.m_numRefIdx[1] = 1;
    slice.m_mvdL1Zero = true;
    // The collocated picture comes from list 1, which has one entry at first, so the direction is
    // coded but no index.
    slice.m_collocatedFromL0 = 0;
    // The negative pictures are coded before the positive one, whatever the order here: -1 gives
    // 0, the gap of 3 to -4 gives 2, and +2 gives 1 in the positive list.
    setRps(slice, {{2, true}, {-1, true}, {-4, false}});
    Fields f = writeAndParse(sets, slice);
    expectFields(f, {
        {"slice_type", SLICE_B}, {"slice_pic_order_cnt_lsb", 250},
        {"num_negative_pics", 2}, {"num_positive_pics", 1},
        {"delta_poc_s0_minus1[0]", 0}, {"used_by_curr_pic_s0_flag[0]", 1},
        {"delta_poc_s0_minus1[1]", 2}, {"used_by_curr_pic_s0_flag[1]", 0},
        {"delta_poc_s1_minus1[0]", 1}, {"used_by_curr_pic_s1_flag[0]", 1},
        {"num_ref_idx_active_override_flag", 0}, {"mvd_l1_zero_flag", 1}, {"cabac_init_flag", 1},
        {"collocated_from_l0_flag", 0},
    }, "RASL B");
    expectAbsent(f, {"no_output_of_prior_pics_flag", "collocated_ref_idx"}, "RASL B");

    // A second list-1 entry makes the collocated index codable; a changed list-1 count overrides.
    slice.m_numRefIdx[1] = 2;
    slice.m_collocatedRefIdx = 1;
    Fields g = writeAndParse(sets, slice);
    // One override flag covers both lists, so the list 0 count is written as well although it
    // still has its default value.
    expectFields(g, {{"num_ref_idx_active_override_flag", 1}, {"num_ref_idx_l0_active_minus1", 0},
                     {"num_ref_idx_l1_active_minus1", 1}, {"collocated_ref_idx", 1}}, "B two L1");
}

TEST(SliceHeader, DisabledDeblockingOverridesAndGatesLoopFilterAcrossSlices)
{
    ovra_param_t param = headerTestParam();
    param.loopFilter = 0;
    HeaderSets sets(param);
    struct Case { bool saoLuma, saoChroma; bool acrossWritten; };
    // The across-slices flag is written when some in-loop filter is active in the slice.
    // Deblocking is off in these cases, so it depends on SAO for luma or chroma; with neither, the
    // flag is left out.
    const Case cases[] = {{false, false, false}, {true, false, true}, {false, true, true}};
    for (const Case& c : cases)
    {
        TComSlice slice;
        prepareSlice(slice, sets, NAL_UNIT_CODED_SLICE_TRAIL_R, SLICE_P, 3);
        slice.m_numRefIdx[0] = 1;
        setRps(slice, {{-1, true}});
        // Override and disable are set together, so the header carries both flags; with the filter
        // off, no beta offset follows.
        slice.m_deblockingOverride = true;
        slice.m_deblockingDisabled = true;
        slice.m_saoLumaFlag = c.saoLuma;
        slice.m_saoChromaFlag = c.saoChroma;
        Fields f = writeAndParse(sets, slice);
        expectFields(f, {{"deblocking_filter_override_flag", 1},
                         {"slice_deblocking_filter_disabled_flag", 1}}, "no-lft");
        EXPECT_EQ(f.count("slice_loop_filter_across_slices_enabled_flag"), c.acrossWritten ? 1u : 0u)
            << c.saoLuma << c.saoChroma;
        expectAbsent(f, {"slice_beta_offset_div2"}, "no-lft");
    }

    // A slice that leaves the override off inherits the disabled filter: the flag stays unwritten.
    ovra_param_t noSao = param;
    // SAO is now off for the whole sequence, so even the slice's SAO flags are not coded.
    noSao.sao = 0;
    HeaderSets plain(noSao);
    TComSlice slice;
    prepareSlice(slice, plain, NAL_UNIT_CODED_SLICE_IDR_W_RADL, SLICE_I, 0);
    Fields f = writeAndParse(plain, slice);
    // With the override at 0 the disabled flag is not in the slice header; the value 1 is the one
    // inferred from the PPS.
    expectFields(f, {{"deblocking_filter_override_flag", 0}, {"slice_deblocking_filter_disabled_flag", 1}},
                 "inherited");
    expectAbsent(f, {"slice_loop_filter_across_slices_enabled_flag", "slice_sao_luma_flag"}, "inherited");
}

TEST(SliceHeader, WeightTableForPAndBSlices)
{
    ovra_param_t param = headerTestParam();
    param.weightp = 1;
    param.weightbp = 1;
    HeaderSets sets(param, 3, 1);

    TComSlice slice;
    prepareSlice(slice, sets, NAL_UNIT_CODED_SLICE_TRAIL_R, SLICE_B, 6);
    slice.m_numRefIdx[0] = 1;
    slice.m_numRefIdx[1] = 1;
    setRps(slice, {{-1, true}, {2, true}});
    slice.resetWpScaling();
    // The returned pointer addresses three components of one reference: index 0 is luma, 1 and 2
    // are chroma.
    WpScalingParam* l0 = slice.getWpScaling(REF_PIC_LIST_0, 0);
    l0[0].m_present = true;
    // A denominator of 6 makes 64 the neutral weight, so 70 is coded as a difference of 6.
    l0[0].m_log2Denom = 6;
    l0[0].m_weight = 70;
    l0[0].m_offset = -3;
    for (int comp = 1; comp < 3; comp++)
    {
        l0[comp].m_present = true;
        // Chroma uses a neutral weight of 32, and its denominator is coded relative to luma as 5 -
        // 6 = -1.
        l0[comp].m_log2Denom = 5;
        l0[comp].m_weight = comp == 1 ? 40 : 24;
        l0[comp].m_offset = comp == 1 ? 5 : -7;
    }
    WpScalingParam* l1 = slice.getWpScaling(REF_PIC_LIST_1, 0);
    // List 1 gets matching denominators because the syntax has one luma and one chroma denominator
    // for the whole table. No weight is marked present, so its flags are 0.
    for (int comp = 0; comp < 3; comp++)
        l1[comp].m_log2Denom = comp ? 5 : 6;

    Fields f = writeAndParse(sets, slice);
    // Chroma offsets are coded against a prediction from the weight: 5 + 160 - 128 = 37 for the
    // first chroma plane and -7 + 96 - 128 = -39 for the second.
    expectFields(f, {
        {"luma_log2_weight_denom", 6}, {"delta_chroma_log2_weight_denom", -1},
        {"luma_weight_l0_flag[0]", 1}, {"chroma_weight_l0_flag[0]", 1},
        {"delta_luma_weight_l0[0]", 70 - 64}, {"luma_offset_l0[0]", -3},
        {"delta_chroma_weight_l0[0][0]", 40 - 32}, {"delta_chroma_offset_l0[0][0]", 5 + ((128 * 40) >> 5) - 128},
        {"delta_chroma_weight_l0[0][1]", 24 - 32}, {"delta_chroma_offset_l0[0][1]", -7 + ((128 * 24) >> 5) - 128},
        {"luma_weight_l1_flag[0]", 0}, {"chroma_weight_l1_flag[0]", 0},
        {"five_minus_max_num_merge_cand", 2},
    }, "weighted B");

    // A P slice writes list 0 only.
    prepareSlice(slice, sets, NAL_UNIT_CODED_SLICE_TRAIL_R, SLICE_P, 7);
    // The list 0 weights are not filled in again: the expected luma flag of 1 relies on
    // prepareSlice leaving the earlier ones in place.
    slice.m_numRefIdx[0] = 1;
    setRps(slice, {{-1, true}});
    Fields p = writeAndParse(sets, slice);
    expectFields(p, {{"luma_log2_weight_denom", 6}, {"luma_weight_l0_flag[0]", 1}}, "weighted P");
    expectAbsent(p, {"luma_weight_l1_flag[0]"}, "weighted P");
}

TEST(SliceHeader, EntryPointsOfFourRows)
{
    ovra_param_t param = headerTestParam();
    param.sourceWidth = 64;
    param.sourceHeight = 64;
    param.maxCUSize = 16;
    HeaderSets sets(param);
    TComSlice slice;
    prepareSlice(slice, sets, NAL_UNIT_CODED_SLICE_IDR_W_RADL, SLICE_I, 0);
    // Stops the test if the allocation does not match, before the sizes are replaced by three
    // hand-picked values.
    ASSERT_EQ(slice.m_rowStreamBits.size(), 3u);
    // Sizes are held in bits and coded in bytes minus one: 99, 199 and 299. The largest needs 9
    // bits, so offset_len_minus1 is 8 for all three.
    slice.m_rowStreamBits = {100 * 8, 200 * 8, 300 * 8};
    Fields f = writeAndParse(sets, slice);
    expectFields(f, {{"num_entry_point_offsets", 3}, {"offset_len_minus1", 8},
                     {"entry_point_offset_minus1[0]", 99}, {"entry_point_offset_minus1[1]", 199},
                     {"entry_point_offset_minus1[2]", 299}}, "entry points");
    EXPECT_EQ(slice.m_numEntryPoints, 3);

    // A single row has no entry points and no offset length; without WPP nothing is written.
    param.sourceHeight = 16;
    HeaderSets oneRow(param);
    // The slice is reused, so it must be prepared again to point at the new sets and to get
    // substream sizes for one row.
    prepareSlice(slice, oneRow, NAL_UNIT_CODED_SLICE_IDR_W_RADL, SLICE_I, 0);
    Fields g = writeAndParse(oneRow, slice);
    expectFields(g, {{"num_entry_point_offsets", 0}}, "one row");
    expectAbsent(g, {"offset_len_minus1"}, "one row");

    // The picture still has a single row, so the wavefront switch alone makes the difference
    // between a coded count of 0 and no count at all.
    param.enableWavefront = 0;
    HeaderSets noWpp(param);
    prepareSlice(slice, noWpp, NAL_UNIT_CODED_SLICE_IDR_W_RADL, SLICE_I, 0);
    expectAbsent(writeAndParse(noWpp, slice), {"num_entry_point_offsets"}, "no WPP");
}
