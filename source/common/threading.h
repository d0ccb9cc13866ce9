// The platform layer: threads, events, locks, atomics, yielding and the processor count.
// Every other file reaches the operating system's threading facilities through this header.
#ifndef OVRA_THREADING_H
#define OVRA_THREADING_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace ovra {

// A thread that runs threadMain() of the derived object between start() and stop().
class Thread
{
public:
    Thread() = default;
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // Joins a thread that is still running.
    virtual ~Thread();

    virtual void threadMain() = 0;

    // Creates the thread; returns whether one was created (false when this object already runs one).
    bool start();

    // Waits for the thread to end; nothing happens when none was started.
    void stop();

    // Lets only the next `count` starts of the process succeed, so tests can see how callers survive a
    // failed start; a negative count removes the limit (the default).
    static void failStartsAfter(int count);

private:
    std::thread m_thread;
};

// Lowers the calling thread's scheduling priority below normal where the platform allows it.
void lowerThreadPriority();

// An auto-reset event: one trigger releases at most one waiter, and a trigger that finds nobody
// waiting is remembered (once) for the next wait.
class Event
{
public:
    void wait();

    // Waits at most `milliseconds`; returns whether the event was triggered.
    bool timedWait(uint32_t milliseconds);

    void trigger();

private:
    std::mutex              m_mutex;
    std::condition_variable m_condition;
    bool                    m_signalled = false;
};

// Lets any number of threads wait until a condition holds; each notifyAll wakes every waiter to
// re-check it, so no wake-up is lost to another waiter as it can be with an auto-reset Event.
class ConditionWait
{
public:
    template<typename Predicate>
    void waitUntil(Predicate holds)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_condition.wait(lock, holds);
    }

    // Call after making the condition true (taking the lock orders it before any re-check).
    void notifyAll();

private:
    std::mutex              m_mutex;
    std::condition_variable m_condition;
};

// A mutual-exclusion lock; ScopedLock holds it for the lifetime of a block.
class Lock
{
public:
    void acquire() { m_mutex.lock(); }
    void release() { m_mutex.unlock(); }

private:
    std::mutex m_mutex;
};

class ScopedLock
{
public:
    explicit ScopedLock(Lock& lock) : m_lock(lock) { m_lock.acquire(); }
    ~ScopedLock() { m_lock.release(); }
    ScopedLock(const ScopedLock&) = delete;
    ScopedLock& operator=(const ScopedLock&) = delete;

private:
    Lock& m_lock;
};

// Atomic add and subtract; both return the new value.
inline int32_t atomicAdd(std::atomic<int32_t>& value, int32_t amount) { return value.fetch_add(amount) + amount; }
inline int32_t atomicSub(std::atomic<int32_t>& value, int32_t amount) { return value.fetch_sub(amount) - amount; }

// Replaces `word` by `desired` if it still holds `expected`; otherwise loads its value into
// `expected`. Returns whether the exchange happened.
inline bool atomicCompareExchange64(std::atomic<uint64_t>& word, uint64_t& expected, uint64_t desired)
{
    return word.compare_exchange_strong(expected, desired);
}

// Gives the rest of the time slice to other threads; used between checks of waiting loops.
inline void GIVE_UP_TIME() { std::this_thread::yield(); }

// The number of logical processors the process may use (its affinity mask), at least 1.
int getCpuCount();

} // namespace ovra

#endif // OVRA_THREADING_H
