// A plain model of the standard's intra sample prediction, written from its equations in the
// sample coordinates p(x, y) with (-1, -1) the corner, for checking the encoder's buffers.
#ifndef OVRA_TESTS_INTRA_REFERENCE_MODEL_H
#define OVRA_TESTS_INTRA_REFERENCE_MODEL_H

#include <cstdlib>
#include <functional>
#include <vector>

namespace ovra_test {

// Neighbouring samples of an N x N block: p(-1, y) for y = -1 .. 2N - 1, p(x, -1) for x = 0 .. 2N - 1.
struct IntraRefs
{
    // Block side N; the vectors below are sized from it, so it has to stay unchanged afterwards.
    int n = 0;
    std::vector<int> left; // index y + 1
    std::vector<int> top;  // index x

    explicit IntraRefs(int size) : n(size), left(2 * size + 1), top(2 * size) {}
    // The corner p(-1, -1) is stored once, as left[0]. For x >= 0 the y argument is ignored, so
    // callers pass y = -1 there.
    int& p(int x, int y) { return x < 0 ? left[y + 1] : top[x]; }
};

typedef std::function<bool(int x, int y)> SampleAvailable;
typedef std::function<int(int x, int y)> SampleValue;

// Reference gathering with the substitution of unavailable samples.
inline IntraRefs substitutedRefs(int n, const SampleAvailable& available, const SampleValue& value)
{
    IntraRefs r(n);
    bool any = false;
    for (int y = -1; y < 2 * n; y++)
        any |= available(-1, y);
    for (int x = 0; x < 2 * n; x++)
        any |= available(x, -1);
    // With no neighbour to copy from, every reference takes 128, the middle of the 8-bit range.
    if (!any)
    {
        for (int y = -1; y < 2 * n; y++)
            r.p(-1, y) = 128;
        for (int x = 0; x < 2 * n; x++)
            r.p(x, -1) = 128;
        return r;
    }
    // Only available positions are read through value; the others stay 0 until the substitution
    // below fills them.
    for (int y = -1; y < 2 * n; y++)
        if (available(-1, y))
            r.p(-1, y) = value(-1, y);
    for (int x = 0; x < 2 * n; x++)
        if (available(x, -1))
            r.p(x, -1) = value(x, -1);

    // The fill below starts from the bottom-left sample, so it must hold a value first. The search
    // runs up the left column to the corner, then rightwards along the top, and takes the first
    // available sample.
    if (!available(-1, 2 * n - 1))
    {
        bool found = false;
        for (int y = 2 * n - 1; y >= -1 && !found; y--)
            if (available(-1, y))
            {
                r.p(-1, 2 * n - 1) = r.p(-1, y);
                found = true;
            }
        for (int x = 0; x < 2 * n && !found; x++)
            if (available(x, -1))
            {
                r.p(-1, 2 * n - 1) = r.p(x, -1);
                found = true;
            }
    }
    // Going upwards means the sample below is already final, so one value crosses a gap of any
    // length.
    for (int y = 2 * n - 2; y >= -1; y--)
        if (!available(-1, y))
            r.p(-1, y) = r.p(-1, y + 1);
    // At x = 0 the copy comes from p(-1, -1), which the loop above has already settled.
    for (int x = 0; x < 2 * n; x++)
        if (!available(x, -1))
            r.p(x, -1) = r.p(x - 1, -1);
    return r;
}

// Whether the bilinear smoothing replaces the [1 2 1] filter (luma 32x32 only).
inline bool bilinearSmoothing(IntraRefs& p, bool strongEnabled)
{
    const int n = p.n;
    // Each side counts as smooth when its middle lies close to the mean of its ends. Corner 100,
    // far end 120 and middle 112 give |220 - 224| = 4, which passes.
    return strongEnabled && n == 32 &&
           std::abs(p.p(-1, -1) + p.p(2 * n - 1, -1) - 2 * p.p(n - 1, -1)) < 8 &&
           std::abs(p.p(-1, -1) + p.p(-1, 2 * n - 1) - 2 * p.p(-1, n - 1)) < 8;
}

// The filtered references of a luma block.
inline IntraRefs filteredRefs(IntraRefs& p, bool strongEnabled)
{
    const int n = p.n;
    IntraRefs f(n);
    if (bilinearSmoothing(p, strongEnabled))
    {
        f.p(-1, -1) = p.p(-1, -1);
        // The weights add up to 64, and 63 is the last index 2n - 1, since this branch is reached
        // only with n = 32.
        for (int i = 0; i < 63; i++)
        {
            f.p(-1, i) = ((63 - i) * p.p(-1, -1) + (i + 1) * p.p(-1, 63) + 32) >> 6;
            f.p(i, -1) = ((63 - i) * p.p(-1, -1) + (i + 1) * p.p(63, -1) + 32) >> 6;
        }
        f.p(-1, 63) = p.p(-1, 63);
        f.p(63, -1) = p.p(63, -1);
        return f;
    }
    f.p(-1, -1) = (p.p(-1, 0) + 2 * p.p(-1, -1) + p.p(0, -1) + 2) >> 2;
    // Reads come from p and writes go to f, so no filtered sample feeds the next. At y = 0 the
    // upper neighbour is the corner.
    for (int y = 0; y < 2 * n - 1; y++)
        f.p(-1, y) = (p.p(-1, y + 1) + 2 * p.p(-1, y) + p.p(-1, y - 1) + 2) >> 2;
    f.p(-1, 2 * n - 1) = p.p(-1, 2 * n - 1);
    for (int x = 0; x < 2 * n - 1; x++)
        f.p(x, -1) = (p.p(x - 1, -1) + 2 * p.p(x, -1) + p.p(x + 1, -1) + 2) >> 2;
    f.p(2 * n - 1, -1) = p.p(2 * n - 1, -1);
    return f;
}

// Whether a luma block of size n predicts mode from the filtered references.
inline bool usesFilteredRefs(int mode, int n)
{
    if (mode == 1 || n == 4)
        return false;
    // Distance to pure vertical (26) or pure horizontal (10). Planar, mode 0, gets min(26, 10) =
    // 10 and so passes every threshold. For n = 8 only modes 0, 2, 18 and 34 pass.
    const int distance = std::min(std::abs(mode - 26), std::abs(mode - 10));
    const int threshold = n == 8 ? 7 : n == 16 ? 1 : 0;
    return distance > threshold;
}

inline int clipSample(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

// Prediction of one mode; luma enables the edge filters of DC and the pure directions.
inline std::vector<int> predictIntra(IntraRefs& p, int mode, bool luma)
{
    static const int angles[35] = { 0, 0, 32, 26, 21, 17, 13, 9, 5, 2, 0, -2, -5, -9, -13, -17, -21, -26,
                                    -32, -26, -21, -17, -13, -9, -5, -2, 0, 2, 5, 9, 13, 17, 21, 26, 32 };
    static const int invAngles[15] = { -4096, -1638, -910, -630, -482, -390, -315, -256,
                                       -315, -390, -482, -630, -910, -1638, -4096 }; // modes 11..25
    const int n = p.n;
    int log2n = 0;
    while ((1 << log2n) < n)
        log2n++;
    std::vector<int> pred(n * n);
    auto at = [&](int x, int y) -> int& { return pred[y * n + x]; };

    if (mode == 0)
    {
        // The four weights add up to 2n, hence the rounding term n and the shift by log2n + 1.
        for (int y = 0; y < n; y++)
            for (int x = 0; x < n; x++)
                at(x, y) = ((n - 1 - x) * p.p(-1, y) + (x + 1) * p.p(n, -1) + (n - 1 - y) * p.p(x, -1) +
                            (y + 1) * p.p(-1, n) + n) >> (log2n + 1);
        return pred;
    }
    if (mode == 1)
    {
        // Starting at n rounds the division by 2n to nearest.
        int sum = n;
        for (int i = 0; i < n; i++)
            sum += p.p(i, -1) + p.p(-1, i);
        const int dc = sum >> (log2n + 1);
        for (int& v : pred)
            v = dc;
        if (luma && n < 32)
        {
            at(0, 0) = (p.p(-1, 0) + 2 * dc + p.p(0, -1) + 2) >> 2;
            for (int x = 1; x < n; x++)
                at(x, 0) = (p.p(x, -1) + 3 * dc + 2) >> 2;
            for (int y = 1; y < n; y++)
                at(0, y) = (p.p(-1, y) + 3 * dc + 2) >> 2;
        }
        return pred;
    }

    const int angle = angles[mode];
    std::vector<int> refStore(3 * n + 1);
    // Negative indices hold samples projected from the other side; index 0 is the corner.
    int* ref = refStore.data() + n; // ref[-n .. 2n]
    const bool vertical = mode >= 18;
    auto mainRef = [&](int k) { return vertical ? p.p(-1 + k, -1) : p.p(-1, -1 + k); };
    auto sideRef = [&](int k) { return vertical ? p.p(-1, -1 + k) : p.p(-1 + k, -1); };
    for (int x = 0; x <= n; x++)
        ref[x] = mainRef(x);
    if (angle < 0)
    {
        // For n = 8 and mode 18, x runs from -8 to -1, and ref[-8] takes sideRef((2048 + 128) >>
        // 8) = sideRef(8), which is p(-1, 7). When the lowest index is -1, prediction reads
        // nothing below ref[0].
        if (((n * angle) >> 5) < -1)
            for (int x = (n * angle) >> 5; x <= -1; x++)
                ref[x] = sideRef((x * invAngles[mode - 11] + 128) >> 8);
    }
    else
    {
        for (int x = n + 1; x <= 2 * n; x++)
            ref[x] = mainRef(x);
    }
    for (int y = 0; y < n; y++)
        for (int x = 0; x < n; x++)
        {
            // Along the main reference: (a, b) = (x, y) for vertical modes, (y, x) for horizontal.
            const int a = vertical ? x : y;
            const int b = vertical ? y : x;
            // The shift must round down for negative angles to match the mask: -5 gives idx -1 and
            // fact 27, as -32 + 27 = -5.
            const int idx = ((b + 1) * angle) >> 5;
            const int fact = ((b + 1) * angle) & 31;
            // The zero case also keeps reads in bounds: with angle 32 the last sample uses
            // ref[2n], and ref[2n + 1] does not exist.
            at(x, y) = fact ? ((32 - fact) * ref[a + idx + 1] + fact * ref[a + idx + 2] + 16) >> 5 : ref[a + idx + 1];
        }
    // The first column follows half the change along the left side. A top sample of 250, left 120
    // and corner 100 give 260, clipped to 255.
    if (luma && n < 32 && mode == 26)
        for (int y = 0; y < n; y++)
            at(0, y) = clipSample(p.p(0, -1) + ((p.p(-1, y) - p.p(-1, -1)) >> 1));
    if (luma && n < 32 && mode == 10)
        for (int x = 0; x < n; x++)
            at(x, 0) = clipSample(p.p(-1, 0) + ((p.p(x, -1) - p.p(-1, -1)) >> 1));
    return pred;
}

} // namespace ovra_test

#endif // OVRA_TESTS_INTRA_REFERENCE_MODEL_H
