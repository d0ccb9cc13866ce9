// Header coding read back with an independent parser: Exp-Golomb elements, VPS, SPS and PPS for
// several settings, slice headers of every picture kind, weight tables and entry points.
#include "HeaderFixture.h"
#include "HeaderParser.h"
#include "TComSlice.h"

#include <gtest/gtest.h>

#include <string>

using namespace ovra;

namespace {

// Re-exports the base class's two Exp-Golomb writers with using declarations, so a test can code a
// single element without building a parameter set around it.
class ElementWriter : public SyntaxElementWriter
{
public:
    // The sink is kept as a bare pointer, so the bitstream has to outlive the writer; the tests
    // declare it first for that reason.
    explicit ElementWriter(TComBitIf* sink) { m_bitIf = sink; }
    using SyntaxElementWriter::xWriteSvlc;
    using SyntaxElementWriter::xWriteUvlc;
};

// Turns the written bits into '0' and '1' text, most significant bit of a byte first. It pads the
// stream it is given, so call it after the last write, and once per stream.
std::string bitString(TComOutputBitstream& bs)
{
    // Taken before the alignment, because the padding would otherwise count as written bits.
    size_t count = (size_t)bs.getNumberOfWrittenBits();
    // The bits are read back as whole bytes, so a code that ends inside a byte has to be filled up
    // first.
    bs.writeAlignZero();
    std::string bits;
    for (uint32_t i = 0; i < bs.getByteStreamLength(); i++)
        for (int b = 7; b >= 0; b--)
            bits += ((bs.getByteStream()[i] >> b) & 1) ? '1' : '0';
    // Cuts the padding off again: "00101" leaves the byte 00101000, and the first 5 characters are
    // kept.
    return bits.substr(0, count);
}

// Compares in one direction: names in `expected` must be present with that value, while further
// names in `actual` are ignored. A test that needs an element to be absent has to check count()
// itself.
void expectFields(const Fields& actual, const Fields& expected, const std::string& what)
{
    for (const auto& kv : expected)
    {
        auto it = actual.find(kv.first);
        // A missing element is reported as such and not as a value of 0, and the loop goes on, so
        // one run lists all differences of a header.
        if (it == actual.end())
            ADD_FAILURE() << what << ": " << kv.first << " missing";
        else
            EXPECT_EQ(it->second, kv.second) << what << ": " << kv.first;
    }
}

} // namespace

// An unsigned v is coded as v + 1 in binary, preceded by one zero for each bit after its leading
// one: 4 becomes 101 and then 00101. A signed k is first mapped to 2k - 1 when positive and to -2k
// otherwise, so 3 becomes 5, then 110, then 00110. The second half checks by reading back, where
// bit strings would be too long to list.
TEST(TEncCavlc, ExpGolombCodes)
{
    struct Case { bool isSigned; int32_t value; const char* bits; };
    const Case cases[] = {
        {false, 0, "1"}, {false, 1, "010"}, {false, 2, "011"}, {false, 4, "00101"},
        {false, 7, "0001000"}, {true, 1, "010"}, {true, -1, "011"}, {true, -2, "00101"},
        {true, 0, "1"}, {true, 3, "00110"},
    };
    for (const Case& c : cases)
    {
        // A fresh stream per case, so the string compared holds one code and nothing before it.
        TComOutputBitstream bs;
        ElementWriter w(&bs);
        if (c.isSigned)
            w.xWriteSvlc(c.value);
        else
            w.xWriteUvlc((uint32_t)c.value);
        EXPECT_EQ(bitString(bs), c.bits) << c.value;
    }

    // Large values survive a read-back, including the largest one.
    const uint32_t big[] = {254, 255, 65535, 0x7FFFFFFF, 0xFFFFFFFE, 0xFFFFFFFF};
    // The values sit at length changes: 254 is coded from 255 (8 bits, 15 in all), 255 from 256 (9
    // bits, 17 in all). For 0xFFFFFFFF, v + 1 is 2^32, which no longer fits 32 bits and takes a
    // 65-bit code.
    for (uint32_t v : big)
    {
        TComOutputBitstream bs;
        ElementWriter w(&bs);
        w.xWriteUvlc(v);
        // Halving keeps the value within int32_t, so neither the cast nor the negation overflows;
        // 0xFFFFFFFF gives -2147483647. The signed code follows without alignment, so an unsigned
        // code of the wrong length would also upset the signed read.
        w.xWriteSvlc(-(int32_t)(v >> 1));
        bs.writeAlignZero();
        BitReader r(std::vector<uint8_t>(bs.getByteStream(), bs.getByteStream() + bs.getByteStreamLength()));
        EXPECT_EQ(r.ue(), v);
        EXPECT_EQ(r.se(), -(int32_t)(v >> 1));
    }
}

