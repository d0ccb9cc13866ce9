// Parameter defaults, profile presets, validation and the process-wide geometry.
#include "common.h"
#include "TComRom.h"
#include "TEncCfg.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>

#include <functional>
#include <string>

using namespace ovra;

namespace {

// Gives the settings that the check, globals and printout tests start from, so that one changed
// field decides the outcome. The defaults alone would not do: they leave sourceWidth at 0, which
// ovra_check_params refuses, so a size and a frame rate are filled in. Both 176 (22 * 8) and 144
// (18 * 8) are multiples of 8, so padding plays no part unless a test changes the size.
ovra_param_t validParam()
{
    // Every test that starts from these settings has thus run initROM before it reaches
    // ovra_check_params or ovra_set_globals; the preset test, which builds its own settings, has
    // to call it itself.
    initROM();
    ovra_param_t param;
    ovra_param_default(&param);
    param.sourceWidth = 176;
    param.sourceHeight = 144;
    param.frameRate = 30;
    return param;
}

// One row of the table of refused settings: `change` spoils an otherwise valid set in place, and
// ovra_check_params must then fail and log `message`.
struct CheckCase
{
    const char* what;
    std::function<void(ovra_param_t&)> change;
    // Searched for directly behind the "ovra [error]: " prefix, so it may stop short of the full
    // text but must begin where the logged text begins.
    const char* message;
};

} // namespace

TEST(Param, DefaultsMatchTheDocumentedValues)
{
    ovra_param_t param;
    // The fill makes a forgotten field visible: an int that ovra_param_default did not write would
    // read 0x5a5a5a5a, whereas on a stack that happens to be zero the checks for 0 below would
    // pass by luck.
    memset(&param, 0x5a, sizeof(param));
    EXPECT_EQ(ovra_param_default(&param), 0);
    EXPECT_EQ(param.logLevel, 2);
    EXPECT_EQ(param.maxCUSize, 64);
    EXPECT_EQ(param.keyframeMax, 250);
    EXPECT_EQ(param.qp, 32);
    EXPECT_EQ(param.rcMode, 1);
    EXPECT_EQ(param.sourceWidth, 0);
    EXPECT_EQ(param.weightp, 0);
    EXPECT_EQ(param.reserved, 0);
    // The default is a float constant widened to double, about 1.39999998, and not the double 1.4.
    // The comparison is exact, so the cast is needed here and for pbRatio; bitrateTolerance is a
    // plain double and compares with 0.1 as written.
    EXPECT_EQ(param.ipRatio, (double)1.4f);
    EXPECT_EQ(param.pbRatio, (double)1.3f);
    EXPECT_EQ(param.bitrateTolerance, 0.1);
    EXPECT_STREQ(ovra_motion_est_names[3], "star");
    EXPECT_STREQ(ovra_motion_est_names[5], "");
    EXPECT_EQ(ovra_max_bit_depth, 10);
}

// Applies the profiles one after another to the same settings, so each check also depends on what
// the earlier calls left behind. A null name is accepted and returns 0; a name that differs only
// in case is an error.
TEST(Param, ProfilesByExactName)
{
    ovra_param_t param = validParam();
    EXPECT_EQ(ovra_param_apply_profile(&param, nullptr), 0);
    EXPECT_EQ(ovra_param_apply_profile(&param, "main10"), 0);
    EXPECT_EQ(param.internalBitDepth, 10);
    EXPECT_EQ(ovra_check_params(&param), 0);
    EXPECT_EQ(ovra_param_apply_profile(&param, "main"), 0);
    EXPECT_EQ(param.internalBitDepth, 8);
    // The two bit depth profiles must leave the keyframe interval at its default of 250; only the
    // still picture profile below brings it down to 1.
    EXPECT_EQ(param.keyframeMax, 250);

    // Switched on first so that the 0 expected afterwards proves that the profile clears it.
    param.openGop = 1;
    EXPECT_EQ(ovra_param_apply_profile(&param, "mainstillpicture"), 0);
    EXPECT_EQ(param.keyframeMax, 1);
    EXPECT_EQ(param.openGop, 0);

    testing::internal::CaptureStderr();
    EXPECT_EQ(ovra_param_apply_profile(&param, "Main"), -1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("ovra [error]: unknown profile <Main>\n"), std::string::npos);
}

