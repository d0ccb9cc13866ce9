// Processor level decision from identification register values.
#include "x86/cpu.h"
#include "primitives.h"

#include <gtest/gtest.h>

using namespace ovra;

namespace {

// Feeds made-up CPUID register values to instrsetLevel, then checks the level detected on the
// running processor. Levels build on each other: the first missing feature caps the result,
// whatever higher bits are set. The constants are feature bits, combined per case so that one
// requirement at a time is absent.
const uint32_t BASE_EDX = (1u << 0) | (1u << 15) | (1u << 23) | (1u << 24) | (1u << 25);
const uint32_t SSE2 = 1u << 26;
const uint32_t SSE3 = 1u << 0, SSSE3 = 1u << 9, SSE41 = 1u << 19, SSE42 = 1u << 20, POPCNT = 1u << 23;
const uint32_t OSXSAVE = 1u << 27, AVX = 1u << 28;
const uint32_t ALL_SSE_ECX = SSE3 | SSSE3 | SSE41 | SSE42 | POPCNT;
const uint32_t AVX2_EBX = 1u << 5;

struct LevelCase
{
    const char* what;
    CpuIdRegisters regs;
    int level;
};

} // namespace

TEST(Cpu, LevelFromRegisterValues)
{
    // Register values come in the order highest leaf, leaf 1 ECX, leaf 1 EDX, XGETBV result, leaf
    // 7 EBX. Level 7 needs both XGETBV state bits, 2 for SSE and 4 for AVX, so 2 or 4 alone stays
    // at 6.
    const LevelCase cases[] = {
        { "no leaves", { 0, ALL_SSE_ECX, BASE_EDX | SSE2, 0, 0 }, 0 },
        { "no MMX", { 1, 0, BASE_EDX & ~(1u << 23), 0, 0 }, 0 },
        { "SSE only", { 1, ALL_SSE_ECX, BASE_EDX, 0, 0 }, 1 },
        { "SSE2", { 1, 0, BASE_EDX | SSE2, 0, 0 }, 2 },
        { "SSE3", { 1, SSE3, BASE_EDX | SSE2, 0, 0 }, 3 },
        { "SSSE3", { 1, SSE3 | SSSE3, BASE_EDX | SSE2, 0, 0 }, 4 },
        { "SSE4.1", { 1, SSE3 | SSSE3 | SSE41, BASE_EDX | SSE2, 0, 0 }, 5 },
        { "SSE4.2 without POPCNT", { 1, SSE3 | SSSE3 | SSE41 | SSE42, BASE_EDX | SSE2, 0, 0 }, 5 },
        { "SSE4.2", { 1, ALL_SSE_ECX, BASE_EDX | SSE2, 0, 0 }, 6 },
        { "AVX without OSXSAVE", { 7, ALL_SSE_ECX | AVX, BASE_EDX | SSE2, 6, AVX2_EBX }, 6 },
        { "AVX, XGETBV without AVX state", { 7, ALL_SSE_ECX | OSXSAVE | AVX, BASE_EDX | SSE2, 2, AVX2_EBX }, 6 },
        { "AVX, XGETBV without SSE state", { 7, ALL_SSE_ECX | OSXSAVE | AVX, BASE_EDX | SSE2, 4, AVX2_EBX }, 6 },
        { "OS state but no AVX", { 7, ALL_SSE_ECX | OSXSAVE, BASE_EDX | SSE2, 7, AVX2_EBX }, 6 },
        { "AVX", { 7, ALL_SSE_ECX | OSXSAVE | AVX, BASE_EDX | SSE2, 7, 0 }, 7 },
        { "AVX2", { 7, ALL_SSE_ECX | OSXSAVE | AVX, BASE_EDX | SSE2, 7, AVX2_EBX }, 8 },
    };
    for (const LevelCase& c : cases)
        EXPECT_EQ(instrsetLevel(c.regs), c.level) << c.what;
}

TEST(Cpu, DetectionIsCachedAndConsistent)
{
    int level = instrset_detect();
    EXPECT_EQ(level, instrsetLevel(readCpuIdRegisters()));
    EXPECT_EQ(instrset_detect(), level);
    EXPECT_GE(level, 2); // every x86-64 processor has SSE2
    EXPECT_LE(level, 8);
    // XOP, FMA3 and FMA4 depend on AVX register state, so none may be reported below level 7.
    if (level < 7)
    {
        EXPECT_FALSE(hasXOP() || hasFMA3() || hasFMA4());
    }
}
