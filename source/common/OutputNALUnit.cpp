/*
 * Turns an assembled unit into the bytes of the output stream. The payload must have its trailing
 * bits before it is written; writeStartCode and then write append to the same vector. write
 * produces the header itself and passes only the payload through the escaping step.
 */
#include "OutputNALUnit.h"

namespace ovra {

void writeRBSPTrailingBits(TComBitIf& stream)
{
    stream.write(1, 1);
    stream.writeAlignZero();
}

void writeNalUnitHeader(std::vector<uint8_t>& out, const OutputNALUnit& nal)
{
    TComOutputBitstream header;
    header.write(0, 1);
    header.write(nal.m_unitType, 6);
    // The four fields add up to 16 bits. Type 32 in layer 0 and temporal layer 0 gives 0x40 0x01;
    // the + 1 below keeps that last byte from being zero.
    header.write(nal.m_layerId, 6);
    header.write(nal.m_temporalLayer + 1, 3);
    out.insert(out.end(), header.getByteStream(), header.getByteStream() + header.getByteStreamLength());
}

void write(std::vector<uint8_t>& out, OutputNALUnit& nal)
{
    writeNalUnitHeader(out, nal);

    std::vector<uint8_t>& payload = nal.m_payload.getFIFO();
    std::vector<uint8_t> escaped;
    escaped.reserve(payload.size() + payload.size() / 64 + 1);
    escapeEmulations(payload.data(), payload.size(), &escaped);
    // The unit keeps the escaped bytes, so writing the same unit a second time would escape them
    // again.
    payload.swap(escaped);

    out.insert(out.end(), payload.begin(), payload.end());
    if (!payload.empty() && payload.back() == 0x00)
        out.push_back(0x03);
}

uint32_t writeStartCode(std::vector<uint8_t>& out, NalUnitType type, bool firstInAccessUnit)
{
    bool longCode = firstInAccessUnit || type == NAL_UNIT_VPS || type == NAL_UNIT_SPS || type == NAL_UNIT_PPS;
    if (longCode)
        out.push_back(0x00);
    out.insert(out.end(), {0x00, 0x00, 0x01});
    return longCode ? 4 : 3;
}

} // namespace ovra
