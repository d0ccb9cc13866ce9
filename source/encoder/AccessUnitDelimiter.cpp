/*
 * Codes the picture type in three bits, adds the trailing bits, escapes the unit and appends it,
 * so call it before adding the picture's other units.
 */
#include "AccessUnitDelimiter.h"
#include "OutputNALUnit.h"

namespace ovra {

void writeAccessUnitDelimiter(AccessUnit& accessUnit, SliceType type)
{
    const uint32_t picType = type == SLICE_I ? 0 : (type == SLICE_P ? 1 : 2);
    OutputNALUnit nal(NAL_UNIT_ACCESS_UNIT_DELIMITER);
    nal.m_payload.write(picType, 3);
    writeRBSPTrailingBits(nal.m_payload);
    EscapedNALUnit unit;
    unit.m_nalUnitType = NAL_UNIT_ACCESS_UNIT_DELIMITER;
    write(unit.m_bytes, nal);
    accessUnit.push_back(std::move(unit));
}

} // namespace ovra
