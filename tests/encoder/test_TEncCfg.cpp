/*
 * Runs encoder settings through the GOP setup and checks both what it derives and what it changes
 * in the settings themselves. initializeGOP() rewrites the caller's parameters in place, fills the
 * picture buffer figures of the configuration and its VPS, and reports adjustments on stderr, so
 * one table of cases covers all three results. The later tests go through configureGOP() and look
 * at the resulting coding order and at which POCs are key pictures.
 */
#include "GopFixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace ovra;

namespace {

// The first group of numbers is the input, the rest is what setup must leave behind. keyintOut is
// expected in both keyframeMax and keyframeMin, so the interval ends up fixed.
struct GOPSetupCase
{
    const char* name;
    int keyint, bframes, openGop, lookahead;
    // expected
    int gopSize, keyintOut, bframesOut, lookaheadOut;
    uint32_t maxDecPicBuffering, numReorderPics;
    std::vector<std::string> warnings;  // in order
};

// These are compared character for character with the captured log, line ends included, so
// rewording a warning in the encoder means changing it here too.
const std::string MULTIPLE_OF_4_252 = "ovra [warning]: Keyframe interval must be multiple of 4, forcing --keyint 252\n";
const std::string B_MINIMUM = "ovra [warning]: Keyframe interval must be at least 16 for B GOP structure\n";
const std::string SHORT_LOOKAHEAD = "ovra [warning]: Lookahead depth must be at least one GOP\n";

// The interval is rounded up to a multiple of the GOP size: 250 gives 252 for 4 pictures and 256
// for 8. With B pictures a minimum of 16 is applied after the rounding, so an interval of 4 first
// becomes 8 and then 16 and logs two warnings, while 8 needs no rounding and logs one. Without B
// pictures, an interval below 4 shortens the GOP instead.
const GOPSetupCase s_setupCases[] =
{
    { "IntraOnly", 1, 0, 0, 10, 1, 1, 0, 10, 1, 0, {} },
    // An all-intra stream ignores --bframes: no P pictures appear in a still-picture stream.
    { "IntraOnlyWithBFramesStaysIntra", 1, 4, 0, 10, 1, 1, 4, 10, 1, 0, {} },
    // A one-picture GOP has nothing to open: --open-gop leaves the stream intra only.
    { "IntraOnlyWithOpenGopStaysIntra", 1, 0, 1, 10, 1, 1, 0, 10, 1, 0, {} },
    { "DefaultPRoundsTo252", 250, 0, 0, 10, 4, 252, 0, 10, 2, 0, { MULTIPLE_OF_4_252 } },
    { "PMultipleOf4Unchanged", 8, 0, 0, 10, 4, 8, 0, 10, 2, 0, {} },
    { "ShortKeyintShortensP", 3, 0, 0, 10, 3, 3, 0, 10, 2, 0, {} },
    { "LookaheadRaisedToGOP", 2, 0, 0, 1, 2, 2, 0, 2, 2, 0, { SHORT_LOOKAHEAD } },
    { "BStructureRoundsTo256", 250, 3, 0, 10, 8, 256, 8, 10, 3, 1,
      { "ovra [warning]: Keyframe interval must be multiple of 8, forcing --keyint 256\n" } },
    { "BStructureRaisesTo16", 8, 1, 0, 10, 8, 16, 8, 10, 3, 1, { B_MINIMUM } },
    { "BStructureKeepsEightEntries", 4, 2, 0, 10, 8, 16, 8, 10, 3, 1,
      { "ovra [warning]: Keyframe interval must be multiple of 8, forcing --keyint 8\n", B_MINIMUM } },
    { "BStructureLookahead", 32, 2, 0, 5, 8, 32, 8, 8, 3, 1, { SHORT_LOOKAHEAD } },
    { "OpenGopHasNoKeyPictures", 250, 0, 1, 10, 4, 0x7FFFFFFF, 0, 10, 2, 0, {} },
    { "ZeroKeyintHasNoKeyPictures", 0, 0, 0, 10, 4, 0x7FFFFFFF, 0, 10, 2, 0, {} },
};

} // namespace

