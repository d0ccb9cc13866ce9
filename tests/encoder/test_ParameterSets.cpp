// Parameter set filling: per-depth AMP permission, transform sizes per CTU, profile
// compatibility, reference defaults and the deblocking switches.
#include "HeaderFixture.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace ovra;

TEST(ParameterSets, GeometryAndAmpPerDepth)
{
    struct Case { int ctu; uint32_t maxTb, cuDepth; };
    // maxTb and cuDepth are both log2-based: with an 8x8 minimum CU, a 64 CTU gives depth 6 - 3 =
    // 3, while its transform size stops at 5 because HEVC has no transform above 32x32.
    const Case cases[] = {{16, 3, 1}, {32, 4, 2}, {64, 5, 3}};
    for (const Case& c : cases)
    {
        ovra_param_t param = headerTestParam();
        param.maxCUSize = c.ctu;
        HeaderSets sets(param);
        EXPECT_EQ(sets.sps.m_log2MaxTbSize, c.maxTb) << c.ctu;
        EXPECT_EQ(sets.sps.m_maxTbSizeSamples, 1u << c.maxTb) << c.ctu;
        EXPECT_EQ(sets.sps.m_log2MinCuSize, 3u) << c.ctu;
        EXPECT_EQ(sets.sps.m_log2DiffMaxMinCuSize, c.cuDepth) << c.ctu;
        // AMP is permitted only above the minimum CU size: a 32 CTU has it at depths 0 and 1, but
        // not at depth 2, where CUs are 8x8. Entries deeper than that must be 0 as well.
        for (uint32_t depth = 0; depth < MAX_CU_DEPTH_LEVELS; depth++)
            EXPECT_EQ(sets.sps.m_ampPerDepth[depth], depth < c.cuDepth ? 1 : 0) << c.ctu << " " << depth;
        EXPECT_EQ(sets.pps.m_dqpMinSize, (uint32_t)c.ctu);
    }
}

TEST(ParameterSets, ProfileCompatibilityFlags)
{
    struct Case { int profile; std::vector<int> flags; };
    // A Main stream can also be decoded as Main 10, so it sets flags 1 and 2, but the reverse does
    // not hold.
    const Case cases[] = {{PROFILE_MAIN, {1, 2}}, {PROFILE_MAIN10, {2}}, {PROFILE_MAINSTILLPICTURE, {1, 2, 3}}};
    for (const Case& c : cases)
    {
        SequenceConfig config;
        config.profileIdc = c.profile;
        config.levelIdc = 93;
        config.tierFlag = 1;
        TComSPS sps;
        initSPS(sps, headerTestParam(), config);
        const ProfileTierLevel& ptl = sps.m_ptl.m_general;
        EXPECT_EQ(ptl.m_profileIdc, (uint32_t)c.profile);
        EXPECT_EQ(ptl.m_levelIdc, 93u);
        EXPECT_TRUE(ptl.m_tierFlag);
        EXPECT_TRUE(ptl.m_progressiveSourceFlag);
        // Going through the whole 32-entry array also catches a flag set by mistake.
        for (int j = 0; j < 32; j++)
        {
            bool expected = std::find(c.flags.begin(), c.flags.end(), j) != c.flags.end();
            EXPECT_EQ(ptl.m_profileCompatibilityFlag[j], expected) << c.profile << " flag " << j;
        }
        TComVPS vps;
        // The VPS takes its profile from the SPS, so initSPS has to run first.
        initVPS(vps, sps);
        EXPECT_EQ(vps.m_ptl.m_general.m_profileIdc, (uint32_t)c.profile);
    }
}

TEST(ParameterSets, ReferenceDefaultsAndDeblockingSwitches)
{
    ovra_param_t param = headerTestParam();
    SequenceConfig config;
    TComSPS sps;
    TComPPS pps;

    config.defaultRefCount = 2;
    initPPS(pps, param, config, &sps);
    EXPECT_EQ(pps.m_numRefIdxL0Default, 2);
    EXPECT_EQ(pps.m_numRefIdxL1Default, 2);
    // The PPS stores a pointer, not a copy, so the SPS must outlive it.
    EXPECT_EQ(pps.m_sps, &sps);
    EXPECT_FALSE(pps.m_deblockingControlPresent);
    EXPECT_FALSE(pps.m_picDeblockingDisabled);
    EXPECT_TRUE(pps.m_cabacInitPresent);
    EXPECT_TRUE(pps.m_loopFilterAcrossTiles);

    // A table without references still leaves one default entry per list.
    config.defaultRefCount = 0;
    param.loopFilter = 0;
    // The same pps is filled again, so the count must drop from 2 to 1 rather than keep its
    // earlier value.
    initPPS(pps, param, config, &sps);
    EXPECT_EQ(pps.m_numRefIdxL0Default, 1);
    // Without the control flag, the disable flag is not written and decoders infer that deblocking
    // is on.
    EXPECT_TRUE(pps.m_deblockingControlPresent);
    EXPECT_TRUE(pps.m_deblockingOverrideEnabled);
    EXPECT_TRUE(pps.m_picDeblockingDisabled);
}
