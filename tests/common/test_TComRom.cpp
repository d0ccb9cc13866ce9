// Geometry tables and coefficient scans.
#include "TComRom.h"
#include "common/geometry_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

using namespace ovra;
using ovra_test::buildUnitTables;

namespace {

// Checks the global lookup tables against rules restated here or against short listed sequences.
// The unit tables map 4x4 units between z-order and raster order and are rebuilt for each CTU
// size; the scan tables map a scan position to a raster index. Tables are first shown to be
// permutations, by sorting a copy and expecting 0 to count - 1, which also makes their entries
// usable as indices. All of them are shared by the whole process, so tests that rebuild or destroy
// them have to put them back.
bool isPermutation(const uint32_t* values, uint32_t count)
{
    std::vector<uint32_t> sorted(values, values + count);
    std::sort(sorted.begin(), sorted.end());
    for (uint32_t i = 0; i < count; i++)
        if (sorted[i] != i)
            return false;
    return true;
}

// Two of the tests rebuild the unit tables for smaller CTUs. Returning to 64 after each test keeps
// that from leaking into whatever runs next.
struct RomFixture : ::testing::Test
{
    void SetUp() override { initROM(); }
    void TearDown() override { buildUnitTables(64); }
};

} // namespace

TEST_F(RomFixture, ZOrderIsBitInterleavedRasterForEveryCtuSize)
{
    for (uint32_t ctu : { 16u, 32u, 64u })
    {
        buildUnitTables(ctu);
        uint32_t unitsPerRow = ctu / 4;
        uint32_t units = unitsPerRow * unitsPerRow;
        ASSERT_TRUE(isPermutation(g_zscanToRaster, units)) << ctu;
        for (uint32_t z = 0; z < units; z++)
        {
            // z-order: bit 2i of z is bit i of the column, bit 2i+1 bit i of the row
            uint32_t x = 0, y = 0;
            // Four bits per coordinate are enough, as a 64x64 CTU has 16 units per row. For z = 6,
            // binary 0110, bit 2 gives x = 2 and bit 1 gives y = 1, so the raster index is 16 + 2
            // = 18 at CTU size 64 and 4 + 2 = 6 at size 16.
            for (int bit = 0; bit < 4; bit++)
            {
                x |= ((z >> (2 * bit)) & 1) << bit;
                y |= ((z >> (2 * bit + 1)) & 1) << bit;
            }
            uint32_t r = g_zscanToRaster[z];
            EXPECT_EQ(r, y * unitsPerRow + x) << ctu << " z " << z;
            EXPECT_EQ(g_rasterToZscan[r], z) << ctu;
            EXPECT_EQ(g_rasterToPelX[r], x * 4) << ctu;
            EXPECT_EQ(g_rasterToPelY[r], y * 4) << ctu;
        }
    }
}

TEST_F(RomFixture, ZOrderStartsAsListedFor64And16)
{
    buildUnitTables(64);
    const uint32_t start64[] = { 0, 1, 16, 17, 2, 3, 18, 19, 32, 33, 48, 49 };
    for (int i = 0; i < 12; i++)
        EXPECT_EQ(g_zscanToRaster[i], start64[i]) << i;

    buildUnitTables(16);
    const uint32_t all16[] = { 0, 1, 4, 5, 2, 3, 6, 7, 8, 9, 12, 13, 10, 11, 14, 15 };
    for (int i = 0; i < 16; i++)
        EXPECT_EQ(g_zscanToRaster[i], all16[i]) << i;
}

TEST_F(RomFixture, ConvertToBitOnlyForPowerOfTwoWidths)
{
    for (int w = 0; w <= 64; w++)
    {
        // Widths 4, 8, 16, 32 and 64 map to 0 through 4. Everything else, 0 and 2 included, must
        // give -1.
        int expected = -1;
        for (int log2 = 2; log2 <= 6; log2++)
            if (w == (1 << log2))
                expected = log2 - 2;
        EXPECT_EQ(g_convertToBit[w], expected) << w;
    }
}

