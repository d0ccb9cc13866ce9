// Hashes of a reconstructed picture as the decoded-picture-hash SEI defines them: one MD5, CRC or
// checksum per plane.
#ifndef OVRA_PICTUREDIGEST_H
#define OVRA_PICTUREDIGEST_H

#include "common.h"

#include <string>

namespace ovra {

class TComPicYuv;

// Y at row 0, Cb at row 1, Cr at row 2; MD5 fills 16 bytes per plane, CRC the first 2 and the
// checksum the first 4, most significant byte first.
typedef uint8_t PictureDigest[3][16];

void calcMD5(TComPicYuv& pic, PictureDigest digest);
void calcCRC(TComPicYuv& pic, PictureDigest digest);
void calcChecksum(TComPicYuv& pic, PictureDigest digest);

// Per-plane routines over width x height samples in raster order.
void md5Plane(const pixel* plane, intptr_t stride, int width, int height, uint8_t digest[16]);
uint32_t crcPlane(const pixel* plane, intptr_t stride, int width, int height);
uint32_t checksumPlane(const pixel* plane, intptr_t stride, int width, int height);

// The three planes' leading bytesPerPlane digest bytes in lower-case hexadecimal, comma-separated.
std::string digestToString(const PictureDigest digest, int bytesPerPlane);

} // namespace ovra

#endif // OVRA_PICTUREDIGEST_H
