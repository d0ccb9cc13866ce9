// Where the lookahead's coding structure puts one picture: its level in the B hierarchy, its
// temporal sub-layer, the pictures it predicts from and the ones it keeps for later pictures.
#ifndef OVRA_CODINGPLACEMENT_H
#define OVRA_CODINGPLACEMENT_H

#include "TComReferencePictureSet.h"

#include <cstdint>

namespace ovra {

static const int MAX_PLACEMENT_REFS = 8;  // per list (--ref)

struct CodingPlacement
{
    bool    m_keyframe = false;    // starts a random-access period (IDR, CRA or, with --refresh 0, an I picture)
    int32_t m_level = 0;           // 0 for I and P pictures, 1.. the B levels of the hierarchy
    int32_t m_temporalId = 0;      // sub-layer: the level of a referenced B picture, the top one otherwise
    bool    m_referenced = true;   // other pictures predict from it
    int32_t m_refCount[2] = {};    // list 0: preceding pictures, list 1: following ones, closest first
    int32_t m_refPocs[2][MAX_PLACEMENT_REFS] = {};
    int32_t m_keptCount = 0;       // pictures decoded earlier that later pictures still need
    int32_t m_keptPocs[MAX_NUM_REF_PICS] = {};
};

} // namespace ovra

#endif // OVRA_CODINGPLACEMENT_H
