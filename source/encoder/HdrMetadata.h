// The HDR10 metadata of a stream: the mastering display colour volume and content light level
// SEI that open every key picture's access unit, so that a cut there still carries them.
#ifndef OVRA_HDRMETADATA_H
#define OVRA_HDRMETADATA_H

#include "AccessUnit.h"
#include "ovra.h"

namespace ovra {

// Appends one prefix SEI unit with the messages `param` asks for; nothing when it asks for none.
void writeHdrMetadata(const ovra_param_t& param, AccessUnit& accessUnit);

} // namespace ovra

#endif // OVRA_HDRMETADATA_H
