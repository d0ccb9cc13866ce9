// The in-loop stage behind the CTU rows of one frame encoder: filters the reconstructed picture
// row by row, extends the picture borders of every row that is final and announces it to the
// frame encoders that use the picture as a reference.
#ifndef OVRA_FRAMEFILTER_H
#define OVRA_FRAMEFILTER_H

#include "threadpool.h"
#include "threading.h"

#include <atomic>
#include <cstdint>

namespace ovra {

class TComPic;
class TEncTop;

class FrameFilter : public JobProvider
{
public:
    explicit FrameFilter(ThreadPool* pool) : JobProvider(pool) {}

    void init(TEncTop* top, int rowCount);

    // Prepares the picture; with `usePool` the rows are filtered by pool workers as they become
    // ready, otherwise at once on the thread that makes them ready.
    void start(TComPic* pic, bool usePool);

    // CTU rows the filter must stay behind the compressed rows: the in-loop filters of a row
    // change samples of the row above, which the row below still reads unfiltered.
    int getRowLag() const { return m_rowLag; }

    // Rows up to and including `row` may be filtered (a smaller row than before changes nothing).
    void enqueueRow(int row);

    // Filters the next ready row, if no other worker is filtering.
    bool findJob() override;

    // Filters one row; rows come strictly in order. With no in-loop filter a row is final as
    // soon as it is compressed; otherwise filtering row r completes row r - 1.
    void processRow(int row);

    // With the pool: waits until the last row is final and leaves the pool.
    void wait();

    // Waits until no worker is inside the filter.
    void destroy();

    // Microseconds spent filtering and extending rows since the encoder started.
    int64_t getElapsedTime() const { return m_elapsedTime.load(); }

private:
    // Extends the left and right margins of a final row (and the top or bottom margin at the
    // picture's edges) and announces it.
    void xFinishRow(int row);

    TEncTop* m_top = nullptr;
    TComPic* m_pic = nullptr;
    bool     m_loopFilter = false;
    bool     m_usePool = false;
    int      m_rowLag = 0;
    int      m_rowCount = 0;

    std::atomic<int32_t> m_busy{0};
    std::atomic<int32_t> m_lastReadyRow{-1};
    std::atomic<int32_t> m_lastFilteredRow{-1};
    std::atomic<int64_t> m_elapsedTime{0};
    Event m_doneEvent;
};

} // namespace ovra

#endif // OVRA_FRAMEFILTER_H
