// The worker pool: start-up, the worker loop, the provider list and shutdown.
#include "threadpool.h"

#include "ovra.h"

namespace ovra {

Event                PoolThread::s_wakeEvent;
std::atomic<int32_t> PoolThread::s_sleepCount(0);

ThreadPoolImpl* ThreadPoolImpl::s_instance = nullptr;
Lock            ThreadPoolImpl::s_instanceLock;

void PoolThread::threadMain()
{
    lowerThreadPriority();
    while (m_pool.isRunning())
    {
        // Each pass starts at the first provider, so providers enqueued earlier are served first.
        bool worked = false;
        for (JobProvider* provider = m_pool.firstProvider(); provider && !worked;
             provider = provider->m_nextProvider.load())
            worked = provider->findJob();
        m_dirty = false;
        if (worked)
            continue;

        m_idle = true;
        atomicAdd(s_sleepCount, 1);
        s_wakeEvent.wait();
        atomicSub(s_sleepCount, 1);
        m_idle = false;
    }
    m_exited = true;
}

ThreadPoolImpl::ThreadPoolImpl(int threadCount)
{
    int wanted = threadCount > 0 ? threadCount : getCpuCount();
    m_threads.reserve(wanted);
    for (int i = 0; i < wanted; i++)
    {
        auto worker = std::make_unique<PoolThread>(*this);
        if (!worker->start())
        {
            // Carry on with the workers that did start; a pool without any makes the encoder
            // work in single-thread mode.
            ovra_param_t logParam = {};
            logParam.logLevel = OVRA_LOG_WARNING;
            ovra_log(&logParam, OVRA_LOG_WARNING,
                     "unable to start pool thread %d of %d, continuing with %d threads\n", i + 1, wanted, i);
            break;
        }
        m_threads.push_back(std::move(worker));
    }
    m_threadCount = (int32_t)m_threads.size();

    // Every started worker goes to sleep once before the pool is handed out.
    while (PoolThread::s_sleepCount.load() < m_threadCount)
        GIVE_UP_TIME();
}

ThreadPoolImpl::~ThreadPoolImpl()
{
    stop();
}

void ThreadPoolImpl::stop()
{
    // Workers are not waited for to go idle first: a provider may still hold work that no one will
    // finish (a queued row never enabled, or endless work). Each worker completes the job in hand
    // and leaves; jobs not yet begun are abandoned.
    m_running = false;
    for (auto& worker : m_threads)
    {
        while (!worker->m_exited)
        {
            pokeIdleThread();
            GIVE_UP_TIME();
        }
        worker->stop();
    }
    m_threads.clear();
}

ThreadPool* ThreadPool::allocThreadPool(int threadCount)
{
    ScopedLock guard(ThreadPoolImpl::s_instanceLock);
    if (ThreadPoolImpl::s_instance)
        ThreadPoolImpl::s_instance->m_referenceCount++;
    else
        ThreadPoolImpl::s_instance = new ThreadPoolImpl(threadCount);
    return ThreadPoolImpl::s_instance;
}

ThreadPool* ThreadPool::getThreadPool()
{
    ScopedLock guard(ThreadPoolImpl::s_instanceLock);
    return ThreadPoolImpl::s_instance;
}

void ThreadPoolImpl::release()
{
    ScopedLock guard(s_instanceLock);
    if (--m_referenceCount > 0)
        return;
    s_instance = nullptr;
    delete this;
}

void ThreadPoolImpl::enqueueJobProvider(JobProvider& provider)
{
    ScopedLock guard(m_providerLock);
    // A provider already in the list stays where it is; linking it twice would make a cycle.
    if (provider.m_prevProvider || m_firstProvider.load() == &provider)
        return;
    provider.m_nextProvider = nullptr;
    provider.m_prevProvider = m_lastProvider;
    if (m_lastProvider)
        m_lastProvider->m_nextProvider = &provider;
    else
        m_firstProvider = &provider;
    m_lastProvider = &provider;
}

void ThreadPoolImpl::dequeueJobProvider(JobProvider& provider)
{
    ScopedLock guard(m_providerLock);
    if (!provider.m_prevProvider && m_firstProvider.load() != &provider)
        return;
    JobProvider* next = provider.m_nextProvider.load();
    if (provider.m_prevProvider)
        provider.m_prevProvider->m_nextProvider = next;
    else
        m_firstProvider = next;
    if (next)
        next->m_prevProvider = provider.m_prevProvider;
    else
        m_lastProvider = provider.m_prevProvider;
    provider.m_nextProvider = nullptr;
    provider.m_prevProvider = nullptr;
}

void ThreadPoolImpl::pokeIdleThread()
{
    PoolThread::s_wakeEvent.trigger();
}

void ThreadPoolImpl::flushWorkers()
{
    for (auto& worker : m_threads)
        if (!worker->m_idle)
            worker->m_dirty = true;

    // A worker clears its dirty flag only after leaving a findJob() and before its next pass, which
    // starts from the current list; a sleeping worker holds no provider.
    for (auto& worker : m_threads)
        while (worker->m_dirty && !worker->m_idle)
            GIVE_UP_TIME();
}

void JobProvider::enqueue()
{
    m_pool->enqueueJobProvider(*this);
    m_pool->pokeIdleThread();
}

void JobProvider::dequeue()
{
    m_pool->dequeueJobProvider(*this);
    m_pool->pokeIdleThread();
}

void JobProvider::flush()
{
    dequeue();
    // ThreadPoolImpl is the only pool there is.
    static_cast<ThreadPoolImpl*>(m_pool)->flushWorkers();
}

} // namespace ovra
