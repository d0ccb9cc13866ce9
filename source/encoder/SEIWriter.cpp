/*
 * Writes a SEI message as payload type, payload size and payload. The size stands before a payload
 * whose length is known only once it has been written, so the same payload writer runs twice,
 * first into a bit counter and then into the sink; both runs must produce the same bits.
 */
#include "SEIWriter.h"

namespace ovra {

void SEIWriter::writeSEImessage(TComBitIf& sink, const SEI& sei, const TComSPS* sps)
{
    // Sizing pass into the counter, then the message itself into the sink.
    m_bitCounter.resetBits();
    m_bitIf = &m_bitCounter;
    xWriteSEIpayloadData(sei, sps);
    uint32_t payloadBytes = (uint32_t)m_bitCounter.getNumberOfWrittenBits() / 8;

    m_bitIf = &sink;
    xWriteByteCoded((uint32_t)sei.payloadType());
    xWriteByteCoded(payloadBytes);
    xWriteSEIpayloadData(sei, sps);
}

void SEIWriter::xWriteByteCoded(uint32_t value)
{
    // 255 becomes 0xFF 0x00, since a byte below 0xFF ends the number; 132 takes one byte.
    for (; value > 254; value -= 255)
        xWriteCode(0xFF, 8);
    xWriteCode(value, 8);
}

void SEIWriter::xWriteSEIpayloadData(const SEI& sei, const TComSPS*)
{
    switch (sei.payloadType())
    {
    case SEI::DECODED_PICTURE_HASH:
        xWriteSEIDecodedPictureHash(static_cast<const SEIDecodedPictureHash&>(sei));
        break;
    }
}

void SEIWriter::xWriteSEIDecodedPictureHash(const SEIDecodedPictureHash& hash)
{
    xWriteCode((uint32_t)hash.m_method, 8);  // hash_type
    // With the type byte, three planes make 49 bytes for MD5, 7 for CRC and 13 for checksum.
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
            xWriteCode(((uint32_t)d[0] << 8) + d[1], 16);
            break;
        case SEIDecodedPictureHash::CHECKSUM:
            xWriteCode(((uint32_t)d[0] << 24) | ((uint32_t)d[1] << 16) | ((uint32_t)d[2] << 8) | d[3], 32);
            break;
        }
    }
}

} // namespace ovra
