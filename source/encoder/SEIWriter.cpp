/*
 * Serialises one SEI message at a time as payload type, payload size in bytes and payload fields.
 * The size precedes the payload, so the payload writer runs twice: first into a bit counter, then
 * into the caller's sink. The element writers go through m_bitIf, so that pointer alone decides
 * whether bits are counted or stored. The payload type selects the concrete SEI type and its
 * writer.
 */
#include "SEIWriter.h"
#include "TComParameterSets.h"

namespace ovra {

// The sink must be at a byte boundary on entry: the counter starts at zero bits, and
// xWritePayloadAlignment pads by the sink's total bit count, so another start would make the size
// and the payload disagree. m_bitIf still points at the sink on return.
void SEIWriter::writeSEImessage(TComBitIf& sink, const SEI& sei, const TComSPS* sps)
{
    // Sizing pass into the counter, then the message itself into the sink.
    m_bitCounter.resetBits();
    m_bitIf = &m_bitCounter;
    xWriteSEIpayloadData(sei, sps);
    // The division loses nothing only while each payload writer ends on a whole byte; a new
    // payload with odd bit lengths needs xWritePayloadAlignment.
    uint32_t payloadBytes = (uint32_t)m_bitCounter.getNumberOfWrittenBits() / 8;

    m_bitIf = &sink;
    xWriteByteCoded((uint32_t)sei.payloadType());
    xWriteByteCoded(payloadBytes);
    xWriteSEIpayloadData(sei, sps);
}

void SEIWriter::xWriteByteCoded(uint32_t value)
{
    // A byte below 255 ends the run, so 255 itself becomes 0xFF 0x00, and 300 becomes 0xFF 0x2D.
    for (; value > 254; value -= 255)
        xWriteCode(0xFF, 8);
    xWriteCode(value, 8);
}

void SEIWriter::xWriteSEIpayloadData(const SEI& sei, const TComSPS* sps)
{
    switch (sei.payloadType())
    {
    // The casts are unchecked, so payloadType() must match the object's real class. Only the two
    // timing payloads read sps.
    case SEI::BUFFERING_PERIOD:
        xWriteSEIBufferingPeriod(static_cast<const SEIBufferingPeriod&>(sei), sps->m_vui.m_hrd);
        xWritePayloadAlignment();
        break;
    case SEI::PICTURE_TIMING:
        xWriteSEIPictureTiming(static_cast<const SEIPictureTiming&>(sei), sps->m_vui.m_hrd);
        xWritePayloadAlignment();
        break;
    case SEI::DECODED_PICTURE_HASH:
        xWriteSEIDecodedPictureHash(static_cast<const SEIDecodedPictureHash&>(sei));
        break;
    case SEI::MASTERING_DISPLAY_COLOUR_VOLUME:
        xWriteSEIMasteringDisplay(static_cast<const SEIMasteringDisplayColourVolume&>(sei));
        break;
    case SEI::CONTENT_LIGHT_LEVEL_INFO:
        xWriteSEIContentLightLevel(static_cast<const SEIContentLightLevel&>(sei));
        break;
    }
}

void SEIWriter::xWritePayloadAlignment()
{
    if (m_bitIf->getNumberOfWrittenBits() % 8 == 0)
        return;
    // A 13-bit payload gets a one and two zeros, reaching 16 bits.
    xWriteFlag(1);
    while (m_bitIf->getNumberOfWrittenBits() % 8)
        xWriteFlag(0);
}

void SEIWriter::xWriteSEIBufferingPeriod(const SEIBufferingPeriod& period, const TComHRD& hrd)
{
    xWriteUvlc(period.m_spsId);          // bp_seq_parameter_set_id
    xWriteFlag(0);                       // irap_cpb_params_present_flag
    xWriteFlag(0);                       // concatenation_flag
    // These field widths must equal the ones codeHRD announces in the SPS, or a decoder splits the
    // fields wrongly.
    xWriteCode(0, hrd.m_removalDelayLength); // au_cpb_removal_delay_delta_minus1
    xWriteCode(period.m_initialCpbRemovalDelay, hrd.m_initialDelayLength);
    xWriteCode(period.m_initialCpbRemovalOffset, hrd.m_initialDelayLength);
}

void SEIWriter::xWriteSEIPictureTiming(const SEIPictureTiming& timing, const TComHRD& hrd)
{
    xWriteCode(timing.m_auCpbRemovalDelayMinus1, hrd.m_removalDelayLength);
    xWriteCode(timing.m_picDpbOutputDelay, hrd.m_outputDelayLength);
}

void SEIWriter::xWriteSEIMasteringDisplay(const SEIMasteringDisplayColourVolume& display)
{
    for (const uint16_t* primary : display.m_primaries)
    {
        xWriteCode(primary[0], 16);
        xWriteCode(primary[1], 16);
    }
    xWriteCode(display.m_whitePoint[0], 16);
    xWriteCode(display.m_whitePoint[1], 16);
    xWriteCode(display.m_maxLuminance, 32);
    xWriteCode(display.m_minLuminance, 32);
}

void SEIWriter::xWriteSEIContentLightLevel(const SEIContentLightLevel& light)
{
    xWriteCode(light.m_maxContentLightLevel, 16);
    xWriteCode(light.m_maxPicAverageLightLevel, 16);
}

void SEIWriter::xWriteSEIDecodedPictureHash(const SEIDecodedPictureHash& hash)
{
    xWriteCode((uint32_t)hash.m_method, 8);  // hash_type
    for (int plane = 0; plane < 3; plane++)
    {
        const uint8_t* d = hash.m_digest[plane];
        switch (hash.m_method)
        {
        case SEIDecodedPictureHash::MD5:
            for (int i = 0; i < 16; i++)
                xWriteCode(d[i], 8);
            break;
        case SEIDecodedPictureHash::CRC:
            // Digest bytes are stored high byte first: 0x12, 0x34 goes out as 0x1234.
            xWriteCode(((uint32_t)d[0] << 8) + d[1], 16);
            break;
        case SEIDecodedPictureHash::CHECKSUM:
            xWriteCode(((uint32_t)d[0] << 24) | ((uint32_t)d[1] << 16) | ((uint32_t)d[2] << 8) | d[3], 32);
            break;
        }
    }
}

} // namespace ovra
