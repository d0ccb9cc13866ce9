// One NAL unit being assembled, and the writers that turn it into escaped bytes of an Annex B
// byte stream.
#ifndef OVRA_OUTPUTNALUNIT_H
#define OVRA_OUTPUTNALUNIT_H

#include "CodingTypes.h"
#include "TComBitStream.h"

#include <cstdint>
#include <vector>

namespace ovra {

struct OutputNALUnit
{
    explicit OutputNALUnit(NalUnitType type) : m_unitType(type) {}

    NalUnitType m_unitType;
    uint32_t m_temporalLayer = 0;
    uint32_t m_layerId = 0;
    TComOutputBitstream m_payload;  // the RBSP, unescaped
};

// rbsp_trailing_bits(): the stop bit, then zero bits to the byte boundary.
void writeRBSPTrailingBits(TComBitIf& stream);

// The two header bytes: forbidden zero bit, unit type, layer id, temporal id + 1.
void writeNalUnitHeader(std::vector<uint8_t>& out, const OutputNALUnit& nal);

// Appends the header and the escaped payload to `out`. The escape bytes are inserted into the
// unit's payload itself; a payload ending in a zero byte is followed by one more 0x03 in `out`.
void write(std::vector<uint8_t>& out, OutputNALUnit& nal);

// Appends the start code that precedes a unit in the byte stream and returns its length: four
// bytes for the first unit of an access unit and for every parameter set, three otherwise.
uint32_t writeStartCode(std::vector<uint8_t>& out, NalUnitType type, bool firstInAccessUnit);

} // namespace ovra

#endif // OVRA_OUTPUTNALUNIT_H
