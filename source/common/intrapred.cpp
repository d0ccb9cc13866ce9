// Portable intra prediction primitives: DC, planar and the 33 angular modes, one mode at a time or
// all angular modes of a block at once for the mode search.
#include "primitives.h"

#include <algorithm>
#include <cstring>

namespace ovra {

namespace {

const int MAX_INTRA_SIZE = 64;
const int VER_IDX = 26;
const int HOR_IDX = 10;

// Angle magnitude in 1/32 sample per row and its inverse (8192 / angle), by the mode's distance
// from the pure vertical (modes 18..34) or horizontal (modes 2..17) direction.
const int angleTable[9] = { 0, 2, 5, 9, 13, 17, 21, 26, 32 };
const int invAngleTable[9] = { 0, 4096, 1638, 910, 630, 482, 390, 315, 256 };

int log2Size(int size)
{
    int log2 = 0;
    while ((1 << log2) < size)
        log2++;
    return log2;
}

// above and left point at the first sample past the corner.
void PredIntraDC(pixel* above, pixel* left, pixel* dst, intptr_t dstStride, int size, int filter)
{
    int sum = size;
    for (int i = 0; i < size; i++)
        sum += above[i] + left[i];
    const int dc = sum >> (log2Size(size) + 1);

    for (int y = 0; y < size; y++)
        std::fill_n(dst + y * dstStride, size, (pixel)dc);

    if (filter)
    {
        // Smooth the block's first row and column towards their neighbours.
        dst[0] = (pixel)((above[0] + left[0] + 2 * dc + 2) >> 2);
        for (int x = 1; x < size; x++)
            dst[x] = (pixel)((above[x] + 3 * dc + 2) >> 2);
        for (int y = 1; y < size; y++)
            dst[y * dstStride] = (pixel)((left[y] + 3 * dc + 2) >> 2);
    }
}

// above[0..size] and left[0..size] start at the first sample past the corner; above[size] is the
// top-right and left[size] the bottom-left sample.
void PredIntraPlanar(pixel* above, pixel* left, pixel* dst, intptr_t dstStride, int size)
{
    const int shift = log2Size(size) + 1;
    const int topRight = above[size];
    const int bottomLeft = left[size];
    for (int y = 0; y < size; y++)
        for (int x = 0; x < size; x++)
            dst[y * dstStride + x] = (pixel)(((size - 1 - x) * left[y] + (x + 1) * topRight +
                                              (size - 1 - y) * above[x] + (y + 1) * bottomLeft + size) >> shift);
}

// Predicts one angular mode in its vertical form: row r walks along the main reference (the above
// row for modes 18..34, the left column for modes 2..17), the side reference supplies the extension
// for negative angles and the edge filter of the pure direction. Both references start at the
// corner. Sample (r, c) of that form is written to dst[r * rowStep + c * colStep].
void predAngular(pixel* dst, intptr_t rowStep, intptr_t colStep, int size, int mode, bool filter,
                 const pixel* refLeft, const pixel* refAbove)
{
    const bool horizontal = mode < 18;
    const pixel* mainRef = horizontal ? refLeft : refAbove;
    const pixel* sideRef = horizontal ? refAbove : refLeft;
    const int offset = horizontal ? HOR_IDX - mode : mode - VER_IDX;
    const int distance = offset < 0 ? -offset : offset;
    const int angle = offset < 0 ? -angleTable[distance] : angleTable[distance];

    // Negative angles read the main reference before the corner: project the side reference onto
    // it by the inverse angle. The lowest index the block reads is ((size * angle) >> 5) + 1.
    pixel extended[2 * MAX_INTRA_SIZE + 1];
    if (angle < 0)
    {
        pixel* ext = extended + MAX_INTRA_SIZE;
        memcpy(ext, mainRef, sizeof(pixel) * (size + 1));
        const int invAngle = invAngleTable[distance];
        for (int k = 1; -k > ((size * angle) >> 5); k++)
            ext[-k] = sideRef[(k * invAngle + 128) >> 8];
        mainRef = ext;
    }

    for (int r = 0; r < size; r++)
    {
        const int pos = (r + 1) * angle;
        const int idx = pos >> 5;
        const int frac = pos & 31;
        const pixel* ref = mainRef + idx + 1;
        pixel* row = dst + r * rowStep;
        if (colStep == 1 && !frac)
            memcpy(row, ref, sizeof(pixel) * size);
        else if (colStep == 1)
            for (int c = 0; c < size; c++)
                row[c] = (pixel)(((32 - frac) * ref[c] + frac * ref[c + 1] + 16) >> 5);
        else
            for (int c = 0; c < size; c++)
                row[c * colStep] = frac ? (pixel)(((32 - frac) * ref[c] + frac * ref[c + 1] + 16) >> 5) : ref[c];
    }

    if (angle == 0 && filter)
    {
        // The pure directions carry the gradient of the side reference into their first line.
        for (int r = 0; r < size; r++)
            dst[r * rowStep] = ClipPixel(mainRef[1] + ((sideRef[r + 1] - sideRef[0]) >> 1));
    }
}

// refLeft and refAbove point at the corner; each holds 2 * size + 1 samples from there. The
// references are only read.
void PredIntraAngBufRef(pixel* dst, int dstStride, int size, int mode, bool filter, pixel* refLeft, pixel* refAbove)
{
    // Horizontal modes are formed along the left column and transposed on writing.
    const bool horizontal = mode < 18;
    predAngular(dst, horizontal ? 1 : dstStride, horizontal ? dstStride : 1, size, mode, filter, refLeft, refAbove);
}

// All 33 angular modes of a size x size block, mode m at dst + (m - 2) * size * size with stride
// size, each from the references its filter rule selects (all four point at the corner, as for
// intra_pred_ang). The horizontal modes 2..17 are left in
// their vertical form, i.e. transposed: the mode search compares them with the transposed source.
template<int size>
void PredIntraAngs_C(pixel* dst, pixel* above, pixel* left, pixel* aboveFiltered, pixel* leftFiltered, bool luma)
{
    const uint8_t* useFiltered = IntraFilterType[log2Size(size) - 2];
    for (int mode = 2; mode <= 34; mode++)
    {
        const pixel* modeAbove = useFiltered[mode] ? aboveFiltered : above;
        const pixel* modeLeft = useFiltered[mode] ? leftFiltered : left;
        predAngular(dst + (mode - 2) * size * size, size, 1, size, mode, luma, modeLeft, modeAbove);
    }
}

} // namespace

void Setup_C_IPredPrimitives(EncoderPrimitives& p)
{
    p.intra_pred_dc = PredIntraDC;
    p.intra_pred_planar = PredIntraPlanar;
    p.intra_pred_ang = PredIntraAngBufRef;
    p.intra_pred_allangs[BLOCK_4x4] = PredIntraAngs_C<4>;
    p.intra_pred_allangs[BLOCK_8x8] = PredIntraAngs_C<8>;
    p.intra_pred_allangs[BLOCK_16x16] = PredIntraAngs_C<16>;
    p.intra_pred_allangs[BLOCK_32x32] = PredIntraAngs_C<32>;
    p.intra_pred_allangs[BLOCK_64x64] = PredIntraAngs_C<64>;
}

} // namespace ovra
