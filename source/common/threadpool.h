// The process-wide pool of worker threads and the job providers it serves.
#ifndef OVRA_THREADPOOL_H
#define OVRA_THREADPOOL_H

#include "threading.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace ovra {

class JobProvider;

// The worker pool shared by every encoder of the process. Workers walk the list of enqueued
// providers in enqueue order and ask each for one job, so earlier providers take precedence.
class ThreadPool
{
public:
    virtual void enqueueJobProvider(JobProvider& provider) = 0;
    virtual void dequeueJobProvider(JobProvider& provider) = 0;

    // Wakes at most one sleeping worker.
    virtual void pokeIdleThread() = 0;

    // Drops one reference; the last one stops the workers and destroys the pool.
    virtual void release() = 0;

    // The number of workers actually running (0 when none could be started).
    virtual int getThreadCount() const = 0;

    // Returns the process pool with one more reference, creating it with `threadCount` workers
    // (0 = one per logical processor) when there is none; an existing pool keeps its own count.
    static ThreadPool* allocThreadPool(int threadCount);

    // The process pool, or null.
    static ThreadPool* getThreadPool();

protected:
    ~ThreadPool() = default;
};

// An object with work for the pool. The owner must not free it while it is in the pool's list or
// a worker may be inside findJob(): flush() first.
class JobProvider
{
public:
    explicit JobProvider(ThreadPool* pool) : m_pool(pool) {}
    virtual ~JobProvider() = default;

    // Does at most one job on the calling worker; returns whether a job was done.
    virtual bool findJob() = 0;

    // Joins the pool's list and wakes a worker.
    void enqueue();

    // Leaves the pool's list and wakes a worker (the walk of a worker standing on this provider
    // ends early; the poke makes another worker walk the rest).
    void dequeue();

    // Leaves the list and waits until no worker is still inside this provider's findJob().
    void flush();

protected:
    ThreadPool* m_pool;

private:
    friend class ThreadPoolImpl;
    friend class PoolThread;

    // Links of the pool's list; only the pool changes them, under its lock.
    std::atomic<JobProvider*> m_nextProvider{nullptr};
    JobProvider*              m_prevProvider = nullptr;
};

class ThreadPoolImpl;

// One worker of the pool.
class PoolThread : public Thread
{
public:
    explicit PoolThread(ThreadPoolImpl& pool) : m_pool(pool) {}

    void threadMain() override;

private:
    friend class ThreadPoolImpl;

    // Wakes one sleeping worker of the process.
    static Event s_wakeEvent;

    // Workers of the process currently asleep on s_wakeEvent.
    static std::atomic<int32_t> s_sleepCount;

    ThreadPoolImpl&   m_pool;
    std::atomic<bool> m_dirty{false};   // set by a flush, cleared after each pass over the providers
    std::atomic<bool> m_idle{false};    // asleep on s_wakeEvent
    std::atomic<bool> m_exited{false};  // has left its loop
};

class ThreadPoolImpl : public ThreadPool
{
public:
    // Starts up to `threadCount` workers (0 = one per logical processor); when a start fails, keeps
    // the workers already started and warns.
    explicit ThreadPoolImpl(int threadCount);
    virtual ~ThreadPoolImpl();

    void enqueueJobProvider(JobProvider& provider) override;
    void dequeueJobProvider(JobProvider& provider) override;
    void pokeIdleThread() override;
    void release() override;
    int  getThreadCount() const override { return m_threadCount; }

    // Marks every awake worker dirty and waits until each has finished a pass over the providers.
    void flushWorkers();

    bool         isRunning() const { return m_running.load(); }
    JobProvider* firstProvider() const { return m_firstProvider.load(); }

private:
    friend class ThreadPool;

    // Stops the workers after the job each has in hand and joins them.
    void stop();

    static ThreadPoolImpl* s_instance;
    static Lock            s_instanceLock;   // guards s_instance and the reference count

    std::atomic<bool> m_running{true};
    int32_t           m_referenceCount = 1;
    int32_t           m_threadCount = 0;
    std::vector<std::unique_ptr<PoolThread>> m_threads;
    Lock              m_providerLock;
    std::atomic<JobProvider*> m_firstProvider{nullptr};
    JobProvider*      m_lastProvider = nullptr;
};

} // namespace ovra

#endif // OVRA_THREADPOOL_H
