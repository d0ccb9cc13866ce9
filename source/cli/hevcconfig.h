// The HEVC decoder configuration record (the "hvcC" box payload) built from the stream's own
// parameter sets, and the few SPS fields an MP4 sample entry needs.
#ifndef OVRA_CLI_HEVCCONFIG_H
#define OVRA_CLI_HEVCCONFIG_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ovra {

// What the configuration record and the sample entry take from a sequence parameter set.
struct SPSSummary
{
    int      profileSpace = 0;
    int      tierFlag = 0;
    int      profileIdc = 0;
    uint32_t profileCompatibility = 0;
    uint64_t constraintFlags = 0;   // the 48 bits after the compatibility flags
    int      levelIdc = 0;
    int      maxSubLayersMinus1 = 0;
    int      temporalIdNesting = 0;
    int      chromaFormatIdc = 0;
    int      bitDepthLumaMinus8 = 0;
    int      bitDepthChromaMinus8 = 0;
    int      width = 0;                  // after the conformance window
    int      height = 0;
};

// Removes the emulation prevention bytes of a NAL unit (header and payload, no start code).
std::vector<uint8_t> unescapeNAL(const uint8_t* nal, size_t size);

// Reads an SPS NAL unit (escaped, no start code); false when it is truncated or malformed.
bool parseSPS(const uint8_t* nal, size_t size, SPSSummary& sps);

// One parameter-set NAL unit as stored in the record: escaped, without start code.
struct ParameterSetNAL
{
    int                  type;
    std::vector<uint8_t> bytes;
};

// The record for 4-byte NAL lengths with one array per parameter-set type, in VPS, SPS, PPS order;
// `complete` says that no other parameter set appears in the samples.
std::vector<uint8_t> buildHEVCConfig(const SPSSummary& sps, const std::vector<ParameterSetNAL>& sets, bool complete);

} // namespace ovra

#endif // OVRA_CLI_HEVCCONFIG_H
