// Supplemental enhancement information messages: the decoded picture hash, with a rate cap the
// buffering period and picture timing of the HRD, and the HDR10 display and light-level metadata.
#ifndef OVRA_SEI_H
#define OVRA_SEI_H

#include <cstdint>

namespace ovra {

class SEI
{
public:
    enum PayloadType : int
    {
        BUFFERING_PERIOD = 0,
        PICTURE_TIMING = 1,
        DECODED_PICTURE_HASH = 132,
        MASTERING_DISPLAY_COLOUR_VOLUME = 137,
        CONTENT_LIGHT_LEVEL_INFO = 144
    };

    virtual ~SEI() {}
    virtual PayloadType payloadType() const = 0;
};

class SEIDecodedPictureHash : public SEI
{
public:
    enum Method
    {
        MD5 = 0,
        CRC = 1,
        CHECKSUM = 2
    };

    PayloadType payloadType() const override { return DECODED_PICTURE_HASH; }

    int32_t m_method = MD5;
    uint8_t m_digest[3][16] = {};  // Y, Cb, Cr
};

// At each random-access picture: when the first bits of its access unit arrive before its removal
// (90 kHz ticks); the offset lets the later access units of the period arrive as early as a full
// buffer allows.
class SEIBufferingPeriod : public SEI
{
public:
    PayloadType payloadType() const override { return BUFFERING_PERIOD; }

    uint32_t m_spsId = 0;
    uint32_t m_initialCpbRemovalDelay = 0;
    uint32_t m_initialCpbRemovalOffset = 0;
};

// At each picture: its removal in clock ticks after the latest buffering-period picture's, and its
// output in clock ticks after its removal.
class SEIPictureTiming : public SEI
{
public:
    PayloadType payloadType() const override { return PICTURE_TIMING; }

    uint32_t m_auCpbRemovalDelayMinus1 = 0;
    uint32_t m_picDpbOutputDelay = 0;
};

// The colour volume of the display the content was mastered on: primaries G, B, R and the white
// point in units of 0.00002, luminances in units of 0.0001 cd/m2.
class SEIMasteringDisplayColourVolume : public SEI
{
public:
    PayloadType payloadType() const override { return MASTERING_DISPLAY_COLOUR_VOLUME; }

    uint16_t m_primaries[3][2] = {};  // G, B, R; x then y
    uint16_t m_whitePoint[2] = {};
    uint32_t m_maxLuminance = 0;
    uint32_t m_minLuminance = 0;
};

// The brightest sample (MaxCLL) and the brightest picture average (MaxFALL) of the content, cd/m2.
class SEIContentLightLevel : public SEI
{
public:
    PayloadType payloadType() const override { return CONTENT_LIGHT_LEVEL_INFO; }

    uint16_t m_maxContentLightLevel = 0;
    uint16_t m_maxPicAverageLightLevel = 0;
};

} // namespace ovra

#endif // OVRA_SEI_H
