// Threads and auto-reset events of the platform layer.
#include "thread_helpers.h"

#include <gtest/gtest.h>

#include <atomic>

using namespace ovra;

TEST(Event, TriggerWithoutWaiterIsRememberedOnce)
{
    Event event;
    event.trigger();
    event.trigger();
    EXPECT_TRUE(event.timedWait(0));
    EXPECT_FALSE(event.timedWait(10));
}

TEST(Event, EachTriggerReleasesOneWaiter)
{
    Event event;
    std::atomic<int> woken(0);
    FunctionThread first([&] { event.wait(); ++woken; });
    FunctionThread second([&] { event.wait(); ++woken; });
    ASSERT_TRUE(first.start());
    ASSERT_TRUE(second.start());

    event.trigger();
    EXPECT_TRUE(waitUntil([&] { return woken == 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(woken, 1);

    event.trigger();
    EXPECT_TRUE(waitUntil([&] { return woken == 2; }));
}

TEST(Thread, RunsItsMainOnceAndRefusesASecondStart)
{
    std::atomic<int> runs(0);
    Event release;
    FunctionThread thread([&] { ++runs; release.wait(); });
    ASSERT_TRUE(thread.start());
    EXPECT_FALSE(thread.start());
    release.trigger();
    thread.stop();
    EXPECT_EQ(runs, 1);
    thread.stop();
}

TEST(Thread, StartLimitMakesLaterStartsFail)
{
    Thread::failStartsAfter(1);
    FunctionThread allowed([] {});
    FunctionThread refused([] {});
    EXPECT_TRUE(allowed.start());
    EXPECT_FALSE(refused.start());
    Thread::failStartsAfter(-1);
    EXPECT_TRUE(refused.start());
}
