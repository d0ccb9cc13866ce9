// Wavefront row bitmaps: search order, blocking, several words, and rows run from many providers.
#include "thread_helpers.h"
#include "wavefront.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <vector>

using namespace ovra;

namespace {

// Records the rows it runs; the tests call findJob() themselves (the provider is never enqueued).
class RecordingWaveFront : public WaveFront
{
public:
    explicit RecordingWaveFront(ThreadPool* pool) : WaveFront(pool) {}
    void processRow(int row) override { m_rows.push_back(row); }
    std::vector<int> m_rows;
};

class WaveFrontTest : public ::testing::Test
{
protected:
    void SetUp() override { m_pool = ThreadPool::allocThreadPool(2); }
    void TearDown() override { m_pool->release(); }
    ThreadPool* m_pool = nullptr;
};

} // namespace

TEST_F(WaveFrontTest, InitNeedsAPool)
{
    RecordingWaveFront withoutPool(nullptr);
    EXPECT_FALSE(withoutPool.init(4));
    RecordingWaveFront withPool(m_pool);
    EXPECT_TRUE(withPool.init(4));
    EXPECT_FALSE(withPool.findJob()) << "rows start neither queued nor enabled";
}

TEST_F(WaveFrontTest, QueuedRowThatIsNotEnabledBlocksTheRowsAfterIt)
{
    RecordingWaveFront wave(m_pool);
    ASSERT_TRUE(wave.init(4));
    wave.enqueueRow(0);
    wave.enqueueRow(2);
    wave.enableRow(2);
    EXPECT_FALSE(wave.findJob());
    EXPECT_TRUE(wave.m_rows.empty()) << "row 2 must not overtake row 0";

    wave.enableRow(0);
    EXPECT_TRUE(wave.findJob());
    EXPECT_TRUE(wave.findJob());
    EXPECT_FALSE(wave.findJob());
    EXPECT_EQ(wave.m_rows, std::vector<int>({0, 2}));
}

TEST_F(WaveFrontTest, ClearedEnableMaskStopsQueuedRows)
{
    RecordingWaveFront wave(m_pool);
    ASSERT_TRUE(wave.init(3));
    wave.enableRow(1);
    wave.clearEnabledRowMask();
    wave.enqueueRow(1);
    EXPECT_FALSE(wave.findJob());
    wave.enableRow(1);
    EXPECT_TRUE(wave.findJob());
    EXPECT_EQ(wave.m_rows, std::vector<int>({1}));
}

TEST_F(WaveFrontTest, RowsBeyond64UseLaterWordsInOrder)
{
    RecordingWaveFront wave(m_pool);
    ASSERT_TRUE(wave.init(130));
    const std::vector<int> rows = {0, 63, 64, 127, 128, 129};
    for (auto it = rows.rbegin(); it != rows.rend(); ++it)
    {
        wave.enableRow(*it);
        wave.enqueueRow(*it);
    }
    while (wave.findJob())
    {
    }
    EXPECT_EQ(wave.m_rows, rows);

    // A blocked row in the second word stops the search there as well.
    wave.enqueueRow(70);
    wave.enableRow(129);
    wave.enqueueRow(129);
    EXPECT_FALSE(wave.findJob());
}

TEST_F(WaveFrontTest, HigherPriorityRowIsSeenInEitherWord)
{
    struct Case { std::vector<int> queued; bool expected; };
    const Case cases[] = {
        {{}, false},
        {{0}, true},
        {{63}, true},
        {{64}, true},
        {{69}, true},
        {{70}, false},       // the row itself does not count
        {{71, 127}, false},
        {{128}, false},
        {{129, 5}, true},
    };
    for (const Case& c : cases)
    {
        RecordingWaveFront wave(m_pool);
        ASSERT_TRUE(wave.init(130));
        for (int row : c.queued)
            wave.enqueueRow(row);   // queued only, never enabled
        EXPECT_EQ(wave.checkHigherPriorityRow(70), c.expected) << "first queued row " << (c.queued.empty() ? -1 : c.queued[0]);
    }
}

namespace {

// A picture-like grid of cells coded as a wavefront: a row may code column x once the row above has
// finished column x + 1, hands itself back when it catches up with the row above or a lower row is
// waiting, and enqueues the row below when it is two cells ahead of it.
class GridWaveFront : public WaveFront
{
public:
    GridWaveFront(ThreadPool* pool, int numRows, int numCols)
        : WaveFront(pool), m_numCols(numCols), m_rowState(new RowState[numRows]), m_cellRuns(new std::atomic<int>[numRows * numCols])
    {
    }

    // Resets all counts and starts the picture with row 0.
    void startPicture()
    {
        for (int row = 0; row < m_numRows; row++)
        {
            m_rowState[row].completed = 0;
            m_rowState[row].finishes = 0;
            m_rowState[row].active = false;
        }
        for (int cell = 0; cell < m_numRows * m_numCols; cell++)
            m_cellRuns[cell] = 0;
        m_rowsFinished = 0;
        m_dependencyViolations = 0;

        clearEnabledRowMask();
        enqueue();
        for (int row = 0; row < m_numRows; row++)
            enableRow(row);
        m_rowState[0].active = true;
        enqueueRow(0);
    }

