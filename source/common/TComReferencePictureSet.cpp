/*
 * Keeps the parallel entry arrays of a reference picture set in step, so that one index is one
 * picture in the deltas, used flags and POCs, and owns the counted array of candidate sets.
 */
#include "TComReferencePictureSet.h"

#include <utility>

namespace ovra {

void TComReferencePictureSet::addPicture(int poc, int delta, bool used)
{
    const int i = m_entryCount++;
    m_pocs[i] = poc;
    m_pocDeltas[i] = delta;
    m_usedByCurrent[i] = used;
    if (delta < 0)
        m_negativeCount++;
    else
        m_positiveCount++;
}

void TComReferencePictureSet::sortDeltaPOC()
{
    // The absolute POCs travel with their deltas as well, so that entry i stays one picture.
    for (int j = 1; j < m_entryCount; j++)
    {
        for (int k = j; k > 0 && m_pocDeltas[k - 1] > m_pocDeltas[k]; k--)
            swapEntries(k - 1, k);
    }
    // The ascending sort put the negatives in front, farthest first: -4, -1, 2 becomes -1, -4, 2.
    // This relies on m_negativeCount matching the entries.
    for (int lo = 0, hi = m_negativeCount - 1; lo < hi; lo++, hi--)
        swapEntries(lo, hi);
}

void TComReferencePictureSet::swapEntries(int a, int b)
{
    std::swap(m_pocDeltas[a], m_pocDeltas[b]);
    std::swap(m_usedByCurrent[a], m_usedByCurrent[b]);
    std::swap(m_pocs[a], m_pocs[b]);
}

void TComRPSList::create(int count)
{
    destroy();
    if (count <= 0)
        return;
    m_sets = new TComReferencePictureSet[count];
    m_count = count;
}

void TComRPSList::destroy()
{
    delete[] m_sets;
    m_sets = nullptr;
    m_count = 0;
}

} // namespace ovra
