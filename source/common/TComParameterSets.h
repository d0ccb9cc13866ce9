// Video, sequence and picture parameter set records: what the stream headers say about the
// sequence and its pictures, with this encoder's construction values.
#ifndef OVRA_TCOMPARAMETERSETS_H
#define OVRA_TCOMPARAMETERSETS_H

#include "CodingTypes.h"
#include "TComProfileTierLevel.h"
#include "TComReferencePictureSet.h"
#include "TComScalingList.h"

#include <cstdint>

namespace ovra {

static const int MAX_TLAYER = 8;         // sub-layer entries of the buffering arrays
// Bounds m_ampPerDepth, which has one entry per coding-tree depth.
static const int MAX_CU_DEPTH_LEVELS = 8;
static const int MAX_NUM_LONG_TERM_REF_PICS_SPS = 33;

class TComVPS
{
public:
    int32_t  m_vpsId = 0;
    uint32_t m_subLayers = 1;
    uint32_t m_layers = 1;
    bool     m_temporalIdNesting = false;
    uint32_t m_reorderPics[MAX_TLAYER] = {};
    // Written out in full because an empty initialiser would make the entries 0, while even a lone
    // picture needs one buffer.
    uint32_t m_decPicBuffering[MAX_TLAYER] = {1, 1, 1, 1, 1, 1, 1, 1};
    uint32_t m_latencyIncrease[MAX_TLAYER] = {};
    uint32_t m_maxNuhLayerId = 0;
    uint32_t m_layerSets = 0;
    TComPTL  m_ptl;
    bool     m_timingInfoPresent = false;
    // With the time scale below, one tick lasts 1001/60000 of a second, about 59.94 ticks per
    // second.
    uint32_t m_numUnitsInTick = 1001;
    uint32_t m_timeScale = 60000;
    bool     m_pocProportional = false;
    uint32_t m_ticksPocDiffMinus1 = 0;
};

struct TComCropWindow
{
    bool    m_enabled = false;
    int32_t m_left = 0;
    int32_t m_right = 0;
    int32_t m_top = 0;
    int32_t m_bottom = 0;
};

// The decoder buffer (HRD) of a rate cap, as the VUI carries it for the NAL units of every
// sub-layer: one variable-rate buffer of BitRate = (value + 1) << (6 + scale) bits per second and
// CpbSize = (value + 1) << (4 + scale) bits, and the lengths of the delays in the timing SEI.
struct TComHRD
{
    bool     m_present = false;
    uint32_t m_subLayers = 1;
    uint32_t m_bitRateScale = 0;
    uint32_t m_bitRateValueMinus1 = 0;
    uint32_t m_cpbSizeScale = 0;
    uint32_t m_cpbSizeValueMinus1 = 0;
    uint32_t m_initialDelayLength = 24;  // bits of the initial removal delay and offset (90 kHz)
    uint32_t m_removalDelayLength = 24;  // bits of au_cpb_removal_delay_minus1 (clock ticks)
    uint32_t m_outputDelayLength = 16;   // bits of pic_dpb_output_delay (clock ticks)

