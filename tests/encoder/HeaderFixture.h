// Settings and parameter sets shared by the header-coding tests.
#ifndef OVRA_TESTS_HEADERFIXTURE_H
#define OVRA_TESTS_HEADERFIXTURE_H

#include "OutputNALUnit.h"
#include "ParameterSets.h"
#include "TEncCavlc.h"

#include <cstring>
#include <memory>
#include <vector>

// Supplies a baseline parameter struct, variations of it and the parameter sets built from them,
// so header tests can compare written bits with known settings. A SettingCase overrides the
// baseline, HeaderSets turns the result into VPS, SPS and PPS, and rbspOf captures what a callback
// writes through a TEncCavlc. Fields left out of the baseline are zero.
inline ovra_param_t headerTestParam()
{
    ovra_param_t param;
    memset(&param, 0, sizeof(param));
    param.sourceWidth = 176;
    param.sourceHeight = 144;
    param.maxCUSize = 32;
    param.quadtreeTUMaxDepthInter = 1;
    param.quadtreeTUMaxDepthIntra = 1;
    param.loopFilter = 1;
    param.sao = 1;
    param.amp = 1;
    param.signHide = 1;
    param.strongIntraSmoothing = 1;
    param.enableWavefront = 1;
    return param;
}

// Rounds up for sizes that are not powers of two: 32 gives 5 and 33 gives 6. Sizes of 1 or less
// give 0.
inline uint32_t log2Size(int size)
{
    uint32_t r = 0;
    while ((1 << r) < size)
        r++;
    return r;
}

// Encoder settings that reach the parameter sets.
struct SettingCase
{
    const char* name;
    int ctu, tuInter, tuIntra, amp, sao, loopFilter, signHide, tskip, wpp, cbOffset, crOffset;

    ovra_param_t param() const
    {
        ovra_param_t p = headerTestParam();
        p.maxCUSize = ctu;
        p.quadtreeTUMaxDepthInter = tuInter;
        p.quadtreeTUMaxDepthIntra = tuIntra;
        p.amp = amp;
        p.sao = sao;
        p.loopFilter = loopFilter;
        p.signHide = signHide;
        p.tskip = tskip;
        p.enableWavefront = wpp;
        p.cbQpOffset = cbOffset;
        p.crQpOffset = crOffset;
        return p;
    }
};

// The rows are positional, so their values must follow the order in which SettingCase declares its
// fields.
static const SettingCase kSettings[] = {
    {"defaults ctu32", 32, 1, 1, 1, 1, 1, 1, 0, 1, 0, 0},
    {"ctu16 no amp no sao", 16, 2, 2, 0, 0, 1, 0, 1, 0, 0, 0},
    {"ctu64 deep tu", 64, 3, 4, 1, 1, 1, 1, 1, 1, 3, -4},
    {"no loop filter", 32, 1, 1, 0, 1, 0, 1, 0, 0, -12, 12},
    {"no loop filter no sao", 64, 2, 1, 1, 0, 0, 0, 1, 1, 0, 1},
};

// VPS, SPS and PPS filled the way the encoder fills them.
struct HeaderSets
{
    ovra::TComVPS vps;
    ovra::TComSPS sps;
    ovra::TComPPS pps;

    explicit HeaderSets(const ovra_param_t& param, int maxDecPicBuffering = 2, int reorder = 0)
    {
        ovra::SequenceConfig config;
        config.profileIdc = ovra::PROFILE_MAIN;
        config.levelIdc = 60;
        config.tierFlag = 0;
        config.maxDecPicBuffering = (uint32_t)maxDecPicBuffering;
        config.numReorderPics = (uint32_t)reorder;
        config.defaultRefCount = 1;
        // A CTU size of 64 gives 4, 32 gives 3 and 16 gives 2.
        config.maxCUDepth = log2Size(param.maxCUSize) - 2;  // down to 4x4 partitions
        config.addCUDepth = 1;
        ovra::initSPS(sps, param, config);
        // This must follow initSPS, which fills the set, and precede the PPS and VPS calls, which
        // are handed it.
        sps.m_temporalMvpEnabled = true;
        ovra::initPPS(pps, param, config, &sps);
        ovra::initVPS(vps, sps);
    }
};

// The RBSP of one header: whatever `code` writes, then the trailing bits.
template<typename Code>
std::vector<uint8_t> rbspOf(Code code)
{
    ovra::TEncCavlc cavlc;
    ovra::TComOutputBitstream bs;
    // The bitstream has to be attached before the callback writes anything.
    cavlc.setBitstream(&bs);
    code(cavlc);
    ovra::writeRBSPTrailingBits(bs);
    // The bytes are copied out because the bitstream is destroyed on return.
    return std::vector<uint8_t>(bs.getByteStream(), bs.getByteStream() + bs.getByteStreamLength());
}

#endif // OVRA_TESTS_HEADERFIXTURE_H