// Takes each entry of kSettings through the same round trip: build the sets, code one, parse its
// payload, compare. Literals in the tables hold for all settings; entries using `c` follow the
// setting.
TEST(TEncCavlc, ParameterSetsReadBackForEachSetting)
{
    for (const SettingCase& c : kSettings)
    {
        ovra_param_t param = c.param();
        // Both the VPS and the SPS are expected to carry a buffer of 3 pictures, coded minus 1 as
        // 2, and a reorder depth of 1, in line with the two numbers passed here.
        HeaderSets sets(param, 3, 1);

        BitReader vpsReader(rbspOf([&](TEncCavlc& w) { w.codeVPS(&sets.vps); }));
        Fields vps = parseVPS(vpsReader);
        // Profile 1 is Main, whose streams a Main 10 decoder can also read, hence compatibility
        // flags 1 and 2 but not 3. The level is coded as 30 times its number, so 60 is level 2.
        // The reserved fields hold the all-ones values the standard prescribes.
        expectFields(vps, {
            {"vps_video_parameter_set_id", 0}, {"vps_reserved_three_2bits", 3},
            {"vps_max_layers_minus1", 0}, {"vps_max_sub_layers_minus1", 0},
            {"vps_temporal_id_nesting_flag", 1}, {"vps_reserved_0xffff_16bits", 0xFFFF},
            {"general_profile_idc", 1}, {"general_level_idc", 60}, {"general_tier_flag", 0},
            {"general_profile_compatibility_flag[1]", 1}, {"general_profile_compatibility_flag[2]", 1},
            {"general_profile_compatibility_flag[3]", 0}, {"general_progressive_source_flag", 1},
            {"general_reserved_zero_44bits", 0},
            {"vps_sub_layer_ordering_info_present_flag", 1},
            {"vps_max_dec_pic_buffering_minus1", 2}, {"vps_max_num_reorder_pics", 1},
            {"vps_max_latency_increase_plus1", 0}, {"vps_max_layer_id", 0},
            {"vps_num_layer_sets_minus1", 0}, {"vps_timing_info_present_flag", 0},
            {"vps_extension_flag", 0}, {"trailing", 1},
        }, std::string(c.name) + " VPS");

        BitReader spsReader(rbspOf([&](TEncCavlc& w) { w.codeSPS(&sets.sps); }));
        Fields sps = parseSPS(spsReader);
        // Sizes are coded as log2 differences from the minimum. For a 64x64 CTU this is 6: coding
        // blocks span 8 to 64, a difference of 3. Transform blocks start at 4 (log2 of 2), so the
        // same difference of 3 ends at 32, half the CTU.
        uint32_t log2Ctu = log2Size(c.ctu);
        expectFields(sps, {
            {"sps_video_parameter_set_id", 0}, {"sps_max_sub_layers_minus1", 0},
            {"sps_temporal_id_nesting_flag", 1}, {"general_profile_idc", 1}, {"general_level_idc", 60},
            {"sps_seq_parameter_set_id", 0}, {"chroma_format_idc", 1},
            {"pic_width_in_luma_samples", 176}, {"pic_height_in_luma_samples", 144},
            {"conformance_window_flag", 1}, {"conf_win_left_offset", 0}, {"conf_win_right_offset", 0},
            {"conf_win_top_offset", 0}, {"conf_win_bottom_offset", 0},
            {"bit_depth_luma_minus8", 0}, {"bit_depth_chroma_minus8", 0},
            {"log2_max_pic_order_cnt_lsb_minus4", 4}, {"sps_sub_layer_ordering_info_present_flag", 1},
            {"sps_max_dec_pic_buffering_minus1", 2}, {"sps_max_num_reorder_pics", 1},
            {"sps_max_latency_increase_plus1", 0},
            {"log2_min_luma_coding_block_size_minus3", 0},
            {"log2_diff_max_min_luma_coding_block_size", log2Ctu - 3},
            {"log2_min_luma_transform_block_size_minus2", 0},
            {"log2_diff_max_min_luma_transform_block_size", log2Ctu - 3},
            {"max_transform_hierarchy_depth_inter", c.tuInter - 1},
            {"max_transform_hierarchy_depth_intra", c.tuIntra - 1},
            {"scaling_list_enabled_flag", 0}, {"amp_enabled_flag", c.amp},
            {"sample_adaptive_offset_enabled_flag", c.sao}, {"pcm_enabled_flag", 0},
            {"num_short_term_ref_pic_sets", 0}, {"long_term_ref_pics_present_flag", 0},
            {"sps_temporal_mvp_enabled_flag", 1}, {"strong_intra_smoothing_enabled_flag", 1},
            {"vui_parameters_present_flag", 0}, {"sps_extension_flag", 0}, {"trailing", 1},
        }, std::string(c.name) + " SPS");

        BitReader ppsReader(rbspOf([&](TEncCavlc& w) { w.codePPS(&sets.pps); }));
        Fields pps = parsePPS(ppsReader);
        // The three deblocking entries are the inverse of c.loopFilter. Since expectFields() fails
        // on a missing name, the parser has to report the override and disabled flags as 0 even
        // when the control flag is 0 and they are not coded.
        Fields expectedPps = {
            {"pps_pic_parameter_set_id", 0}, {"pps_seq_parameter_set_id", 0},
            {"dependent_slice_segments_enabled_flag", 0}, {"output_flag_present_flag", 0},
            {"num_extra_slice_header_bits", 0}, {"sign_data_hiding_enabled_flag", c.signHide},
            {"cabac_init_present_flag", 1}, {"num_ref_idx_l0_default_active_minus1", 0},
            {"num_ref_idx_l1_default_active_minus1", 0}, {"init_qp_minus26", 0},
            {"constrained_intra_pred_flag", 0}, {"transform_skip_enabled_flag", c.tskip},
            {"cu_qp_delta_enabled_flag", 0}, {"pps_cb_qp_offset", c.cbOffset},
            {"pps_cr_qp_offset", c.crOffset}, {"pps_slice_chroma_qp_offsets_present_flag", 0},
            {"weighted_pred_flag", 0}, {"weighted_bipred_flag", 0},
            {"transquant_bypass_enabled_flag", 0}, {"tiles_enabled_flag", 0},
            {"entropy_coding_sync_enabled_flag", c.wpp},
            {"pps_loop_filter_across_slices_enabled_flag", 1},
            {"deblocking_filter_control_present_flag", !c.loopFilter},
            {"deblocking_filter_override_enabled_flag", !c.loopFilter},
            {"pps_deblocking_filter_disabled_flag", !c.loopFilter},
            {"pps_scaling_list_data_present_flag", 0}, {"lists_modification_present_flag", 0},
            {"log2_parallel_merge_level_minus2", 0},
            {"slice_segment_header_extension_present_flag", 0}, {"pps_extension_flag", 0},
            {"trailing", 1},
        };
        expectFields(pps, expectedPps, std::string(c.name) + " PPS");
        // The offsets have no place in either case: with the filter on there is no control block,
        // and with it off the disabled flag excludes them. count() is used because operator[]
        // would insert the name.
        EXPECT_EQ(pps.count("pps_beta_offset_div2"), 0u) << c.name;
    }
}

