// Processor identification: the register values the level decision reads, and the decision itself.
#ifndef OVRA_CPU_H
#define OVRA_CPU_H

#include <cstdint>

namespace ovra {

// Raw identification values; xcr0 is meaningful only when leaf 1 ECX has OSXSAVE (bit 27).
struct CpuIdRegisters
{
    uint32_t maxLeaf;   // CPUID leaf 0, EAX
    uint32_t leaf1Ecx;
    uint32_t leaf1Edx;
    uint64_t xcr0;      // XGETBV(0): register state the operating system saves
    uint32_t leaf7Ebx;  // CPUID leaf 7 sub-leaf 0, EBX (0 when leaf 7 is absent)
};

// Instruction-set level 0..8 (the --cpuid values) from the identification values.
int instrsetLevel(const CpuIdRegisters& regs);

// Reads the identification values of the running processor.
CpuIdRegisters readCpuIdRegisters();

} // namespace ovra

#endif // OVRA_CPU_H
