// The NAL units of one coded picture or of the stream headers, in order, already escaped.
#ifndef OVRA_ACCESSUNIT_H
#define OVRA_ACCESSUNIT_H

#include <cstdint>
#include <list>
#include <vector>

namespace ovra {

// One NAL unit in its escaped form: two-byte header and payload with emulation prevention.
struct EscapedNALUnit
{
    uint32_t             m_nalUnitType;
    std::vector<uint8_t> m_bytes;
};

// Owns its units; clearing or destroying the list destroys them.
typedef std::list<EscapedNALUnit> AccessUnit;

} // namespace ovra

#endif // OVRA_ACCESSUNIT_H
