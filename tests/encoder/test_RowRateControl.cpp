// The per-row control of the rate cap: the projection from the CTUs every wavefront order has
// finished, the steps up and back down, and the limits.
#include "RowRateControl.h"

#include <gtest/gtest.h>

#include <vector>

using namespace ovra;

namespace {

// Rows of `width` CTUs of equal weight, planned at 600 bits, allowed 1000; CTU bits row by row;
// returns the delta each row got as it started.
std::vector<int> rowDeltas(int width, const std::vector<std::vector<uint32_t>>& bits, double limit = 1000)
{
    RowRateControl control;
    control.startPicture(width, (int)bits.size(), {}, 600, limit);
    std::vector<int> deltas;
    for (int row = 0; row < (int)bits.size(); row++)
    {
        deltas.push_back(control.startRow(row));
        EXPECT_EQ(control.rowDelta(row), deltas.back());
        for (int x = 0; x < width; x++)
            control.ctuCoded((uint32_t)(row * width + x), bits[row][x]);
    }
    return deltas;
}

TEST(RowRateControl, RaisesTheRowsOfAPictureProjectedPastItsLimitAndComesBackDown)
{
    const struct
    {
        const char* name;
        std::vector<std::vector<uint32_t>> bits;
        std::vector<int> deltas;
    } cases[] = {
        { "as planned", { { 100, 100 }, { 100, 100 }, { 100, 100 } }, { 0, 0, 0 } },
        // Row 1 projects 400 bits over a third of the weight: 1200, 20 % past the limit (+2).
        { "past the limit", { { 200, 200 }, { 200, 200 }, { 0, 0 } }, { 0, 2, 4 } },
        { "back within the limit, above 80 % of it", { { 200, 200 }, { 100, 100 }, { 0, 0 } }, { 0, 2, 2 } },
        { "below 80 % of the limit", { { 200, 200 }, { 50, 50 }, { 0, 0 } }, { 0, 2, 1 } },
        { "two steps a row, six at most",
          { { 5000, 5000 }, { 5000, 5000 }, { 5000, 5000 }, { 5000, 5000 }, { 5000, 5000 } }, { 0, 2, 4, 6, 6 } },
    };
    for (const auto& c : cases)
        EXPECT_EQ(rowDeltas(2, c.bits), c.deltas) << c.name;

    // Without a limit (no rate cap) every row keeps the slice QP.
    EXPECT_EQ(rowDeltas(2, { { 5000, 5000 }, { 5000, 5000 } }, 0), (std::vector<int>{ 0, 0 }));
}

TEST(RowRateControl, CountsOnlyTheCtusEveryWavefrontOrderHasFinished)
{
    // Three CTUs a row: row 1 starts once row 0 has two, so row 0's third does not count; row 2
    // counts all of row 0 and two of row 1.
    EXPECT_EQ(rowDeltas(3, { { 100, 100, 90000 }, { 100, 100, 0 }, { 0, 0, 0 } }), (std::vector<int>{ 0, 0, 2 }));
    EXPECT_EQ(rowDeltas(3, { { 100, 100, 0 }, { 100, 100, 90000 }, { 0, 0, 0 } }), (std::vector<int>{ 0, 0, 0 }));
}

} // namespace
