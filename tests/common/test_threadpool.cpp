// The worker pool: sharing, start-up fallback, provider order, flush and shutdown.
#include "thread_helpers.h"
#include "threadpool.h"

#include <gtest/gtest.h>

#include <atomic>
#ifdef __linux__
#include <sched.h>
#endif
#include <string>
#include <vector>

using namespace ovra;

namespace {

// Gives `jobs` jobs, recording in `order` which provider did each.
class CountingProvider : public JobProvider
{
public:
    // The list and its lock are held by reference and can be shared by several providers, so both
    // must outlive them.
    CountingProvider(ThreadPool* pool, int jobs, int id, std::vector<int>& order, Lock& orderLock)
        : JobProvider(pool), m_jobsLeft(jobs), m_id(id), m_order(order), m_orderLock(orderLock) {}

    bool findJob() override
    {
        int32_t left = m_jobsLeft.load();
        // A failed exchange reloads `left`, so the loop retries with the current count. If two
        // workers both see 1, one takes the job and the other reloads 0 and returns false.
        while (left > 0)
            if (m_jobsLeft.compare_exchange_weak(left, left - 1))
            {
                // The job is counted off before it is recorded, so `m_jobsLeft` can read 0 while
                // the last entry is still being added. Tests flush the provider before they read
                // the list.
                ScopedLock guard(m_orderLock);
                m_order.push_back(m_id);
                return true;
            }
        return false;
    }

    std::atomic<int32_t> m_jobsLeft;

private:
    int               m_id;
    std::vector<int>& m_order;
    Lock&             m_orderLock;
};

// Has one job, which holds its worker until `m_release` is triggered.
class BlockingProvider : public JobProvider
{
public:
    explicit BlockingProvider(ThreadPool* pool) : JobProvider(pool) {}

    bool findJob() override
    {
        if (m_done)
            return false;
        // Tells the test that the worker is now held here, so the provider list can be rearranged
        // without jobs being taken.
        m_entered.trigger();
        m_release.wait();
        m_done = true;
        return true;
    }

    Event             m_entered;
    Event             m_release;
    std::atomic<bool> m_done{false};
};

// Always has another job; counts the workers inside findJob and the jobs done.
class EndlessProvider : public JobProvider
{
public:
    explicit EndlessProvider(ThreadPool* pool) : JobProvider(pool) {}

    bool findJob() override
    {
        ++m_inside;
        // The pause keeps workers inside for most of the time, so a flush or release that returned
        // too early would likely see a nonzero `m_inside`.
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        ++m_jobs;
        --m_inside;
        return true;
    }

    std::atomic<int> m_inside{0};
    std::atomic<int> m_jobs{0};
};

class ThreadPoolTest : public ::testing::Test
{
protected:
    // Runs even when a failed ASSERT left the test early, so a start limit cannot leak into the
    // next test.
    void TearDown() override
    {
        Thread::failStartsAfter(-1);
        EXPECT_EQ(ThreadPool::getThreadPool(), nullptr) << "a test left a pool reference behind";
    }
};

} // namespace

#ifdef __linux__
// A default pool has one worker per processor the process may use: under a two-processor mask,
// two (the workers inherit the mask of the thread that starts them).
TEST_F(ThreadPoolTest, DefaultSizeFollowsTheAffinityMask)
{
    cpu_set_t original;
    ASSERT_EQ(sched_getaffinity(0, sizeof(original), &original), 0);
    if (CPU_COUNT(&original) < 2)
        GTEST_SKIP() << "fewer than two processors allowed";
    cpu_set_t two;
    CPU_ZERO(&two);
    for (int cpu = 0, picked = 0; cpu < CPU_SETSIZE && picked < 2; cpu++)
        if (CPU_ISSET(cpu, &original))
        {
            CPU_SET(cpu, &two);
            picked++;
        }
    ASSERT_EQ(sched_setaffinity(0, sizeof(two), &two), 0);
    EXPECT_EQ(getCpuCount(), 2);
    ThreadPool* pool = ThreadPool::allocThreadPool(0);
    EXPECT_EQ(pool->getThreadCount(), 2);
    pool->release();
    ASSERT_EQ(sched_setaffinity(0, sizeof(original), &original), 0);
    EXPECT_EQ(getCpuCount(), CPU_COUNT(&original));
}
#endif

TEST_F(ThreadPoolTest, SecondAllocSharesThePoolAndItsThreadCount)
{
    struct Case { int first, second, expected; };
    const Case cases[] = {
        {0, 3, getCpuCount()},   // 0 = one worker per logical processor
        {3, 0, 3},
        {2, 5, 2},
    };
    // The first request fixes the thread count and later ones only add a reference: 2 then 5 stays
    // at 2. Each alloc needs its own release, and the pool goes away with the last.
    for (const Case& c : cases)
    {
        ThreadPool* pool = ThreadPool::allocThreadPool(c.first);
        ThreadPool* again = ThreadPool::allocThreadPool(c.second);
        EXPECT_EQ(again, pool);
        EXPECT_EQ(ThreadPool::getThreadPool(), pool);
        EXPECT_EQ(again->getThreadCount(), c.expected) << c.first << " then " << c.second;
        pool->release();
        EXPECT_EQ(ThreadPool::getThreadPool(), pool) << "one reference is still held";
        again->release();
        EXPECT_EQ(ThreadPool::getThreadPool(), nullptr);
    }
}

