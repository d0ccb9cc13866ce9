// PU rectangles and their decomposition into z-order runs.
#include "PartGeometry.h"

#include <algorithm>

namespace ovra {

// The cast to unsigned turns a negative value into a huge one, so the single comparison in the
// return rejects both ends of the range.
int getNumPartInter(PartSize partSize)
{
    static const int counts[8] = { 1, 2, 2, 4, 2, 2, 2, 2 };
    return (unsigned)partSize < 8 ? counts[partSize] : 0;
}

// Two-PU shapes treat every nonzero partIdx as the second PU. In the asymmetric shapes the narrow
// strip is a quarter of the side: with cuSide 16, PART_2NxnU gives 16x4 at y = 0 and 16x12 at y =
// 4. With cuSide 2 the quarter is 0 and the strip is empty.
UnitRect puRect(PartSize partSize, int partIdx, uint32_t cuSide)
{
    uint32_t half = cuSide >> 1;
    uint32_t quarter = cuSide >> 2;
    bool second = partIdx != 0;
    switch (partSize)
    {
    case PART_2NxN:
        return { 0, second ? half : 0, cuSide, half };
    case PART_Nx2N:
        return { second ? half : 0, 0, half, cuSide };
    case PART_NxN:
        // Bit 0 of partIdx selects the column and bit 1 the row; partIdx 3 with cuSide 4 gives {
        // 2, 2, 2, 2 }.
        return { (partIdx & 1) * half, (uint32_t)(partIdx >> 1) * half, half, half };
    case PART_2NxnU:
        return second ? UnitRect{ 0, quarter, cuSide, cuSide - quarter } : UnitRect{ 0, 0, cuSide, quarter };
    case PART_2NxnD:
        return second ? UnitRect{ 0, cuSide - quarter, cuSide, quarter } : UnitRect{ 0, 0, cuSide, cuSide - quarter };
    case PART_nLx2N:
        return second ? UnitRect{ quarter, 0, cuSide - quarter, cuSide } : UnitRect{ 0, 0, quarter, cuSide };
    case PART_nRx2N:
        return second ? UnitRect{ cuSide - quarter, 0, quarter, cuSide } : UnitRect{ 0, 0, cuSide - quarter, cuSide };
    default:
        return { 0, 0, cuSide, cuSide };
    }
}

// The low 8 bits of v moved to the even bit positions 0..14.
static uint32_t spreadBits(uint32_t v)
{
    v &= 0xFF;
    v = (v | (v << 4)) & 0x0F0F;
    v = (v | (v << 2)) & 0x3333;
    return (v | (v << 1)) & 0x5555;
}

uint32_t zOffsetOf(uint32_t x, uint32_t y)
{
    return spreadBits(x) | (spreadBits(y) << 1);
}

uint32_t squareSide(uint32_t units)
{
    // Doubles until the square holds all the units: 64 gives 8, while 0 and 1 both give 1.
    uint32_t side = 1;
    while (side * side < units)
        side <<= 1;
    return side;
}

// Covers the part of `rect` inside the square (side units, first unit at `offset`) with the
// largest aligned squares, in z-order.
static void coverSquare(const UnitRect& rect, uint32_t offset, uint32_t squareX, uint32_t squareY,
                        uint32_t side, UnitRun* runs, int& count)
{
    uint32_t x0 = rect.x > squareX ? rect.x : squareX;
    uint32_t y0 = rect.y > squareY ? rect.y : squareY;
    uint32_t x1 = rect.x + rect.width < squareX + side ? rect.x + rect.width : squareX + side;
    uint32_t y1 = rect.y + rect.height < squareY + side ? rect.y + rect.height : squareY + side;
    // Edges are half-open, so touching edges count as no overlap. This test and the next also end
    // the recursion: a one-unit square is either outside or fully covered and is not halved again.
    if (x0 >= x1 || y0 >= y1)
        return;
    if (x1 - x0 == side && y1 - y0 == side)
    {
        runs[count++] = { offset, side * side };
        return;
    }
    uint32_t half = side >> 1;
    // Quadrants are visited in z-order, each starting half * half units after the previous one,
    // which keeps the runs sorted by offset. Adjacent runs are not merged: the upper PU of
    // PART_2NxN with side 4 yields { 0, 4 } and { 4, 4 }.
    for (uint32_t quadrant = 0; quadrant < 4; quadrant++)
        coverSquare(rect, offset + quadrant * half * half, squareX + (quadrant & 1) * half,
                    squareY + (quadrant >> 1) * half, half, runs, count);
}

static int coverPU(PartSize partSize, int partIdx, uint32_t side, UnitRun runs[MAX_PU_RUNS])
{
    int count = 0;
    coverSquare(puRect(partSize, partIdx, side), 0, 0, 0, side, runs, count);
    return count;
}

namespace {

// The runs of every PU of the eight shapes in CUs of 1 to 16 x 16 units, worked out once: the
// mode decision asks for them for every trial.
const int NUM_SHAPES = 8;
const int NUM_SIDES = 5; // log2 of the side: 0..4

// All four partIdx slots are filled for each shape, so puRuns() can index without asking how many
// PUs the shape has. A PU that is empty at a small side gets count 0.
struct PuRunTable
{
    int     count[NUM_SHAPES][4][NUM_SIDES];
    UnitRun runs[NUM_SHAPES][4][NUM_SIDES][MAX_PU_RUNS];

    PuRunTable()
    {
        for (int shape = 0; shape < NUM_SHAPES; shape++)
            for (int partIdx = 0; partIdx < 4; partIdx++)
                for (int log2Side = 0; log2Side < NUM_SIDES; log2Side++)
                    count[shape][partIdx][log2Side] =
                        coverPU((PartSize)shape, partIdx, 1u << log2Side, runs[shape][partIdx][log2Side]);
    }
};

} // namespace

const UnitRun* puRunsOf(PartSize partSize, int partIdx, uint32_t cuUnits, int& count)
{
    // cuUnits is a power of four: log2 of the side is half the trailing zero count
    const int log2Side = cuUnits ? __builtin_ctz(cuUnits) >> 1 : NUM_SIDES;
    if ((unsigned)partSize >= NUM_SHAPES || (unsigned)partIdx >= 4 || log2Side >= NUM_SIDES || (1u << 2 * log2Side) != cuUnits)
        return nullptr;
    static const PuRunTable table;
    count = table.count[partSize][partIdx][log2Side];
    return table.runs[partSize][partIdx][log2Side];
}

int puRuns(PartSize partSize, int partIdx, uint32_t cuUnits, UnitRun runs[MAX_PU_RUNS])
{
    int count;
    const UnitRun* listed = puRunsOf(partSize, partIdx, cuUnits, count);
    if (!listed)
        return coverPU(partSize, partIdx, squareSide(cuUnits), runs);
    std::copy(listed, listed + count, runs);
    return count;
}

} // namespace ovra
