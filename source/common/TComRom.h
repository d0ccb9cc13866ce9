// Process-wide block geometry tables, coefficient scans, quantisation constants and the shared
// enumerations. Written once during single-threaded start-up, read without locks afterwards.
#ifndef OVRA_TCOMROM_H
#define OVRA_TCOMROM_H

#include "common.h"

namespace ovra {

// CU prediction partition, in the order of part_mode. Stored in 8-bit fields.
enum PartSize
{
    PART_2Nx2N = 0,
    PART_2NxN = 1,
    PART_Nx2N = 2,
    PART_NxN = 3,
    PART_2NxnU = 4,
    PART_2NxnD = 5,
    PART_nLx2N = 6,
    PART_nRx2N = 7,
    PART_NOT_SET = 15
};

// Colour component.
enum TextType
{
    TT_LUMA = 0,
    TT_CHROMA = 1, // either chroma plane, where both follow one rule
    TT_CB = 2,
    TT_CR = 3
};

// Primitive block-size index: 8 * i(w) + i(h) with i mapping 4, 8, 12, 16, 24, 32, 48, 64 to 0..7.
enum Partitions
{
    BLK_4x4,   BLK_4x8,   BLK_4x12,   BLK_4x16,   BLK_4x24,   BLK_4x32,   BLK_4x48,   BLK_4x64,
    BLK_8x4,   BLK_8x8,   BLK_8x12,   BLK_8x16,   BLK_8x24,   BLK_8x32,   BLK_8x48,   BLK_8x64,
    BLK_12x4,  BLK_12x8,  BLK_12x12,  BLK_12x16,  BLK_12x24,  BLK_12x32,  BLK_12x48,  BLK_12x64,
    BLK_16x4,  BLK_16x8,  BLK_16x12,  BLK_16x16,  BLK_16x24,  BLK_16x32,  BLK_16x48,  BLK_16x64,
    BLK_24x4,  BLK_24x8,  BLK_24x12,  BLK_24x16,  BLK_24x24,  BLK_24x32,  BLK_24x48,  BLK_24x64,
    BLK_32x4,  BLK_32x8,  BLK_32x12,  BLK_32x16,  BLK_32x24,  BLK_32x32,  BLK_32x48,  BLK_32x64,
    BLK_48x4,  BLK_48x8,  BLK_48x12,  BLK_48x16,  BLK_48x24,  BLK_48x32,  BLK_48x48,  BLK_48x64,
    BLK_64x4,  BLK_64x8,  BLK_64x12,  BLK_64x16,  BLK_64x24,  BLK_64x32,  BLK_64x48,  BLK_64x64,
    NUM_PARTITIONS
};

// Square block-size index (log2(size) - 2).
enum SquareBlocks
{
    BLOCK_4x4,
    BLOCK_8x8,
    BLOCK_16x16,
    BLOCK_32x32,
    BLOCK_64x64,
    NUM_SQUARE_BLOCKS
};

extern const int psize[16];

// Index of a rectangular block; width and height must be in {4, 8, 12, 16, 24, 32, 48, 64}.
inline int PartitionFromSizes(int width, int height)
{
    return psize[(width >> 2) - 1] * 8 + psize[(height >> 2) - 1];
}

static const int MAX_NUM_UNITS = 256; // 4x4 units in a 64x64 CTU

// Geometry scalars, set once per process by ovra_set_globals.
extern uint32_t g_maxCUWidth;
extern uint32_t g_maxCUHeight;
extern uint32_t g_maxCUDepth;
extern uint32_t g_addCUDepth;
extern int      g_bitDepth;

// Unit addressing inside a CTU (only the first 4^g_maxCUDepth entries are meaningful).
extern uint32_t g_zscanToRaster[MAX_NUM_UNITS];
extern uint32_t g_rasterToZscan[MAX_NUM_UNITS];
extern uint32_t g_rasterToPelX[MAX_NUM_UNITS];
extern uint32_t g_rasterToPelY[MAX_NUM_UNITS];

void initZscanToRaster(int maxDepth, int depth, uint32_t startValue, uint32_t*& outCursor);
void initRasterToZscan(uint32_t maxCUWidth, uint32_t maxCUHeight, uint32_t maxDepth);
void initRasterToPelXY(uint32_t maxCUWidth, uint32_t maxCUHeight, uint32_t maxDepth);

// log2(width) - 2 for widths 4..64, -1 otherwise.
extern int8_t g_convertToBit[65];

// Coefficient scans: [scanIdx 0 diagonal, 1 horizontal, 2 vertical][log2(width) - 1, widths 2..64].
extern uint32_t* g_sigLastScan[3][6];
extern const uint32_t g_sigLastScan8x8[3][4];
extern uint32_t g_sigLastScanCG32x32[64];

void initROM();
void destroyROM();
void initSigLastScan(uint32_t* diag, uint32_t* horizontal, uint32_t* vertical, int width, int height);

extern const int32_t  g_quantScales[6];
extern const int32_t  g_invQuantScales[6];
extern const uint8_t  g_chromaScale[58];
extern const uint32_t g_groupIdx[32];
extern const uint32_t g_minInGroup[10];
extern const uint32_t g_goRicePrefixLen[5];
extern const uint32_t g_goRiceRange[5];
extern const uint32_t g_puOffset[8];
extern const uint8_t  g_convertTxtTypeToIdx[4];
extern const uint32_t g_eTTable[4];
extern const uint8_t  g_intraModeNumFast[7];
extern const int32_t  g_winUnitX[4];
extern const int32_t  g_winUnitY[4];
extern const uint32_t g_scalingListSizeX[4];
extern const uint32_t g_scalingListSize[4];
extern const uint32_t g_scalingListNum[4];

// 1 where intra reference samples are [1 2 1]-filtered: [log2(size) - 2][mode].
extern const uint8_t IntraFilterType[5][35];

} // namespace ovra

#endif // OVRA_TCOMROM_H
