/*
 * Builds the shared cost tables behind the motion-vector rate estimates. setQP selects the table
 * of a QP, creating it and the common s_bitsizes curve under s_costCalcLock on first use, and then
 * rebases the instance's pointers around the current predictor. Both mvcost and bitcost read what
 * setQP prepared, so a setQP call has to succeed before either is used.
 */
#include "BitCost.h"

#include <cmath>
#include <cstdlib>

namespace ovra {

float*                 BitCost::s_bitsizes = nullptr;
std::atomic<uint16_t*> BitCost::s_costs[BitCost::BC_MAX_QP];
Lock                   BitCost::s_costCalcLock;

namespace {

// Entries of s_bitsizes: enough for the sign-interleaved code number of any table difference.
const int BITSIZES_COUNT = 2 * BitCost::BC_MAX_MV;

} // namespace

bool BitCost::CalculateLogs()
{
    if (s_bitsizes)
        return true;
    float* sizes = (float*)ovra_malloc(sizeof(float) * BITSIZES_COUNT);
    if (!sizes)
        return false;
    sizes[0] = 0.718f;
    for (int i = 1; i < BITSIZES_COUNT; i++)
        sizes[i] = logf((float)(i + 1)) * 2.88539f + 1.718f;
    s_bitsizes = sizes;
    return true;
}

bool BitCost::setQP(int qp, double lambda)
{
    if (qp < 0 || qp >= BC_MAX_QP)
        return false;
    uint16_t* table = s_costs[qp].load(std::memory_order_acquire);
    if (!table)
    {
        ScopedLock lock(s_costCalcLock);
        // Another thread may have built the table while this one waited for the lock, so the slot
        // is read again.
        table = s_costs[qp].load(std::memory_order_relaxed);
        if (!table)
        {
            uint16_t* alloc = (uint16_t*)ovra_malloc(sizeof(uint16_t) * 2 * BC_MAX_MV);
            if (!alloc || !CalculateLogs())
            {
                ovra_free(alloc);
                return false;
            }
            table = alloc + BC_MAX_MV;
            for (int d = 0; d <= BC_MAX_MV; d++)
            {
                const double cost = std::floor(lambda * s_bitsizes[d] + 0.5);
                // Saturates at 65535, because a larger cost would wrap in the 16-bit entry and
                // look cheap.
                const uint16_t entry = (uint16_t)(cost < 65535.0 ? cost : 65535.0);
                table[-d] = entry;
                if (d < BC_MAX_MV)
                    table[d] = entry;
            }
            // Publishes the table only once it is filled; the release pairs with the acquire load
            // above.
            s_costs[qp].store(table, std::memory_order_release);
        }
    }
    m_costTable = table;
    setMVP(m_mvp);
    return true;
}

uint32_t BitCost::bitcost(const MV& mv) const
{
    const int dx = mv.x - m_mvp.x;
    const int dy = mv.y - m_mvp.y;
    // With dx = 0 and dy = -1 the indices are 0 and 3, giving 0.718 + 5.718 = 6.436, returned as
    // 6.
    const float bits = s_bitsizes[(std::abs(dx) << 1) | (dx < 0)] + s_bitsizes[(std::abs(dy) << 1) | (dy < 0)];
    return (uint16_t)(bits + 0.5f);
}

void BitCost::destroy()
{
    ScopedLock lock(s_costCalcLock);
    for (int qp = 0; qp < BC_MAX_QP; qp++)
    {
        uint16_t* table = s_costs[qp].exchange(nullptr);
        // The slot holds the centre of the table, so step back to the address that was allocated.
        if (table)
            ovra_free(table - BC_MAX_MV);
    }
    ovra_free(s_bitsizes);
    s_bitsizes = nullptr;
}

} // namespace ovra
