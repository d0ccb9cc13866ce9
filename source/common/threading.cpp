// Threads, events and the processor count over the C++ standard library.
#include "threading.h"

#include <cerrno>
#ifdef __linux__
#include <sched.h>
#endif
#include <chrono>
#include <system_error>

#if defined(__linux__)
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace ovra {

namespace {

// Starts still allowed before Thread::start fails; negative = unlimited.
std::atomic<int> s_startsAllowed(-1);

// Takes one start from the test limit; false when the limit is used up.
bool takeStartAllowance()
{
    int allowed = s_startsAllowed.load();
    while (allowed >= 0)
    {
        if (allowed == 0)
            return false;
        if (s_startsAllowed.compare_exchange_weak(allowed, allowed - 1))
            return true;
    }
    return true;
}

} // namespace

Thread::~Thread()
{
    stop();
}

bool Thread::start()
{
    if (m_thread.joinable() || !takeStartAllowance())
        return false;
    try
    {
        m_thread = std::thread(&Thread::threadMain, this);
    }
    catch (const std::system_error&)
    {
        return false;
    }
    return true;
}

void Thread::stop()
{
    if (m_thread.joinable())
        m_thread.join();
}

void Thread::failStartsAfter(int count)
{
    s_startsAllowed.store(count < 0 ? -1 : count);
}

void lowerThreadPriority()
{
#if defined(__linux__)
    // On Linux the nice value belongs to each thread; one step up from the current value makes the
    // thread yield to the normal-priority threads of the process. Failure leaves the priority as is.
    const int belowNormalStep = 1;
    pid_t tid = (pid_t)syscall(SYS_gettid);
    errno = 0;
    int nice = getpriority(PRIO_PROCESS, (id_t)tid);
    if (errno == 0 && nice < 19)
        setpriority(PRIO_PROCESS, (id_t)tid, nice + belowNormalStep);
#endif
}

void Event::wait()
{
    std::unique_lock<std::mutex> guard(m_mutex);
    m_condition.wait(guard, [this] { return m_signalled; });
    m_signalled = false;
}

bool Event::timedWait(uint32_t milliseconds)
{
    std::unique_lock<std::mutex> guard(m_mutex);
    if (!m_condition.wait_for(guard, std::chrono::milliseconds(milliseconds), [this] { return m_signalled; }))
        return false;
    m_signalled = false;
    return true;
}

void ConditionWait::notifyAll()
{
    {
        std::lock_guard<std::mutex> guard(m_mutex);
    }
    m_condition.notify_all();
}

void Event::trigger()
{
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_signalled = true;
    }
    m_condition.notify_one();
}

int getCpuCount()
{
#ifdef __linux__
    // The processors this process may run on (taskset, cgroup cpusets), not all the machine has.
    cpu_set_t allowed;
    if (!sched_getaffinity(0, sizeof(allowed), &allowed) && CPU_COUNT(&allowed) > 0)
        return CPU_COUNT(&allowed);
#endif
    unsigned count = std::thread::hardware_concurrency();
    return count ? (int)count : 1;
}

} // namespace ovra
