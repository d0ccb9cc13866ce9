// Reads VPS, SPS, PPS and slice segment headers back following the standard's syntax tables,
// into maps from syntax element name (with [i] for list entries) to value.
#ifndef OVRA_TESTS_HEADERPARSER_H
#define OVRA_TESTS_HEADERPARSER_H

#include "BitReader.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

// Turns the bits of parameter sets and slice headers into maps that tests can query by element
// name. Each parser reads strictly in syntax order, because one field too many or too few shifts
// everything after it. Values read earlier decide which fields follow, so the SPS and PPS must be
// parsed before a slice header and are passed to it. Looking up an absent name with operator[]
// yields 0 and adds the entry, which is why these maps are passed as non-const references. Running
// out of data surfaces as the reader's exception.
typedef std::map<std::string, int64_t> Fields;

// Builds the key of a list entry: at("delta_poc_s0_minus1", 2) is "delta_poc_s0_minus1[2]".
inline std::string at(const char* name, int i)
{
    return std::string(name) + "[" + std::to_string(i) + "]";
}

// Ends at the general level. The SPS parser calls parseSubLayerProfiles() for what follows, while
// the VPS parser goes straight on to its own fields.
inline void parseProfileTierLevel(BitReader& r, Fields& f)
{
    f["general_profile_space"] = r.u(2);
    f["general_tier_flag"] = r.u(1);
    f["general_profile_idc"] = r.u(5);
    // Flag 0 is the first bit in the stream, so the index is the profile number that the flag
    // stands for.
    for (int j = 0; j < 32; j++)
        f[at("general_profile_compatibility_flag", j)] = r.u(1);
    f["general_progressive_source_flag"] = r.u(1);
    f["general_interlaced_source_flag"] = r.u(1);
    f["general_non_packed_constraint_flag"] = r.u(1);
    f["general_frame_only_constraint_flag"] = r.u(1);
    uint64_t reserved = ((uint64_t)r.u(32) << 12) | r.u(12);
    f["general_reserved_zero_44bits"] = (int64_t)reserved;
    f["general_level_idc"] = r.u(8);
}

// The sub-layer part of profile_tier_level() after the general level.
inline void parseSubLayerProfiles(BitReader& r, Fields& f, int maxSubLayersMinus1)
{
    // The presence flags of all sub-layers come before the first sub-layer's data, hence two
    // separate loops.
    for (int i = 0; i < maxSubLayersMinus1; i++)
    {
        f[at("sub_layer_profile_present_flag", i)] = r.u(1);
        f[at("sub_layer_level_present_flag", i)] = r.u(1);
    }
    // The flag pairs are padded to eight entries, but only if there is a sub-layer below the
    // highest: with 2 such sub-layers, 4 bits of flags and 6 * 2 bits of padding make 16.
    if (maxSubLayersMinus1 > 0)
        for (int i = maxSubLayersMinus1; i < 8; i++)
            r.u(2);  // reserved_zero_2bits
    for (int i = 0; i < maxSubLayersMinus1; i++)
    {
        // The 88 profile bits are laid out as in the general part. They are read only to reach the
        // level and are not stored.
        if (f[at("sub_layer_profile_present_flag", i)])
        {
            r.u(32);  // profile space, tier, idc, the first 24 compatibility flags
            r.u(32);  // the last 8 compatibility flags, the four source flags, 20 reserved bits
            r.u(24);  // the other 24 reserved bits
        }
        if (f[at("sub_layer_level_present_flag", i)])
            f[at("sub_layer_level_idc", i)] = r.u(8);
    }
}

// Reads a VPS with one sub-layer, one layer set and no HRD parameters; the counts are stored so
// that a test can check them.
inline Fields parseVPS(BitReader& r)
{
    Fields f;
    f["vps_video_parameter_set_id"] = r.u(4);
    f["vps_reserved_three_2bits"] = r.u(2);
    f["vps_max_layers_minus1"] = r.u(6);
    f["vps_max_sub_layers_minus1"] = r.u(3);
    f["vps_temporal_id_nesting_flag"] = r.u(1);
    f["vps_reserved_0xffff_16bits"] = r.u(16);
    parseProfileTierLevel(r, f);  // one sub-layer: nothing follows the level
    f["vps_sub_layer_ordering_info_present_flag"] = r.u(1);
    f["vps_max_dec_pic_buffering_minus1"] = r.ue();
    f["vps_max_num_reorder_pics"] = r.ue();
    f["vps_max_latency_increase_plus1"] = r.ue();
    f["vps_max_layer_id"] = r.u(6);
    f["vps_num_layer_sets_minus1"] = r.ue();
    f["vps_timing_info_present_flag"] = r.u(1);
    // Without timing information none of these names is set, so a test that must tell absent from
    // 0 has to look at the flag.
    if (f["vps_timing_info_present_flag"])
    {
        f["vps_num_units_in_tick"] = r.u(32);
        f["vps_time_scale"] = r.u(32);
        f["vps_poc_proportional_to_timing_flag"] = r.u(1);
        if (f["vps_poc_proportional_to_timing_flag"])
            f["vps_num_ticks_poc_diff_one_minus1"] = r.ue();
        f["vps_num_hrd_parameters"] = r.ue();
    }
    f["vps_extension_flag"] = r.u(1);
    // 1 only if the stop bit and its zeros end exactly at the last byte, so a misread field
    // earlier on tends to show up here.
    f["trailing"] = r.atTrailingBits();
    return f;
}

