#pragma once
// The angular intra modes of every sample depth, built on the including file's `predictRow<N>`
// (one row of a packed block from the main reference at a 1/32 sample fraction). Included inside
// that file's own namespace, after it.

constexpr int log2Of(int size) { return size == 4 ? 2 : size == 8 ? 3 : size == 16 ? 4 : size == 32 ? 5 : 6; }

// One mode in its vertical form into a packed N x N block (horizontal modes come out transposed).
// Both references start at the corner.
template<int N>
void predictVerticalForm(pixel* dst, int mode, bool filter, const pixel* refLeft, const pixel* refAbove)
{
    const bool horizontal = mode < 18;
    const pixel* mainRef = horizontal ? refLeft : refAbove;
    const pixel* sideRef = horizontal ? refAbove : refLeft;
    const int offset = horizontal ? 10 - mode : mode - 26;
    const int distance = offset < 0 ? -offset : offset;
    const int angle = offset < 0 ? -angleTable[distance] : angleTable[distance];

    pixel extended[2 * MAX_SIZE + 1];
    if (angle < 0)
    {
        pixel* ext = extended + MAX_SIZE;
        std::memcpy(ext, mainRef, sizeof(pixel) * (N + 1));
        const int invAngle = invAngleTable[distance];
        for (int k = 1; -k > ((N * angle) >> 5); k++)
            ext[-k] = sideRef[(k * invAngle + 128) >> 8];
        mainRef = ext;
    }

    for (int r = 0; r < N; r++)
    {
        const int pos = (r + 1) * angle;
        predictRow<N>(dst + r * N, mainRef + (pos >> 5) + 1, pos & 31);
    }

    if (angle == 0 && filter)
        for (int r = 0; r < N; r++)
            dst[r * N] = ClipPixel(mainRef[1] + ((sideRef[r + 1] - sideRef[0]) >> 1));
}

template<int N>
void allAngular(pixel* dst, pixel* above, pixel* left, pixel* aboveFiltered, pixel* leftFiltered, bool luma)
{
    const uint8_t* useFiltered = IntraFilterType[log2Of(N) - 2];
    for (int mode = 2; mode <= 34; mode++)
        predictVerticalForm<N>(dst + (mode - 2) * N * N, mode, luma, useFiltered[mode] ? leftFiltered : left,
                               useFiltered[mode] ? aboveFiltered : above);
}