// A list is either predicted (mode flag 0) or explicit (flag 1). When predicted, a delta of 0
// means the default list and a delta of n means the list n places earlier. The test starts from
// defaults and changes three lists, so both modes and both kinds of prediction occur.
TEST(TEncCavlc, ScalingListsPredictOrCodeExplicitly)
{
    HeaderSets sets(headerTestParam());
    TComScalingList& list = sets.sps.m_scalingList;
    sets.sps.m_scalingListEnabled = true;
    sets.sps.m_scalingListPresent = true;
    // Every list starts as its default, so a list not touched below must come out predicted with
    // delta 0.
    for (int sizeId = 0; sizeId < SCALING_LIST_SIZE_NUM; sizeId++)
    {
        for (int listId = 0; listId < SCALING_LIST_NUM; listId++)
        {
            const int32_t* def = TComScalingList::getScalingListDefaultAddress(sizeId, listId);
            for (int i = 0; i < TComScalingList::getCoefNum(sizeId); i++)
                list.getScalingListAddress(sizeId, listId)[i] = def[i];
        }
    }
    // 8x8 list 1 explicit (with steps that wrap), 8x8 list 2 a copy of list 1, 16x16 list 0
    // default values with another DC.
    int32_t* explicitList = list.getScalingListAddress(1, 1);
    // The values stay within 1 to 255, as a weight of 0 is not allowed. Coding goes by differences
    // in scan order, taken modulo 256: entry 2 is 195 and the next one scanned, entry 24, is 34,
    // so the step of -161 is sent as 95.
    for (int i = 0; i < 64; i++)
        explicitList[i] = (i * 97) % 255 + 1;
    for (int i = 0; i < 64; i++)
        list.getScalingListAddress(1, 2)[i] = explicitList[i];
    // Sizes from 16x16 up carry a DC weight beside their 64 coefficients, with a default of 16.
    // Changing it alone rules out prediction from the default, so the whole list has to be sent.
    list.setScalingListDC(2, 0, 20);

    BitReader r(rbspOf([&](TEncCavlc& w) { w.codeSPS(&sets.sps); }));
    Fields f = parseSPS(r);
    EXPECT_EQ(f["trailing"], 1);
    EXPECT_EQ(f["sample_adaptive_offset_enabled_flag"], 1);  // the fields after the lists line up

    EXPECT_EQ(f["sl0_0_pred_mode_flag"], 0);
    EXPECT_EQ(f["sl0_0_pred_matrix_id_delta"], 0);
    EXPECT_EQ(f["sl1_1_pred_mode_flag"], 1);
    EXPECT_EQ(f["sl1_2_pred_mode_flag"], 0);
    // List 2 minus a delta of 1 refers to list 1, the explicit one just before it.
    EXPECT_EQ(f["sl1_2_pred_matrix_id_delta"], 1);
    EXPECT_EQ(f["sl1_3_pred_matrix_id_delta"], 0);
    EXPECT_EQ(f["sl2_0_pred_mode_flag"], 1);
    // The parsed field holds the DC itself, not the "minus 8" form the standard transmits.
    EXPECT_EQ(f["sl2_0_dc"], 20);
    EXPECT_EQ(f["sl3_1_pred_mode_flag"], 0);  // the 32x32 inter list is the inter default

    // Explicit values arrive in up-right diagonal order: by anti-diagonal, bottom-left first.
    int i = 0;
    // An 8x8 block has 15 anti-diagonals. With x rising, the row d - x falls, which gives the
    // raster positions 0, 8, 1, 16, 9, 2 and so on. The range test drops positions outside the
    // block, and `i` advances on the 64 that remain.
    for (int d = 0; d < 15; d++)
        for (int x = 0; x < 8; x++)
            if (d - x >= 0 && d - x < 8)
            {
                EXPECT_EQ(f[at("sl1_1_list", i)], explicitList[(d - x) * 8 + x]) << i;
                EXPECT_EQ(f[at("sl2_0_list", i)], g_quantIntraDefault8x8[(d - x) * 8 + x]) << i;
                i++;
            }
}

