// Dispatch to the intrinsic versions of the primitives by processor level.
#include "primitives.h"

namespace ovra {

void Setup_Vector_Primitives(EncoderPrimitives& p, int cpuLevel)
{
    // Each instruction set's families (pixel, intra prediction, interpolation, transform, block copy)
    // overwrite their slots in rising order: SSE3 from level 3, SSSE3 from 4, SSE4.1 from 5, AVX from 7,
    // AVX2 at 8. No intrinsic family exists yet, so every level keeps the portable table.
}

} // namespace ovra
