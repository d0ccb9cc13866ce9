// Writes complete sei_message() structures: payload type, payload size and payload.
#ifndef OVRA_SEIWRITER_H
#define OVRA_SEIWRITER_H

#include "SEI.h"
#include "SyntaxElementWriter.h"

namespace ovra {

class TComSPS;
struct TComHRD;

class SEIWriter : public SyntaxElementWriter
{
public:
    // The caller adds the RBSP trailing bits and wraps the result in a SEI NAL unit.
    void writeSEImessage(TComBitIf& sink, const SEI& sei, const TComSPS* sps);

private:
    void xWriteSEIpayloadData(const SEI& sei, const TComSPS* sps);
    void xWriteByteCoded(uint32_t value);  // 0xFF per 255, then the remainder
    void xWriteSEIDecodedPictureHash(const SEIDecodedPictureHash& hash);
    void xWriteSEIBufferingPeriod(const SEIBufferingPeriod& period, const TComHRD& hrd);
    void xWriteSEIPictureTiming(const SEIPictureTiming& timing, const TComHRD& hrd);
    void xWriteSEIMasteringDisplay(const SEIMasteringDisplayColourVolume& display);
    void xWriteSEIContentLightLevel(const SEIContentLightLevel& light);
    void xWritePayloadAlignment();  // a one bit and zero bits up to the byte

    TComBitCounter m_bitCounter;
};

} // namespace ovra

#endif // OVRA_SEIWRITER_H
