// Annex B byte-stream splitting and RBSP extraction.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace conformance {

enum NalType
{
    NAL_TRAIL_R = 1,
    NAL_RASL_N = 8,
    NAL_RASL_R = 9,
    NAL_IDR_W_RADL = 19,
    NAL_IDR_N_LP = 20,
    NAL_CRA = 21,
    NAL_VPS = 32,
    NAL_SPS = 33,
    NAL_PPS = 34,
    NAL_EOS = 36,
    NAL_SUFFIX_SEI = 40,
};

struct NalUnit
{
    int type = 0;
    int layerId = 0;
    int temporalId = 0;
    std::vector<uint8_t> payload; // escaped bytes after the two-byte NAL header
};

// Splits a byte stream at its 3- and 4-byte start codes. Zero bytes before a start code
// (trailing_zero_8bits and the leading zero of a 4-byte start code) belong to no NAL unit.
// Bytes before the first start code are ignored; units shorter than their header are dropped.
std::vector<NalUnit> splitNalUnits(const std::vector<uint8_t>& stream);

// Removes emulation-prevention bytes: every 0x03 that follows two zero bytes, including one
// that ends the payload (after a cabac_zero_word).
std::vector<uint8_t> unescapeRbsp(const std::vector<uint8_t>& escaped);

bool isVcl(int nalType);
bool isIrap(int nalType);
bool isIdr(int nalType);

} // namespace conformance