    void processRow(int row) override
    {
        RowState& current = m_rowState[row];
        for (;;)
        {
            int col = current.completed;
            if (row > 0 && m_rowState[row - 1].completed < std::min(col + 2, m_numCols))
                ++m_dependencyViolations;
            ++m_cellRuns[row * m_numCols + col];
            busyWork();
            int completed = atomicAdd(current.completed, 1);

            if (completed >= 2 && row + 1 < m_numRows)
            {
                RowState& below = m_rowState[row + 1];
                ScopedLock guard(below.lock);
                if (!below.active && completed >= below.completed + 2)
                {
                    below.active = true;
                    enqueueRow(row + 1);
                }
            }
            if (completed == m_numCols)
            {
                ++current.finishes;
                if (atomicAdd(m_rowsFinished, 1) == m_numRows)
                    m_pictureDone.trigger();
                return;
            }

            ScopedLock guard(current.lock);
            // Near the end of the row the row above is already complete, so neither reason applies;
            // stopping there would leave the row with no one to enqueue it again.
            bool behindAbove = row > 0 && completed < m_numCols - 1 && m_rowState[row - 1].completed < completed + 2;
            bool lowerRowWaits = completed < m_numCols - 1 && checkHigherPriorityRow(row);
            if (behindAbove || lowerRowWaits)
            {
                current.active = false;
                return;
            }
        }
    }

    // Whether every cell ran exactly once, every row finished once and no cell ran too early.
    ::testing::AssertionResult checkPicture() const
    {
        for (int cell = 0; cell < m_numRows * m_numCols; cell++)
            if (m_cellRuns[cell] != 1)
                return ::testing::AssertionFailure() << "cell " << cell << " ran " << m_cellRuns[cell] << " times";
        for (int row = 0; row < m_numRows; row++)
            if (m_rowState[row].finishes != 1)
                return ::testing::AssertionFailure() << "row " << row << " finished " << m_rowState[row].finishes << " times";
        if (m_dependencyViolations)
            return ::testing::AssertionFailure() << m_dependencyViolations << " cells ran before the row above allowed";
        return ::testing::AssertionSuccess();
    }

    Event m_pictureDone;

private:
    struct RowState
    {
        Lock                 lock;        // guards `active` and the hand-over to this row
        bool                 active = false;
        std::atomic<int32_t> completed{0};
        std::atomic<int>     finishes{0};
    };

    static void busyWork()
    {
        volatile int sink = 0;
        for (int i = 0; i < 200; i++)
            sink = sink + i;
    }

    int                                  m_numCols;
    std::unique_ptr<RowState[]>          m_rowState;
    std::unique_ptr<std::atomic<int>[]>  m_cellRuns;
    std::atomic<int32_t>                 m_rowsFinished{0};
    std::atomic<int>                     m_dependencyViolations{0};
};

} // namespace

TEST(WaveFrontStress, ManyProvidersRunEveryRowExactlyOnce)
{
    const int numProviders = 4, numRows = 70, numCols = 6, numPictures = 100;
    ThreadPool* pool = ThreadPool::allocThreadPool(4);
    std::vector<std::unique_ptr<GridWaveFront>> providers;
    for (int i = 0; i < numProviders; i++)
    {
        providers.emplace_back(new GridWaveFront(pool, numRows, numCols));
        ASSERT_TRUE(providers.back()->init(numRows));
    }

    for (int picture = 0; picture < numPictures; picture++)
    {
        for (auto& provider : providers)
            provider->startPicture();
        for (size_t i = 0; i < providers.size(); i++)
        {
            ASSERT_TRUE(providers[i]->m_pictureDone.timedWait(10000)) << "provider " << i << " stalled in picture " << picture;
            providers[i]->flush();
            EXPECT_TRUE(providers[i]->checkPicture()) << "provider " << i << ", picture " << picture;
        }
    }
    pool->release();
}

namespace {

// Row 0 runs until row 1 has started (or a time-out passes), so both must run at once.
class OverlappingRowsWaveFront : public WaveFront
{
public:
    explicit OverlappingRowsWaveFront(ThreadPool* pool) : WaveFront(pool) {}
    void processRow(int row) override
    {
        if (row == 1)
            m_rowOneStarted = true;
        else
            m_overlapped = waitUntil([this] { return m_rowOneStarted.load(); }, 3000);
        m_rowsRun++;
    }
    std::atomic<bool> m_rowOneStarted{false};
    std::atomic<bool> m_overlapped{false};
    std::atomic<int>  m_rowsRun{0};
};

} // namespace

// Two ready rows and a single wake-up (the triggers of one event close together wake no more than
// one worker): the worker that takes the first row must wake another for the second.
TEST(WaveFrontWakeUp, ATakenRowWakesAWorkerForTheNextReadyRow)
{
    ThreadPool* pool = ThreadPool::allocThreadPool(2);
    {
        OverlappingRowsWaveFront wave(pool);
        ASSERT_TRUE(wave.init(2));
        wave.enableRow(0);
        wave.enableRow(1);
        // Queued while the provider is not in the pool's list: the wake-ups find nothing to do.
        wave.enqueueRow(0);
        wave.enqueueRow(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        wave.enqueue();  // one wake-up
        EXPECT_TRUE(waitUntil([&] { return wave.m_rowsRun.load() == 2; }, 10000));
        EXPECT_TRUE(wave.m_overlapped) << "row 1 waited for the worker of row 0";
        wave.dequeue();
        wave.flush();
    }
    pool->release();
}
