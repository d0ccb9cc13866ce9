// Times every pixel, transform, quantization, intra and interpolation slot per call: the portable version, and the accelerated version of the
// detected processor level where that level replaces the slot (checked for equal results first).
// Usage: primitive_bench [part of a slot name]
#include "motion_cases.h"
#include "primitive_cases.h"
#include "simd_pixel_cases.h"

#include <cstdio>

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

    printf("processor level %d\n", level);
    printf("%-40s %12s %12s %8s\n", "slot", "portable ns", "level ns", "speed-up");
    int mismatches = 0;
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
        double portableTime = c.nanosecondsPerCall(portable, minSeconds);
        if (c.sameFunction(portable, accelerated))
        {
            printf("%-40s %12.1f\n", c.name.c_str(), portableTime);
            continue;
        }
        std::string why = c.compare(portable, accelerated);
        if (!why.empty())
        {
            printf("%-40s %12.1f   MISMATCH: %s\n", c.name.c_str(), portableTime, why.c_str());
            mismatches++;
            continue;
        }
        double acceleratedTime = c.nanosecondsPerCall(accelerated, minSeconds);
        printf("%-40s %12.1f %12.1f %7.2fx\n", c.name.c_str(), portableTime, acceleratedTime, portableTime / acceleratedTime);
    }
    return mismatches ? 1 : 0;
}
