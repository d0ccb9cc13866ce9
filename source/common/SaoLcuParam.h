// SAO parameters of one CTU in one colour plane, as decided by the SAO estimation and coded in
// the slice data.
#ifndef OVRA_SAOLCUPARAM_H
#define OVRA_SAOLCUPARAM_H

#include <cstdint>

namespace ovra {

// typeIdx values: -1 off, 0..3 the edge-offset classes, 4 band offset.
enum SaoType
{
    SAO_OFF = -1,
    SAO_EO_0 = 0,  // horizontal
    SAO_EO_1 = 1,  // vertical
    SAO_EO_2 = 2,  // diagonal 135 degrees
    SAO_EO_3 = 3,  // diagonal 45 degrees
    SAO_BO = 4,
    MAX_NUM_SAO_TYPE = 5
};

static const int SAO_NUM_OFFSETS = 4;

struct SaoLcuParam
{
    bool    mergeUpFlag = false;    // parameters copied from the CTU above
    bool    mergeLeftFlag = false;  // parameters copied from the CTU to the left
    int32_t typeIdx = SAO_OFF;
    int32_t bandPosition = 0;       // first of the four offset bands, band offset only
    int32_t offset[SAO_NUM_OFFSETS] = {};
    int32_t partIdxTmp = 0;         // scratch identifier used while merges are decided
    int32_t partIdx = 0;            // quadtree partition the parameters came from
    int32_t length = 0;             // offsets in use: 4 when on, 0 when off
};

} // namespace ovra

#endif // OVRA_SAOLCUPARAM_H
