// Distortion and PSNR of a reconstructed plane against its source.
#ifndef OVRA_PICTUREQUALITY_H
#define OVRA_PICTUREQUALITY_H

#include "common.h"

namespace ovra {

// Sum of squared differences over width x height samples of two planes with the same stride.
uint64_t computeSSD(pixel* source, pixel* recon, intptr_t stride, int width, int height);

// 10 log10(255^2 x samples / ssd); 99.99 for a perfect match.
double computePSNR(uint64_t ssd, uint64_t samples);

} // namespace ovra

#endif // OVRA_PICTUREQUALITY_H
