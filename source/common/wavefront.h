// A job provider whose jobs are numbered rows, handed out lowest first.
#ifndef OVRA_WAVEFRONT_H
#define OVRA_WAVEFRONT_H

#include "threadpool.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace ovra {

// Keeps two row bitmaps, queued and enabled. A worker takes the lowest queued row; if that row is
// not enabled yet the search stops there, so a row never overtakes a lower queued one.
class WaveFront : public JobProvider
{
public:
    explicit WaveFront(ThreadPool* pool) : JobProvider(pool) {}
    virtual ~WaveFront() = default;

    // Sizes both bitmaps for `numRows` rows, all clear; false without a pool or memory.
    bool init(int numRows);

    // Marks the row as waiting to run and wakes a worker.
    void enqueueRow(int row);

    // Allows a queued row to run (no worker is woken).
    void enableRow(int row);

    // Disables every row; only while no row of this provider runs.
    void clearEnabledRowMask();

    // Whether any row below `row` is queued, enabled or not.
    bool checkHigherPriorityRow(int row) const;

    // Takes the lowest queued row, if it is enabled, and runs processRow on it; first wakes
    // another worker when the next queued row can run too.
    bool findJob() override;

    virtual void processRow(int row) = 0;

protected:
    typedef std::atomic<uint64_t> BitmapWord;

    std::unique_ptr<BitmapWord[]> m_queuedBitmap;
    std::unique_ptr<BitmapWord[]> m_enabledBitmap;
    int m_numWords = 0;
    int m_numRows = 0;

private:
    // Whether the lowest queued row is enabled.
    bool xLowestQueuedRowEnabled() const;
};

} // namespace ovra

#endif // OVRA_WAVEFRONT_H
