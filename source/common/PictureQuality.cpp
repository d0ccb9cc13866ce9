/*
 * Measures the squared error between a source and a reconstructed plane and converts it to PSNR.
 * Planes whose sides are multiples of 4 are tiled with the block primitives, the others are summed
 * sample by sample. The total feeds computePSNR() together with the sample count it was taken
 * over.
 */
#include "PictureQuality.h"
#include "TComRom.h"
#include "primitives.h"

#include <cmath>

namespace ovra {

namespace {

uint64_t plainSSD(const pixel* source, const pixel* recon, intptr_t stride, int width, int height)
{
    uint64_t sum = 0;
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++)
        {
            int d = source[y * stride + x] - recon[y * stride + x];
            sum += (uint64_t)(d * d);
        }
    return sum;
}

} // namespace

uint64_t computeSSD(pixel* source, pixel* recon, intptr_t stride, int width, int height)
{
    // OR-ing the sides tests both at once: a low bit set in either means 4x4 blocks cannot tile
    // the plane.
    if ((width | height) & 3)
        return plainSSD(source, recon, stride, width, height);

    // Bands of 64, 16 and 4 rows, each covered by blocks 64, 16 and 4 wide; the wider blocks only
    // where the stride keeps their rows aligned.
    static const int sizes[3] = { 64, 16, 4 };
    const bool wideAllowed[3] = { stride % 32 == 0, stride % 16 == 0, true };

    uint64_t sum = 0;
    // y carries over from one band size to the next: a height of 84 is covered by one band each of
    // 64, 16 and 4.
    int y = 0;
    for (int bandSize : sizes)
    {
        for (; y + bandSize <= height; y += bandSize)
        {
            int x = 0;
            for (int i = 0; i < 3; i++)
            {
                // x does not advance for a skipped width, so narrower blocks cover those columns;
                // width 4 is always allowed and finishes the row.
                if (!wideAllowed[i])
                    continue;
                pixelcmp_t sse = primitives.sse_pp[PartitionFromSizes(sizes[i], bandSize)];
                for (; x + sizes[i] <= width; x += sizes[i])
                    sum += (uint32_t)sse(source + y * stride + x, stride, recon + y * stride + x, stride);
            }
        }
    }
    return sum;
}

double computePSNR(uint64_t ssd, uint64_t samples)
{
    // Avoids dividing by zero. An average squared error of 1 gives about 48.13 dB below.
    if (!ssd)
        return 99.99;
    return 10.0 * log10(65025.0 * (double)samples / (double)ssd);
}

} // namespace ovra
