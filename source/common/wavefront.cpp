// Row bitmaps of the wavefront provider; row r is bit r % 64 of word r / 64.
#include "wavefront.h"

#include <new>

namespace ovra {

namespace {

// Tracks rows in two atomic bitmaps; a row runs only when its bit is set in both. init must
// succeed before rows are queued or enabled. findJob scans upwards from row 0, claims a row by
// clearing its queued bit and runs it on the calling thread, leaving the enabled bit set.
const int BITS_PER_WORD = 64;

uint64_t rowBit(int row) { return (uint64_t)1 << (row % BITS_PER_WORD); }

void setBit(std::atomic<uint64_t>& word, uint64_t bit)
{
    uint64_t old = word.load();
    // A failed exchange refreshes old, so bits set meanwhile by other threads survive the retry.
    while (!atomicCompareExchange64(word, old, old | bit))
    {
    }
}

// The word must be nonzero: the builtin is undefined for 0.
int lowestSetBit(uint64_t word) { return __builtin_ctzll(word); }

} // namespace

bool WaveFront::init(int numRows)
{
    m_numRows = numRows;
    if (!m_pool)
        return false;
    // Rounds up: 130 rows need 3 words.
    m_numWords = (numRows + BITS_PER_WORD - 1) / BITS_PER_WORD;
    m_queuedBitmap.reset(new (std::nothrow) BitmapWord[m_numWords]);
    m_enabledBitmap.reset(new (std::nothrow) BitmapWord[m_numWords]);
    if (!m_queuedBitmap || !m_enabledBitmap)
        return false;
    for (int w = 0; w < m_numWords; w++)
    {
        m_queuedBitmap[w] = 0;
        m_enabledBitmap[w] = 0;
    }
    return true;
}

void WaveFront::enqueueRow(int row)
{
    // The bit is set before the poke so that the woken worker can find the row.
    setBit(m_queuedBitmap[row / BITS_PER_WORD], rowBit(row));
    m_pool->pokeIdleThread();
}

void WaveFront::enableRow(int row)
{
    setBit(m_enabledBitmap[row / BITS_PER_WORD], rowBit(row));
}

void WaveFront::clearEnabledRowMask()
{
    for (int w = 0; w < m_numWords; w++)
        m_enabledBitmap[w] = 0;
}

bool WaveFront::checkHigherPriorityRow(int row) const
{
    int lastWord = row / BITS_PER_WORD;
    for (int w = 0; w < lastWord; w++)
        if (m_queuedBitmap[w].load())
            return true;
    // The mask keeps the lower rows of this word: row 70 tests bits 0 to 5, rows 64 to 69.
    return (m_queuedBitmap[lastWord].load() & (rowBit(row) - 1)) != 0;
}

bool WaveFront::findJob()
{
    for (int w = 0; w < m_numWords; w++)
    {
        uint64_t queued = m_queuedBitmap[w].load();
        while (queued)
        {
            int bitIndex = lowestSetBit(queued);
            uint64_t bit = (uint64_t)1 << bitIndex;
            if (!(m_enabledBitmap[w].load() & bit))
                return false;
            // Whoever clears the bit owns the row; on a lost race `queued` holds the new word.
            if (atomicCompareExchange64(m_queuedBitmap[w], queued, queued & ~bit))
            {
                // An event trigger wakes one sleeper and triggers close together wake no more,
                // so each worker that takes a row passes the wake-up on while rows are ready.
                if (xLowestQueuedRowEnabled())
                    m_pool->pokeIdleThread();
                processRow(w * BITS_PER_WORD + bitIndex);
                return true;
            }
        }
    }
    return false;
}

bool WaveFront::xLowestQueuedRowEnabled() const
{
    for (int w = 0; w < m_numWords; w++)
        if (uint64_t queued = m_queuedBitmap[w].load())
            return (m_enabledBitmap[w].load() & (queued & (~queued + 1))) != 0;
    return false;
}

} // namespace ovra
