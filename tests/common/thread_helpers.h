// Helpers for tests that run code on other threads.
#ifndef OVRA_TEST_THREAD_HELPERS_H
#define OVRA_TEST_THREAD_HELPERS_H

#include "threading.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <utility>

namespace ovra {

// Runs a function on a thread of its own.
class FunctionThread : public Thread
{
public:
    explicit FunctionThread(std::function<void()> body) : m_body(std::move(body)) {}
    ~FunctionThread() override { stop(); }
    void threadMain() override { m_body(); }

private:
    std::function<void()> m_body;
};

// Polls `condition` until it holds or `milliseconds` have passed; returns its last value.
inline bool waitUntil(const std::function<bool()>& condition, int milliseconds = 5000)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (!condition())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return condition();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

// Runs `body` on another thread and reports whether it returned within `milliseconds`; a body that
// hangs aborts the test program with a message instead of blocking the whole run.
inline bool finishesWithin(const std::function<void()>& body, int milliseconds = 5000)
{
    Event finished;
    FunctionThread runner([&] { body(); finished.trigger(); });
    if (!runner.start())
        return false;
    if (!finished.timedWait(milliseconds))
    {
        fprintf(stderr, "did not finish within %d ms\n", milliseconds);
        std::abort();
    }
    return true;
}

} // namespace ovra

#endif // OVRA_TEST_THREAD_HELPERS_H