// Timing is a reduced fraction: 50/2 becomes 25 over 1, 12.5 becomes 25 over 2, and 59.94 is
// recognised as 60000 over 1001. Aspect ratios are reduced before the table lookup, so 24:22
// becomes 12:11, which is index 2; 7:5 is not in the table and takes index 255 with explicit
// sizes.
TEST(TEncCavlc, VuiAndVpsTimingReadBack)
{
    struct Case
    {
        const char* name;
        // A plain function pointer, so the lambdas in the table cannot capture anything.
        void (*adjust)(ovra_param_t&);
        Fields expected;
        std::vector<const char*> absent;  // elements a present flag of 0 leaves out
    };
    // For the rate caps, factors of two move into the scale and the value is coded minus 1. 1000
    // kbit/s is 15625 units of 64, odd, so scale 0 and 15624; 500 kbit is 31250 units of 16, so
    // scale 1 and again 15624. 30 kbit/s is 468.75 units, cut to 468 and coded as 467. 2000000000
    // kbit/s is 31250000000 units, too large for 32 bits, and scale 7 brings it to 244140625.
    const Case cases[] = {
        { "defaults: timing only", [](ovra_param_t&) {},
          { {"aspect_ratio_info_present_flag", 0}, {"video_signal_type_present_flag", 0},
            {"chroma_loc_info_present_flag", 0}, {"vui_timing_info_present_flag", 1},
            {"vui_num_units_in_tick", 1}, {"vui_time_scale", 30}, {"vui_hrd_parameters_present_flag", 0},
            {"bitstream_restriction_flag", 0}, {"field_seq_flag", 0}, {"default_display_window_flag", 0} },
          { "aspect_ratio_idc", "video_format", "colour_primaries", "chroma_sample_loc_type_top_field" } },
        { "exact ratio and a predefined aspect",
          [](ovra_param_t& p) { p.fpsNum = 30000; p.fpsDenom = 1001; p.sarWidth = 16; p.sarHeight = 11; },
          { {"vui_num_units_in_tick", 1001}, {"vui_time_scale", 30000}, {"aspect_ratio_info_present_flag", 1},
            {"aspect_ratio_idc", 4} },
          { "sar_width" } },
        { "a decimal 1001-based rate, an aspect reduced to a predefined one",
          [](ovra_param_t& p) { p.frameRate = 59; p.frameRateExact = 59.94; p.sarWidth = 24; p.sarHeight = 22; },
          { {"vui_num_units_in_tick", 1001}, {"vui_time_scale", 60000}, {"aspect_ratio_idc", 2} }, {} },
        { "a ratio with a common factor, an extended aspect",
          [](ovra_param_t& p) { p.fpsNum = 50; p.fpsDenom = 2; p.sarWidth = 7; p.sarHeight = 5; },
          { {"vui_num_units_in_tick", 1}, {"vui_time_scale", 25}, {"aspect_ratio_idc", 255}, {"sar_width", 7},
            {"sar_height", 5} }, {} },
        { "a plain fraction", [](ovra_param_t& p) { p.frameRate = 12; p.frameRateExact = 12.5; },
          { {"vui_num_units_in_tick", 2}, {"vui_time_scale", 25} }, {} },
        { "full range without a colour description", [](ovra_param_t& p) { p.fullRange = 1; },
          { {"video_signal_type_present_flag", 1}, {"video_format", 5}, {"video_full_range_flag", 1},
            {"colour_description_present_flag", 0} },
          { "colour_primaries" } },
        { "colour description and chroma location",
          [](ovra_param_t& p) { p.colorPrimaries = 9; p.transfer = 16; p.colorMatrix = 9; p.chromaLocation = 2; },
          { {"video_signal_type_present_flag", 1}, {"video_full_range_flag", 0}, {"colour_description_present_flag", 1},
            {"colour_primaries", 9}, {"transfer_characteristics", 16}, {"matrix_coeffs", 9},
            {"chroma_loc_info_present_flag", 1}, {"chroma_sample_loc_type_top_field", 2},
            {"chroma_sample_loc_type_bottom_field", 2} }, {} },
        // The rate cap's HRD: value and scale of the cap (units of 64 << scale bit/s) and buffer
        // (16 << scale bits), exact where the units allow, rounded down otherwise.
        { "a rate cap in whole units", [](ovra_param_t& p) { p.vbvMaxBitrate = 1000; p.vbvBufferSize = 500; },
          { {"vui_hrd_parameters_present_flag", 1}, {"nal_hrd_parameters_present_flag", 1},
            {"vcl_hrd_parameters_present_flag", 0}, {"sub_pic_hrd_params_present_flag", 0}, {"bit_rate_scale", 0},
            {"nal_bit_rate_value_minus1[0]", 15624}, {"cpb_size_scale", 1}, {"nal_cpb_size_value_minus1[0]", 15624},
            {"nal_cbr_flag[0]", 0}, {"fixed_pic_rate_general_flag[0]", 1}, {"elemental_duration_in_tc_minus1[0]", 0},
            {"cpb_cnt_minus1[0]", 0}, {"initial_cpb_removal_delay_length_minus1", 15} },
          { "vcl_bit_rate_value_minus1[0]", "low_delay_hrd_flag[0]" } },
        { "a rate cap rounded down", [](ovra_param_t& p) { p.vbvMaxBitrate = 30; p.vbvBufferSize = 30; },
          { {"bit_rate_scale", 0}, {"nal_bit_rate_value_minus1[0]", 467}, {"cpb_size_scale", 0},
            {"nal_cpb_size_value_minus1[0]", 1874} }, {} },
        { "a rate beyond the 32-bit value", [](ovra_param_t& p) { p.vbvMaxBitrate = 2000000000; p.vbvBufferSize = 1000; },
          { {"bit_rate_scale", 7}, {"nal_bit_rate_value_minus1[0]", 244140624} }, {} },
    };
    for (const Case& c : cases)
    {
        ovra_param_t param = headerTestParam();
        param.frameRate = 30;
        param.vui = 1;
        // Code 2 means "unspecified", which lets the colour description be left out unless a case
        // changes it.
        param.colorPrimaries = param.transfer = param.colorMatrix = 2;
        // Minus 1 stands for no chroma location, since 0 is itself a valid one.
        param.chromaLocation = -1;
        // Runs after the common settings so that a case can override them, and before HeaderSets
        // is built from the result.
        c.adjust(param);
        HeaderSets sets(param);

        BitReader spsReader(rbspOf([&](TEncCavlc& w) { w.codeSPS(&sets.sps); }));
        Fields sps = parseSPS(spsReader);
        // A copy, because the table is const; the entries added next hold for all cases and show
        // that parsing got past the VUI to the end of the SPS.
        Fields expected = c.expected;
        expected["vui_parameters_present_flag"] = 1;
        expected["sps_extension_flag"] = 0;
        expected["trailing"] = 1;
        expectFields(sps, expected, c.name);
        // Needed beside expectFields(), which does not notice elements that should have been left
        // out.
        for (const char* name : c.absent)
            EXPECT_EQ(sps.count(name), 0u) << c.name << ": " << name;

        // The VPS carries the same timing.
        BitReader vpsReader(rbspOf([&](TEncCavlc& w) { w.codeVPS(&sets.vps); }));
        Fields vps = parseVPS(vpsReader);
        // Expected timing comes from the SPS just parsed, so the two sets are held to each other
        // even in cases that list no timing. The VPS announces no HRD even with a rate cap, as
        // that goes into the VUI.
        expectFields(vps, { {"vps_timing_info_present_flag", 1}, {"vps_num_units_in_tick", sps["vui_num_units_in_tick"]},
                            {"vps_time_scale", sps["vui_time_scale"]}, {"vps_poc_proportional_to_timing_flag", 0},
                            {"vps_num_hrd_parameters", 0}, {"vps_extension_flag", 0}, {"trailing", 1} },
                     std::string(c.name) + " VPS");
    }
}
