// A view on the run of contexts of one syntax element inside a coder's flat context array.
#ifndef OVRA_CONTEXTMODEL3DBUFFER_H
#define OVRA_CONTEXTMODEL3DBUFFER_H

#include "ContextModel.h"
#include "CodingTypes.h"

namespace ovra {

class ContextModel3DBuffer
{
public:
    // Takes sizeZ * sizeY * sizeX contexts starting at base + offset and advances offset past
    // them, so consecutive buffers lie back to back.
    ContextModel3DBuffer(uint32_t sizeZ, uint32_t sizeY, uint32_t sizeX, ContextModel* base, uint32_t& offset);

    ContextModel& get(uint32_t z, uint32_t y, uint32_t x) { return m_base[z * m_planeSize + y * m_rowSize + x]; }
    ContextModel* get(uint32_t z, uint32_t y) { return &m_base[z * m_planeSize + y * m_rowSize]; }
    const ContextModel* begin() const { return m_base; }
    const ContextModel* end() const { return m_base + m_count; }

    // Initialises every context from row sliceType of table (3 rows of m_count initValues).
    void initBuffer(SliceType sliceType, int qp, const uint8_t* table);

    // Expected cost in 1/32768 bit of the next bin of every touched context had it started from
    // row sliceType at qp instead of its adapted state; untouched contexts add nothing.
    int calcCost(SliceType sliceType, int qp, const uint8_t* table) const;

    uint32_t getCount() const { return m_count; }

private:
    ContextModel* m_base;
    uint32_t      m_rowSize;
    uint32_t      m_planeSize;
    uint32_t      m_count;
};

} // namespace ovra

#endif // OVRA_CONTEXTMODEL3DBUFFER_H