TEST_F(ThreadPoolTest, FailedWorkerStartFallsBackToTheWorkersThatStarted)
{
    struct Case { int asked, startsAllowed; const char* warning; };
    const Case cases[] = {
        {4, 2, "ovra [warning]: unable to start pool thread 3 of 4, continuing with 2 threads\n"},
        {3, 0, "ovra [warning]: unable to start pool thread 1 of 3, continuing with 0 threads\n"},
    };
    for (const Case& c : cases)
    {
        // The first allowed start is the runner thread of finishesWithin.
        Thread::failStartsAfter(1 + c.startsAllowed);
        testing::internal::CaptureStderr();
        ThreadPool* pool = nullptr;
        // The time bound turns a start-up that waits for workers that never started into a failure
        // instead of a hang.
        EXPECT_TRUE(finishesWithin([&] { pool = ThreadPool::allocThreadPool(c.asked); }));
        std::string printed = testing::internal::GetCapturedStderr();
        // The limit is lifted here because the later finishesWithin around release needs a thread
        // of its own.
        Thread::failStartsAfter(-1);
        ASSERT_NE(pool, nullptr);

        EXPECT_EQ(printed, c.warning);
        EXPECT_EQ(pool->getThreadCount(), c.startsAllowed);
        // With 0 workers nobody would take the jobs and the wait below could only time out.
        if (c.startsAllowed > 0)
        {
            // The remaining workers do all the work.
            std::vector<int> order;
            Lock orderLock;
            CountingProvider provider(pool, 50, 0, order, orderLock);
            provider.enqueue();
            EXPECT_TRUE(waitUntil([&] { return provider.m_jobsLeft == 0; }));
            // A worker may still be inside findJob after the count reaches 0, and the provider is
            // about to go out of scope.
            provider.flush();
        }
        EXPECT_TRUE(finishesWithin([pool] { pool->release(); }));
    }

    // Once threads can be created again, a new pool gets all it asks for.
    ThreadPool* pool = ThreadPool::allocThreadPool(3);
    EXPECT_EQ(pool->getThreadCount(), 3);
    pool->release();
}

TEST_F(ThreadPoolTest, EarlierProviderIsServedFirst)
{
    // A single worker makes the order of jobs depend on the provider list alone.
    ThreadPool* pool = ThreadPool::allocThreadPool(1);
    ASSERT_EQ(pool->getThreadCount(), 1);
    BlockingProvider blocker(pool);
    blocker.enqueue();
    ASSERT_TRUE(blocker.m_entered.timedWait(5000));

    // While the only worker is held, arrange the list as blocker, first, second.
    std::vector<int> order;
    Lock orderLock;
    CountingProvider first(pool, 5, 1, order, orderLock);
    CountingProvider second(pool, 5, 2, order, orderLock);
    // Enqueuing appends, so the list is first blocker, second, first. Taking `second` out and
    // adding it again moves it behind `first`, which shows that list position decides, not the
    // order of first arrival.
    second.enqueue();
    first.enqueue();
    second.dequeue();
    second.enqueue();
    blocker.m_release.trigger();

    EXPECT_TRUE(waitUntil([&] { return second.m_jobsLeft == 0; }));
    blocker.flush();
    first.flush();
    second.flush();
    // All of `first` comes before any of `second`, so the worker looks from the head of the list
    // again after each job instead of taking turns.
    EXPECT_EQ(order, std::vector<int>({1, 1, 1, 1, 1, 2, 2, 2, 2, 2}));
    pool->release();
}

TEST_F(ThreadPoolTest, FlushLeavesNoWorkerInsideTheProvider)
{
    ThreadPool* pool = ThreadPool::allocThreadPool(4);
    EndlessProvider provider(pool);
    provider.enqueue();
    ASSERT_TRUE(waitUntil([&] { return provider.m_jobs >= 20; }));

    provider.flush();
    EXPECT_EQ(provider.m_inside, 0);
    int jobsAtFlush = provider.m_jobs;
    // At about 200 microseconds a job, 20 ms is enough for a worker still using the provider to
    // raise the count many times.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(provider.m_jobs, jobsAtFlush) << "a worker still found the flushed provider";

    // Flushing a provider that is not in the list returns at once.
    provider.flush();
    pool->release();
}

TEST_F(ThreadPoolTest, ReleaseDoesNotWaitForWorkThatNeverEnds)
{
    ThreadPool* pool = ThreadPool::allocThreadPool(3);
    EndlessProvider provider(pool);
    provider.enqueue();
    ASSERT_TRUE(waitUntil([&] { return provider.m_jobs >= 10; }));

    // The provider is still enqueued and its findJob keeps returning true, so the workers have to
    // notice the shutdown between jobs rather than when work runs out.
    EXPECT_TRUE(finishesWithin([pool] { pool->release(); }));
    EXPECT_EQ(provider.m_inside, 0) << "workers are joined before release returns";
}
