// The access unit delimiter that opens an access unit on request (--aud).
#ifndef OVRA_ACCESSUNITDELIMITER_H
#define OVRA_ACCESSUNITDELIMITER_H

#include "AccessUnit.h"
#include "CodingTypes.h"

namespace ovra {

// Appends a delimiter whose pic_type admits the slices of a picture of `type`: I only (0),
// P and I (1), or B, P and I (2).
void writeAccessUnitDelimiter(AccessUnit& accessUnit, SliceType type);

} // namespace ovra

#endif // OVRA_ACCESSUNITDELIMITER_H