// st_ref_pic_set(idx): the syntax values go into `f`; the set's delta POCs (negative ones first,
// closest first) into `sets` as "DeltaPoc<idx>[j]" with "NumNegativePics[idx]" and
// "NumDeltaPocs[idx]", which a later set predicted from it reads. `numSets` is the SPS's count: a
// set with that index belongs to a slice header.
inline void parseShortTermRefPicSet(BitReader& r, Fields& f, int idx, Fields& sets, int numSets)
{
    // Keys carry the set's index because a later set may be predicted from this one.
    const std::string prefix = "DeltaPoc" + std::to_string(idx);
    std::vector<int> negatives, positives;
    // Set 0 has no earlier set to predict from, so its flag isn't in the stream and counts as 0.
    f["inter_ref_pic_set_prediction_flag"] = idx ? r.u(1) : 0;
    if (f["inter_ref_pic_set_prediction_flag"])
    {
        // Within the SPS the reference is always the set just before. Only a slice header's set
        // codes a distance: with 4 sets in the SPS and delta_idx_minus1 = 1, the reference is set
        // 4 - 2 = 2.
        const int refIdx = idx - (idx == numSets ? (int)(f["delta_idx_minus1"] = r.ue()) + 1 : 1);
        const int sign = (int)(f["delta_rps_sign"] = r.u(1));
        // Sign 1 with abs_delta_rps_minus1 = 0 is a shift of -1.
        const int deltaRps = (1 - 2 * sign) * ((int)(f["abs_delta_rps_minus1"] = r.ue()) + 1);
        const std::string refPrefix = "DeltaPoc" + std::to_string(refIdx);
        // The reference set must already be in `sets`: a missing one would read as a count of 0.
        const int refCount = (int)sets[at("NumDeltaPocs", refIdx)];
        // Entry refCount is the reference set's own picture (delta 0).
        for (int j = 0; j <= refCount; j++)
        {
            const int used = (int)(f[at("used_by_curr_pic_flag", j)] = r.u(1));
            // use_delta_flag is coded only for an entry that the current picture doesn't use. A
            // used entry is kept without it, so the flag's name is then left unset.
            const int kept = used ? 1 : (int)(f[at("use_delta_flag", j)] = r.u(1));
            // Example: a reference set of -1, -3 and 2 shifted by -1 gives -2, -4 and 1, and its
            // own picture gives -1. With all of them kept, the new set is -1, -2, -4, 1.
            const int delta = (j < refCount ? (int)sets[at(refPrefix.c_str(), j)] : 0) + deltaRps;
            // A delta of 0 would be the current picture itself, which can't be its own reference;
            // a reference delta of 1 shifted by -1 ends up there.
            if (kept && delta)
                (delta < 0 ? negatives : positives).push_back(delta);
        }
        // Shifting can move entries across zero and the own picture comes last, so both lists are
        // sorted again by distance. Later sets address the entries by position and depend on this
        // order.
        std::sort(negatives.begin(), negatives.end(), [](int a, int b) { return a > b; });
        std::sort(positives.begin(), positives.end());
    }
    else
    {
        // Both counts come before the first entry of either list.
        const int negativeCount = (int)r.ue();
        const int positiveCount = (int)r.ue();
        f["num_negative_pics"] = negativeCount;
        f["num_positive_pics"] = positiveCount;
        // Each entry codes its distance from the one before, less one: coded values 0 and 1 give
        // -1 and then -3.
        int poc = 0;
        for (int i = 0; i < negativeCount; i++)
        {
            f[at("delta_poc_s0_minus1", i)] = r.ue();
            f[at("used_by_curr_pic_s0_flag", i)] = r.u(1);
            negatives.push_back(poc -= (int)f[at("delta_poc_s0_minus1", i)] + 1);
        }
        // The positive list starts again from the current picture, not from the last negative
        // entry.
        poc = 0;
        for (int i = 0; i < positiveCount; i++)
        {
            f[at("delta_poc_s1_minus1", i)] = r.ue();
            f[at("used_by_curr_pic_s1_flag", i)] = r.u(1);
            positives.push_back(poc += (int)f[at("delta_poc_s1_minus1", i)] + 1);
        }
    }
    // Stored before the positives are appended below, while `negatives` still holds only the
    // negative deltas.
    sets[at("NumNegativePics", idx)] = (int64_t)negatives.size();
    sets[at("NumDeltaPocs", idx)] = (int64_t)(negatives.size() + positives.size());
    negatives.insert(negatives.end(), positives.begin(), positives.end());
    // For a slice header `sets` is the SPS map, so the entries under index numSets are replaced by
    // the next header that codes its own set.
    for (size_t j = 0; j < negatives.size(); j++)
        sets[at(prefix.c_str(), (int)j)] = negatives[j];
}

