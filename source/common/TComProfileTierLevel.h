// Profile, tier and level as profile_tier_level() carries them.
#ifndef OVRA_TCOMPROFILETIERLEVEL_H
#define OVRA_TCOMPROFILETIERLEVEL_H

#include <cstdint>

namespace ovra {

// The highest sub-layer is described by the general entry, so seven sub-layers need only six of
// their own.
static const int MAX_SUB_LAYERS_MINUS1 = 6;

// general_profile_idc values.
enum ProfileIdc
{
    // Matches the default m_profileIdc, so an untouched structure reads as having no profile.
    PROFILE_NONE = 0,
    PROFILE_MAIN = 1,
    PROFILE_MAIN10 = 2,
    PROFILE_MAINSTILLPICTURE = 3
};

struct ProfileTierLevel
{
    uint32_t m_profileSpace = 0;   // 2 bits
    bool     m_tierFlag = false;
    uint32_t m_profileIdc = 0;     // 5 bits
    // Indexed by general_profile_idc value.
    bool     m_profileCompatibilityFlag[32] = {};
    // Level 4.1 is stored as 123.
    uint32_t m_levelIdc = 0;       // 8 bits, 30 x level
    bool     m_progressiveSourceFlag = false;
    bool     m_interlacedSourceFlag = false;
    bool     m_nonPackedConstraintFlag = false;
    bool     m_frameOnlyConstraintFlag = false;
};

struct TComPTL
{
    ProfileTierLevel m_general;
    ProfileTierLevel m_subLayer[MAX_SUB_LAYERS_MINUS1];
    // Entry i of both flag arrays tells which parts of m_subLayer[i] are signalled.
    bool m_subLayerProfilePresent[MAX_SUB_LAYERS_MINUS1] = {};
    bool m_subLayerLevelPresent[MAX_SUB_LAYERS_MINUS1] = {};
};

} // namespace ovra

#endif // OVRA_TCOMPROFILETIERLEVEL_H