// Tries each accepted CTU size with four picture sizes, 12 combinations in all, and wants no
// output as well as a 0 result, so a stray warning fails the test too.
TEST(Param, ValidSettingsPassSilently)
{
    // Even sizes off the CU grid are padded by the encoder, so they are valid as well.
    const int sizes[][2] = { { 176, 144 }, { 854, 480 }, { 200, 130 }, { 6, 6 } };
    // Of the sizes, 854 would be padded to 856, 130 to 136 and 6 to 8, while 176, 144, 480 and 200
    // already lie on the grid of 8.
    for (int ctu : { 16, 32, 64 })
        for (const auto& size : sizes)
        {
            ovra_param_t param = validParam();
            param.maxCUSize = ctu;
            // The highest search method that passes; the table of failing checks expects 5 to be
            // refused.
            param.meMethod = 4;
            param.sourceWidth = size[0];
            param.sourceHeight = size[1];
            testing::internal::CaptureStderr();
            EXPECT_EQ(ovra_check_params(&param), 0) << ctu << " " << size[0] << "x" << size[1];
            EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << ctu;
        }
}

// Holds codedPictureSize to rounding an even size up to the next multiple of 8: 170 is 21 * 8 + 2
// and becomes 22 * 8 = 176. A multiple of 8 stays as it is.
TEST(Param, CodedSizePadsEvenSizesToTheCuGrid)
{
    // Each pair is the input and the expected result. Odd sizes come back unchanged, so padding
    // does not hide them; ovra_check_params is expected to refuse them. The last pair guards
    // against overflow: 2147483646 is even, but the next multiple of 8 is 2147483648, one more
    // than an int can hold, so it too must come back as it went in.
    const int cases[][2] = { { 176, 176 }, { 170, 176 }, { 130, 136 }, { 2, 8 }, { 8, 8 }, { 177, 177 }, { 1, 1 },
                             { INT32_MAX - 1, INT32_MAX - 1 } };
    for (const auto& c : cases)
        EXPECT_EQ(codedPictureSize(c[0]), c[1]) << c[0];
}

