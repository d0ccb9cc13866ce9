// Per-syntax-element initialisation and initialisation-type costing of contexts.
#include "ContextModel3DBuffer.h"

namespace ovra {

// Keeps a pointer into the caller's array without owning it. m_base is taken before the body
// advances offset, so the order in which buffers are constructed fixes the context layout.
ContextModel3DBuffer::ContextModel3DBuffer(uint32_t sizeZ, uint32_t sizeY, uint32_t sizeX, ContextModel* base, uint32_t& offset)
    : m_base(base + offset)
    , m_rowSize(sizeX)
    , m_planeSize(sizeX * sizeY)
    , m_count(sizeX * sizeY * sizeZ)
{
    offset += m_count;
}

void ContextModel3DBuffer::initBuffer(SliceType sliceType, int qp, const uint8_t* table)
{
    // Rows are m_count apart, so the table's row width has to equal this buffer's context count.
    const uint8_t* row = table + sliceType * m_count;
    for (uint32_t i = 0; i < m_count; i++)
        m_base[i].init(qp, row[i]);
}

int ContextModel3DBuffer::calcCost(SliceType sliceType, int qp, const uint8_t* table) const
{
    const uint8_t* row = table + sliceType * m_count;
    int cost = 0;
    for (uint32_t i = 0; i < m_count; i++)
    {
        const ContextModel& adapted = m_base[i];
        if (!adapted.m_touched)
            continue;

        ContextModel fresh;
        fresh.init(qp, row[i]);

        // The adapted state supplies the bin probabilities and the fresh state the prices. With
        // both at state byte 1, each bin has probability 0.5 and the context adds (34297 + 31523)
        // / 2 = 32910.
        long double probLps = aStateToProbLPS[adapted.getState()];
        long double prob0 = adapted.getMps() ? probLps : 1 - probLps;
        long double prob1 = 1 - prob0;
        cost += (int)(prob0 * ContextModel::s_entropyBits[fresh.m_stateByte] +
                      prob1 * ContextModel::s_entropyBits[fresh.m_stateByte ^ 1]);
    }
    return cost;
}

} // namespace ovra
