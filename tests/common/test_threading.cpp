// Threads, auto-reset events and condition waits of the platform layer.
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
    // The first wait used up the signal. Two triggers with nobody waiting leave one wake-up, not
    // two, so this wait has to time out.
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
    // Reaching 1 does not rule out that both threads were released. The pause gives a wrongly
    // woken second thread time to raise the count to 2.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(woken, 1);

    event.trigger();
    EXPECT_TRUE(waitUntil([&] { return woken == 2; }));
}

// One advance of the count wakes every thread waiting for it, each for its own threshold.
TEST(ConditionWait, OneNotificationWakesEveryWaiterWhoseConditionHolds)
{
    // The threads capture these objects by reference, so they are declared first and destroyed
    // last.
    ConditionWait wait;
    std::atomic<int> count(0);
    std::atomic<int> woken(0);
    FunctionThread first([&] { wait.waitUntil([&] { return count >= 1; }); ++woken; });
    FunctionThread second([&] { wait.waitUntil([&] { return count >= 1; }); ++woken; });
    FunctionThread later([&] { wait.waitUntil([&] { return count >= 2; }); ++woken; });
    ASSERT_TRUE(first.start());
    ASSERT_TRUE(second.start());
    ASSERT_TRUE(later.start());
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(woken, 0);

    // The count changes before the notification, so a woken thread that tests its condition again
    // sees the new value. With 1, the two lower thresholds pass and the third thread goes back to
    // waiting.
    count = 1;
    wait.notifyAll();
    EXPECT_TRUE(waitUntil([&] { return woken == 2; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(woken, 2);

    count = 2;
    wait.notifyAll();
    EXPECT_TRUE(waitUntil([&] { return woken == 3; }));
}

TEST(Thread, RunsItsMainOnceAndRefusesASecondStart)
{
    std::atomic<int> runs(0);
    Event release;
    FunctionThread thread([&] { ++runs; release.wait(); });
    ASSERT_TRUE(thread.start());
    EXPECT_FALSE(thread.start());
    // The body is blocked on this event, which kept the thread running during the second start. It
    // must be let go before stop, since the run count is read straight afterwards.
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
    // Lifting the limit also shows that a refused start leaves the object usable.
    Thread::failStartsAfter(-1);
    EXPECT_TRUE(refused.start());
}