TEST(TEncCfg, InitializeGOPAdjustsSettingsAndSizesBuffers)
{
    for (const GOPSetupCase& c : s_setupCases)
    {
        SCOPED_TRACE(c.name);
        ovra_param_t param = gopTestParam();
        param.keyframeMax = c.keyint;
        param.bframes = c.bframes;
        param.openGop = c.openGop;
        param.lookaheadLength = c.lookahead;

        TEncCfg cfg;
        // Capture surrounds this one call, so the log holds nothing but its warnings; a case
        // without warnings thus also proves that setup stayed silent.
        testing::internal::CaptureStderr();
        bool invalid = cfg.initializeGOP(&param);
        std::string log = testing::internal::GetCapturedStderr();

        EXPECT_FALSE(invalid);
        EXPECT_EQ(c.gopSize, cfg.m_gopSize);
        EXPECT_EQ(c.keyintOut, param.keyframeMax);
        EXPECT_EQ(c.keyintOut, param.keyframeMin);
        EXPECT_EQ(c.bframesOut, param.bframes);
        EXPECT_EQ(c.lookaheadOut, param.lookaheadLength);
        std::string expectedLog;
        for (const std::string& w : c.warnings)
            expectedLog += w;
        EXPECT_EQ(expectedLog, log);
        // The same figures are expected for each temporal layer, and the VPS must repeat them.
        for (int i = 0; i < MAX_TLAYER; i++)
        {
            EXPECT_EQ(c.maxDecPicBuffering, cfg.m_maxDecPicBuffering[i]);
            EXPECT_EQ(c.numReorderPics, cfg.m_numReorderPics[i]);
            EXPECT_EQ(c.maxDecPicBuffering, cfg.m_vps.m_decPicBuffering[i]);
            EXPECT_EQ(c.numReorderPics, cfg.m_vps.m_reorderPics[i]);
        }
    }
}

TEST(TEncCfg, TablesAreCodingOrderPermutationsOfTheGOP)
{
    // Offsets are display positions listed in coding order. In the eight-picture GOP, 3 is coded
    // before 2 and 5 before 4, so one picture at a time is held back for output, matching the
    // reorder count of 1 expected above.
    struct Table { int keyint, bframes; std::vector<int> offsets; std::string types; int defaultRefs; };
    const Table tables[] =
    {
        { 1, 0, { 1 }, "P", 4 },
        { 250, 0, { 1, 2, 3, 4 }, "PPPP", 1 },
        { 3, 0, { 1, 2, 3 }, "PPP", 1 },
        { 250, 5, { 1, 3, 2, 5, 4, 7, 6, 8 }, "PPBPBPBB", 1 },
    };
    for (const Table& t : tables)
    {
        SCOPED_TRACE(t.types);
        ovra_param_t param = gopTestParam();
        // Some of these intervals get adjusted, and the warnings are not under test here.
        param.logLevel = OVRA_LOG_NONE;
        param.keyframeMax = t.keyint;
        param.bframes = t.bframes;
        TEncCfg cfg;
        ASSERT_FALSE(configureGOP(cfg, param));
        // Has to stop the test on a mismatch: the loop below indexes the expected offsets and
        // types by the configured GOP size.
        ASSERT_EQ((int)t.offsets.size(), cfg.m_gopSize);
        for (int i = 0; i < cfg.m_gopSize; i++)
        {
            EXPECT_EQ(t.offsets[i], cfg.m_gopList[i].m_pocOffset) << "entry " << i;
            EXPECT_EQ(t.types[i], cfg.m_gopList[i].m_typeLetter) << "entry " << i;
        }
        EXPECT_EQ(t.defaultRefs, cfg.getDefaultRefCount());
    }
}

TEST(TEncCfg, KeyPictures)
{
    ovra_param_t param = gopTestParam();
    param.logLevel = OVRA_LOG_NONE;
    TEncCfg cfg;
    configureGOP(cfg, param);
    // Key pictures fall on multiples of the rounded interval, 252, and not of the 250 asked for.
    EXPECT_TRUE(cfg.isKeyPicture(0));
    EXPECT_FALSE(cfg.isKeyPicture(250));
    EXPECT_TRUE(cfg.isKeyPicture(252));
    EXPECT_TRUE(cfg.isKeyPicture(504));

    // An open GOP pushes the interval up to 0x7FFFFFFF, so 252 loses its key picture and POC 0
    // keeps it.
    param.openGop = 1;
    configureGOP(cfg, param);
    EXPECT_TRUE(cfg.isKeyPicture(0));
    EXPECT_FALSE(cfg.isKeyPicture(252));

    // Intra only, with or without --open-gop: every picture is a key picture, and the setting
    // no longer claims an open GOP.
    param.keyframeMax = 1;
    configureGOP(cfg, param);
    EXPECT_EQ(0, cfg.m_param.openGop);
    for (int poc = 0; poc < 5; poc++)
        EXPECT_TRUE(cfg.isKeyPicture(poc)) << "POC " << poc;
}