    double bitRate() const { return (double)(m_bitRateValueMinus1 + 1) * (double)(1ull << (6 + m_bitRateScale)); }
    double cpbSize() const { return (double)(m_cpbSizeValueMinus1 + 1) * (double)(1ull << (4 + m_cpbSizeScale)); }
};

// The video usability information this encoder signals: sample aspect, signal type, chroma
// location, timing and, with a rate cap, the HRD. Overscan, field, display-window and
// restriction parts stay absent.
struct TComVUI
{
    bool     m_aspectRatioInfoPresent = false;
    uint32_t m_aspectRatioIdc = 0;      // 255: m_sarWidth x m_sarHeight follow
    uint32_t m_sarWidth = 0;
    uint32_t m_sarHeight = 0;
    bool     m_videoSignalTypePresent = false;
    uint32_t m_videoFormat = 5;         // unspecified
    bool     m_fullRange = false;
    bool     m_colourDescriptionPresent = false;
    uint32_t m_colourPrimaries = 2;     // 2: unspecified
    uint32_t m_transferCharacteristics = 2;
    uint32_t m_matrixCoefficients = 2;
    bool     m_chromaLocPresent = false;
    uint32_t m_chromaLocTop = 0;
    uint32_t m_chromaLocBottom = 0;
    bool     m_timingInfoPresent = false;
    uint32_t m_numUnitsInTick = 1001;
    uint32_t m_timeScale = 60000;
    TComHRD  m_hrd;
};

class TComSPS
{
public:
    int32_t  m_spsId = 0;
    int32_t  m_vpsId = 0;
    int32_t  m_chromaFormat = 1;  // 4:2:0
    uint32_t m_subLayers = 1;
    uint32_t m_picWidth = 352;
    uint32_t m_picHeight = 288;
    uint32_t m_log2MinCuSize = 0;
    uint32_t m_log2DiffMaxMinCuSize = 0;
    uint32_t m_maxCuWidth = 32;
    uint32_t m_maxCuHeight = 32;
    uint32_t m_maxCuDepth = 3;
    TComCropWindow m_cropWindow;
    TComRPSList m_rpsList;
    bool     m_ltRefsPresent = false;
    bool     m_temporalMvpEnabled = false;
    int32_t  m_reorderPics[MAX_TLAYER] = {};
    uint32_t m_log2MaxTbSize = 0;
    uint32_t m_log2MinTbSize = 0;
    uint32_t m_maxTuDepthInter = 0;
    uint32_t m_maxTuDepthIntra = 0;
    bool     m_pcmEnabled = false;
    uint32_t m_log2MaxPcmSize = 5;
    uint32_t m_log2MinPcmSize = 7;
    bool     m_ampEnabled = false;
    int32_t  m_lumaBitDepth = 8;
    int32_t  m_chromaBitDepth = 8;
    int32_t  m_lumaQpBdOffset = 0;
    int32_t  m_chromaQpBdOffset = 0;
    uint32_t m_pcmLumaBitDepth = 8;
    uint32_t m_pcmChromaBitDepth = 8;
    bool     m_pcmLoopFilterDisabled = false;
    uint32_t m_log2MaxPocLsb = 8;
    uint32_t m_numLongTermRefPicSps = 0;
    uint32_t m_ltPocLsbSps[MAX_NUM_LONG_TERM_REF_PICS_SPS] = {};
    bool     m_ltUsedSps[MAX_NUM_LONG_TERM_REF_PICS_SPS] = {};
    uint32_t m_maxTbSizeSamples = 32;
    int32_t  m_ampPerDepth[MAX_CU_DEPTH_LEVELS] = {};
    bool     m_saoEnabled = false;
    bool     m_temporalIdNesting = false;
    bool     m_scalingListEnabled = false;
    bool     m_scalingListPresent = false;
    TComScalingList m_scalingList;
    uint32_t m_decPicBuffering[MAX_TLAYER] = {1, 1, 1, 1, 1, 1, 1, 1};
    uint32_t m_latencyIncrease[MAX_TLAYER] = {};
    bool     m_strongIntraSmoothing = false;
    TComPTL  m_ptl;
    bool     m_vuiPresent = false;
    TComVUI  m_vui;
};

class TComPPS
{
public:
    int32_t  m_ppsId = 0;
    int32_t  m_spsId = 0;
    // Stored relative to 26, so 0 means an initial QP of 26.
    int32_t  m_initQpMinus26 = 0;
    bool     m_cuQpDeltaEnabled = false;
    bool     m_constrainedIntraPred = false;
    bool     m_sliceChromaQpOffsetsPresent = false;
    // A plain link that this record never frees, so the SPS must outlive its use here. It is null
    // until set.
    TComSPS* m_sps = nullptr;
    uint32_t m_dqpDepth = 0;
    uint32_t m_dqpMinSize = 0;
    // Besides quantisation, both chroma offsets enter the QP from which deblocking derives the
    // chroma tc.
    int32_t  m_cbQpOffset = 0;
    int32_t  m_crQpOffset = 0;
    int32_t  m_numRefIdxL0Default = 1;
    int32_t  m_numRefIdxL1Default = 1;
    bool     m_weightedPred = false;
    bool     m_weightedBipred = false;
    bool     m_outputFlagPresent = false;
    bool     m_transquantBypassEnabled = false;
    bool     m_transformSkipEnabled = false;
    bool     m_entropyCodingSync = false;
    bool     m_loopFilterAcrossTiles = false;
    bool     m_signHiding = false;
    bool     m_cabacInitPresent = false;
    SliceType m_preferredInitType = SLICE_I;
    bool     m_headerExtPresent = false;
    // While this is false, deblocking runs with zero offsets and ignores the fields below as well
    // as any slice values.
    bool     m_deblockingControlPresent = false;
    bool     m_deblockingOverrideEnabled = false;
    bool     m_picDeblockingDisabled = false;
    // Held at half scale: the filter doubles both offsets, so a value of 1 moves the table index
    // by 2.
    int32_t  m_betaOffsetDiv2 = 0;
    int32_t  m_tcOffsetDiv2 = 0;
    bool     m_scalingListPresent = false;
    TComScalingList m_scalingList;
    bool     m_listModPresent = false;
    // Adding 2 gives the log2 of the merge region size, so 0 means 4x4.
    uint32_t m_parallelMergeLevelMinus2 = 0;
    int32_t  m_extraSliceHeaderBits = 0;
};

// The most frequent of the active reference counts (0..16) of a GOP table, the smaller on a tie;
// it becomes both default list sizes of the PPS.
int mostFrequentRefCount(const int32_t* activeRefs, int entryCount);

} // namespace ovra

#endif // OVRA_TCOMPARAMETERSETS_H
