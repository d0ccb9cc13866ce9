// Hand-built parameter sets, slice headers, SEI messages and Annex B framing for the tests
// of the stream parsers.
#pragma once

#include "BitWriter.h"
#include "NalUnits.h"

#include <cstdint>
#include <vector>

namespace conformance {

struct SpsFields
{
    int maxSubLayersMinus1 = 0;
    int width = 176;
    int height = 144;
    int cropRight = 0; // in chroma units
    int cropBottom = 0;
    int log2MaxPocLsbMinus4 = 4;
};

struct PpsFields
{
    bool dependentSlices = false;
    bool outputFlagPresent = false;
    int extraSliceHeaderBits = 0;
};

struct SliceFields
{
    bool firstSegment = true;
    int sliceType = 2;
    bool picOutputFlag = true;
    int pocLsb = 0;
};

inline std::vector<uint8_t> buildSps(const SpsFields& f)
{
    BitWriter w;
    w.u(0, 4);
    w.u(uint32_t(f.maxSubLayersMinus1), 3);
    w.u(1, 1);
    // profile_tier_level: general part with a recognisable level, then the sub-layer flags
    // (profile present for sub-layer 0, level present for every sub-layer) and their parts.
    w.u(0, 2 + 1);
    w.u(1, 5);
    w.u(0x60000000, 32);
    w.u(0x8, 4);
    w.u(0, 16);
    w.u(0, 16);
    w.u(0, 11);
    w.u(0, 1);
    w.u(93, 8);
    for (int i = 0; i < f.maxSubLayersMinus1; i++)
    {
        w.flag(i == 0);
        w.flag(true);
    }
    if (f.maxSubLayersMinus1 > 0)
        w.u(0, 2 * (8 - f.maxSubLayersMinus1));
    for (int i = 0; i < f.maxSubLayersMinus1; i++)
    {
        if (i == 0)
            for (int b = 0; b < 88; b++)
                w.u(b & 1, 1);
        w.u(90, 8);
    }
    w.ue(0);       // sps_seq_parameter_set_id
    w.ue(1);       // chroma_format_idc
    w.ue(uint32_t(f.width));
    w.ue(uint32_t(f.height));
    w.flag(true);  // conformance_window_flag
    w.ue(0);
    w.ue(uint32_t(f.cropRight));
    w.ue(0);
    w.ue(uint32_t(f.cropBottom));
    w.ue(0);
    w.ue(0);
    w.ue(uint32_t(f.log2MaxPocLsbMinus4));
    w.flag(true);  // the rest is never read; a few fields and the trailing bits stand for it
    w.ue(1);
    w.trailingBits();
    return w.bytes();
}

inline std::vector<uint8_t> buildPps(const PpsFields& f)
{
    BitWriter w;
    w.ue(0);
    w.ue(0);
    w.flag(f.dependentSlices);
    w.flag(f.outputFlagPresent);
    w.u(uint32_t(f.extraSliceHeaderBits), 3);
    w.flag(true); // sign_data_hiding_enabled_flag, not read
    w.trailingBits();
    return w.bytes();
}

inline std::vector<uint8_t> buildSlice(int nalType, const SpsFields& sps, const PpsFields& pps, const SliceFields& f)
{
    BitWriter w;
    w.flag(f.firstSegment);
    if (isIrap(nalType))
        w.flag(false);
    w.ue(0);
    if (!f.firstSegment)
    {
        if (pps.dependentSlices)
            w.flag(true);
        w.u(5, 4); // slice_segment_address
    }
    else
    {
        w.u((1u << pps.extraSliceHeaderBits) - 1, pps.extraSliceHeaderBits);
        w.ue(uint32_t(f.sliceType));
        if (pps.outputFlagPresent)
            w.flag(f.picOutputFlag);
        if (!isIdr(nalType))
            w.u(uint32_t(f.pocLsb), sps.log2MaxPocLsbMinus4 + 4);
    }
    w.u(0x5a, 8); // stands for the rest of the header and the slice data
    w.trailingBits();
    return w.bytes();
}

// A decoded-picture-hash SEI RBSP: hash_type, then each plane's digest bytes.
inline std::vector<uint8_t> buildHashSei(int hashType, const std::vector<std::vector<uint8_t>>& planes)
{
    std::vector<uint8_t> rbsp = { 132, 0, uint8_t(hashType) };
    for (const std::vector<uint8_t>& plane : planes)
        rbsp.insert(rbsp.end(), plane.begin(), plane.end());
    rbsp[1] = uint8_t(rbsp.size() - 2);
    rbsp.push_back(0x80);
    return rbsp;
}

// Inserts emulation-prevention bytes where two zero bytes meet a byte of 3 or less.
inline std::vector<uint8_t> escapeRbsp(const std::vector<uint8_t>& rbsp)
{
    std::vector<uint8_t> out;
    int zeros = 0;
    for (uint8_t b : rbsp)
    {
        if (zeros == 2 && b <= 3)
        {
            out.push_back(3);
            zeros = 0;
        }
        out.push_back(b);
        zeros = b == 0 ? zeros + 1 : 0;
    }
    return out;
}

inline void appendNal(std::vector<uint8_t>& stream, int nalType, const std::vector<uint8_t>& rbsp, int temporalId = 0)
{
    stream.insert(stream.end(), { 0, 0, 0, 1, uint8_t(nalType << 1), uint8_t(temporalId + 1) });
    std::vector<uint8_t> escaped = escapeRbsp(rbsp);
    stream.insert(stream.end(), escaped.begin(), escaped.end());
}

} // namespace conformance