TEST_F(RomFixture, SmallScansAsListed)
{
    // The first table index is the scan order (diagonal, horizontal, vertical) and the second is
    // log2 of the width minus 1. Diagonal and vertical coincide at 2x2, so it takes the 4x4 lists
    // to tell them apart.
    const uint32_t diag2[] = { 0, 2, 1, 3 }, hor2[] = { 0, 1, 2, 3 }, ver2[] = { 0, 2, 1, 3 };
    const uint32_t diag4[] = { 0, 4, 1, 8, 5, 2, 12, 9, 6, 3, 13, 10, 7, 14, 11, 15 };
    const uint32_t ver4[] = { 0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15 };
    for (int i = 0; i < 4; i++)
    {
        EXPECT_EQ(g_sigLastScan[0][0][i], diag2[i]);
        EXPECT_EQ(g_sigLastScan[1][0][i], hor2[i]);
        EXPECT_EQ(g_sigLastScan[2][0][i], ver2[i]);
    }
    for (int i = 0; i < 16; i++)
    {
        EXPECT_EQ(g_sigLastScan[0][1][i], diag4[i]) << i;
        EXPECT_EQ(g_sigLastScan[1][1][i], (uint32_t)i) << i;
        EXPECT_EQ(g_sigLastScan[2][1][i], ver4[i]) << i;
    }
}

// Scan position of every coefficient of an 8x8 block (rows top to bottom), per scan order.
TEST_F(RomFixture, EightByEightScansMatchTheTwoLevelOrder)
{
    const uint32_t position[3][64] =
    {
        {  0,  2,  5,  9, 32, 34, 37, 41,   1,  4,  8, 12, 33, 36, 40, 44,
           3,  7, 11, 14, 35, 39, 43, 46,   6, 10, 13, 15, 38, 42, 45, 47,
          16, 18, 21, 25, 48, 50, 53, 57,  17, 20, 24, 28, 49, 52, 56, 60,
          19, 23, 27, 30, 51, 55, 59, 62,  22, 26, 29, 31, 54, 58, 61, 63 },
        {  0,  1,  2,  3, 16, 17, 18, 19,   4,  5,  6,  7, 20, 21, 22, 23,
           8,  9, 10, 11, 24, 25, 26, 27,  12, 13, 14, 15, 28, 29, 30, 31,
          32, 33, 34, 35, 48, 49, 50, 51,  36, 37, 38, 39, 52, 53, 54, 55,
          40, 41, 42, 43, 56, 57, 58, 59,  44, 45, 46, 47, 60, 61, 62, 63 },
        {  0,  4,  8, 12, 32, 36, 40, 44,   1,  5,  9, 13, 33, 37, 41, 45,
           2,  6, 10, 14, 34, 38, 42, 46,   3,  7, 11, 15, 35, 39, 43, 47,
          16, 20, 24, 28, 48, 52, 56, 60,  17, 21, 25, 29, 49, 53, 57, 61,
          18, 22, 26, 30, 50, 54, 58, 62,  19, 23, 27, 31, 51, 55, 59, 63 },
    };
    // The listed tables are the inverse of the scan, so looking up the position of a raster index
    // must return that index. In the diagonal order raster 4, the start of the right-hand 4x4
    // group, sits at position 32, because the group below is visited first.
    for (int scanIdx = 0; scanIdx < 3; scanIdx++)
        for (uint32_t raster = 0; raster < 64; raster++)
            EXPECT_EQ(g_sigLastScan[scanIdx][2][position[scanIdx][raster]], raster) << scanIdx << " " << raster;

    // Sixteen entries stay within the first 4x4 group, and the seventeenth jumps to raster 32, the
    // start of the group below it.
    const uint32_t diagStart[] = { 0, 8, 1, 16, 9, 2, 24, 17, 10, 3, 25, 18, 11, 26, 19, 27, 32 };
    for (int i = 0; i < 17; i++)
        EXPECT_EQ(g_sigLastScan[0][2][i], diagStart[i]) << i;
}

