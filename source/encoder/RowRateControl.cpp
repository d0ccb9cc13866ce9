/*
 * Steers row QPs by projecting the picture's size from the CTUs already coded. startPicture turns
 * the CTU costs into shares of the picture and clears the bit counters, which ctuCoded then fills
 * while startRow reads them. Rows must start in order from the top, since each delta builds on the
 * one above. lowresCtuCosts sums lowres block costs into per-CTU weights, in the raster order
 * startPicture takes.
 */
#include "RowRateControl.h"
#include "TComPic.h"

#include <algorithm>
#include <cmath>

namespace ovra {

namespace {

// A row falls back one QP once the projection is this far below the limit.
const double kLowerBelow = 0.8;

} // namespace

void RowRateControl::startPicture(int ctusPerRow, int rows, std::vector<double> ctuCosts, double plannedBits,
                                  double limitBits)
{
    m_ctusPerRow = ctusPerRow;
    m_rows = rows;
    m_plannedBits = plannedBits;
    // Without a positive prediction the limit becomes 0, so active() is false and startRow returns
    // 0 for each row.
    m_limitBits = plannedBits > 0 ? limitBits : 0;
    const size_t ctus = (size_t)ctusPerRow * (size_t)rows;
    if (ctuCosts.size() != ctus)
        ctuCosts.assign(ctus, 1.0);
    double total = 0;
    for (double c : ctuCosts)
        total += c;
    m_costShare = std::move(ctuCosts);
    for (double& c : m_costShare)
        c = total > 0 ? c / total : 1.0 / (double)ctus;
    // Atomics cannot be copied or moved, so the array is replaced when too small and otherwise
    // reused.
    if (m_ctuCapacity < ctus)
    {
        m_ctuBits.reset(new std::atomic<uint32_t>[ctus]);
        m_ctuCapacity = ctus;
    }
    for (size_t i = 0; i < ctus; i++)
        m_ctuBits[i].store(0, std::memory_order_relaxed);
    m_rowDeltas.assign((size_t)rows, 0);
}

int RowRateControl::startRow(int row)
{
    if (!active() || row == 0)
        return 0;
    double bits = 0, share = 0;
    int counted = 0;
    // Row 3 of a wide picture counts 4 + 3 + 2 = 9 CTUs; at 20 CTUs per row, row 5 is the first
    // with enough to project.
    for (int r = 0; r < row; r++)
        for (int x = 0; x < std::min(m_ctusPerRow, row - r + 1); x++)
        {
            const size_t addr = (size_t)r * (size_t)m_ctusPerRow + (size_t)x;
            bits += m_ctuBits[addr].load(std::memory_order_relaxed);
            share += m_costShare[addr];
            counted++;
        }
    const int previous = m_rowDeltas[row - 1];
    int delta = previous;
    // Fewer CTUs than a row's worth, or of no predicted weight, tell too little.
    if (counted >= m_ctusPerRow && share > 0)
    {
        // With 30000 bits on a 0.25 share the projection is 120000; against a limit of 100000, 6 x
        // log2(1.2) = 1.58 rounds up to a raise of 2. Between 80000 and 100000 the delta holds.
        const double projected = bits / share;
        if (projected > m_limitBits)
            delta = previous + std::min(MAX_STEP, (int)std::ceil(6.0 * std::log2(projected / m_limitBits)));
        else if (projected < kLowerBelow * m_limitBits)
            delta = previous - 1;
    }
    delta = std::min(std::max(delta, 0), MAX_DELTA);
    m_rowDeltas[row] = delta;
    return delta;
}

std::vector<double> lowresCtuCosts(TComPic* pic, int ctuSize)
{
    const Lowres& lowres = pic->m_lowres;
    const TComSlice* slice = pic->getSlice();
    const int poc = slice->m_poc;
    int d0 = 0, d1 = 0;
    if (!slice->isIntra() && slice->m_numRefIdx[0])
        d0 = poc - slice->m_refPicList[0][0]->getPOC();
    // A list 1 reference that precedes the picture gives distance 0.
    if (slice->isInterB() && slice->m_numRefIdx[1])
        d1 = std::max(slice->m_refPicList[1][0]->getPOC() - poc, 0);
    // A first row sum of -1 marks an estimate that was not made.
    const bool inter = d0 > 0 && d0 < LOWRES_DISTANCES && d1 < LOWRES_DISTANCES && lowres.m_rowSatds[d0][d1] &&
                       lowres.m_rowSatds[d0][d1][0] != -1;
    const bool intra = lowres.m_intraCost && lowres.m_rowSatds[0][0] && lowres.m_rowSatds[0][0][0] != -1;
    if (!inter && !intra)
        return {};

    const int blocksPerCtu = std::max(ctuSize / 16, 1);
    // Rounding up keeps partial CTUs at the border: 67 block rows at 4 per CTU give 17 CTU rows.
    const int ctusPerRow = (lowres.m_blocksPerRow + blocksPerCtu - 1) / blocksPerCtu;
    const int rows = (lowres.m_blockRows + blocksPerCtu - 1) / blocksPerCtu;
    std::vector<double> costs((size_t)ctusPerRow * (size_t)rows, 0.0);
    for (int by = 0; by < lowres.m_blockRows; by++)
        for (int bx = 0; bx < lowres.m_blocksPerRow; bx++)
        {
            const int index = by * lowres.m_blocksPerRow + bx;
            const double cost = inter ? (lowres.m_lowresCosts[d0][d1][index] & 0x3FFF) : lowres.m_intraCost[index];
            costs[(size_t)(by / blocksPerCtu) * (size_t)ctusPerRow + (size_t)(bx / blocksPerCtu)] += cost;
        }
    return costs;
}

} // namespace ovra
