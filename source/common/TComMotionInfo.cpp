// Per-list motion fields of a CU.
#include "TComMotionInfo.h"
#include "PartGeometry.h"

#include <algorithm>

namespace ovra {

// Can be called again on a live object, since the old arrays go first. If one of the three
// allocations fails, destroy() releases those that succeeded, so the field ends up either complete
// or empty.
bool TComCUMvField::create(uint32_t numParts)
{
    destroy();
    m_mvs = (MV*)ovra_malloc(sizeof(MV) * numParts);
    m_mvds = (MV*)ovra_malloc(sizeof(MV) * numParts);
    m_refIndices = (int8_t*)ovra_malloc(numParts);
    if (!m_mvs || !m_mvds || !m_refIndices)
    {
        destroy();
        return false;
    }
    // The count must be set before clearMvField(), which sizes its fills by it; destroy() left it
    // at 0, so clearing earlier would touch nothing.
    m_numParts = numParts;
    clearMvField();
    return true;
}

// Resetting the pointers keeps a later create() or the destructor from freeing the same arrays
// twice.
void TComCUMvField::destroy()
{
    ovra_free(m_mvs);
    ovra_free(m_mvds);
    ovra_free(m_refIndices);
    m_mvs = m_mvds = nullptr;
    m_refIndices = nullptr;
    m_numParts = 0;
}

void TComCUMvField::clearMvField()
{
    // a zero vector is the all-zero word
    memset((void*)m_mvs, 0, sizeof(MV) * m_numParts);
    memset((void*)m_mvds, 0, sizeof(MV) * m_numParts);
    // A byte fill gives -1 here only because each index is a single byte.
    memset(m_refIndices, -1, m_numParts);
}

void TComCUMvField::copyFrom(const TComCUMvField& src, uint32_t count, uint32_t offset)
{
    memcpy(m_mvs + offset, src.m_mvs, sizeof(MV) * count);
    memcpy(m_mvds + offset, src.m_mvds, sizeof(MV) * count);
    memcpy(m_refIndices + offset, src.m_refIndices, count);
}

void TComCUMvField::copyTo(TComCUMvField& dst, uint32_t offset) const
{
    copyTo(dst, offset, 0, m_numParts);
}

// The offset is where this field's unit 0 lies in dst, so `first` counts on both sides: offset 64,
// first 16, count 16 copies units 16..31 to 80..95.
void TComCUMvField::copyTo(TComCUMvField& dst, uint32_t offset, uint32_t first, uint32_t count) const
{
    memcpy(dst.m_mvs + offset + first, m_mvs + first, sizeof(MV) * count);
    memcpy(dst.m_mvds + offset + first, m_mvds + first, sizeof(MV) * count);
    memcpy(dst.m_refIndices + offset + first, m_refIndices + first, count);
}

void TComCUMvField::setAllMv(const MV& mv, PartSize partSize, uint32_t partAddr, uint32_t depth, int partIdx)
{
    fillPU(m_mvs, mv, partSize, partAddr, unitsOfDepth(depth), partIdx);
}

void TComCUMvField::setAllMvd(const MV& mvd, PartSize partSize, uint32_t partAddr, uint32_t depth, int partIdx)
{
    fillPU(m_mvds, mvd, partSize, partAddr, unitsOfDepth(depth), partIdx);
}

void TComCUMvField::setAllRefIdx(int refIdx, PartSize partSize, uint32_t partAddr, uint32_t depth, int partIdx)
{
    fillPU(m_refIndices, (int8_t)refIdx, partSize, partAddr, unitsOfDepth(depth), partIdx);
}

// The vector differences keep their old values; setAllMvd changes those.
void TComCUMvField::setAllMvField(const TComMvField& field, PartSize partSize, uint32_t partAddr, uint32_t depth, int partIdx)
{
    setAllMv(field.vec, partSize, partAddr, depth, partIdx);
    setAllRefIdx(field.refIndex, partSize, partAddr, depth, partIdx);
}

} // namespace ovra
