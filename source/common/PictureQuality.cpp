/*
 * Measures how far a reconstructed plane is from its source, as squared error or as structural
 * similarity. computeSSD tiles the plane with block primitives and falls back to a plain loop for
 * sizes they cannot tile; its sum is the input of computePSNR. computeSSIM averages windowSSIM
 * over overlapping windows, whose sums are built from smaller blocks so that neighbouring windows
 * share work, and ssimToDecibels rescales that mean. No state is kept between calls.
 */
#include "PictureQuality.h"
#include "TComRom.h"
#include "primitives.h"

#include <algorithm>
#include <cmath>
#include <vector>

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

// Sample sums of one SSIM window: of source, of recon, of both squared, and of their products.
struct WindowSums
{
    // Plain sums over samples, so the sums of disjoint blocks can be added to give those of their
    // union; means and variances could not be combined that way.
    uint64_t a = 0, b = 0, squares = 0, products = 0;

    void add(const WindowSums& o)
    {
        a += o.a;
        b += o.b;
        squares += o.squares;
        products += o.products;
    }
};

WindowSums sumBlock(const pixel* source, const pixel* recon, intptr_t stride, int width, int height)
{
    WindowSums s;
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++)
        {
            const uint32_t a = source[y * stride + x];
            const uint32_t b = recon[y * stride + x];
            s.a += a;
            s.b += b;
            s.squares += a * a + b * b;
            s.products += a * b;
        }
    return s;
}

// Derives means, variances and covariance from the sums, dividing by the sample count. `variances`
// holds both variances together, since the formula needs only their total. For identical blocks it
// equals twice the covariance, and the result is 1.
double windowSSIM(const WindowSums& s, int samples)
{
    // The two constants scale with the sample range and keep the denominator above zero for flat
    // or black windows.
    const double c1 = (0.01 * PIXEL_MAX) * (0.01 * PIXEL_MAX);
    const double c2 = (0.03 * PIXEL_MAX) * (0.03 * PIXEL_MAX);
    const double n = samples;
    const double meanA = s.a / n;
    const double meanB = s.b / n;
    const double variances = s.squares / n - meanA * meanA - meanB * meanB;
    const double covariance = s.products / n - meanA * meanB;
    return (2 * meanA * meanB + c1) * (2 * covariance + c2) /
           ((meanA * meanA + meanB * meanB + c1) * (variances + c2));
}

} // namespace

uint64_t computeSSD(pixel* source, pixel* recon, intptr_t stride, int width, int height)
{
    // The smallest block is 4x4, so a width or height that is not a multiple of 4 cannot be tiled.
    if ((width | height) & 3)
        return plainSSD(source, recon, stride, width, height);

    // Bands of 64, 16 and 4 rows, each covered by blocks 64, 16 and 4 wide; the wider blocks only
    // where the stride keeps their rows aligned.
    static const int sizes[3] = { 64, 16, 4 };
    const bool wideAllowed[3] = { stride % 32 == 0, stride % 16 == 0, true };

    uint64_t sum = 0;
    int y = 0;
    // y carries on from one band size to the next: a height of 72 is one band of 64 rows, none of
    // 16 and two of 4.
    for (int bandSize : sizes)
    {
        for (; y + bandSize <= height; y += bandSize)
        {
            int x = 0;
            // x carries on in the same way: a width of 100 is covered by blocks of 64, 16, 16 and
            // 4. When a wide block is not allowed, narrower ones take over its columns; width 4 is
            // always allowed, so the row is completed.
            for (int i = 0; i < 3; i++)
            {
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

double computeSSIM(const pixel* source, const pixel* recon, intptr_t stride, int width, int height)
{
    if (width < 8 || height < 8)
    {
        // Windows as large as the plane allows, every 4 samples in the direction that has room.
        const int w = std::min(width, 8), h = std::min(height, 8);
        double sum = 0;
        int count = 0;
        // A plane of 6x20 gets windows of 6x8 at y = 0, 4, 8 and 12, and their mean is returned.
        for (int y = 0; y + h <= height; y += 4)
            for (int x = 0; x + w <= width; x += 4)
            {
                sum += windowSSIM(sumBlock(source + y * stride + x, recon + y * stride + x, stride, w, h), w * h);
                count++;
            }
        return count ? sum / count : 1.0;
    }

    // Each window is four 4x4 blocks; a row of block sums serves two rows of windows.
    const int blocksPerRow = width / 4;
    std::vector<WindowSums> above(blocksPerRow), below(blocksPerRow);
    auto sumRow = [&](std::vector<WindowSums>& row, int by)
    {
        for (int bx = 0; bx < blocksPerRow; bx++)
            row[bx] = sumBlock(source + by * 4 * stride + bx * 4, recon + by * 4 * stride + bx * 4, stride, 4, 4);
    };
    double sum = 0;
    int count = 0;
    sumRow(below, 0);
    // Swapping makes the previous lower row the upper one, so each 4x4 block is summed once
    // although up to four windows use it. A 16x16 plane has 4x4 blocks in a 4 by 4 grid and so 3 *
    // 3 = 9 windows.
    for (int by = 1; by < height / 4; by++)
    {
        std::swap(above, below);
        sumRow(below, by);
        for (int bx = 0; bx + 1 < blocksPerRow; bx++)
        {
            WindowSums window = above[bx];
            window.add(above[bx + 1]);
            window.add(below[bx]);
            window.add(below[bx + 1]);
            sum += windowSSIM(window, 64);
            count++;
        }
    }
    // Both dimensions are at least 8 here, so there are at least two blocks each way and count is
    // not zero.
    return sum / count;
}

double ssimToDecibels(double ssim)
{
    // The limit avoids the logarithm of zero; an SSIM of 0.99 gives 20 dB.
    return ssim >= 1 ? 100.0 : -10.0 * log10(1 - ssim);
}

double computePSNR(uint64_t ssd, uint64_t samples)
{
    // Identical planes would divide by zero below. With 8-bit samples, a mean squared error of 1
    // (ssd equal to samples) gives about 48.13 dB.
    if (!ssd)
        return 99.99;
    return 10.0 * log10((double)PIXEL_MAX * PIXEL_MAX * (double)samples / (double)ssd);
}

} // namespace ovra
