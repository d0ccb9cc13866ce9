// The three decoded-picture hashes of one plane, as the bytes a hash SEI carries for that plane:
// 16 for MD5, 2 for CRC and 4 for the checksum, most significant first. Samples above 8 bits
// enter every hash as two bytes, the low one first.
#pragma once

#include "YuvPictures.h"

#include <cstdint>
#include <string>
#include <vector>

namespace conformance {

// hash_type values of the SEI; the command line's --hash n selects type n - 1.
enum class HashType { Md5 = 0, Crc = 1, Checksum = 2 };

using PlaneDigest = std::vector<uint8_t>;

PlaneDigest md5Digest(const PlaneView& plane);
uint16_t crc16(const PlaneView& plane);
uint32_t checksum32(const PlaneView& plane);
PlaneDigest planeDigest(HashType type, const PlaneView& plane);

const char* hashName(HashType type);
std::string toHex(const PlaneDigest& digest);

} // namespace conformance
