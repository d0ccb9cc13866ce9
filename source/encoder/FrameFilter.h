// The in-loop stage behind the CTU rows of one frame encoder: filters the reconstructed picture
// row by row, extends the picture borders of every row that is final and announces it to the
// frame encoders that use the picture as a reference.
#ifndef OVRA_FRAMEFILTER_H
#define OVRA_FRAMEFILTER_H

#include "TComLoopFilter.h"
#include "TEncSampleAdaptiveOffset.h"
#include "threadpool.h"
#include "threading.h"

#include <atomic>
#include <cstdint>

namespace ovra {

class TComPic;
class TEncEntropy;
class TEncSbac;
class TEncTop;

class FrameFilter : public JobProvider
{
public:
    explicit FrameFilter(ThreadPool* pool) : JobProvider(pool) {}

    // False when the in-loop filters cannot get their memory. SAO measures its syntax with the
    // entropy object and coder of the frame encoder's first row, which the SAO of a picture may
    // use once that row is compressed.
    bool init(TEncTop* top, int rowCount, TEncEntropy* entropy = nullptr, TEncSbac* coder = nullptr);

    // Prepares the picture; with `usePool` the rows are filtered by pool workers as they become
    // ready, otherwise at once on the thread that makes them ready.
    void start(TComPic* pic, bool usePool);

    // CTU rows the filter must stay behind the compressed rows: the in-loop filters of a row
    // change samples of the row above, which the row below still reads unfiltered.
    int getRowLag() const { return m_rowLag; }

    // Luma lines of a row's upper part (--ref-wait-lines), final while the rest waits for the row
    // below: those that the next row's deblocking leaves alone, one fewer with --early-ref-rows
    // (the SAO of the last of them reads a line whose vertical edges wait for the row below).
    int upperLines() const { return (int)g_maxCUHeight - (m_earlyRows ? 5 : 4); }

    // Rows up to and including `row` may be filtered (a smaller row than before changes nothing).
    void enqueueRow(int row);

    // Filters the next ready row, if no other worker is filtering.
    bool findJob() override;

    // Filters one row; rows come strictly in order. With no in-loop filter a row is final as
    // soon as it is compressed; otherwise filtering row r completes row r - 1. Once the picture
    // is abandoned (or a row runs out of memory) every row passes without work.
    void processRow(int row);

    // The picture in hand will not be coded: its remaining rows pass without being filtered.
    void abandon() { m_abandoned = true; }
    // The picture was abandoned, or a row ran out of memory.
    bool abandoned() const { return m_abandoned.load(); }

    // With the pool: waits until the last row is filtered and leaves the pool.
    void wait();

    // Picture-based SAO, once every row is filtered: decides and applies it, restores PCM and
    // lossless CUs, and only then extends and announces the rows, which the filter withheld so
    // that no other frame encoder reads the picture before its SAO.
    void processSaoPicture();

    // SAO takes part in the filter: the picture needs SAO parameter storage sized by m_sao.
    bool usesSao() const { return m_saoEnabled; }

    // Waits until no worker is inside the filter.
    void destroy();

    // Microseconds spent filtering and extending rows since the encoder started.
    int64_t getElapsedTime() const { return m_elapsedTime.load(); }

    // SAO estimation and filtering; its lambdas and picture depth are set per picture by the frame
    // encoder before the rows are filtered.
    TEncSampleAdaptiveOffset m_sao;

private:
    void xFilterRow(int row);
    // Applies SAO to a row whose parameters are decided and whose row below is deblocked, then
    // restores its PCM and lossless CUs.
    void xSaoRow(int row);
    // The same in two steps (--ref-wait-lines): the upper part once the row's parameters are
    // decided, the rest (and the restoration) once the row below is deblocked.
    void xSaoRowUpper(int row);
    void xSaoRowLower(int row);

    // Extends the left and right margins of a final row (and the top or bottom margin at the
    // picture's edges) and announces it.
    void xFinishRow(int row);
    // The same for luma lines firstLine .. endLine - 1 of the row; the row counts as final once
    // its last line is.
    void xFinishLines(int row, int firstLine, int endLine);

    TEncTop* m_top = nullptr;
    TComPic* m_pic = nullptr;
    bool     m_loopFilter = false;
    TComLoopFilter m_deblock;
    bool     m_saoEnabled = false;
    bool     m_saoLcuBasedOptimization = false;  // per CTU row; otherwise once per picture
    bool     m_saoLcuBoundary = false;           // statistics of the margins before deblocking
    TEncEntropy* m_entropy = nullptr;
    TEncSbac*    m_rdGoOnSbacCoder = nullptr;
    bool     m_usePool = false;
    bool     m_splitRows = false;                // rows finished in two parts (--ref-wait-lines)
    bool     m_earlyRows = false;                // the upper part filtered without the row below (--early-ref-rows)
    int      m_rowLag = 0;
    int      m_rowCount = 0;

    std::atomic<int32_t> m_busy{0};
    std::atomic<int32_t> m_lastReadyRow{-1};
    std::atomic<int32_t> m_lastFilteredRow{-1};
    std::atomic<int64_t> m_elapsedTime{0};
    std::atomic<bool>    m_abandoned{false};
    Event m_doneEvent;
};

} // namespace ovra

#endif // OVRA_FRAMEFILTER_H
