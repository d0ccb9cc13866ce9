#include "ParameterSets.h"
#include "QpAdaptation.h"
#include "TComRom.h"

#include <algorithm>
#include <cmath>

namespace ovra {

namespace {

// Rounds down by counting right shifts: 64 and 100 both give 6, while 0 and 1 both give 0.
uint32_t log2Of(uint32_t v)
{
    uint32_t r = 0;
    while (v > 1)
    {
        v >>= 1;
        r++;
    }
    return r;
}

void initProfileTierLevel(ProfileTierLevel& ptl, const SequenceConfig& config)
{
    ptl = ProfileTierLevel();
    ptl.m_profileIdc = (uint32_t)config.profileIdc;
    ptl.m_tierFlag = config.tierFlag != 0;
    ptl.m_levelIdc = (uint32_t)config.levelIdc;
    ptl.m_profileCompatibilityFlag[config.profileIdc] = true;
    // A Main stream also conforms to Main10; a Main10 stream (10-bit samples) is not Main.
    if (config.profileIdc == PROFILE_MAIN)
        ptl.m_profileCompatibilityFlag[PROFILE_MAIN10] = true;
    // A still picture is a Main (and so a Main10) stream of one picture: players that know only
    // Main take it by these flags.
    if (config.profileIdc == PROFILE_MAINSTILLPICTURE)
    {
        ptl.m_profileCompatibilityFlag[PROFILE_MAIN] = true;
        ptl.m_profileCompatibilityFlag[PROFILE_MAIN10] = true;
    }
    ptl.m_progressiveSourceFlag = true;
}

uint32_t greatestCommonDivisor(uint32_t a, uint32_t b)
{
    while (b)
    {
        uint32_t r = a % b;
        a = b;
        b = r;
    }
    return a;
}

// The predefined sample aspect ratios, by aspect_ratio_idc 1..16.
const uint32_t s_sampleAspectRatios[][2] =
{
    { 1, 1 }, { 12, 11 }, { 10, 11 }, { 16, 11 }, { 40, 33 }, { 24, 11 }, { 20, 11 }, { 32, 11 },
    { 80, 33 }, { 18, 11 }, { 15, 11 }, { 64, 33 }, { 160, 99 }, { 4, 3 }, { 3, 2 }, { 2, 1 },
};
const uint32_t EXTENDED_SAR = 255;

} // namespace

void frameRateRatio(const ovra_param_t& param, uint32_t& timeScale, uint32_t& unitsInTick)
{
    if (param.fpsNum > 0 && param.fpsDenom > 0)
    {
        uint32_t common = greatestCommonDivisor((uint32_t)param.fpsNum, (uint32_t)param.fpsDenom);
        timeScale = (uint32_t)param.fpsNum / common;
        unitsInTick = (uint32_t)param.fpsDenom / common;
        return;
    }
    const double rate = ovra_frame_rate(&param);
    const double nominal = std::round(rate * 1.001);
    if (rate != std::round(rate) && std::fabs(nominal * 1000.0 / 1001.0 - rate) < 0.005)
    {
        timeScale = (uint32_t)nominal * 1000;
        unitsInTick = 1001;
        return;
    }
    // The smallest denominator that holds the rate to a millionth of a picture per second.
    for (uint32_t denominator = 1; denominator <= 1000000; denominator *= 10)
    {
        const double scaled = rate * denominator;
        if (std::fabs(scaled - std::round(scaled)) < 1e-6 * denominator || denominator == 1000000 ||
            scaled * 10 > 4294967295.0)
        {
            uint32_t numerator = (uint32_t)std::round(scaled);
            uint32_t common = greatestCommonDivisor(numerator, denominator);
            timeScale = numerator / common;
            unitsInTick = denominator / common;
            return;
        }
    }
}

void initVUI(TComVUI& vui, const ovra_param_t& param)
{
    vui = TComVUI();
    if (param.sarWidth > 0 && param.sarHeight > 0)
    {
        uint32_t common = greatestCommonDivisor((uint32_t)param.sarWidth, (uint32_t)param.sarHeight);
        vui.m_aspectRatioInfoPresent = true;
        vui.m_aspectRatioIdc = EXTENDED_SAR;
        vui.m_sarWidth = (uint32_t)param.sarWidth / common;
        vui.m_sarHeight = (uint32_t)param.sarHeight / common;
        for (uint32_t i = 0; i < sizeof(s_sampleAspectRatios) / sizeof(s_sampleAspectRatios[0]); i++)
            if (s_sampleAspectRatios[i][0] == vui.m_sarWidth && s_sampleAspectRatios[i][1] == vui.m_sarHeight)
                vui.m_aspectRatioIdc = i + 1;
    }

    vui.m_fullRange = param.fullRange != 0;
    vui.m_colourPrimaries = (uint32_t)param.colorPrimaries;
    vui.m_transferCharacteristics = (uint32_t)param.transfer;
    vui.m_matrixCoefficients = (uint32_t)param.colorMatrix;
    vui.m_colourDescriptionPresent = param.colorPrimaries != 2 || param.transfer != 2 || param.colorMatrix != 2;
    vui.m_videoSignalTypePresent = vui.m_fullRange || vui.m_colourDescriptionPresent;

    vui.m_chromaLocPresent = param.chromaLocation >= 0;
    if (vui.m_chromaLocPresent)
        vui.m_chromaLocTop = vui.m_chromaLocBottom = (uint32_t)param.chromaLocation;

    vui.m_timingInfoPresent = true;
    frameRateRatio(param, vui.m_timeScale, vui.m_numUnitsInTick);
}

namespace {

// The largest scale (up to 15) at which `bits` is carried exactly as (value + 1) << (shift + scale),
// or at which the value fits its 32-bit code; the value rounds down.
void hrdValue(double bits, uint32_t shift, uint32_t& scale, uint32_t& valueMinus1)
{
    const uint64_t whole = (uint64_t)std::max(bits, 1.0);
    scale = 0;
    while (scale < 15 && ((whole >> (shift + scale)) > 0xFFFFFFFEull ||
                          (whole % (1ull << (shift + scale + 1)) == 0 && (whole >> (shift + scale + 1)) > 0)))
        scale++;
    valueMinus1 = (uint32_t)std::max<uint64_t>(whole >> (shift + scale), 1) - 1;
}

// Bits needed for values up to `largest`.
uint32_t codeLength(uint64_t largest)
{
    uint32_t bits = 1;
    while (bits < 32 && (largest >> bits))
        bits++;
    return bits;
}

} // namespace

void initHRD(TComHRD& hrd, const ovra_param_t& param)
{
    hrd = TComHRD();
    if (param.vbvMaxBitrate <= 0 || param.vbvBufferSize <= 0)
        return;
    hrd.m_present = true;
    hrdValue(param.vbvMaxBitrate * 1000.0, 6, hrd.m_bitRateScale, hrd.m_bitRateValueMinus1);
    hrdValue(param.vbvBufferSize * 1000.0, 4, hrd.m_cpbSizeScale, hrd.m_cpbSizeValueMinus1);
    // The initial delays reach a whole buffer at the rate; the removal delay a key interval (and
    // the reordering after it) in picture times; the output delay a run of B pictures and more.
    hrd.m_initialDelayLength = codeLength((uint64_t)(90000.0 * hrd.cpbSize() / hrd.bitRate()) + 1);
    const uint64_t keyInterval = param.keyframeMax > 0 ? (uint64_t)param.keyframeMax : 0xFFFFFFFFull;
    hrd.m_removalDelayLength = std::max<uint32_t>(codeLength(keyInterval + 2 * (uint64_t)param.bframes + 16), 8);
    hrd.m_outputDelayLength = std::max<uint32_t>(codeLength(4 * (uint64_t)param.bframes + 34), 8);
}

void initSPS(TComSPS& sps, const ovra_param_t& param, const SequenceConfig& config)
{
    uint32_t ctuSize = (uint32_t)param.maxCUSize;
    uint32_t cuDepth = config.maxCUDepth - config.addCUDepth;

    initProfileTierLevel(sps.m_ptl.m_general, config);
    // Several sub-layers: a player may drop the upper ones; nesting is not claimed for them.
    sps.m_subLayers = config.subLayers;
    sps.m_temporalIdNesting = config.subLayers == 1;
    sps.m_picWidth = (uint32_t)param.sourceWidth;
    sps.m_picHeight = (uint32_t)param.sourceHeight;
    sps.m_cropWindow = config.conformanceWindow;
    sps.m_cropWindow.m_enabled = true;
    sps.m_lumaBitDepth = BIT_DEPTH;
    sps.m_chromaBitDepth = BIT_DEPTH;
    sps.m_lumaQpBdOffset = QP_BD_OFFSET;
    sps.m_chromaQpBdOffset = QP_BD_OFFSET;

    for (uint32_t i = 0; i < config.subLayers; i++)
    {
        sps.m_decPicBuffering[i] = config.maxDecPicBuffering;
        sps.m_reorderPics[i] = (int32_t)config.numReorderPics;
        sps.m_latencyIncrease[i] = 0;
    }
    if (config.referenceSets && !config.referenceSets->empty())
    {
        sps.m_rpsList.create((int)config.referenceSets->size());
        for (size_t i = 0; i < config.referenceSets->size(); i++)
            *sps.m_rpsList.getReferencePictureSet((int)i) = (*config.referenceSets)[i];
    }

    sps.m_maxCuWidth = ctuSize;
    sps.m_maxCuHeight = ctuSize;
    sps.m_maxCuDepth = config.maxCUDepth;
    sps.m_log2MinCuSize = log2Of(ctuSize >> cuDepth);
    sps.m_log2DiffMaxMinCuSize = cuDepth;
    sps.m_log2MinTbSize = 2;
    sps.m_log2MaxTbSize = log2Of(ctuSize) - 1;
    sps.m_maxTbSizeSamples = 1u << sps.m_log2MaxTbSize;
    sps.m_maxTuDepthInter = (uint32_t)param.quadtreeTUMaxDepthInter;
    sps.m_maxTuDepthIntra = (uint32_t)param.quadtreeTUMaxDepthIntra;

    sps.m_ampEnabled = param.amp != 0;
    for (uint32_t depth = 0; depth < MAX_CU_DEPTH_LEVELS; depth++)
        sps.m_ampPerDepth[depth] = depth < cuDepth ? param.amp : 0;
    sps.m_saoEnabled = param.sao != 0;

    sps.m_pcmEnabled = false;
    sps.m_log2MaxPcmSize = 5;
    sps.m_log2MinPcmSize = 3;
    sps.m_pcmLumaBitDepth = BIT_DEPTH;
    sps.m_pcmChromaBitDepth = BIT_DEPTH;
    sps.m_scalingListEnabled = false;
    sps.m_scalingListPresent = false;
    sps.m_ltRefsPresent = false;
    sps.m_numLongTermRefPicSps = 0;
    sps.m_temporalMvpEnabled = false;  // the frame encoder turns it on
    sps.m_strongIntraSmoothing = param.strongIntraSmoothing != 0;
    sps.m_vuiPresent = param.vui != 0;
    initVUI(sps.m_vui, param);
    initHRD(sps.m_vui.m_hrd, param);
    sps.m_vui.m_hrd.m_subLayers = config.subLayers;
}

void initPPS(TComPPS& pps, const ovra_param_t& param, const SequenceConfig& config, TComSPS* sps)
{
    pps.m_sps = sps;
    pps.m_signHiding = param.signHide != 0;
    pps.m_cabacInitPresent = true;
    // Both lists need at least one entry by default; an intra-only table reports no references.
    int defaultRefs = config.defaultRefCount > 0 ? config.defaultRefCount : 1;
    pps.m_numRefIdxL0Default = defaultRefs;
    pps.m_numRefIdxL1Default = defaultRefs;
    pps.m_constrainedIntraPred = param.constrainedIntra != 0;
    pps.m_transformSkipEnabled = param.tskip != 0;
    // CUs carry QPs of their own only when something varies them; a quantisation group of 32
    // samples keeps the cost of the deltas low.
    pps.m_cuQpDeltaEnabled = perCuQpEnabled(param);
    pps.m_dqpDepth = pps.m_cuQpDeltaEnabled ? (uint32_t)(g_convertToBit[param.maxCUSize] - g_convertToBit[quantGroupSize(param)]) : 0;
    pps.m_dqpMinSize = (uint32_t)param.maxCUSize >> pps.m_dqpDepth;
    pps.m_cbQpOffset = param.cbQpOffset;
    pps.m_crQpOffset = param.crQpOffset;
    pps.m_weightedPred = param.weightp != 0;
    pps.m_weightedBipred = param.weightbp != 0;
    pps.m_transquantBypassEnabled = false;
    pps.m_entropyCodingSync = param.enableWavefront != 0;
    pps.m_outputFlagPresent = false;
    pps.m_loopFilterAcrossTiles = true;
    pps.m_deblockingControlPresent = param.loopFilter == 0;
    pps.m_deblockingOverrideEnabled = true;
    pps.m_picDeblockingDisabled = param.loopFilter == 0;
    pps.m_parallelMergeLevelMinus2 = 0;
}

void initVPS(TComVPS& vps, const TComSPS& sps)
{
    vps.m_subLayers = sps.m_subLayers;
    vps.m_temporalIdNesting = sps.m_temporalIdNesting;
    vps.m_ptl = sps.m_ptl;
    for (int i = 0; i < MAX_TLAYER; i++)
    {
        vps.m_decPicBuffering[i] = sps.m_decPicBuffering[0];
        vps.m_reorderPics[i] = (uint32_t)sps.m_reorderPics[0];
        vps.m_latencyIncrease[i] = 0;
    }
    vps.m_timingInfoPresent = sps.m_vuiPresent && sps.m_vui.m_timingInfoPresent;
    vps.m_numUnitsInTick = sps.m_vui.m_numUnitsInTick;
    vps.m_timeScale = sps.m_vui.m_timeScale;
    vps.m_pocProportional = false;
}

} // namespace ovra