// scaling_list_data(): the coded values, keyed by size and matrix.
inline void parseScalingListData(BitReader& r, Fields& f)
{
    // Sizes run from 4x4 to 32x32. The largest has two matrices where the others have six.
    for (int sizeId = 0; sizeId < 4; sizeId++)
    {
        for (int matrixId = 0; matrixId < (sizeId == 3 ? 2 : 6); matrixId++)
        {
            std::string key = "sl" + std::to_string(sizeId) + "_" + std::to_string(matrixId);
            // 0 means the matrix is taken from another one or from the defaults. Only the delta
            // naming it is stored then, with no list entries for this key.
            int pred = (int)r.u(1);
            f[key + "_pred_mode_flag"] = pred;
            if (!pred)
            {
                f[key + "_pred_matrix_id_delta"] = r.ue();
                continue;
            }
            // Each coefficient is coded as a difference from the one before, and the first from 8
            // unless a DC value replaces that start.
            int next = 8;
            // Sizes above 8x8 also code 64 values.
            int coefNum = sizeId == 0 ? 16 : 64;
            if (sizeId > 1)
            {
                // The DC value is coded relative to 8 and also becomes the predictor of the first
                // coefficient.
                next = r.se() + 8;
                f[key + "_dc"] = next;
            }
            for (int i = 0; i < coefNum; i++)
            {
                // Values wrap modulo 256, and the added 256 keeps the sum from going negative for
                // coded differences down to -128: 8 followed by -10 gives 254.
                next = (next + r.se() + 256) % 256;
                f[key + at("_list", i)] = next;  // in diagonal scan order
            }
        }
    }
}

// hrd_parameters() with its common information, for `subLayers` sub-layers; sub-layer i's entries
// carry [i] (one CPB each: [i] names its bit rate and size too).
inline void parseHRD(BitReader& r, Fields& f, int subLayers)
{
    // The common part comes first. Scales and delay lengths are present only if NAL or VCL
    // parameters are, while the sub-layer loop runs in either case.
    f["nal_hrd_parameters_present_flag"] = r.u(1);
    f["vcl_hrd_parameters_present_flag"] = r.u(1);
    // Set up front so that the name exists even if the flag isn't coded.
    f["sub_pic_hrd_params_present_flag"] = 0;
    if (f["nal_hrd_parameters_present_flag"] || f["vcl_hrd_parameters_present_flag"])
    {
        f["sub_pic_hrd_params_present_flag"] = r.u(1);
        // Sub-picture parameters would add fields here and in each CPB entry. Stopping is better
        // than storing values read from the wrong position.
        if (f["sub_pic_hrd_params_present_flag"])
            throw std::runtime_error("sub-picture HRD parameters are not parsed");
        f["bit_rate_scale"] = r.u(4);
        f["cpb_size_scale"] = r.u(4);
        f["initial_cpb_removal_delay_length_minus1"] = r.u(5);
        f["au_cpb_removal_delay_length_minus1"] = r.u(5);
        f["dpb_output_delay_length_minus1"] = r.u(5);
    }
    for (int i = 0; i < subLayers; i++)
    {
        // A rate fixed in general is also fixed within the sequence, so the second flag is coded
        // only when the first is 0.
        const int64_t general = f[at("fixed_pic_rate_general_flag", i)] = r.u(1);
        const int64_t withinCvs = f[at("fixed_pic_rate_within_cvs_flag", i)] = general ? 1 : r.u(1);
        int64_t lowDelay = 0;
        // Exactly one of the two is coded: the picture duration for a fixed rate, the low-delay
        // flag otherwise.
        if (withinCvs)
            f[at("elemental_duration_in_tc_minus1", i)] = r.ue();
        else
            lowDelay = f[at("low_delay_hrd_flag", i)] = r.u(1);
        // Low delay implies a single CPB, so the count isn't coded and is stored as 0.
        const int64_t cpbCount = f[at("cpb_cnt_minus1", i)] = lowDelay ? 0 : r.ue();
        // All NAL entries of a sub-layer come before its VCL entries.
        for (const char* kind : { "nal", "vcl" })
        {
            if (!f[std::string(kind) + "_hrd_parameters_present_flag"])
                continue;
            // The count is coded less one, so the loop includes cpbCount. The keys carry only the
            // sub-layer, so with several CPBs the last one's values remain.
            for (int64_t j = 0; j <= cpbCount; j++)
            {
                const std::string prefix = std::string(kind) + "_";
                f[at((prefix + "bit_rate_value_minus1").c_str(), i)] = r.ue();
                f[at((prefix + "cpb_size_value_minus1").c_str(), i)] = r.ue();
                f[at((prefix + "cbr_flag").c_str(), i)] = r.u(1);
            }
        }
    }
}

