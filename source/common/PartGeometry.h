// Where the prediction units of a CU lie among its 4x4 units. A CU is an aligned square of the
// quadtree, so its units occupy one contiguous range of z-order indices and any PU is the union of
// a few aligned squares, each of them a contiguous run of that range.
#ifndef OVRA_PARTGEOMETRY_H
#define OVRA_PARTGEOMETRY_H

#include "TComRom.h"

#include <algorithm>

namespace ovra {

// A rectangle of units inside a CU, relative to the CU's top-left unit.
struct UnitRect
{
    uint32_t x;
    uint32_t y;
    uint32_t width;
    uint32_t height;
};

// A run of consecutive z-order units, offset from the CU's first unit.
struct UnitRun
{
    uint32_t offset;
    uint32_t count;
};

static const int MAX_PU_RUNS = 8;

// Number of PUs of a partition: 1, 2, 2, 4, 2, 2, 2, 2 for the eight shapes, 0 for anything else.
int getNumPartInter(PartSize partSize);

// The rectangle of PU partIdx in a CU of cuSide x cuSide units. Unknown shapes give the whole CU.
UnitRect puRect(PartSize partSize, int partIdx, uint32_t cuSide);

// Z-order offset of the unit (x, y) of an aligned square, relative to the square's first unit.
uint32_t zOffsetOf(uint32_t x, uint32_t y);

// Splits PU partIdx of a CU of cuUnits units into z-order runs; returns their count.
int puRuns(PartSize partSize, int partIdx, uint32_t cuUnits, UnitRun runs[MAX_PU_RUNS]);
// The worked-out runs of the eight shapes in square CUs of 1 to 16 x 16 units, or none (use puRuns).
const UnitRun* puRunsOf(PartSize partSize, int partIdx, uint32_t cuUnits, int& count);

// Side of a square of `units` units.
uint32_t squareSide(uint32_t units);

// Units of a CU of coding-tree depth `depth` (0 = the CTU).
inline uint32_t unitsOfDepth(uint32_t depth)
{
    return (1u << (2 * g_maxCUDepth)) >> (2 * depth);
}

// Writes `value` into the units of PU partIdx, given by its first unit partAddr, of a CU of
// cuUnits units.
template<typename T>
void fillPU(T* array, T value, PartSize partSize, uint32_t partAddr, uint32_t cuUnits, int partIdx)
{
    UnitRun computed[MAX_PU_RUNS];
    int count;
    const UnitRun* runs = puRunsOf(partSize, partIdx, cuUnits, count);
    if (!runs)
    {
        count = puRuns(partSize, partIdx, cuUnits, computed);
        runs = computed;
    }
    if (!count)
        return;
    // the first run starts at the PU's first unit
    T* cu = array + partAddr - runs[0].offset;
    for (int i = 0; i < count; i++)
        std::fill_n(cu + runs[i].offset, runs[i].count, value); // a memset for byte arrays
}

} // namespace ovra

#endif // OVRA_PARTGEOMETRY_H
