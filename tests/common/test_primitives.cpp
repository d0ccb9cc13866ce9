// Primitive table set-up: levels, the start-up report and the repeated-call rule.
#include "primitives.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

using namespace ovra;

namespace {

ovra_param_t paramWithLog(int logLevel)
{
    ovra_param_t param = {};
    param.logLevel = logLevel;
    return param;
}

// Fills the global `primitives` as a side effect and returns only what was printed meanwhile, so
// callers can check the table, the text or both. In the tests below a positive `cpuid` forces that
// level, 0 asks for detection, and -1 keeps a table that is already filled.
std::string setupCapturingStderr(int logLevel, int cpuid)
{
    ovra_param_t param = paramWithLog(logLevel);
    ::testing::internal::CaptureStderr();
    ovra_setup_primitives(&param, cpuid);
    return ::testing::internal::GetCapturedStderr();
}

// The table starts zeroed, so a slot that the portable set-up missed would stay null and be caught
// by PortableSetupFillsEverySlot.
EncoderPrimitives portableTable()
{
    EncoderPrimitives p = {};
    Setup_C_Primitives(p);
    return p;
}

bool isUntileableBy8(int size) { return size == 4 || size == 12; }

const int SIZES[] = { 4, 8, 12, 16, 24, 32, 48, 64 };

} // namespace

TEST(Primitives, LevelOneGivesThePortableTable)
{
    setupCapturingStderr(OVRA_LOG_NONE, 1);
    EncoderPrimitives expected = portableTable();
    EXPECT_EQ(memcmp(&primitives, &expected, sizeof(expected)), 0);
}

TEST(Primitives, PortableSetupFillsEverySlot)
{
    // The table is viewed below as a plain array of function pointers, which needs its size to be
    // a whole number of them.
    static_assert(sizeof(EncoderPrimitives) % sizeof(void (*)()) == 0, "pointers only");
    EncoderPrimitives p = portableTable();
    const size_t slot = sizeof(void (*)());
    void (*slots[sizeof(EncoderPrimitives) / slot])();
    memcpy(slots, &p, sizeof(p));
    for (size_t i = 0; i < sizeof(EncoderPrimitives) / slot; i++)
        EXPECT_TRUE(slots[i] != nullptr) << "slot " << i;
}

TEST(Primitives, FromLevelTwoSmallBlocksUseSatdForBothCosts)
{
    const EncoderPrimitives portable = portableTable();
    for (int level : { 1, 2, 8 })
    {
        // Each level starts from a fresh portable copy, so slots changed at one level cannot carry
        // over to the next.
        EncoderPrimitives p = portable;
        Setup_Assembly_Primitives(p, level);
        for (int w : SIZES)
            for (int h : SIZES)
            {
                int part = PartitionFromSizes(w, h);
                // Only sizes 4 and 12 are not multiples of 8. At level 2 a 16x12 block therefore
                // expects the satd function, while 16x24 keeps its own sa8d; at level 1 both keep
                // sa8d.
                bool copied = level >= 2 && (isUntileableBy8(w) || isUntileableBy8(h));
                EXPECT_EQ(p.sa8d_inter[part], copied ? portable.satd[part] : portable.sa8d_inter[part])
                    << level << " " << w << "x" << h;
                EXPECT_EQ(p.satd[part], portable.satd[part]);
            }
    }
}

TEST(Primitives, DetectionReportAtInfoLevel)
{
    int level = instrset_detect();
    std::string expected = "ovra [info]: detected SIMD architectures ";
    const char* names[] = { "", "", "SSE2", "SSE3", "SSSE3", "SSE4.1", "SSE4.2", "AVX", "AVX2" };
    for (int i = 1; i <= level; i++)
        expected += std::string(names[i]) + " ";
    // The loop has named everything up to the level, with 7 standing for AVX; these extensions are
    // reported only from there on.
    if (level > 6)
    {
        expected += hasXOP() ? "XOP " : "";
        expected += hasFMA3() ? "FMA3 " : "";
        expected += hasFMA4() ? "FMA4 " : "";
    }
    expected += "\novra [info]: performance primitives: intrinsic assembly\n";

    std::string printed = setupCapturingStderr(OVRA_LOG_INFO, 0);
    EXPECT_EQ(printed, expected);
    if (level >= 2)
    {
        // level 1 has no name and contributes the second space
        EXPECT_NE(printed.find("architectures  SSE2 "), std::string::npos) << printed;
    }
}

TEST(Primitives, GivenLevelSkipsDetectionReport)
{
    EXPECT_EQ(setupCapturingStderr(OVRA_LOG_INFO, 3), "ovra [info]: performance primitives: intrinsic assembly\n");
}

TEST(Primitives, WarningLevelPrintsNothing)
{
    EXPECT_EQ(setupCapturingStderr(OVRA_LOG_WARNING, 0), "");
    EXPECT_EQ(setupCapturingStderr(OVRA_LOG_WARNING, 5), "");
    EXPECT_NE(primitives.sad[BLK_4x4], nullptr);
}

TEST(Primitives, AutomaticCallKeepsAnExistingTable)
{
    // Earlier tests in the same process may have filled the table, and an automatic call would
    // then leave it alone. Zeroing makes it count as empty.
    memset(&primitives, 0, sizeof(primitives));
    setupCapturingStderr(OVRA_LOG_NONE, -1);
    EncoderPrimitives expected = portableTable();
    // The expected table is built in layers, portable first, then vector, then assembly, because a
    // later layer replaces slots of an earlier one.
    Setup_Vector_Primitives(expected, instrset_detect());
    Setup_Assembly_Primitives(expected, instrset_detect());
    EXPECT_EQ(memcmp(&primitives, &expected, sizeof(expected)), 0) << "an empty table is filled";

    // a marker in a slot survives a second automatic call, which also prints nothing
    pixelcmp_t marker = primitives.satd[BLK_8x8];
    primitives.sad[BLK_64x64] = marker;
    EXPECT_EQ(setupCapturingStderr(OVRA_LOG_DEBUG, -1), "");
    EXPECT_EQ(primitives.sad[BLK_64x64], marker);

    // an explicit level rewrites it
    setupCapturingStderr(OVRA_LOG_NONE, 1);
    EXPECT_EQ(primitives.sad[BLK_64x64], portableTable().sad[BLK_64x64]);
}

TEST(Primitives, SetupBuildsTheGeometryTables)
{
    // Tables left by an earlier test would satisfy the checks below, so they are dropped before
    // set-up runs.
    destroyROM();
    setupCapturingStderr(OVRA_LOG_NONE, 1);
    ASSERT_NE(g_sigLastScan[0][0], nullptr);
    EXPECT_EQ(g_sigLastScan[0][1][1], 4u);
}