// vui_parameters(), with the HRD parameters of `subLayers` sub-layers.
inline void parseVUI(BitReader& r, Fields& f, int subLayers = 1)
{
    // Every optional group below starts with its own presence flag, and the fields of an absent
    // group stay unset.
    f["aspect_ratio_info_present_flag"] = r.u(1);
    if (f["aspect_ratio_info_present_flag"])
    {
        f["aspect_ratio_idc"] = r.u(8);
        // 255 marks a sample aspect ratio given explicitly as width and height; other values refer
        // to a predefined ratio.
        if (f["aspect_ratio_idc"] == 255)
        {
            f["sar_width"] = r.u(16);
            f["sar_height"] = r.u(16);
        }
    }
    f["overscan_info_present_flag"] = r.u(1);
    if (f["overscan_info_present_flag"])
        f["overscan_appropriate_flag"] = r.u(1);
    // The colour description is nested: its three codes need both this flag and
    // colour_description_present_flag.
    f["video_signal_type_present_flag"] = r.u(1);
    if (f["video_signal_type_present_flag"])
    {
        f["video_format"] = r.u(3);
        f["video_full_range_flag"] = r.u(1);
        f["colour_description_present_flag"] = r.u(1);
        if (f["colour_description_present_flag"])
        {
            f["colour_primaries"] = r.u(8);
            f["transfer_characteristics"] = r.u(8);
            f["matrix_coeffs"] = r.u(8);
        }
    }
    f["chroma_loc_info_present_flag"] = r.u(1);
    if (f["chroma_loc_info_present_flag"])
    {
        f["chroma_sample_loc_type_top_field"] = r.ue();
        f["chroma_sample_loc_type_bottom_field"] = r.ue();
    }
    f["neutral_chroma_indication_flag"] = r.u(1);
    f["field_seq_flag"] = r.u(1);
    f["frame_field_info_present_flag"] = r.u(1);
    f["default_display_window_flag"] = r.u(1);
    if (f["default_display_window_flag"])
        for (const char* name : { "def_disp_win_left_offset", "def_disp_win_right_offset", "def_disp_win_top_offset",
                                  "def_disp_win_bottom_offset" })
            f[name] = r.ue();
    f["vui_timing_info_present_flag"] = r.u(1);
    if (f["vui_timing_info_present_flag"])
    {
        f["vui_num_units_in_tick"] = r.u(32);
        f["vui_time_scale"] = r.u(32);
        f["vui_poc_proportional_to_timing_flag"] = r.u(1);
        if (f["vui_poc_proportional_to_timing_flag"])
            f["vui_num_ticks_poc_diff_one_minus1"] = r.ue();
        // The HRD flag lies inside the timing group, so a VUI without timing can't carry HRD
        // parameters.
        f["vui_hrd_parameters_present_flag"] = r.u(1);
        if (f["vui_hrd_parameters_present_flag"])
            parseHRD(r, f, subLayers);
    }
    f["bitstream_restriction_flag"] = r.u(1);
    if (f["bitstream_restriction_flag"])
    {
        // The names are listed in stream order, three flags and then five Exp-Golomb values, so
        // reordering either list would assign values to the wrong names.
        for (const char* name : { "tiles_fixed_structure_flag", "motion_vectors_over_pic_boundaries_flag",
                                  "restricted_ref_pic_lists_flag" })
            f[name] = r.u(1);
        for (const char* name : { "min_spatial_segmentation_idc", "max_bytes_per_pic_denom", "max_bits_per_min_cu_denom",
                                  "log2_max_mv_length_horizontal", "log2_max_mv_length_vertical" })
            f[name] = r.ue();
    }
}

