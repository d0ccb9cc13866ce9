// Distortion and PSNR of a reconstructed plane against its source.
#ifndef OVRA_PICTUREQUALITY_H
#define OVRA_PICTUREQUALITY_H

#include "common.h"

namespace ovra {

// Sum of squared differences over width x height samples of two planes with the same stride.
uint64_t computeSSD(pixel* source, pixel* recon, intptr_t stride, int width, int height);

// 10 log10(PIXEL_MAX^2 x samples / ssd); 99.99 for a perfect match.
double computePSNR(uint64_t ssd, uint64_t samples);

// Mean structural similarity of two planes with the same stride: 8x8 windows every 4 samples
// in each direction, each window's SSIM from its means, variances and covariance. A plane
// smaller than 8 in a direction is one window of its own size in that direction.
double computeSSIM(const pixel* source, const pixel* recon, intptr_t stride, int width, int height);

// -10 log10(1 - ssim): SSIM as decibels; 100 for a perfect match.
double ssimToDecibels(double ssim);

} // namespace ovra

#endif // OVRA_PICTUREQUALITY_H
