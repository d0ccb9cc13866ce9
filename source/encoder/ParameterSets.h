// Fills the video, sequence and picture parameter sets from the settings and the sequence-level
// decisions (profile and level, GOP buffering, CTU geometry).
#ifndef OVRA_PARAMETERSETS_H
#define OVRA_PARAMETERSETS_H

#include "TComParameterSets.h"
#include "ovra.h"

#include <cstdint>
#include <vector>

namespace ovra {

struct SequenceConfig
{
    int      profileIdc = PROFILE_MAIN;  // 1 Main, 2 Main10, 3 Main Still Picture
    int      levelIdc = 0;               // general_level_idc, 30 x level
    int      tierFlag = 0;               // 0 Main, 1 High
    uint32_t maxDecPicBuffering = 1;     // from the GOP structure
    uint32_t numReorderPics = 0;
    int      defaultRefCount = 1;        // most frequent active reference count of the GOP table
    uint32_t maxCUDepth = 4;             // coding-tree depth down to the smallest partition
    uint32_t addCUDepth = 1;             // depth below the smallest CU
    TComCropWindow conformanceWindow;    // offsets of the padding the coded picture adds
    uint32_t subLayers = 1;              // temporal sub-layers of the coding structure
    const std::vector<TComReferencePictureSet>* referenceSets = nullptr;  // the SPS's candidate sets
};

void initSPS(TComSPS& sps, const ovra_param_t& param, const SequenceConfig& config);
// The VUI of the settings; the SPS carries it only when `vui` is set.
void initVUI(TComVUI& vui, const ovra_param_t& param);
// The HRD of the rate cap (--vbv-maxrate, --vbv-bufsize): not present without one. The rate and
// size are signalled rounded down to what the syntax can carry, and the encoder's buffer model
// uses the signalled values.
void initHRD(TComHRD& hrd, const ovra_param_t& param);
// The frame rate as timeScale / unitsInTick: the settings' ratio, else the exact rate, else the
// whole rate. 1001-based rates (29.97, 59.94, 23.976) come out as 30000/1001 and the like.
void frameRateRatio(const ovra_param_t& param, uint32_t& timeScale, uint32_t& unitsInTick);
void initPPS(TComPPS& pps, const ovra_param_t& param, const SequenceConfig& config, TComSPS* sps);
// The VPS repeats the SPS's profile, tier, level, buffering and timing.
void initVPS(TComVPS& vps, const TComSPS& sps);

} // namespace ovra

#endif // OVRA_PARAMETERSETS_H