// The map also receives the reference picture sets in derived form, which parseSliceHeader() needs
// for predicting a slice's own set.
inline Fields parseSPS(BitReader& r)
{
    Fields f;
    f["sps_video_parameter_set_id"] = r.u(4);
    f["sps_max_sub_layers_minus1"] = r.u(3);
    f["sps_temporal_id_nesting_flag"] = r.u(1);
    parseProfileTierLevel(r, f);
    // Needs the sub-layer count read above; with a count of 0 it reads nothing.
    parseSubLayerProfiles(r, f, (int)f["sps_max_sub_layers_minus1"]);
    f["sps_seq_parameter_set_id"] = r.ue();
    f["chroma_format_idc"] = r.ue();
    // Coded for 4:4:4 only.
    if (f["chroma_format_idc"] == 3)
        f["separate_colour_plane_flag"] = r.u(1);
    f["pic_width_in_luma_samples"] = r.ue();
    f["pic_height_in_luma_samples"] = r.ue();
    f["conformance_window_flag"] = r.u(1);
    // The offsets are kept as coded, in chroma sample units: in 4:2:0 an offset of 4 crops 8 luma
    // samples.
    if (f["conformance_window_flag"])
    {
        f["conf_win_left_offset"] = r.ue();
        f["conf_win_right_offset"] = r.ue();
        f["conf_win_top_offset"] = r.ue();
        f["conf_win_bottom_offset"] = r.ue();
    }
    f["bit_depth_luma_minus8"] = r.ue();
    f["bit_depth_chroma_minus8"] = r.ue();
    // Plus 4, this is the width in bits of the picture order count in slice headers and of the
    // long-term entries below.
    f["log2_max_pic_order_cnt_lsb_minus4"] = r.ue();
    f["sps_sub_layer_ordering_info_present_flag"] = r.u(1);
    // With the flag one entry per sub-layer, the highest's values kept.
    for (int i = f["sps_sub_layer_ordering_info_present_flag"] ? 0 : (int)f["sps_max_sub_layers_minus1"];
         i <= f["sps_max_sub_layers_minus1"]; i++)
    {
        // The names have no index, so each pass overwrites the last. With
        // sps_max_sub_layers_minus1 = 2 and the flag set, three triples are read and the third
        // stays.
        f["sps_max_dec_pic_buffering_minus1"] = r.ue();
        f["sps_max_num_reorder_pics"] = r.ue();
        f["sps_max_latency_increase_plus1"] = r.ue();
    }
    // Block sizes are coded as a smallest log2 size and a difference: 0 here and 2 next mean
    // coding blocks from 8x8 to 32x32.
    f["log2_min_luma_coding_block_size_minus3"] = r.ue();
    f["log2_diff_max_min_luma_coding_block_size"] = r.ue();
    f["log2_min_luma_transform_block_size_minus2"] = r.ue();
    f["log2_diff_max_min_luma_transform_block_size"] = r.ue();
    f["max_transform_hierarchy_depth_inter"] = r.ue();
    f["max_transform_hierarchy_depth_intra"] = r.ue();
    f["scaling_list_enabled_flag"] = r.u(1);
    if (f["scaling_list_enabled_flag"])
    {
        // Enabled lists without data of their own mean the default lists, so no "sl" keys appear.
        f["sps_scaling_list_data_present_flag"] = r.u(1);
        if (f["sps_scaling_list_data_present_flag"])
            parseScalingListData(r, f);
    }
    f["amp_enabled_flag"] = r.u(1);
    f["sample_adaptive_offset_enabled_flag"] = r.u(1);
    f["pcm_enabled_flag"] = r.u(1);
    if (f["pcm_enabled_flag"])
    {
        f["pcm_sample_bit_depth_luma_minus1"] = r.u(4);
        f["pcm_sample_bit_depth_chroma_minus1"] = r.u(4);
        f["log2_min_pcm_luma_coding_block_size_minus3"] = r.ue();
        f["log2_diff_max_min_pcm_luma_coding_block_size"] = r.ue();
        f["pcm_loop_filter_disabled_flag"] = r.u(1);
    }
    f["num_short_term_ref_pic_sets"] = r.ue();
    // The same map serves as `f` and `sets`. The DeltaPoc and count entries keep each set apart by
    // index, but syntax elements such as num_negative_pics are overwritten by later sets. Going up
    // from 0 puts every reference set in place before it is needed.
    for (int i = 0; i < f["num_short_term_ref_pic_sets"]; i++)
        parseShortTermRefPicSet(r, f, i, f, (int)f["num_short_term_ref_pic_sets"]);
    f["long_term_ref_pics_present_flag"] = r.u(1);
    if (f["long_term_ref_pics_present_flag"])
    {
        f["num_long_term_ref_pics_sps"] = r.ue();
        for (int i = 0; i < f["num_long_term_ref_pics_sps"]; i++)
        {
            // A fixed-length field whose width comes from the SPS itself:
            // log2_max_pic_order_cnt_lsb_minus4 = 4 makes it 8 bits.
            f[at("lt_ref_pic_poc_lsb_sps", i)] = r.u((int)f["log2_max_pic_order_cnt_lsb_minus4"] + 4);
            f[at("used_by_curr_pic_lt_sps_flag", i)] = r.u(1);
        }
    }
    f["sps_temporal_mvp_enabled_flag"] = r.u(1);
    f["strong_intra_smoothing_enabled_flag"] = r.u(1);
    f["vui_parameters_present_flag"] = r.u(1);
    // parseVUI() takes a number of sub-layers, hence the plus one.
    if (f["vui_parameters_present_flag"])
        parseVUI(r, f, (int)f["sps_max_sub_layers_minus1"] + 1);
    f["sps_extension_flag"] = r.u(1);
    f["trailing"] = r.atTrailingBits();
    return f;
}

