#include "ParameterSets.h"

namespace ovra {

namespace {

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
    // A Main stream also conforms to Main10, and Main10 is announced with Main's flag as well.
    if (config.profileIdc == PROFILE_MAIN10)
        ptl.m_profileCompatibilityFlag[PROFILE_MAIN] = true;
    if (config.profileIdc == PROFILE_MAIN)
        ptl.m_profileCompatibilityFlag[PROFILE_MAIN10] = true;
    ptl.m_progressiveSourceFlag = true;
}

} // namespace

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
    sps.m_lumaBitDepth = 8;
    sps.m_chromaBitDepth = 8;
    sps.m_lumaQpBdOffset = 0;
    sps.m_chromaQpBdOffset = 0;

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
    sps.m_pcmLumaBitDepth = 8;
    sps.m_pcmChromaBitDepth = 8;
    sps.m_scalingListEnabled = false;
    sps.m_scalingListPresent = false;
    sps.m_ltRefsPresent = false;
    sps.m_numLongTermRefPicSps = 0;
    sps.m_temporalMvpEnabled = false;  // the frame encoder turns it on
    sps.m_strongIntraSmoothing = param.strongIntraSmoothing != 0;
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
    pps.m_cuQpDeltaEnabled = false;
    pps.m_dqpDepth = 0;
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
}

} // namespace ovra
