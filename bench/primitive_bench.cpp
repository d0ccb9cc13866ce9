// Times every pixel, transform, quantization, intra and interpolation slot per call: the portable version, and the accelerated version of the
// detected processor level where that level replaces the slot (checked for equal results first).
// Each figure is a median of repeated timings; figures whose timings spread widely are marked as noise.
// Usage: primitive_bench [part of a slot name]
#include "motion_cases.h"
#include "primitive_cases.h"
#include "simd_pixel_cases.h"

#include <algorithm>
#include <cstdio>
#include <vector>

// Each figure is the median of this many timings, taken in turn for the two versions so that a
// load that comes and goes hits both alike.
static const int kRepeats = 5;
// Timings of one figure that spread more than this share of their median are noise.
static const double kNoiseSpread = 0.25;

struct Timing
{
    double median;
    bool noisy;
};

static Timing summarise(std::vector<double> times)
{
    std::sort(times.begin(), times.end());
    const double median = times[times.size() / 2];
    return { median, median > 0 && (times.back() - times.front()) / median > kNoiseSpread };
}

// DC and planar prediction, the tails of the run-time-width copies and the wide conversions.
static void appendSimdPixelCases(std::vector<ovra_check::PrimitiveCase>& cases)
{
    for (ovra_check::PrimitiveCase& c : ovra_check::simdPixelCases())
        cases.push_back(std::move(c));
}

int main(int argc, char** argv)
{
    using namespace ovra_check;
    const char* filter = argc > 1 ? argv[1] : "";
    const double minSeconds = 0.002;

    int level = ovra::instrset_detect();
    EncoderPrimitives portable = portablePrimitives();
    EncoderPrimitives accelerated = acceleratedPrimitives(level);

    printf("processor level %d; medians of %d timings, * marks a figure whose timings spread more than %d%%\n", level,
           kRepeats, (int)(kNoiseSpread * 100));
    printf("%-40s %12s %12s %8s\n", "slot", "portable ns", "level ns", "speed-up");
    int mismatches = 0;
    int figures = 0, noisyFigures = 0;
    std::vector<PrimitiveCase> cases = pixelPrimitiveCases();
    for (PrimitiveCase& c : transformPrimitiveCases())
        cases.push_back(std::move(c));
    for (PrimitiveCase& c : intraPrimitiveCases())
        cases.push_back(std::move(c));
    appendSimdPixelCases(cases);
    for (PrimitiveCase& c : interpolationPrimitiveCases())
        cases.push_back(std::move(c));
    for (const PrimitiveCase& c : cases)
    {
        if (c.name.find(filter) == std::string::npos)
            continue;
        const bool replaced = !c.sameFunction(portable, accelerated);
        std::string why = replaced ? c.compare(portable, accelerated) : "";
        std::vector<double> portableTimes, acceleratedTimes;
        for (int r = 0; r < kRepeats; r++)
        {
            portableTimes.push_back(c.nanosecondsPerCall(portable, minSeconds));
            if (replaced && why.empty())
                acceleratedTimes.push_back(c.nanosecondsPerCall(accelerated, minSeconds));
        }
        const Timing portableTime = summarise(portableTimes);
        figures++;
        if (!replaced || !why.empty())
        {
            noisyFigures += portableTime.noisy;
            printf("%-40s %11.1f%c", c.name.c_str(), portableTime.median, portableTime.noisy ? '*' : ' ');
            if (!why.empty())
            {
                printf("   MISMATCH: %s", why.c_str());
                mismatches++;
            }
            printf("\n");
            continue;
        }
        const Timing acceleratedTime = summarise(acceleratedTimes);
        const bool noisy = portableTime.noisy || acceleratedTime.noisy;
        noisyFigures += noisy;
        printf("%-40s %11.1f%c %11.1f%c %7.2fx%s\n", c.name.c_str(), portableTime.median, portableTime.noisy ? '*' : ' ',
               acceleratedTime.median, acceleratedTime.noisy ? '*' : ' ', portableTime.median / acceleratedTime.median,
               noisy ? " (noise)" : "");
    }
    if (noisyFigures)
        printf("%d of %d figures are noise (the machine is loaded): compare instruction counts with "
               "valgrind --tool=callgrind, or repeat the run when the machine is quiet\n", noisyFigures, figures);
    return mismatches ? 1 : 0;
}
