// Small generated test inputs in raw planar 8-bit 4:2:0, deterministic for a given size.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace conformance {

enum class Pattern
{
    Flat,               // one grey level, a chroma tint
    GradientHorizontal, // luma rising left to right
    GradientVertical,   // luma rising top to bottom
    DiagonalEdge,       // dark below a diagonal, bright above it
    Noise,              // uniform random samples in every plane
    MovingPattern,      // a textured square moving 3 samples right and 2 down per picture
};

const char* patternName(Pattern pattern);

std::vector<uint8_t> makeSyntheticVideo(Pattern pattern, int width, int height, int pictures);

} // namespace conformance
