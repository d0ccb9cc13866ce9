// Installs the assembly kernels by processor level. There are none; what remains is the rule that
// blocks which cannot be tiled with 8x8 use the 4x4-based Hadamard cost in both cost slots.
#include "primitives.h"

namespace ovra {

void Setup_Assembly_Primitives(EncoderPrimitives& p, int cpuLevel)
{
    if (cpuLevel < 2)
        return;

    const int sizes[] = { 4, 8, 12, 16, 24, 32, 48, 64 };
    for (int width : sizes)
        for (int height : sizes)
            if (width == 4 || width == 12 || height == 4 || height == 12)
            {
                int part = PartitionFromSizes(width, height);
                p.sa8d_inter[part] = p.satd[part];
            }
}

} // namespace ovra
