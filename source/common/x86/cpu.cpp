// Processor identification through CPUID and XGETBV.
#include "cpu.h"
#include "primitives.h"

#include <cpuid.h>

namespace ovra {

static bool bit(uint32_t reg, int n) { return (reg >> n) & 1; }

int instrsetLevel(const CpuIdRegisters& regs)
{
    if (regs.maxLeaf == 0)
        return 0;

    // FPU, CMOV, MMX, FXSR and SSE are the floor of every usable level
    const uint32_t baseline = (1u << 0) | (1u << 15) | (1u << 23) | (1u << 24) | (1u << 25);
    if ((regs.leaf1Edx & baseline) != baseline)
        return 0;
    if (!bit(regs.leaf1Edx, 26))
        return 1; // SSE only
    if (!bit(regs.leaf1Ecx, 0))
        return 2; // SSE2
    if (!bit(regs.leaf1Ecx, 9))
        return 3; // SSE3
    if (!bit(regs.leaf1Ecx, 19))
        return 4; // SSSE3
    if (!bit(regs.leaf1Ecx, 20) || !bit(regs.leaf1Ecx, 23))
        return 5; // SSE4.1

    // AVX needs the operating system to save the SSE and AVX register state (XCR0 bits 1 and 2)
    bool osSavesAvx = bit(regs.leaf1Ecx, 27) && (regs.xcr0 & 6) == 6;
    if (!osSavesAvx || !bit(regs.leaf1Ecx, 28))
        return 6; // SSE4.2
    if (!bit(regs.leaf7Ebx, 5))
        return 7; // AVX
    return 8;     // AVX2
}

static uint64_t readXcr0()
{
    uint32_t eax, edx;
    __asm__ volatile("xgetbv" : "=a"(eax), "=d"(edx) : "c"(0));
    return ((uint64_t)edx << 32) | eax;
}

CpuIdRegisters readCpuIdRegisters()
{
    CpuIdRegisters regs = {};
    uint32_t eax, ebx, ecx, edx;
    if (!__get_cpuid(0, &eax, &ebx, &ecx, &edx))
        return regs;
    regs.maxLeaf = eax;
    if (regs.maxLeaf == 0)
        return regs;
    __get_cpuid(1, &eax, &ebx, &regs.leaf1Ecx, &regs.leaf1Edx);
    // XGETBV faults unless the operating system has enabled it (OSXSAVE)
    if (bit(regs.leaf1Ecx, 27))
        regs.xcr0 = readXcr0();
    if (regs.maxLeaf >= 7)
        __get_cpuid_count(7, 0, &eax, &regs.leaf7Ebx, &ecx, &edx);
    return regs;
}

int instrset_detect()
{
    static const int level = instrsetLevel(readCpuIdRegisters());
    return level;
}

// ECX of a CPUID leaf; 0 when the processor has no such leaf.
static uint32_t cpuidEcx(uint32_t leaf)
{
    uint32_t eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid(leaf, &eax, &ebx, &ecx, &edx))
        return 0;
    return ecx;
}

bool hasFMA3()
{
    return instrset_detect() >= 7 && bit(cpuidEcx(1), 12);
}

bool hasFMA4()
{
    return instrset_detect() >= 7 && bit(cpuidEcx(0x80000001), 16);
}

bool hasXOP()
{
    return instrset_detect() >= 7 && bit(cpuidEcx(0x80000001), 11);
}

} // namespace ovra
