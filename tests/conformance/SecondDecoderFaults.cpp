#include "SecondDecoderFaults.h"

namespace conformance {

SecondDecoderFault saoChromaCornerFault(bool certain)
{
    // Chroma CTBs of 8 x 8 samples.
    auto where = [](int, int x, int y) { return x % 8 == 7 && (y + 2) % 8 < 4; };
    return { "SAO at 16x16 CTUs reads chroma samples before deblocking", { 1, 2 }, where, certain };
}

SecondDecoderFault constrainedIntraRightEdgeFault(bool certain)
{
    // Chroma builds its references the same way, so any plane may meet it.
    return { "constrained intra references past the right edge padded from an inter sample", { 0, 1, 2 }, {}, certain };
}

} // namespace conformance
