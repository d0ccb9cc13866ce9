// Per-row control of a picture's size under a rate cap: as CTU rows start, the bits of the CTUs
// decided so far, against what the picture's prediction gave them, project the picture's size;
// when it would pass the most the buffer can take, the next rows get a higher QP (and come back
// down as the projection falls). Only CTUs that are complete whatever order the wavefront took
// count, so the decisions do not depend on the thread count.
#ifndef OVRA_ROWRATECONTROL_H
#define OVRA_ROWRATECONTROL_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace ovra {

class TComPic;

class RowRateControl
{
public:
    // Greatest raise of a row's QP over the slice QP, and of one row over the row above.
    static constexpr int MAX_DELTA = 6;
    static constexpr int MAX_STEP = 2;

    // A picture of rows x ctusPerRow CTUs, each weighing its `ctuCosts` (raster order; empty: all
    // alike), predicted at `plannedBits` and allowed `limitBits`; a limit of 0 or less (no rate
    // cap) leaves every row at the slice QP.
    void startPicture(int ctusPerRow, int rows, std::vector<double> ctuCosts, double plannedBits, double limitBits);
    bool active() const { return m_limitBits > 0; }

    // The bits the decision counted for CTU `addr`.
    void ctuCoded(uint32_t addr, uint32_t bits) { m_ctuBits[addr].store(bits, std::memory_order_relaxed); }

    // Decides the QP delta of row `row` as it starts: from the CTUs (r, x) above it with
    // x <= row - r, which the wavefront has finished before any CTU of the row starts.
    int startRow(int row);
    // The delta decided for the row (0 before its start).
    int rowDelta(int row) const { return (size_t)row < m_rowDeltas.size() ? m_rowDeltas[row] : 0; }

private:
    int m_ctusPerRow = 0;
    int m_rows = 0;
    std::vector<double> m_costShare;  // of the picture's cost, per CTU
    double m_plannedBits = 0;
    double m_limitBits = 0;
    std::unique_ptr<std::atomic<uint32_t>[]> m_ctuBits;
    size_t m_ctuCapacity = 0;
    std::vector<int> m_rowDeltas;
};

// The lowres cost of each CTU of the picture (ctuSize luma samples a side), from the estimate of
// its slice's references, else its intra estimate; empty when neither was made.
std::vector<double> lowresCtuCosts(TComPic* pic, int ctuSize);

} // namespace ovra

#endif // OVRA_ROWRATECONTROL_H