TEST(Param, EachFailingCheckLogsItsMessage)
{
    // Most rows change one field and sit just outside a limit. A few need a second change to reach
    // their check: the bitrate matters only with rcMode 0, and 10 bits lower the smallest QP to -6
    // * (10 - 8) = -12, which makes -13 the first value refused. The NaN rows matter because each
    // ordered comparison with NaN is false, so a check written only as "below 0 or above 1" would
    // let it through.
    const CheckCase cases[] =
    {
        { "bit depth 9", [](ovra_param_t& p) { p.internalBitDepth = 9; }, "Internal bit depth (--output-depth) must be 8 or 10" },
        { "bit depth 12", [](ovra_param_t& p) { p.internalBitDepth = 12; }, "Internal bit depth (--output-depth) must be 8 or 10" },
        { "qp -1 at 8 bits", [](ovra_param_t& p) { p.qp = -1; }, "QP exceeds supported range (-QpBDOffsety to 51)" },
        { "qp -13 at 10 bits", [](ovra_param_t& p) { p.internalBitDepth = 10; p.qp = -13; }, "QP exceeds supported range (-QpBDOffsety to 51)" },
        { "qp 52", [](ovra_param_t& p) { p.qp = 52; }, "QP exceeds supported range (-QpBDOffsety to 51)" },
        { "qp -1", [](ovra_param_t& p) { p.qp = -1; }, "QP exceeds supported range (-QpBDOffsety to 51)" },
        { "no frame rate", [](ovra_param_t& p) { p.frameRate = 0; }, "Frame rate must be more than 1" },
        { "me 5", [](ovra_param_t& p) { p.meMethod = 5; }, "Search method is not supported value (0:DIA 1:HEX 2:UMH 3:VK 5:FULL)" },
        { "me -1", [](ovra_param_t& p) { p.meMethod = -1; }, "Search method is not supported value" },
        { "merange -1", [](ovra_param_t& p) { p.meRange = -1; }, "Search Range must be more than 0" },
        { "merange 32768", [](ovra_param_t& p) { p.meRange = 32768; }, "Search Range must be less than 32768" },
        { "bpredrange -1", [](ovra_param_t& p) { p.bipredRange = -1; }, "Search Range must be more than 0" },
        { "keyint -1", [](ovra_param_t& p) { p.keyframeMax = -1; }, "Keyframe interval must be 0 (auto) 1 (intra-only) or greater than 1" },
        { "frame threads 0", [](ovra_param_t& p) { p.frameNumThreads = 0; }, "frameNumThreads (--frame-threads) must be 1 or higher" },
        { "cb -13", [](ovra_param_t& p) { p.cbQpOffset = -13; }, "Min. Chroma Cb QP Offset is -12" },
        { "cb 13", [](ovra_param_t& p) { p.cbQpOffset = 13; }, "Max. Chroma Cb QP Offset is  12" },
        { "cr -13", [](ovra_param_t& p) { p.crQpOffset = -13; }, "Min. Chroma Cr QP Offset is -12" },
        { "cr 13", [](ovra_param_t& p) { p.crQpOffset = 13; }, "Max. Chroma Cr QP Offset is  12" },
        { "ctu 8", [](ovra_param_t& p) { p.maxCUSize = 8; }, "Maximum partition width size should be larger than or equal to 16" },
        { "ctu 48", [](ovra_param_t& p) { p.maxCUSize = 48; }, "Width should be 2^n" },
        { "ctu 128", [](ovra_param_t& p) { p.maxCUSize = 128; }, "maxCUSize must be 16, 32 or 64" },
        { "ctu 0", [](ovra_param_t& p) { p.maxCUSize = 0; }, "maxCUSize must be 16, 32 or 64" },
        { "ctu -64", [](ovra_param_t& p) { p.maxCUSize = -64; }, "maxCUSize must be 16, 32 or 64" },
        { "width odd", [](ovra_param_t& p) { p.sourceWidth = 181; }, "Resulting coded frame width must be a multiple of the minimum CU size" },
        { "height odd", [](ovra_param_t& p) { p.sourceHeight = 151; }, "Resulting coded frame height must be a multiple of the minimum CU size" },
        { "width 0", [](ovra_param_t& p) { p.sourceWidth = 0; }, "Picture width must be more than 0" },
        { "width -16", [](ovra_param_t& p) { p.sourceWidth = -16; }, "Picture width must be more than 0" },
        { "height 0", [](ovra_param_t& p) { p.sourceHeight = 0; }, "Picture height must be more than 0" },
        { "inter depth 0", [](ovra_param_t& p) { p.quadtreeTUMaxDepthInter = 0; }, "QuadtreeTUMaxDepthInter must be greater than or equal to 1" },
        { "inter depth -3", [](ovra_param_t& p) { p.quadtreeTUMaxDepthInter = -3; }, "QuadtreeTUMaxDepthInter must be greater than or equal to 1" },
        { "inter depth 6", [](ovra_param_t& p) { p.quadtreeTUMaxDepthInter = 6; }, "QuadtreeTUMaxDepthInter must be less than or equal to the difference" },
        { "inter depth 40", [](ovra_param_t& p) { p.quadtreeTUMaxDepthInter = 40; }, "QuadtreeTUMaxDepthInter must be less than or equal to the difference" },
        { "intra depth 0", [](ovra_param_t& p) { p.quadtreeTUMaxDepthIntra = 0; }, "QuadtreeTUMaxDepthIntra must be greater than or equal to 1" },
        { "intra depth 6", [](ovra_param_t& p) { p.quadtreeTUMaxDepthIntra = 6; }, "QuadtreeTUMaxDepthIntra must be less than or equal to the difference" },
        { "merge 0", [](ovra_param_t& p) { p.maxNumMergeCand = 0; }, "MaxNumMergeCand must be 1 or greater." },
        { "merge 6", [](ovra_param_t& p) { p.maxNumMergeCand = 6; }, "MaxNumMergeCand must be 5 or smaller." },
        { "width odd", [](ovra_param_t& p) { p.sourceWidth = 177; }, "Picture width must be an integer multiple of the specified chroma subsampling" },
        { "height odd", [](ovra_param_t& p) { p.sourceHeight = 143; }, "Picture height must be an integer multiple of the specified chroma subsampling" },
        { "rc mode 3", [](ovra_param_t& p) { p.rcMode = 3; }, "Rate control mode is out of range" },
        { "abr bitrate 0", [](ovra_param_t& p) { p.rcMode = 0; p.bitrate = 0; }, "Target bitrate (--bitrate) must be more than 0 kbps for ABR" },
        { "abr bitrate -5", [](ovra_param_t& p) { p.rcMode = 0; p.bitrate = -5; }, "Target bitrate (--bitrate) must be more than 0 kbps for ABR" },
        { "exact rate -1", [](ovra_param_t& p) { p.frameRateExact = -1; }, "Exact frame rate cannot be negative" },
        { "frame threads over keyint", [](ovra_param_t& p) { p.frameNumThreads = 4; p.keyframeMax = 2; }, "Frame Parallelism Threads must be less or equal to Lookahead(keyframeMax) frame number" },
        { "intra candidates 9", [](ovra_param_t& p) { p.intraCandidates = 9; }, "Intra candidates (--intra-cand) must be 0 to 8" },
        { "intra candidates -1", [](ovra_param_t& p) { p.intraCandidates = -1; }, "Intra candidates (--intra-cand) must be 0 to 8" },
        { "fast merge 6", [](ovra_param_t& p) { p.fastMerge = 6; }, "Fast merge candidates (--fast-merge) must be 0 to 5" },
        { "rd level 4", [](ovra_param_t& p) { p.rdLevel = 4; }, "Decision level (--rd-level) must be 0 to 3" },
        { "rd level -1", [](ovra_param_t& p) { p.rdLevel = -1; }, "Decision level (--rd-level) must be 0 to 3" },
        { "fast bipred 101", [](ovra_param_t& p) { p.fastBipred = 101; }, "Fast bi-prediction (--fast-bipred) must be 0 to 100 percent" },
        { "fast bipred -1", [](ovra_param_t& p) { p.fastBipred = -1; }, "Fast bi-prediction (--fast-bipred) must be 0 to 100 percent" },
        { "wavefront -1", [](ovra_param_t& p) { p.enableWavefront = -1; }, "WaveFrontSynchro cannot be negative" },
        { "bframes -1", [](ovra_param_t& p) { p.bframes = -1; }, "Consecutive B frames (--bframes) cannot be negative" },
        { "exact rate infinite", [](ovra_param_t& p) { p.frameRateExact = INFINITY; }, "Exact frame rate must be finite" },
        { "exact rate NaN", [](ovra_param_t& p) { p.frameRateExact = NAN; }, "Exact frame rate must be finite" },
        { "abr rate INT_MAX", [](ovra_param_t& p) { p.rcMode = 0; p.frameRate = INT_MAX; }, "Frame rate must be 1000 or less for ABR" },
        { "tolerance 0", [](ovra_param_t& p) { p.bitrateTolerance = 0; }, "Bitrate tolerance must be a finite value above 0" },
        { "qcomp NaN", [](ovra_param_t& p) { p.complexityCompress = NAN; }, "Complexity compression must be 0 to 1" },
        { "qcomp 1.5", [](ovra_param_t& p) { p.complexityCompress = 1.5; }, "Complexity compression must be 0 to 1" },
        { "ip ratio 0", [](ovra_param_t& p) { p.ipRatio = 0; }, "I/P QP ratio must be a finite value above 0" },
        { "ip ratio infinite", [](ovra_param_t& p) { p.ipRatio = INFINITY; }, "I/P QP ratio must be a finite value above 0" },
        { "pb ratio -1", [](ovra_param_t& p) { p.pbRatio = -1; }, "P/B QP ratio must be a finite value above 0" },
        { "qp step -3", [](ovra_param_t& p) { p.maxQpStep = -3; }, "Maximum QP step must be 0 to 51" },
    };
    for (const CheckCase& c : cases)
    {
        // Built anew for each row, so that one row's bad value cannot cause the failure of the
        // next.
        ovra_param_t param = validParam();
        c.change(param);
        testing::internal::CaptureStderr();
        int result = ovra_check_params(&param);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(result, 0) << c.what;
        // Only asks that the message is among those logged. A bad value may trip several checks,
        // and the whole output is printed when the expected line is not found.
        EXPECT_NE(err.find(std::string("ovra [error]: ") + c.message), std::string::npos) << c.what << "\n" << err;
    }
}