// Needs no SPS to read. Several of its flags decide which fields parseSliceHeader() expects.
inline Fields parsePPS(BitReader& r)
{
    Fields f;
    f["pps_pic_parameter_set_id"] = r.ue();
    f["pps_seq_parameter_set_id"] = r.ue();
    f["dependent_slice_segments_enabled_flag"] = r.u(1);
    f["output_flag_present_flag"] = r.u(1);
    // That many bits are skipped in each slice header right after the PPS id.
    f["num_extra_slice_header_bits"] = r.u(3);
    f["sign_data_hiding_enabled_flag"] = r.u(1);
    f["cabac_init_present_flag"] = r.u(1);
    // These defaults apply to slices that don't override their reference counts.
    f["num_ref_idx_l0_default_active_minus1"] = r.ue();
    f["num_ref_idx_l1_default_active_minus1"] = r.ue();
    f["init_qp_minus26"] = r.se();
    f["constrained_intra_pred_flag"] = r.u(1);
    f["transform_skip_enabled_flag"] = r.u(1);
    f["cu_qp_delta_enabled_flag"] = r.u(1);
    // Without the flag the depth is absent and reads as 0.
    if (f["cu_qp_delta_enabled_flag"])
        f["diff_cu_qp_delta_depth"] = r.ue();
    f["pps_cb_qp_offset"] = r.se();
    f["pps_cr_qp_offset"] = r.se();
    f["pps_slice_chroma_qp_offsets_present_flag"] = r.u(1);
    f["weighted_pred_flag"] = r.u(1);
    f["weighted_bipred_flag"] = r.u(1);
    f["transquant_bypass_enabled_flag"] = r.u(1);
    f["tiles_enabled_flag"] = r.u(1);
    f["entropy_coding_sync_enabled_flag"] = r.u(1);
    f["pps_loop_filter_across_slices_enabled_flag"] = r.u(1);
    f["deblocking_filter_control_present_flag"] = r.u(1);
    // The slice header parser takes both as defaults, so they get a value even if the control
    // group is absent.
    f["deblocking_filter_override_enabled_flag"] = 0;
    f["pps_deblocking_filter_disabled_flag"] = 0;
    if (f["deblocking_filter_control_present_flag"])
    {
        f["deblocking_filter_override_enabled_flag"] = r.u(1);
        f["pps_deblocking_filter_disabled_flag"] = r.u(1);
        // The offsets are coded only while deblocking is on.
        if (!f["pps_deblocking_filter_disabled_flag"])
        {
            f["pps_beta_offset_div2"] = r.se();
            f["pps_tc_offset_div2"] = r.se();
        }
    }
    f["pps_scaling_list_data_present_flag"] = r.u(1);
    if (f["pps_scaling_list_data_present_flag"])
        parseScalingListData(r, f);
    f["lists_modification_present_flag"] = r.u(1);
    f["log2_parallel_merge_level_minus2"] = r.ue();
    f["slice_segment_header_extension_present_flag"] = r.u(1);
    f["pps_extension_flag"] = r.u(1);
    f["trailing"] = r.atTrailingBits();
    return f;
}

