/*
 * Writes the HEVC high-level syntax: video, sequence and picture parameter sets, slice headers and
 * the entry points of wavefront rows. Elements go out in the order the standard fixes, and many
 * fields are stored as real values and coded minus their smallest legal value. The slice header is
 * conditional on flags already sent in the SPS and PPS, so those structures must not change
 * between being written and being used by a slice. Reference picture sets and scaling lists share
 * one writer each between their two callers. Some methods also write results back into the slice
 * or VPS record.
 */
#include "TEncCavlc.h"
#include "TComParameterSets.h"
#include "TComSlice.h"
#include "WeightPredAnalysis.h"

#include <cstdio>

namespace ovra {

namespace {

// Number of bits needed for values 0..n-1 (0 for n <= 1).
uint32_t ceilLog2(uint32_t n)
{
    // Three values need 2 bits, four also need 2, and five need 3. The shift stays defined only
    // while n is at most 1 << 31.
    uint32_t bits = 0;
    while ((1u << bits) < n)
        bits++;
    return bits;
}

// Raster positions of a size x size block in up-right diagonal order.
void upRightDiagonalOrder(int size, uint32_t* order)
{
    // Each anti-diagonal runs from bottom left to top right, and positions outside the block are
    // skipped. For size 4 the order begins 0, 4, 1, 8, 5, 2. The caller's array must hold size *
    // size entries.
    int i = 0;
    for (int line = 0; line < 2 * size - 1; line++)
    {
        for (int y = line, x = 0; y >= 0; y--, x++)
        {
            if (x < size && y < size)
                order[i++] = (uint32_t)(y * size + x);
        }
    }
}

} // namespace

// Emits 88 bits: 8 for space, tier and profile, 32 compatibility flags, 4 source flags and 44
// reserved bits. The level is left to codePTL because a sub-layer can carry a level without a
// profile.
void TEncCavlc::codeProfileTier(const ProfileTierLevel& ptl)
{
    xWriteCode(ptl.m_profileSpace, 2);
    xWriteFlag(ptl.m_tierFlag);
    xWriteCode(ptl.m_profileIdc, 5);
    for (int j = 0; j < 32; j++)
        xWriteFlag(ptl.m_profileCompatibilityFlag[j]);
    xWriteFlag(ptl.m_progressiveSourceFlag);
    xWriteFlag(ptl.m_interlacedSourceFlag);
    xWriteFlag(ptl.m_nonPackedConstraintFlag);
    xWriteFlag(ptl.m_frameOnlyConstraintFlag);
    // 44 reserved zero bits
    xWriteCode(0, 16);
    xWriteCode(0, 16);
    xWriteCode(0, 12);
}

void TEncCavlc::codePTL(const TComPTL& ptl, bool profilePresent, int maxSubLayersMinus1)
{
    if (profilePresent)
        codeProfileTier(ptl.m_general);
    // The general level is sent even when the profile part is left out.
    xWriteCode(ptl.m_general.m_levelIdc, 8);

    for (int i = 0; i < maxSubLayersMinus1; i++)
    {
        xWriteFlag(ptl.m_subLayerProfilePresent[i]);
        xWriteFlag(ptl.m_subLayerLevelPresent[i]);
    }
    if (maxSubLayersMinus1 > 0)
    {
        // Padding fills the presence flags up to eight pairs, 16 bits in total, whenever there is
        // more than one sub-layer. With two flagged sub-layers, 4 flag bits are followed by 12
        // zero bits.
        for (int i = maxSubLayersMinus1; i < 8; i++)
            xWriteCode(0, 2);  // reserved_zero_2bits
    }
    // The sub-layer data must follow all presence flags, hence a second loop over the same
    // indices.
    for (int i = 0; i < maxSubLayersMinus1; i++)
    {
        if (ptl.m_subLayerProfilePresent[i])
            codeProfileTier(ptl.m_subLayer[i]);
        if (ptl.m_subLayerLevelPresent[i])
            xWriteCode(ptl.m_subLayer[i].m_levelIdc, 8);
    }
}

void TEncCavlc::codeVPS(TComVPS* vps)
{
    xWriteCode((uint32_t)vps->m_vpsId, 4);
    xWriteCode(3, 2);                    // vps_reserved_three_2bits
    // Layer and sub-layer counts are coded minus one, so both must be at least 1; a zero would
    // wrap around in the subtraction.
    xWriteCode(vps->m_layers - 1, 6);
    xWriteCode(vps->m_subLayers - 1, 3);
    xWriteFlag(vps->m_temporalIdNesting);
    xWriteCode(0xFFFF, 16);              // vps_reserved_0xffff_16bits
    codePTL(vps->m_ptl, true, (int)vps->m_subLayers - 1);

    xWriteFlag(1);                       // vps_sub_layer_ordering_info_present_flag
    for (uint32_t i = 0; i < vps->m_subLayers; i++)
    {
        xWriteUvlc(vps->m_decPicBuffering[i] - 1);
        xWriteUvlc(vps->m_reorderPics[i]);
        // The syntax element is a plus-one value and the field is written unadjusted, so 0 means
        // that no latency limit is stated.
        xWriteUvlc(vps->m_latencyIncrease[i]);
    }

    // The record is forced to a single layer set, which makes the next count 0 and means no
    // per-set layer flags have to follow.
    vps->m_layerSets = 1;
    xWriteCode(vps->m_maxNuhLayerId, 6);
    xWriteUvlc(vps->m_layerSets - 1);

    xWriteFlag(vps->m_timingInfoPresent);
    if (vps->m_timingInfoPresent)
    {
        xWriteCode(vps->m_numUnitsInTick, 32);
        xWriteCode(vps->m_timeScale, 32);
        xWriteFlag(vps->m_pocProportional);
        if (vps->m_pocProportional)
            xWriteUvlc(vps->m_ticksPocDiffMinus1);
        xWriteUvlc(0);                   // vps_num_hrd_parameters
    }
    xWriteFlag(0);                       // vps_extension_flag
}

// The POC LSB width, the reference picture sets and the tool flags written here control how
// codeSliceHeader lays out its fields.
void TEncCavlc::codeSPS(TComSPS* sps)
{
    xWriteCode((uint32_t)sps->m_vpsId, 4);
    xWriteCode(sps->m_subLayers - 1, 3);
    xWriteFlag(sps->m_temporalIdNesting);
    codePTL(sps->m_ptl, true, (int)sps->m_subLayers - 1);

    xWriteUvlc((uint32_t)sps->m_spsId);
    xWriteUvlc((uint32_t)sps->m_chromaFormat);
    if (sps->m_chromaFormat == 3)
        xWriteFlag(0);                   // separate_colour_plane_flag
    xWriteUvlc(sps->m_picWidth);
    xWriteUvlc(sps->m_picHeight);

    const TComCropWindow& crop = sps->m_cropWindow;
    xWriteFlag(crop.m_enabled);
    if (crop.m_enabled)
    {
        // Offsets are coded in chroma sample units: 2 x 2 for 4:2:0.
        int unitX = sps->m_chromaFormat == 1 || sps->m_chromaFormat == 2 ? 2 : 1;
        // In 4:2:0 a bottom crop of 8 luma rows is coded as 4. The division truncates, so an
        // offset that is not a multiple of the unit would lose its remainder.
        int unitY = sps->m_chromaFormat == 1 ? 2 : 1;
        xWriteUvlc((uint32_t)(crop.m_left / unitX));
        xWriteUvlc((uint32_t)(crop.m_right / unitX));
        xWriteUvlc((uint32_t)(crop.m_top / unitY));
        xWriteUvlc((uint32_t)(crop.m_bottom / unitY));
    }

    // Bit depths are coded above 8, so 10-bit video sends 2. A depth below 8 would turn into a
    // huge unsigned value.
    xWriteUvlc((uint32_t)(sps->m_lumaBitDepth - 8));
    xWriteUvlc((uint32_t)(sps->m_chromaBitDepth - 8));
    xWriteUvlc(sps->m_log2MaxPocLsb - 4);

    xWriteFlag(1);                       // sps_sub_layer_ordering_info_present_flag
    for (uint32_t i = 0; i < sps->m_subLayers; i++)
    {
        xWriteUvlc(sps->m_decPicBuffering[i] - 1);
        xWriteUvlc((uint32_t)sps->m_reorderPics[i]);
        xWriteUvlc(sps->m_latencyIncrease[i]);
    }

    // Block sizes are log2 values above their legal minimum: a smallest coding block of 8 sends 0,
    // and so does a smallest transform block of 4. The maxima follow as differences from the
    // minima.
    xWriteUvlc(sps->m_log2MinCuSize - 3);
    xWriteUvlc(sps->m_log2DiffMaxMinCuSize);
    xWriteUvlc(sps->m_log2MinTbSize - 2);
    xWriteUvlc(sps->m_log2MaxTbSize - sps->m_log2MinTbSize);
    // Both depths are stored counting from one, so a stored 1 is sent as 0, meaning no split below
    // the transform tree's root.
    xWriteUvlc(sps->m_maxTuDepthInter - 1);
    xWriteUvlc(sps->m_maxTuDepthIntra - 1);

    xWriteFlag(sps->m_scalingListEnabled);
    if (sps->m_scalingListEnabled)
    {
        // With scaling enabled but no list present, the decoder falls back to the standard's
        // default lists.
        xWriteFlag(sps->m_scalingListPresent);
        if (sps->m_scalingListPresent)
            codeScalingList(&sps->m_scalingList);
    }
    xWriteFlag(sps->m_ampEnabled);
    xWriteFlag(sps->m_saoEnabled);

    xWriteFlag(sps->m_pcmEnabled);
    if (sps->m_pcmEnabled)
    {
        xWriteCode(sps->m_pcmLumaBitDepth - 1, 4);
        xWriteCode(sps->m_pcmChromaBitDepth - 1, 4);
        xWriteUvlc(sps->m_log2MinPcmSize - 3);
        xWriteUvlc(sps->m_log2MaxPcmSize - sps->m_log2MinPcmSize);
        xWriteFlag(sps->m_pcmLoopFilterDisabled);
    }

    TComRPSList& rpsList = sps->m_rpsList;
    xWriteUvlc((uint32_t)rpsList.getNumberOfReferencePictureSets());
    // The position in the list becomes the set's index in the stream, and slices refer to it
    // through m_rpsIdx, so the list must not be reordered after this point.
    for (int i = 0; i < rpsList.getNumberOfReferencePictureSets(); i++)
        codeShortTermRefPicSet(rpsList.getReferencePictureSet(i), false, i);

    xWriteFlag(sps->m_ltRefsPresent);
    if (sps->m_ltRefsPresent)
    {
        xWriteUvlc(sps->m_numLongTermRefPicSps);
        for (uint32_t i = 0; i < sps->m_numLongTermRefPicSps; i++)
        {
            // The width is the one used for slice POC LSBs, which was sent earlier in this SPS.
            xWriteCode(sps->m_ltPocLsbSps[i], sps->m_log2MaxPocLsb);
            xWriteFlag(sps->m_ltUsedSps[i]);
        }
    }
    xWriteFlag(sps->m_temporalMvpEnabled);
    xWriteFlag(sps->m_strongIntraSmoothing);
    xWriteFlag(sps->m_vuiPresent);
    if (sps->m_vuiPresent)
        codeVUI(sps->m_vui);
    xWriteFlag(0);                       // sps_extension_flag
}

void TEncCavlc::codeVUI(const TComVUI& vui)
{
    xWriteFlag(vui.m_aspectRatioInfoPresent);
    if (vui.m_aspectRatioInfoPresent)
    {
        xWriteCode(vui.m_aspectRatioIdc, 8);
        // Index 255 announces an explicit ratio, so width and height follow; other indices stand
        // for themselves.
        if (vui.m_aspectRatioIdc == 255)
        {
            xWriteCode(vui.m_sarWidth, 16);
            xWriteCode(vui.m_sarHeight, 16);
        }
    }
    xWriteFlag(0);                       // overscan_info_present_flag
    xWriteFlag(vui.m_videoSignalTypePresent);
    if (vui.m_videoSignalTypePresent)
    {
        xWriteCode(vui.m_videoFormat, 3);
        xWriteFlag(vui.m_fullRange);
        xWriteFlag(vui.m_colourDescriptionPresent);
        if (vui.m_colourDescriptionPresent)
        {
            xWriteCode(vui.m_colourPrimaries, 8);
            xWriteCode(vui.m_transferCharacteristics, 8);
            xWriteCode(vui.m_matrixCoefficients, 8);
        }
    }
    xWriteFlag(vui.m_chromaLocPresent);
    if (vui.m_chromaLocPresent)
    {
        xWriteUvlc(vui.m_chromaLocTop);
        xWriteUvlc(vui.m_chromaLocBottom);
    }
    xWriteFlag(0);                       // neutral_chroma_indication_flag
    xWriteFlag(0);                       // field_seq_flag
    xWriteFlag(0);                       // frame_field_info_present_flag
    xWriteFlag(0);                       // default_display_window_flag
    xWriteFlag(vui.m_timingInfoPresent);
    if (vui.m_timingInfoPresent)
    {
        xWriteCode(vui.m_numUnitsInTick, 32);
        xWriteCode(vui.m_timeScale, 32);
        xWriteFlag(0);                   // vui_poc_proportional_to_timing_flag
        // The HRD is nested inside the timing information. If m_timingInfoPresent is off, no HRD
        // is written even when m_hrd.m_present is set.
        xWriteFlag(vui.m_hrd.m_present); // vui_hrd_parameters_present_flag
        if (vui.m_hrd.m_present)
            codeHRD(vui.m_hrd);
    }
    xWriteFlag(0);                       // bitstream_restriction_flag
}

void TEncCavlc::codeHRD(const TComHRD& hrd)
{
    xWriteFlag(1);                       // nal_hrd_parameters_present_flag
    xWriteFlag(0);                       // vcl_hrd_parameters_present_flag
    xWriteFlag(0);                       // sub_pic_hrd_params_present_flag
    xWriteCode(hrd.m_bitRateScale, 4);
    xWriteCode(hrd.m_cpbSizeScale, 4);
    // Each length is sent minus one in 5 bits, which limits it to 1..32. SEIWriter uses the same
    // fields as bit widths for its buffering period and picture timing delays.
    xWriteCode(hrd.m_initialDelayLength - 1, 5);
    xWriteCode(hrd.m_removalDelayLength - 1, 5);
    xWriteCode(hrd.m_outputDelayLength - 1, 5);
    // One entry goes out for each sub-layer, lowest first. All of them repeat the same bit rate
    // and buffer size.
    for (uint32_t i = 0; i < hrd.m_subLayers; i++)
    {
        // Only the whole stream has one picture per clock tick; a lower sub-layer alone has gaps.
        const bool fixedRate = i + 1 == hrd.m_subLayers;
        xWriteFlag(fixedRate);           // fixed_pic_rate_general_flag
        if (!fixedRate)
            xWriteFlag(0);               // fixed_pic_rate_within_cvs_flag
        // A fixed general rate implies a fixed rate within the sequence, so the duration follows
        // directly. Otherwise both the within-sequence and the low-delay flag are 0, and the CPB
        // count still has to follow.
        if (fixedRate)
            xWriteUvlc(0);               // elemental_duration_in_tc_minus1
        else
            xWriteFlag(0);               // low_delay_hrd_flag
        xWriteUvlc(0);                   // cpb_cnt_minus1
        xWriteUvlc(hrd.m_bitRateValueMinus1);
        xWriteUvlc(hrd.m_cpbSizeValueMinus1);
        xWriteFlag(0);                   // cbr_flag
    }
}

void TEncCavlc::codePPS(TComPPS* pps)
{
    xWriteUvlc((uint32_t)pps->m_ppsId);
    xWriteUvlc((uint32_t)pps->m_spsId);
    xWriteFlag(0);                       // dependent_slice_segments_enabled_flag
    xWriteFlag(pps->m_outputFlagPresent);
    xWriteCode((uint32_t)pps->m_extraSliceHeaderBits, 3);
    xWriteFlag(pps->m_signHiding);
    xWriteFlag(pps->m_cabacInitPresent);
    // Slices whose active counts equal these defaults avoid sending their own, see the override
    // test in codeSliceHeader. Each default must be at least 1.
    xWriteUvlc((uint32_t)(pps->m_numRefIdxL0Default - 1));
    xWriteUvlc((uint32_t)(pps->m_numRefIdxL1Default - 1));
    xWriteSvlc(pps->m_initQpMinus26);
    xWriteFlag(pps->m_constrainedIntraPred);
    xWriteFlag(pps->m_transformSkipEnabled);
    xWriteFlag(pps->m_cuQpDeltaEnabled);
    // The depth exists in the stream only when QP deltas are enabled.
    if (pps->m_cuQpDeltaEnabled)
        xWriteUvlc(pps->m_dqpDepth);
    xWriteSvlc(pps->m_cbQpOffset);
    xWriteSvlc(pps->m_crQpOffset);
    xWriteFlag(pps->m_sliceChromaQpOffsetsPresent);
    xWriteFlag(pps->m_weightedPred);
    xWriteFlag(pps->m_weightedBipred);
    xWriteFlag(pps->m_transquantBypassEnabled);
    xWriteFlag(0);                       // tiles_enabled_flag
    xWriteFlag(pps->m_entropyCodingSync);
    xWriteFlag(1);                       // pps_loop_filter_across_slices_enabled_flag

    xWriteFlag(pps->m_deblockingControlPresent);
    if (pps->m_deblockingControlPresent)
    {
        xWriteFlag(pps->m_deblockingOverrideEnabled);
        xWriteFlag(pps->m_picDeblockingDisabled);
        // The offsets are sent only while deblocking is on for the picture. A slice can replace
        // both the state and the offsets if overriding is enabled.
        if (!pps->m_picDeblockingDisabled)
        {
            xWriteSvlc(pps->m_betaOffsetDiv2);
            xWriteSvlc(pps->m_tcOffsetDiv2);
        }
    }
    xWriteFlag(pps->m_scalingListPresent);
    if (pps->m_scalingListPresent)
        codeScalingList(&pps->m_scalingList);
    xWriteFlag(pps->m_listModPresent);
    xWriteUvlc(pps->m_parallelMergeLevelMinus2);
    xWriteFlag(pps->m_headerExtPresent);
    xWriteFlag(0);                       // pps_extension_flag
}

// Writes a set either as a prediction from another set or as explicit POC distances. idx is the
// set's position in the SPS list; a set owned by a slice passes the number of SPS sets instead.
void TEncCavlc::codeShortTermRefPicSet(const TComReferencePictureSet* rps, bool calledFromSliceHeader, int idx)
{
    // The first set has nothing to predict from, so its flag is not sent. A set with idx 0 must
    // therefore have m_interPredicted off, or the branch below would write data the decoder does
    // not expect.
    if (idx > 0)
        xWriteFlag(rps->m_interPredicted);

    if (rps->m_interPredicted)
    {
        // Only a slice header may name its source set. Within the SPS the source is implied to be
        // the set just before this one.
        if (calledFromSliceHeader)
            xWriteUvlc((uint32_t)rps->m_sourceIdxMinus1);
        int deltaRps = rps->m_rpsDelta;
        xWriteCode(deltaRps < 0, 1);
        // The magnitude is sent minus one, so m_rpsDelta must not be 0. A delta of -2 gives sign 1
        // and value 1.
        xWriteUvlc((uint32_t)(deltaRps < 0 ? -deltaRps : deltaRps) - 1);
        for (int j = 0; j < rps->m_idcCount; j++)
        {
            // The value 1 sends a single 1 bit. The value 2 sends 0 then 1, keeping the picture
            // without using it now, and 0 sends two zeros, dropping it.
            int idc = rps->m_idcValues[j];
            xWriteCode(idc == 1, 1);     // used_by_curr_pic_flag
            if (idc != 1)
                xWriteCode(idc >> 1, 1); // use_delta_flag
        }
        return;
    }

    xWriteUvlc((uint32_t)rps->m_negativeCount);
    xWriteUvlc((uint32_t)rps->m_positiveCount);
    int prev = 0;
    // Distances are coded as gaps minus one from the previous entry, so the negative deltas must
    // come first and strictly descend from 0. Deltas -1, -3, -4 are sent as 0, 1, 0.
    for (int j = 0; j < rps->m_negativeCount; j++)
    {
        xWriteUvlc((uint32_t)(prev - rps->m_pocDeltas[j] - 1));
        prev = rps->m_pocDeltas[j];
        xWriteFlag(rps->m_usedByCurrent[j]);
    }
    prev = 0;
    // Positive deltas follow in the same arrays and must strictly ascend. The base restarts at 0
    // because they are measured from the current picture again.
    for (int j = rps->m_negativeCount; j < rps->m_negativeCount + rps->m_positiveCount; j++)
    {
        xWriteUvlc((uint32_t)(rps->m_pocDeltas[j] - prev - 1));
        prev = rps->m_pocDeltas[j];
        xWriteFlag(rps->m_usedByCurrent[j]);
    }
}

// Besides writing, this normalises the slice record: it clears the dependent flag, zeroes the
// counts of unused reference lists and sets m_cabacInitUsed. Code that reads these fields must run
// after it to agree with the stream.
void TEncCavlc::codeSliceHeader(TComSlice* slice)
{
    const TComSPS* sps = slice->m_sps;
    const TComPPS* pps = slice->m_pps;

    xWriteFlag(1);                       // first_slice_segment_in_pic_flag
    if (slice->getRapPicFlag())
        xWriteFlag(0);                   // no_output_of_prior_pics_flag
    xWriteUvlc((uint32_t)pps->m_ppsId);

    // Dependent slice segments are disabled in the PPS, so every header is that of an
    // independent segment whatever the slice record says.
    slice->m_dependentSlice = false;

    for (int i = 0; i < pps->m_extraSliceHeaderBits; i++)
        xWriteFlag(0);                   // slice_reserved_flag
    xWriteUvlc(slice->m_sliceType);
    if (pps->m_outputFlagPresent)
        xWriteFlag(slice->m_picOutputFlag);

    bool isIdr = slice->m_nalUnitType == NAL_UNIT_CODED_SLICE_IDR_W_RADL ||
                 slice->m_nalUnitType == NAL_UNIT_CODED_SLICE_IDR_N_LP;
    // An IDR picture restarts the POC and refers to nothing earlier, so the POC, reference sets
    // and temporal motion flag are left out of its header.
    if (!isIdr)
    {
        int lsbRange = 1 << sps->m_log2MaxPocLsb;
        // The second modulo keeps the result non-negative, since % in C++ keeps the sign of the
        // dividend. With a range of 256, a distance of -3 gives 253.
        int lsb = ((slice->m_poc - slice->m_lastIdrPoc) % lsbRange + lsbRange) % lsbRange;
        xWriteCode((uint32_t)lsb, sps->m_log2MaxPocLsb);

        const TComRPSList& rpsList = slice->m_sps->m_rpsList;
        int numSets = rpsList.getNumberOfReferencePictureSets();
        // A negative index means the slice carries its own set; otherwise the index must lie
        // inside the SPS list.
        if (slice->m_rpsIdx < 0)
        {
            xWriteFlag(0);               // short_term_ref_pic_set_sps_flag
            codeShortTermRefPicSet(&slice->m_ownRps, true, numSets);
        }
        else
        {
            xWriteFlag(1);
            uint32_t bits = ceilLog2((uint32_t)numSets);
            // With a single SPS set the index needs no bits and the decoder infers 0.
            if (bits)
                xWriteCode((uint32_t)slice->m_rpsIdx, bits);
        }
        if (sps->m_ltRefsPresent)
        {
            // No long-term pictures are ever referenced.
            if (sps->m_numLongTermRefPicSps)
                xWriteUvlc(0);           // num_long_term_sps
            xWriteUvlc(0);               // num_long_term_pics
        }
        if (sps->m_temporalMvpEnabled)
            xWriteFlag(slice->m_tmvpEnabled);
    }

    if (sps->m_saoEnabled)
    {
        xWriteFlag(slice->m_saoLumaFlag);
        xWriteFlag(slice->m_saoChromaFlag);
    }

    if (slice->isIntra())
    {
        slice->m_numRefIdx[REF_PIC_LIST_0] = 0;
        slice->m_numRefIdx[REF_PIC_LIST_1] = 0;
    }
    else
    {
        bool isB = slice->isInterB();
        // A P slice has no second list. Clearing its count keeps a stale value from reaching later
        // readers of the record.
        if (!isB)
            slice->m_numRefIdx[REF_PIC_LIST_1] = 0;
        // The L1 count matters only for B slices, so a P slice never sends an override because of
        // it. Once an override is needed, both counts of a B slice go out, even if just one
        // differs.
        bool overrideCounts = slice->m_numRefIdx[REF_PIC_LIST_0] != pps->m_numRefIdxL0Default ||
                              (isB && slice->m_numRefIdx[REF_PIC_LIST_1] != pps->m_numRefIdxL1Default);
        xWriteFlag(overrideCounts);
        if (overrideCounts)
        {
            xWriteUvlc((uint32_t)(slice->m_numRefIdx[REF_PIC_LIST_0] - 1));
            if (isB)
                xWriteUvlc((uint32_t)(slice->m_numRefIdx[REF_PIC_LIST_1] - 1));
        }

        int numPicTotalCurr = slice->getNumRpsCurrTempList();
        // With one usable picture there is nothing to reorder, so even the flags are omitted.
        // Three pictures give 2-bit entries.
        if (pps->m_listModPresent && numPicTotalCurr > 1)
        {
            const TComRefPicListModification& mod = slice->m_listModification;
            uint32_t entryBits = ceilLog2((uint32_t)numPicTotalCurr);
            xWriteFlag(mod.m_refPicListModificationFlagL0);
            if (mod.m_refPicListModificationFlagL0)
                for (int i = 0; i < slice->m_numRefIdx[REF_PIC_LIST_0]; i++)
                    xWriteCode(mod.m_refPicSetIdxL0[i], entryBits);
            if (isB)
            {
                xWriteFlag(mod.m_refPicListModificationFlagL1);
                if (mod.m_refPicListModificationFlagL1)
                    for (int i = 0; i < slice->m_numRefIdx[REF_PIC_LIST_1]; i++)
                        xWriteCode(mod.m_refPicSetIdxL1[i], entryBits);
            }
        }

        if (isB)
            xWriteFlag(slice->m_mvdL1Zero);

        slice->m_cabacInitUsed = false;
        if (pps->m_cabacInitPresent)
        {
            slice->m_cabacInitUsed = slice->m_sliceType != pps->m_preferredInitType &&
                                     pps->m_preferredInitType != SLICE_I;
            xWriteFlag(slice->m_cabacInitUsed);
        }

        if (sps->m_temporalMvpEnabled && slice->m_tmvpEnabled)
        {
            // collocated_from_l0_flag is inferred 1 for P slices.
            bool fromL0 = !isB || slice->m_collocatedFromL0;
            if (isB)
                xWriteFlag(fromL0);
            // An index is sent only if the list holding the collocated picture offers a choice;
            // with one entry, 0 is inferred.
            int colListCount = slice->m_numRefIdx[fromL0 ? REF_PIC_LIST_0 : REF_PIC_LIST_1];
            if (colListCount > 1)
                xWriteUvlc(slice->m_collocatedRefIdx);
        }

        if (slice->isWeighted())
            xCodePredWeightTable(slice);

        // The candidate count must lie in 1..5, which is sent as 4..0.
        xWriteUvlc(5 - slice->m_mergeCandCount);
    }

    // The QP is relative to the PPS start value: with m_initQpMinus26 at 4, a slice QP of 33 sends
    // 3.
    xWriteSvlc(slice->m_sliceQp - (26 + pps->m_initQpMinus26));
    if (pps->m_sliceChromaQpOffsetsPresent)
    {
        xWriteSvlc(slice->m_cbQpOffset);
        xWriteSvlc(slice->m_crQpOffset);
    }

    // Without an override the slice inherits the picture's deblocking state.
    bool deblockingDisabled = pps->m_deblockingControlPresent && pps->m_picDeblockingDisabled;
    if (pps->m_deblockingControlPresent)
    {
        // A slice override counts only if the PPS permits it; otherwise the slice's own deblocking
        // fields are ignored and no flag is sent.
        bool overridden = pps->m_deblockingOverrideEnabled && slice->m_deblockingOverride;
        if (pps->m_deblockingOverrideEnabled)
            xWriteFlag(slice->m_deblockingOverride);
        if (overridden)
        {
            deblockingDisabled = slice->m_deblockingDisabled;
            xWriteFlag(slice->m_deblockingDisabled);
            if (!slice->m_deblockingDisabled)
            {
                xWriteSvlc(slice->m_betaOffsetDiv2);
                xWriteSvlc(slice->m_tcOffsetDiv2);
            }
        }
    }

    bool saoInSlice = sps->m_saoEnabled && (slice->m_saoLumaFlag || slice->m_saoChromaFlag);
    // The flag is present only if some in-loop filter runs on this slice. This test has to use the
    // effective deblocking state worked out above, or the decoder would misread the following
    // bits.
    if (saoInSlice || !deblockingDisabled)
        xWriteFlag(1);                   // slice_loop_filter_across_slices_enabled_flag

    if (pps->m_headerExtPresent)
        xWriteUvlc(0);                   // slice_segment_header_extension_length
}

// Writes the sizes of the wavefront substreams. m_rowStreamBits must already hold the finished row
// sizes, so the rows have to be encoded first. Without wavefronts the syntax has no such fields
// and nothing is written.
void TEncCavlc::codeTilesWPPEntryPoint(TComSlice* slice)
{
    if (!slice->m_pps->m_entropyCodingSync)
        return;

    const TComSPS* sps = slice->m_sps;
    uint32_t partsPerCtu = 1u << (2 * sps->m_maxCuDepth);
    uint32_t ctusPerRow = (sps->m_picWidth + sps->m_maxCuWidth - 1) / sps->m_maxCuWidth;
    // The end address is exclusive and counts smallest partitions, and the result is the row of
    // the last CTU. With 256 partitions per CTU and 7 CTUs per row, an end of 7168 gives CTU 27
    // and row 3, so 3 entry points: the last row needs no size because nothing follows it.
    uint32_t count = slice->m_sliceEndCuAddr ? (slice->m_sliceEndCuAddr - 1) / partsPerCtu / ctusPerRow : 0;
    slice->m_numEntryPoints = (int32_t)count;

    uint32_t maxOffset = 0;
    for (uint32_t i = 0; i < count; i++)
    {
        uint32_t offset = slice->m_rowStreamBits[i] >> 3;
        if (offset > maxOffset)
            maxOffset = offset;
    }
    uint32_t offsetLen = 1;
    // Finds a width that holds the largest row size. The test against 32 comes first because
    // shifting a 32-bit value by 32 is undefined. A largest size of 300 bytes gives 9 bits.
    while (offsetLen < 32 && maxOffset >= (1u << offsetLen))
        offsetLen++;

    // A count of 0 is still sent, since the decoder expects the field whenever wavefronts are
    // enabled.
    xWriteUvlc(count);
    if (!count)
        return;
    xWriteUvlc(offsetLen - 1);
    // Sizes are coded minus one, so each of these rows must hold at least one whole byte.
    for (uint32_t i = 0; i < count; i++)
        xWriteCode((slice->m_rowStreamBits[i] >> 3) - 1, offsetLen);
}

// For each list the luma flags of all references come first, then the chroma flags, and only then
// the weights, which is why the references are walked three times.
void TEncCavlc::xCodePredWeightTable(TComSlice* slice)
{
    int numLists = slice->isInterB() ? 2 : 1;
    bool denomWritten = false;
    for (int list = 0; list < numLists; list++)
    {
        int count = slice->m_numRefIdx[list];
        if (!count)
            continue;
        RefPicList refList = (RefPicList)list;
        // The denominators are sent once for the whole slice, taken from the first reference of
        // the first non-empty list. All other entries must use the same ones. Chroma is coded as a
        // difference from luma.
        if (!denomWritten)
        {
            const WpScalingParam* wp = slice->getWpScaling(refList, 0);
            xWriteUvlc(wp[0].m_log2Denom);
            xWriteSvlc((int32_t)wp[1].m_log2Denom - (int32_t)wp[0].m_log2Denom);
            denomWritten = true;
        }
        for (int ref = 0; ref < count; ref++)
            xWriteFlag(slice->getWpScaling(refList, ref)[0].m_present);
        for (int ref = 0; ref < count; ref++)
            xWriteFlag(slice->getWpScaling(refList, ref)[1].m_present);

        for (int ref = 0; ref < count; ref++)
        {
            const WpScalingParam* wp = slice->getWpScaling(refList, ref);
            if (wp[0].m_present)
            {
                // A weight is sent as its distance from 1.0 in fixed point: with a denominator of
                // 6, a weight of 70 sends 6.
                xWriteSvlc(wp[0].m_weight - (1 << wp[0].m_log2Denom));
                xWriteSvlc(wp[0].m_offset);
            }
            if (wp[1].m_present)
            {
                // One flag covers both chroma planes, so the second plane's values are sent
                // whenever wp[1] is marked present.
                for (int comp = 1; comp < 3; comp++)
                {
                    int32_t denom = (int32_t)wp[comp].m_log2Denom;
                    xWriteSvlc(wp[comp].m_weight - (1 << denom));
                    xWriteSvlc(chromaOffsetDelta(wp[comp].m_offset, wp[comp].m_weight, denom));
                }
            }
        }
    }
}

void TEncCavlc::codeScalingList(TComScalingList* scalingList)
{
    // The largest size has two lists, the smaller ones six. The stream carries no list count, so
    // this order and these numbers are part of the format.
    static const int listsPerSize[SCALING_LIST_SIZE_NUM] = {6, 6, 6, 2};
    for (int sizeId = 0; sizeId < SCALING_LIST_SIZE_NUM; sizeId++)
        for (int listId = 0; listId < listsPerSize[sizeId]; listId++)
            xCodeScalingList(scalingList, sizeId, listId);
}

void TEncCavlc::xCodeScalingList(const TComScalingList* scalingList, int sizeId, int listId)
{
    int coefNum = TComScalingList::getCoefNum(sizeId);
    const int32_t* coef = scalingList->getScalingListAddress(sizeId, listId);
    // For the two larger sizes the DC value is kept apart from the coefficients, so it must match
    // too before a list counts as equal.
    bool hasDc = sizeId > 1;

    // Prediction from the nearest equal list at or below this index; the index itself stands for
    // the default list.
    for (int refId = listId; refId >= 0; refId--)
    {
        const int32_t* ref = refId == listId ? TComScalingList::getScalingListDefaultAddress(sizeId, listId)
                                             : scalingList->getScalingListAddress(sizeId, refId);
        int32_t refDc = refId == listId ? SCALING_LIST_DC : scalingList->getScalingListDC(sizeId, refId);
        bool equal = !hasDc || refDc == scalingList->getScalingListDC(sizeId, listId);
        for (int i = 0; i < coefNum && equal; i++)
            equal = coef[i] == ref[i];
        if (equal)
        {
            xWriteFlag(0);               // scaling_list_pred_mode_flag
            // A distance of 0 selects the default list, while 2 copies the list two places
            // earlier. Searching downwards from listId tries the default first and then the
            // nearest list.
            xWriteUvlc((uint32_t)(listId - refId));
            return;
        }
    }

    xWriteFlag(1);
    uint32_t order[MAX_MATRIX_COEF_NUM];
    upRightDiagonalOrder(sizeId == 0 ? 4 : 8, order);
    // Coefficients are sent as differences from the previous one in diagonal order, starting from
    // 8, or from the DC value where there is one.
    int32_t next = 8;
    if (hasDc)
    {
        next = scalingList->getScalingListDC(sizeId, listId);
        xWriteSvlc(next - 8);            // scaling_list_dc_coef_minus8
    }
    for (int i = 0; i < coefNum; i++)
    {
        // Differences wrap modulo 256 to stay within -128..127, and the decoder undoes this. Going
        // from 16 to 255 is 239, sent as -17; 16 - 17 + 256 gives 255 again.
        int32_t delta = coef[order[i]] - next;
        if (delta > 127)
            delta -= 256;
        if (delta < -128)
            delta += 256;
        xWriteSvlc(delta);
        next = coef[order[i]];
    }
}

// Block-level syntax is not written by this class. This method and the SAO ones below ignore their
// arguments, print a message to stderr and return normally, so a caller gets no error and the
// stream gains no bits.
void TEncCavlc::codeDeltaQP(TComDataCU*, uint32_t)
{
    fprintf(stderr, "Not supported\n");
}

void TEncCavlc::codeSAOSign(uint32_t)
{
    fprintf(stderr, "Not supported\n");
}

void TEncCavlc::codeSaoMaxUvlc(uint32_t, uint32_t)
{
    fprintf(stderr, "Not supported\n");
}

void TEncCavlc::codeSaoMerge(uint32_t)
{
    fprintf(stderr, "Not supported\n");
}

void TEncCavlc::codeSaoTypeIdx(uint32_t)
{
    fprintf(stderr, "Not supported\n");
}

void TEncCavlc::codeSaoUflc(uint32_t, uint32_t)
{
    fprintf(stderr, "Not supported\n");
}

} // namespace ovra