// Covers the exceptions to the rule that frame threads may not exceed the keyframe interval: 4
// threads with an interval of 2 are refused in the table above, yet with 0 (auto) or 1
// (intra-only) they must pass, although 4 is larger than both.
TEST(Param, IntraOnlyAndKeyframelessIntervalsTakeAnyFrameThreadCount)
{
    for (int keyint : { 0, 1 })
    {
        ovra_param_t param = validParam();
        param.keyframeMax = keyint;
        param.frameNumThreads = 4;
        EXPECT_EQ(ovra_check_params(&param), 0) << "keyint " << keyint;
    }
}

// Breaks three settings at once to show that ovra_check_params does not stop at the first failure.
// The messages must follow the order of its checks (QP, width, rate control), which differs from
// the order of the assignments here.
TEST(Param, EveryFailureIsReportedInOrder)
{
    ovra_param_t param = validParam();
    param.qp = 60;
    param.rcMode = 7;
    param.sourceWidth = 181;
    testing::internal::CaptureStderr();
    EXPECT_NE(ovra_check_params(&param), 0);
    std::string err = testing::internal::GetCapturedStderr();
    size_t qp = err.find("QP exceeds");
    size_t width = err.find("frame width must be a multiple");
    size_t rc = err.find("Rate control mode");
    // These must come before the order checks: npos is the largest size_t, so a missing rate
    // control message would otherwise satisfy `width < rc`.
    ASSERT_NE(qp, std::string::npos);
    ASSERT_NE(width, std::string::npos);
    ASSERT_NE(rc, std::string::npos);
    EXPECT_LT(qp, width);
    EXPECT_LT(width, rc);
}