// Slice type 0 is B and has two tables; a P slice has one. In each list all luma flags come first,
// then all chroma flags, and only then the weights, so the flags must be stored before any weight
// can be read. Expects a format with chroma planes.
inline void parsePredWeightTable(BitReader& r, Fields& f, int sliceType, int numL0, int numL1)
{
    f["luma_log2_weight_denom"] = r.ue();
    // Signed and relative to the luma denominator: luma 6 with a delta of -1 means a chroma
    // denominator of 5.
    f["delta_chroma_log2_weight_denom"] = r.se();
    for (int list = 0; list < (sliceType == 0 ? 2 : 1); list++)
    {
        int count = list ? numL1 : numL0;
        std::string lx = list ? "l1" : "l0";
        for (int i = 0; i < count; i++)
            f[at(("luma_weight_" + lx + "_flag").c_str(), i)] = r.u(1);
        for (int i = 0; i < count; i++)
            f[at(("chroma_weight_" + lx + "_flag").c_str(), i)] = r.u(1);
        for (int i = 0; i < count; i++)
        {
            // A reference with its flag at 0 has no weight or offset in the stream, and its names
            // stay unset.
            if (f[at(("luma_weight_" + lx + "_flag").c_str(), i)])
            {
                f[at(("delta_luma_weight_" + lx).c_str(), i)] = r.se();
                f[at(("luma_offset_" + lx).c_str(), i)] = r.se();
            }
            if (f[at(("chroma_weight_" + lx + "_flag").c_str(), i)])
            {
                // Cb first, then Cr, each with its weight directly followed by its offset.
                for (int j = 0; j < 2; j++)
                {
                    std::string idx = "[" + std::to_string(i) + "][" + std::to_string(j) + "]";
                    f["delta_chroma_weight_" + lx + idx] = r.se();
                    f["delta_chroma_offset_" + lx + idx] = r.se();
                }
            }
        }
    }
}

