// Supplemental enhancement information messages; the encoder emits only the decoded picture hash.
#ifndef OVRA_SEI_H
#define OVRA_SEI_H

#include <cstdint>

namespace ovra {

class SEI
{
public:
    enum PayloadType : int
    {
        DECODED_PICTURE_HASH = 132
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

} // namespace ovra

#endif // OVRA_SEI_H