// The first call needs a process in which the geometry is either not yet set or already the same
// as here; after another CTU size it would return -1. Repeating the call with equal settings is
// allowed, while a different CTU size or bit depth is refused.
TEST(Param, GlobalsAreSetOnceAndGuardTheirValues)
{
    ovra_param_t param = validParam();
    ASSERT_EQ(ovra_set_globals(&param), 0);
    EXPECT_EQ(g_maxCUWidth, 64u);
    EXPECT_EQ(g_maxCUHeight, 64u);
    // Halving 64 four times gives 4; without the one level of g_addCUDepth, three halvings give 8,
    // the grid to which codedPictureSize pads.
    EXPECT_EQ(g_maxCUDepth, 4u);
    EXPECT_EQ(g_addCUDepth, 1u);
    EXPECT_EQ(g_bitDepth, 8);
    EXPECT_EQ(ovra_set_globals(&param), 0);

    param.maxCUSize = 32;
    testing::internal::CaptureStderr();
    EXPECT_EQ(ovra_set_globals(&param), -1);
    // Put back first, so that the second refusal can only come from the bit depth.
    param.maxCUSize = 64;
    param.internalBitDepth = 7;
    EXPECT_EQ(ovra_set_globals(&param), -1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("maxCUSize must be the same for all encoders in a single process"), std::string::npos);
    EXPECT_NE(err.find("internalBitDepth must be the same for all encoders in a single process"), std::string::npos);
    // A refused call must leave the geometry as it was, since open encoders rely on it.
    EXPECT_EQ(g_maxCUWidth, 64u);
}

// Moves a few settings off their defaults and looks for the lines they produce; the 500 kbps, the
// "star / 60 / 5" and the Cr offset of 0 come from the defaults, so changing one of those breaks
// this test as well.
TEST(Param, PrintoutListsSettingsAndEnabledTools)
{
    ovra_param_t param = validParam();
    param.rcMode = 0;
    param.openGop = 1;
    param.cbQpOffset = 2;
    param.tskip = 0;
    param.amp = 0;
    testing::internal::CaptureStderr();
    ovra_print_params(&param);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("ovra [info]: CU size                      : 64\n"), std::string::npos);
    EXPECT_NE(err.find("ME method / range / maxmerge : star / 60 / 5\n"), std::string::npos);
    EXPECT_NE(err.find("Keyframe min / max           : open-gop\n"), std::string::npos);
    EXPECT_NE(err.find("Rate Control                 : ABR-500 kbps\n"), std::string::npos);
    EXPECT_NE(err.find("Cb/Cr QP Offset              : 2 / 0\n"), std::string::npos);
    EXPECT_EQ(err.find("RDpenalty"), std::string::npos);
    // Matched from the log prefix to the newline, trailing space included, so an extra tool
    // anywhere in the list fails it. With tskip and amp off, neither may show up.
    EXPECT_NE(err.find("ovra [info]: tools: rect rdo rdoq lft sao sao-lcu sign-hide \n"), std::string::npos) << err;

    // The printout is logged at info level: the default level of 2 lets it through, and 1 must
    // silence it completely.
    param.logLevel = 1;
    testing::internal::CaptureStderr();
    ovra_print_params(&param);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}
