// The standard's fractional sample interpolation of 8-bit video, written plainly: the filter taps
// and the 14-bit prediction sample before weighting.
#ifndef OVRA_TEST_INTERPOLATION_REFERENCE_H
#define OVRA_TEST_INTERPOLATION_REFERENCE_H

namespace ovra {
namespace interp_ref {

const int lumaTaps[4][8] = {
    { 0, 0, 0, 64, 0, 0, 0, 0 }, // integer position: no filtering
    { -1, 4, -10, 58, 17, -5, 1, 0 },
    { -1, 4, -11, 40, 40, -11, 4, -1 },
    { 0, 1, -5, 17, 58, -10, 4, -1 } };

const int chromaTaps[8][4] = {
    { 0, 64, 0, 0 },
    { -2, 58, 10, -2 },
    { -4, 54, 16, -2 },
    { -6, 46, 28, -4 },
    { -4, 36, 36, -4 },
    { -4, 28, 46, -6 },
    { -2, 16, 54, -4 },
    { -2, 10, 58, -2 } };

inline const int* tapsOf(bool luma, int frac) { return luma ? lumaTaps[frac] : chromaTaps[frac]; }

// predSampleLX at integer position (x, y) with the given fractions (quarter samples for luma,
// eighths for chroma); sample(x, y) reads the reference picture there.
template<typename Sample>
int standardSample(bool luma, const Sample& sample, int x, int y, int xFrac, int yFrac)
{
    const int taps = luma ? 8 : 4;
    const int back = taps / 2 - 1;
    if (xFrac == 0 && yFrac == 0)
        return sample(x, y) << 6;
    if (yFrac == 0)
    {
        int sum = 0;
        for (int i = 0; i < taps; i++)
            sum += tapsOf(luma, xFrac)[i] * sample(x + i - back, y);
        return sum;
    }
    if (xFrac == 0)
    {
        int sum = 0;
        for (int i = 0; i < taps; i++)
            sum += tapsOf(luma, yFrac)[i] * sample(x, y + i - back);
        return sum;
    }
    int sum = 0;
    for (int i = 0; i < taps; i++)
    {
        int rowSum = 0;
        for (int j = 0; j < taps; j++)
            rowSum += tapsOf(luma, xFrac)[j] * sample(x + j - back, y + i - back);
        sum += tapsOf(luma, yFrac)[i] * rowSum;
    }
    return sum >> 6;
}

inline int clip1(int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

} // namespace interp_ref
} // namespace ovra

#endif // OVRA_TEST_INTERPOLATION_REFERENCE_H
