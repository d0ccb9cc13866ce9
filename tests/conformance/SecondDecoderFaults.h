// Faults of the second decoder (ffmpeg 8.0.2) that ovra's streams can meet, as the end-to-end
// judge tolerates or demands them.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace conformance {

// A case that may meet the fault lets the second decoder's pictures differ from the
// reconstruction in `planes` only; in the first picture (in decoding order) that differs, only at
// samples `where` accepts (later pictures inherit the error through inter prediction). A case
// made to meet it (`certain`) fails when the second decoder does not differ.
struct SecondDecoderFault
{
    std::string what;
    std::vector<int> planes;                            // 0 Y, 1 Cb, 2 Cr
    std::function<bool(int plane, int x, int y)> where; // empty: anywhere in `planes`
    bool certain = true;
};

// With 16x16 CTUs and SAO, the SAO of a CTU reads the first chroma column of the CTU to its right
// next to a horizontal CTU edge before deblocking that edge: only the last chroma column of a CTU,
// in the two lines on each side of a horizontal CTU edge, can go wrong.
SecondDecoderFault saoChromaCornerFault(bool certain);

// With constrained intra prediction, references above-right that run past the picture's right
// edge are padded from the last sample inside the picture even when an inter-coded block holds
// it; the error spreads through intra prediction over the rest of the picture.
SecondDecoderFault constrainedIntraRightEdgeFault(bool certain);

} // namespace conformance
