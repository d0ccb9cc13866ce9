// Process-wide geometry and primitive table for tests of the picture and block buffers.
#ifndef OVRA_TESTS_GEOMETRY_FIXTURE_H
#define OVRA_TESTS_GEOMETRY_FIXTURE_H

#include "TComRom.h"
#include "primitives.h"

namespace ovra_test {

// Builds the unit tables the way the parameter set-up does for a CTU of the given size.
inline void buildUnitTables(uint32_t ctuSize)
{
    using namespace ovra;
    uint32_t depth = 0;
    while ((4u << depth) < ctuSize)
        depth++;
    g_maxCUWidth = g_maxCUHeight = ctuSize;
    g_maxCUDepth = depth;
    uint32_t* cursor = g_zscanToRaster;
    initZscanToRaster((int)depth + 1, 1, 0, cursor);
    initRasterToZscan(ctuSize, ctuSize, depth + 1);
    initRasterToPelXY(ctuSize, ctuSize, depth + 1);
}

// Portable primitives and the unit tables of a 64x64 CTU.
inline void setUpPortableEncoderTables()
{
    ovra_param_t param = {};
    param.logLevel = OVRA_LOG_NONE;
    ovra_setup_primitives(&param, 1);
    buildUnitTables(64);
}

} // namespace ovra_test

#endif // OVRA_TESTS_GEOMETRY_FIXTURE_H
