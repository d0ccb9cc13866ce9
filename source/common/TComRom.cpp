// Block geometry tables, coefficient scans and quantisation constants.
#include "TComRom.h"

namespace ovra {

// Builds the lookup tables that convert unit positions inside a CTU between z-order, raster order
// and sample offsets, and the coefficient scans of square blocks 2 to 64 wide, beside a set of
// constant tables. initZscanToRaster has to run before initRasterToZscan, which inverts its
// result, while initRasterToPelXY depends on its arguments alone. initROM lays all scans out in
// one allocation, from narrow to wide because wider scans reuse narrower ones. destroyROM releases
// that block and clears the pointers, after which initROM can build them again.
const int psize[16] = { 0, 1, 2, 3, -1, 4, -1, 5, -1, -1, -1, 6, -1, -1, -1, 7 };

uint32_t g_maxCUWidth = 64;
uint32_t g_maxCUHeight = 64;
uint32_t g_maxCUDepth = 4;
uint32_t g_addCUDepth = 1;
int      g_bitDepth = 8;

uint32_t g_zscanToRaster[MAX_NUM_UNITS];
uint32_t g_rasterToZscan[MAX_NUM_UNITS];
uint32_t g_rasterToPelX[MAX_NUM_UNITS];
uint32_t g_rasterToPelY[MAX_NUM_UNITS];

int8_t g_convertToBit[65];

uint32_t* g_sigLastScan[3][6];
const uint32_t g_sigLastScan8x8[3][4] =
{
    { 0, 2, 1, 3 },
    { 0, 1, 2, 3 },
    { 0, 2, 1, 3 }
};
uint32_t g_sigLastScanCG32x32[64];

// Paired by index with g_invQuantScales: each product lies within 32 of 2^20, for example 26214 *
// 40 = 1048560 and 16384 * 64 = 1048576, so the two scalings cancel up to a 20-bit shift.
const int32_t g_quantScales[6] = { 26214, 23302, 20560, 18396, 16384, 14564 };
const int32_t g_invQuantScales[6] = { 40, 45, 51, 57, 64, 72 };

const uint8_t g_chromaScale[58] =
{
     0,  1,  2,  3,  4,  5,  6,  7,  8,  9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19,
    20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 29, 30, 31, 32, 33, 33, 34, 34, 35, 35,
    36, 36, 37, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47, 48, 49, 50, 51
};

const uint32_t g_groupIdx[32] =
{
    0, 1, 2, 3, 4, 4, 5, 5, 6, 6, 6, 6, 7, 7, 7, 7,
    8, 8, 8, 8, 8, 8, 8, 8, 9, 9, 9, 9, 9, 9, 9, 9
};
// Holds the first index of each group in g_groupIdx, so both tables must change together: position
// 13 is in group 7, which starts at 12, leaving a remainder of 1.
const uint32_t g_minInGroup[10] = { 0, 1, 2, 3, 4, 6, 8, 12, 16, 24 };

const uint32_t g_goRicePrefixLen[5] = { 8, 7, 6, 5, 4 };
const uint32_t g_goRiceRange[5] = { 7, 14, 26, 46, 78 };

const uint32_t g_puOffset[8] = { 0, 8, 4, 4, 2, 10, 1, 5 };

const uint8_t  g_convertTxtTypeToIdx[4] = { 0, 1, 1, 2 };
const uint32_t g_eTTable[4] = { 0, 3, 1, 2 };

const uint8_t g_intraModeNumFast[7] = { 3, 8, 8, 3, 3, 3, 3 };

const int32_t g_winUnitX[4] = { 1, 2, 2, 1 };
const int32_t g_winUnitY[4] = { 1, 2, 1, 1 };

const uint32_t g_scalingListSizeX[4] = { 4, 8, 16, 32 };
const uint32_t g_scalingListSize[4] = { 16, 64, 256, 1024 };
const uint32_t g_scalingListNum[4] = { 6, 6, 6, 2 };

// Mode m at size N reads the filtered references when m is not DC and
// min(|m - 26|, |m - 10|) > threshold(N), planar counting as distance 10; thresholds 10, 7, 1, 0, 10.
const uint8_t IntraFilterType[5][35] =
{
    { 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0 }, // 4
    { 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1 }, // 8
    { 1, 0, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1 }, // 16
    { 1, 0, 1, 1, 1, 1, 1, 1, 1, 1, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 1, 1, 1, 1, 1, 1, 1, 1 }, // 32
    { 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0 }, // 64
};

// Visits the four quadrants in z-order and appends one raster index per unit through the shared
// cursor. The outermost call needs depth 1, since half is unitsPerRow >> depth. With maxDepth 3 a
// row has 4 units and the output begins 0, 1, 4, 5, 2, 3, 6, 7.
void initZscanToRaster(int maxDepth, int depth, uint32_t startValue, uint32_t*& outCursor)
{
    if (depth == maxDepth)
    {
        *outCursor++ = startValue;
        return;
    }
    uint32_t unitsPerRow = 1u << (maxDepth - 1);
    uint32_t half = unitsPerRow >> depth;
    initZscanToRaster(maxDepth, depth + 1, startValue, outCursor);
    initZscanToRaster(maxDepth, depth + 1, startValue + half, outCursor);
    initZscanToRaster(maxDepth, depth + 1, startValue + half * unitsPerRow, outCursor);
    initZscanToRaster(maxDepth, depth + 1, startValue + half * unitsPerRow + half, outCursor);
}

void initRasterToZscan(uint32_t maxCUWidth, uint32_t maxCUHeight, uint32_t maxDepth)
{
    uint32_t unitsPerRow = maxCUWidth / (maxCUWidth >> (maxDepth - 1));
    uint32_t unitsPerColumn = maxCUHeight / (maxCUHeight >> (maxDepth - 1));
    for (uint32_t z = 0; z < unitsPerRow * unitsPerColumn; z++)
        g_rasterToZscan[g_zscanToRaster[z]] = z;
}

void initRasterToPelXY(uint32_t maxCUWidth, uint32_t maxCUHeight, uint32_t maxDepth)
{
    uint32_t unitWidth = maxCUWidth >> (maxDepth - 1);
    uint32_t unitHeight = maxCUHeight >> (maxDepth - 1);
    uint32_t unitsPerRow = maxCUWidth / unitWidth;
    uint32_t units = unitsPerRow * (maxCUHeight / unitHeight);
    for (uint32_t r = 0; r < units; r++)
    {
        // With 16 units of 4 samples per row, raster index 17 gives x = 1 * 4 and y = 1 * 4.
        g_rasterToPelX[r] = (r % unitsPerRow) * unitWidth;
        g_rasterToPelY[r] = (r / unitsPerRow) * unitHeight;
    }
}

// Plain up-right diagonal scan of a width x width block: anti-diagonals in increasing order,
// each walked from its bottom-left end to its top-right end.
static void initPlainDiagonalScan(uint32_t* scan, int width)
{
    int next = 0;
    for (int k = 0; k <= 2 * width - 2; k++)
    {
        // Past the main diagonal the walk starts on the bottom row, further right each time. For
        // width 4, k = 2 yields 8, 5, 2 and k = 4 starts at x = 1, y = 3, yielding 13, 10, 7.
        int x = k < width ? 0 : k - width + 1;
        int y = k < width ? k : width - 1;
        for (; x < width && y >= 0; x++, y--)
            scan[next++] = (uint32_t)(y * width + x);
    }
}

// Diagonal scan of a width x width block cut into 4x4 coefficient groups: the groups in the order
// of groupScan over the group grid, the 16 positions of each group in the 4x4 diagonal order.
static void initGroupedDiagonalScan(uint32_t* scan, int width, const uint32_t* groupScan)
{
    uint32_t diag4x4[16];
    initPlainDiagonalScan(diag4x4, 4);
    int groupsPerRow = width >> 2;
    for (int g = 0; g < groupsPerRow * groupsPerRow; g++)
    {
        // At width 8 the group order 0, 2, 1, 3 makes group 2 the second one visited; it lies at x
        // = 0, y = 4, so scan[16] is 32.
        int groupX = (int)(groupScan[g] % groupsPerRow) * 4;
        int groupY = (int)(groupScan[g] / groupsPerRow) * 4;
        for (int i = 0; i < 16; i++)
        {
            int x = groupX + (int)(diag4x4[i] & 3);
            int y = groupY + (int)(diag4x4[i] >> 2);
            scan[16 * g + i] = (uint32_t)(y * width + x);
        }
    }
}

// Horizontal: groups in raster order, raster order inside each group. Vertical: the transpose,
// groups in column order, column order inside each group.
static void initGroupedLineScans(uint32_t* horizontal, uint32_t* vertical, int width)
{
    int groupsPerRow = width >> 2;
    int next = 0;
    for (int groupA = 0; groupA < groupsPerRow; groupA++)
        for (int groupB = 0; groupB < groupsPerRow; groupB++)
            for (int a = 0; a < 4; a++)
                for (int b = 0; b < 4; b++, next++)
                {
                    // One pair of counters serves both scans with the roles of row and column
                    // exchanged. At width 8, entry 16 opens the second group: 4 in the horizontal
                    // scan, 32 in the vertical.
                    int outer = groupA * 4 + a;
                    int inner = groupB * 4 + b;
                    horizontal[next] = (uint32_t)(outer * width + inner);
                    vertical[next] = (uint32_t)(inner * width + outer);
                }
}

void initSigLastScan(uint32_t* diag, uint32_t* horizontal, uint32_t* vertical, int width, int height)
{
    if (width == 2)
    {
        initPlainDiagonalScan(diag, 2);
        for (int i = 0; i < 4; i++)
        {
            horizontal[i] = g_sigLastScan8x8[1][i];
            vertical[i] = g_sigLastScan8x8[2][i];
        }
        return;
    }

    initGroupedLineScans(horizontal, vertical, width);
    switch (width)
    {
    case 4:
        initPlainDiagonalScan(diag, 4);
        break;
    case 8:
        // Not needed for width 8 itself: this is the order of the 8 x 8 groups in a 32 wide block,
        // so width 8 has to be handled before width 32.
        initPlainDiagonalScan(g_sigLastScanCG32x32, 8);
        initGroupedDiagonalScan(diag, 8, g_sigLastScan8x8[0]);
        break;
    case 16:
        initGroupedDiagonalScan(diag, 16, g_sigLastScan[0][1]);
        break;
    case 32:
        initGroupedDiagonalScan(diag, 32, g_sigLastScanCG32x32);
        break;
    default:
        // Index 3 is the 16 wide diagonal scan, matching the 16 x 16 groups of a 64 wide block.
        initGroupedDiagonalScan(diag, 64, g_sigLastScan[0][3]);
        break;
    }
}

void initROM()
{
    // The first scan pointer doubles as the "already built" mark. It stays null when the
    // allocation fails, so a later call tries again.
    if (g_sigLastScan[0][0])
        return;

    for (int i = 0; i < 65; i++)
        g_convertToBit[i] = -1;
    for (int i = 0, width = 4; width <= 64; i++, width <<= 1)
        g_convertToBit[width] = (int8_t)i;

    // All 18 scans share one block; g_sigLastScan[0][0] is its start.
    size_t total = 0;
    for (int width = 2; width <= 64; width <<= 1)
        total += 3 * (size_t)(width * width);
    uint32_t* block = (uint32_t*)ovra_malloc(total * sizeof(uint32_t));
    if (!block)
        return;

    // Ascending widths: each grouped scan reads the smaller scan that orders its groups.
    for (int i = 0, width = 2; i < 6; i++, width <<= 1)
    {
        for (int scanIdx = 0; scanIdx < 3; scanIdx++)
        {
            g_sigLastScan[scanIdx][i] = block;
            block += width * width;
        }
        initSigLastScan(g_sigLastScan[0][i], g_sigLastScan[1][i], g_sigLastScan[2][i], width, width);
    }
}

void destroyROM()
{
    if (!g_sigLastScan[0][0])
        return;
    ovra_free(g_sigLastScan[0][0]);
    for (int scanIdx = 0; scanIdx < 3; scanIdx++)
        for (int i = 0; i < 6; i++)
            g_sigLastScan[scanIdx][i] = nullptr;
}

} // namespace ovra