// The slice segment header of a first slice in its picture, up to and including byte_alignment(),
// using the values of the parsed SPS and PPS.
inline Fields parseSliceHeader(BitReader& r, int nalType, Fields& sps, Fields& pps)
{
    Fields f;
    f["first_slice_segment_in_pic_flag"] = r.u(1);
    // Types 16 to 23 are the random access range, whose headers carry this extra flag.
    if (nalType >= 16 && nalType <= 23)
        f["no_output_of_prior_pics_flag"] = r.u(1);
    f["slice_pic_parameter_set_id"] = r.ue();
    for (int i = 0; i < pps["num_extra_slice_header_bits"]; i++)
        r.u(1);
    // 0 is B, 1 is P and 2 is I.
    int sliceType = (int)r.ue();
    f["slice_type"] = sliceType;
    if (pps["output_flag_present_flag"])
        f["pic_output_flag"] = r.u(1);
    // IDR pictures skip the block that codes this flag, yet the reference part below tests it.
    f["slice_temporal_mvp_enabled_flag"] = 0;
    // Types 19 and 20 are IDR pictures: they reset the order count and refer to nothing, so
    // neither a count nor a reference set is coded.
    if (nalType != 19 && nalType != 20)
    {
        f["slice_pic_order_cnt_lsb"] = r.u((int)sps["log2_max_pic_order_cnt_lsb_minus4"] + 4);
        f["short_term_ref_pic_set_sps_flag"] = r.u(1);
        int numSets = (int)sps["num_short_term_ref_pic_sets"];
        // Index numSets, one past the SPS's own sets, marks a set coded in the slice. Its derived
        // deltas go into `sps` under that index, while its syntax values go into `f`.
        if (!f["short_term_ref_pic_set_sps_flag"])
            parseShortTermRefPicSet(r, f, numSets, sps, numSets);
        else if (numSets > 1)
        {
            // The index takes just enough bits to tell the sets apart: 5 sets need 3 bits, 4 sets
            // need 2. With a single set nothing is coded.
            int bits = 0;
            while ((1 << bits) < numSets)
                bits++;
            f["short_term_ref_pic_set_idx"] = r.u(bits);
        }
        if (sps["long_term_ref_pics_present_flag"])
        {
            if (sps["num_long_term_ref_pics_sps"])
                f["num_long_term_sps"] = r.ue();
            f["num_long_term_pics"] = r.ue();
        }
        if (sps["sps_temporal_mvp_enabled_flag"])
            f["slice_temporal_mvp_enabled_flag"] = r.u(1);
    }
    // Kept for the loop filter flag near the end of the header, which depends on SAO being used in
    // this slice.
    bool saoInSlice = false;
    if (sps["sample_adaptive_offset_enabled_flag"])
    {
        f["slice_sao_luma_flag"] = r.u(1);
        f["slice_sao_chroma_flag"] = r.u(1);
        saoInSlice = f["slice_sao_luma_flag"] || f["slice_sao_chroma_flag"];
    }
    if (sliceType != 2)
    {
        f["num_ref_idx_active_override_flag"] = r.u(1);
        // The PPS defaults go in first and an override replaces them. A P slice overrides only
        // list 0, so its list 1 entry keeps the default and plays no part.
        f["num_ref_idx_l0_active_minus1"] = pps["num_ref_idx_l0_default_active_minus1"];
        f["num_ref_idx_l1_active_minus1"] = pps["num_ref_idx_l1_default_active_minus1"];
        if (f["num_ref_idx_active_override_flag"])
        {
            f["num_ref_idx_l0_active_minus1"] = r.ue();
            if (sliceType == 0)
                f["num_ref_idx_l1_active_minus1"] = r.ue();
        }
        // Modification entries would come at this point, so going on would misread everything that
        // follows.
        if (pps["lists_modification_present_flag"])
            throw std::runtime_error("list modification is not read by this parser");
        if (sliceType == 0)
            f["mvd_l1_zero_flag"] = r.u(1);
        if (pps["cabac_init_present_flag"])
            f["cabac_init_flag"] = r.u(1);
        if (f["slice_temporal_mvp_enabled_flag"])
        {
            bool fromL0 = true;  // inferred for P slices
            if (sliceType == 0)
                fromL0 = (f["collocated_from_l0_flag"] = r.u(1)) != 0;
            // With one picture in the chosen list there is nothing to choose, and the index isn't
            // coded.
            if ((fromL0 && f["num_ref_idx_l0_active_minus1"] > 0) ||
                (!fromL0 && f["num_ref_idx_l1_active_minus1"] > 0))
                f["collocated_ref_idx"] = r.ue();
        }
        // Each slice type has its own PPS flag, so a stream with weighted P slices only has no
        // table in its B slices. The counts passed on are real counts, hence the plus ones.
        if ((pps["weighted_pred_flag"] && sliceType == 1) || (pps["weighted_bipred_flag"] && sliceType == 0))
            parsePredWeightTable(r, f, sliceType, (int)f["num_ref_idx_l0_active_minus1"] + 1,
                                 (int)f["num_ref_idx_l1_active_minus1"] + 1);
        f["five_minus_max_num_merge_cand"] = r.ue();
    }
    // Relative to the PPS: the slice's QP is 26 + init_qp_minus26 + slice_qp_delta.
    f["slice_qp_delta"] = r.se();
    if (pps["pps_slice_chroma_qp_offsets_present_flag"])
    {
        f["slice_cb_qp_offset"] = r.se();
        f["slice_cr_qp_offset"] = r.se();
    }
    f["deblocking_filter_override_flag"] = 0;
    if (pps["deblocking_filter_override_enabled_flag"])
        f["deblocking_filter_override_flag"] = r.u(1);
    // The slice inherits the PPS setting unless the override below replaces it. It must be set
    // before the loop filter condition, which reads it.
    f["slice_deblocking_filter_disabled_flag"] = pps["pps_deblocking_filter_disabled_flag"];
    if (f["deblocking_filter_override_flag"])
    {
        f["slice_deblocking_filter_disabled_flag"] = r.u(1);
        if (!f["slice_deblocking_filter_disabled_flag"])
        {
            f["slice_beta_offset_div2"] = r.se();
            f["slice_tc_offset_div2"] = r.se();
        }
    }
    // Coded only if some in-loop filter runs in this slice; with SAO and deblocking both off there
    // is nothing to restrict.
    if (pps["pps_loop_filter_across_slices_enabled_flag"] &&
        (saoInSlice || !f["slice_deblocking_filter_disabled_flag"]))
        f["slice_loop_filter_across_slices_enabled_flag"] = r.u(1);
    // Entry points exist only if tiles or wavefronts split the slice data into substreams.
    if (pps["tiles_enabled_flag"] || pps["entropy_coding_sync_enabled_flag"])
    {
        int count = (int)r.ue();
        f["num_entry_point_offsets"] = count;
        if (count)
        {
            // The field width is coded only when there are offsets: offset_len_minus1 = 7 makes
            // each of them 8 bits. Each value is stored less one, as coded.
            int len = (int)r.ue() + 1;
            f["offset_len_minus1"] = len - 1;
            for (int i = 0; i < count; i++)
                f[at("entry_point_offset_minus1", i)] = r.u(len);
        }
    }
    if (pps["slice_segment_header_extension_present_flag"])
        f["slice_segment_header_extension_length"] = r.ue();
    // byte_alignment()
    f["alignment_bit_equal_to_one"] = r.u(1);
    // The padding after the 1 must be zeros. The error name is set only if one isn't, so a lookup
    // that yields 0 means correct padding.
    while (!r.byteAligned())
        if (r.u(1))
            f["alignment_bit_not_zero"] = 1;
    // What remains after the header is slice data, counted in bits; the reader is at a byte
    // boundary here, so it is a multiple of 8.
    f["bits_left"] = (int64_t)(r.size() - r.position());
    return f;
}

#endif // OVRA_TESTS_HEADERPARSER_H