TEST_F(RomFixture, LargeScansArePermutationsVisitingWholeGroups)
{
    for (int log2 = 1; log2 <= 6; log2++)
    {
        uint32_t width = 1u << log2;
        for (int scanIdx = 0; scanIdx < 3; scanIdx++)
        {
            const uint32_t* scan = g_sigLastScan[scanIdx][log2 - 1];
            ASSERT_TRUE(isPermutation(scan, width * width)) << width << " " << scanIdx;
            if (width < 8)
                continue;
            for (uint32_t i = 0; i < width * width; i++)
            {
                // Turns a raster index into the number of its 4x4 group. At width 16, index 37 is
                // row 2, column 5, which lies in group 1. The next line does the same for the
                // first entry of the current run of 16.
                uint32_t groupOf = (scan[i] / width / 4) * (width / 4) + (scan[i] % width) / 4;
                uint32_t groupOfFirst = (scan[i & ~15u] / width / 4) * (width / 4) + (scan[i & ~15u] % width) / 4;
                EXPECT_EQ(groupOf, groupOfFirst) << width << " " << scanIdx << " " << i;
            }
        }
    }
    // 32x32 groups follow the plain 8x8 diagonal
    EXPECT_TRUE(isPermutation(g_sigLastScanCG32x32, 64));
    // Table index 4 is the 32x32 scan, and entry 16 * g is the first coefficient of its g-th
    // group. Its group number, counted 8 to a row, must match the separate group scan.
    for (int g = 0; g < 64; g++)
    {
        uint32_t first = g_sigLastScan[0][4][16 * g];
        EXPECT_EQ((first / 32 / 4) * 8 + (first % 32) / 4, g_sigLastScanCG32x32[g]) << g;
    }
    EXPECT_EQ(g_sigLastScanCG32x32[1], 8u);
    EXPECT_EQ(g_sigLastScanCG32x32[2], 1u);
}

TEST(Rom, InitAndDestroyAreIdempotent)
{
    initROM();
    // The pointers of the first and last tables are kept, so a second initialisation that
    // allocated again would show as a changed address.
    uint32_t* first = g_sigLastScan[0][0];
    uint32_t* last = g_sigLastScan[2][5];
    ASSERT_NE(first, nullptr);
    initROM();
    EXPECT_EQ(g_sigLastScan[0][0], first);
    EXPECT_EQ(g_sigLastScan[2][5], last);

    destroyROM();
    EXPECT_EQ(g_sigLastScan[0][0], nullptr);
    destroyROM();
    EXPECT_EQ(g_sigLastScan[0][0], nullptr);

    // Leaves the tables in place for tests that run later in the same process, and shows that they
    // can be built again after being destroyed.
    initROM();
    ASSERT_NE(g_sigLastScan[0][0], nullptr);
    EXPECT_EQ(g_sigLastScan[0][1][1], 4u);
}

TEST(Rom, PartitionFromSizes)
{
    const int sizes[] = { 4, 8, 12, 16, 24, 32, 48, 64 };
    // The number is 8 times the width's index plus the height's index, so width comes first: 16x8
    // has indices 3 and 1, giving 25.
    for (int i = 0; i < 8; i++)
        for (int j = 0; j < 8; j++)
            EXPECT_EQ(PartitionFromSizes(sizes[i], sizes[j]), 8 * i + j) << sizes[i] << "x" << sizes[j];
    EXPECT_EQ(PartitionFromSizes(16, 8), BLK_16x8);
    EXPECT_EQ(PartitionFromSizes(16, 8), 25);
    EXPECT_EQ(PartitionFromSizes(64, 64), 63);
}

TEST(Rom, IntraFilterTypeFollowsTheDistanceRule)
{
    // Filtering needs an angular mode to lie further than this from both pure horizontal (10) and
    // pure vertical (26). Angular distances reach at most 8 and planar counts as 10, so a
    // threshold of 10 switches filtering off. At 8x8 the threshold 7 lets modes 2, 18 and 34
    // through, each at distance 8. Mode 1 is excluded at every size.
    const int threshold[5] = { 10, 7, 1, 0, 10 };
    for (int sizeIdx = 0; sizeIdx < 5; sizeIdx++)
        for (int mode = 0; mode < 35; mode++)
        {
            int distance = mode == 0 ? 10 : std::min(std::abs(mode - 26), std::abs(mode - 10));
            int expected = mode != 1 && distance > threshold[sizeIdx];
            EXPECT_EQ(IntraFilterType[sizeIdx][mode], expected) << (4 << sizeIdx) << " mode " << mode;
        }
    // spot checks: 8x8 filters only planar and the three diagonals
    EXPECT_EQ(IntraFilterType[1][0] + IntraFilterType[1][2] + IntraFilterType[1][18] + IntraFilterType[1][34], 4);
    EXPECT_EQ(IntraFilterType[3][10] + IntraFilterType[3][26] + IntraFilterType[3][1], 0);
}
