// Just enough of the parameter sets, slice segment headers and SEI messages to learn each
// picture's order count and its decoded-picture hash. Parsers take an unescaped RBSP and
// report failure by their result with a reason in `error`.
#pragma once

#include "PictureHash.h"

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace conformance {

struct SpsInfo
{
    int id = 0;
    int chromaFormatIdc = 1;
    bool separateColourPlane = false;
    int width = 0;  // after the conformance window
    int height = 0;
    int log2MaxPocLsb = 4;
    int profileIdc = 0;               // general_profile_idc
    uint32_t profileCompatibility = 0; // general_profile_compatibility_flag[j] in bit j
    int bitDepthLuma = 8;
    int bitDepthChroma = 8;
};

struct PpsInfo
{
    int id = 0;
    int spsId = 0;
    bool dependentSlicesEnabled = false;
    bool outputFlagPresent = false;
    int numExtraSliceHeaderBits = 0;
};

struct SliceHeaderInfo
{
    bool firstSliceSegmentInPic = false;
    int ppsId = 0;
    int sliceType = 0;
    bool picOutputFlag = true;
    int pocLsb = 0; // 0 for IDR pictures, which carry none
};

struct PictureHashSei
{
    HashType type = HashType::Md5;
    std::array<PlaneDigest, 3> planes; // Y, Cb, Cr
};

bool parseSps(const std::vector<uint8_t>& rbsp, SpsInfo& sps, std::string& error);
bool parsePps(const std::vector<uint8_t>& rbsp, PpsInfo& pps, std::string& error);

// Reads the header of a slice segment of NAL unit type `nalType` up to its POC LSB. Only a
// picture's first segment is read that far; for the others firstSliceSegmentInPic is false
// and nothing else is filled.
bool parseSliceHeader(const std::vector<uint8_t>& rbsp, int nalType, const std::map<int, PpsInfo>& ppsById,
                      const std::map<int, SpsInfo>& spsById, SliceHeaderInfo& slice, std::string& error);

// Walks the sei_messages of an SEI RBSP and collects its decoded-picture-hash messages;
// other messages are skipped by their size.
bool parseSeiHashes(const std::vector<uint8_t>& rbsp, std::vector<PictureHashSei>& hashes, std::string& error);

} // namespace conformance
