// Unnamed events and semaphores: reset kinds, time-outs, waking waiters.
#include "sync/SyncEvent.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/Event.h"
#include "platform/Semaphore.h"
#include "sync/Tick.h"
#include "tests/sync/SyncTesting.h"

namespace corvane {
namespace {

using testing::eventually;

// Passed wherever a wait must not time out.
constexpr uint32_t kForever = 0xFFFFFFFF;

// In these tests wait returns -1 on time-out and 1 when signalled; a zero time-out only polls.
TEST(SyncEventTest, UnsignalledWaitOfZeroTimesOut) {
    // The first argument selects auto-reset, the second the initial signalled state, as the tests
    // below bear out.
    SyncEvent autoReset(true, false);
    SyncEvent manualReset(false, false);
    EXPECT_EQ(autoReset.wait(0), -1);
    EXPECT_EQ(manualReset.wait(0), -1);
}

TEST(SyncEventTest, AutoResetIsConsumedByOneWait) {
    SyncEvent event(true, true);
    EXPECT_EQ(event.wait(0), 1);
    EXPECT_EQ(event.wait(0), -1);
    // Setting twice with no waiter still lets one wait through.
    EXPECT_TRUE(event.set());
    // Sets do not accumulate: after two sets with no waiter, only one wait gets through.
    EXPECT_TRUE(event.set());
    EXPECT_EQ(event.wait(0), 1);
    EXPECT_EQ(event.wait(0), -1);
}

TEST(SyncEventTest, ManualResetStaysSignalledUntilReset) {
    SyncEvent event(false, false);
    EXPECT_TRUE(event.set());
    EXPECT_EQ(event.wait(0), 1);
    // Still signalled, so even the unbounded wait returns at once.
    EXPECT_EQ(event.wait(kForever), 1);
    EXPECT_TRUE(event.reset());
    EXPECT_EQ(event.wait(0), -1);
}

TEST(SyncEventTest, TimedWaitLastsItsTimeOut) {
    SyncEvent event(true, false);
    const uint32_t start = tickCount();
    EXPECT_EQ(event.wait(300), -1);
    const uint32_t elapsed = tickElapsed(tickCount(), start);
    // Only "it did wait": the Windows tick moves in steps of up to 16 ms, and under Wine it is
    // updated by the server, which lags behind on a loaded machine.
    EXPECT_GE(elapsed, 150u);
    EXPECT_LT(elapsed, 20000u);
}

TEST(SyncEventTest, SetWakesABlockedWaiter) {
    SyncEvent event(true, false);
    std::atomic<bool> waiting{false};
    // Starts at 2, a value wait is not seen to return here, so an unchanged result would show.
    std::atomic<int> result{2};
    std::thread waiter([&] {
        // The flag is raised just before waiting, so set may land before the waiter blocks. The
        // auto-reset event stays signalled until consumed, so wait returns 1 either way.
        waiting = true;
        result = event.wait(kForever);
    });
    ASSERT_TRUE(eventually([&] { return waiting.load(); }));
    EXPECT_TRUE(event.set());
    waiter.join();
    EXPECT_EQ(result, 1);
    // The wake-up consumed the auto-reset event.
    EXPECT_EQ(event.wait(0), -1);
}

TEST(SyncEventTest, ManualSetWakesEveryWaiter) {
    SyncEvent event(false, false);
    std::atomic<int> woken{0};
    std::vector<std::thread> waiters;
    waiters.reserve(3);
    for (int i = 0; i < 3; ++i) {
        waiters.emplace_back([&] {
            if (event.wait(kForever) == 1) {
                ++woken;
            }
        });
    }
    // The set may come before some waiters block. A manual-reset event stays signalled, so all
    // three still succeed.
    EXPECT_TRUE(event.set());
    for (std::thread& waiter : waiters) {
        waiter.join();
    }
    EXPECT_EQ(woken, 3);
}

TEST(SyncEventTest, NullHandleOperationsFail) {
    EXPECT_FALSE(platform::setEvent(nullptr));
    EXPECT_FALSE(platform::resetEvent(nullptr));
    EXPECT_EQ(platform::waitFor(nullptr, 0), platform::WaitResult::Failed);
}

// Initial count 1, maximum 3: one wait succeeds, then one times out. Releasing 3 raises the count
// from 0 to 3, and one more would make 4.
TEST(SemaphoreTest, CountsReleasesUpToItsMaximum) {
    platform::UniqueHandle semaphore(platform::createSemaphore(1, 3));
    ASSERT_TRUE(semaphore);
    EXPECT_EQ(platform::waitFor(semaphore.get(), 0), platform::WaitResult::Signaled);
    EXPECT_EQ(platform::waitFor(semaphore.get(), 0), platform::WaitResult::Timeout);
    EXPECT_TRUE(platform::releaseSemaphore(semaphore.get(), 3));
    EXPECT_FALSE(platform::releaseSemaphore(semaphore.get(), 1));  // would pass the maximum
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(platform::waitFor(semaphore.get(), 0), platform::WaitResult::Signaled);
    }
    EXPECT_EQ(platform::waitFor(semaphore.get(), 0), platform::WaitResult::Timeout);
}

// Creation is refused when the initial count exceeds the maximum, is negative, or the maximum is
// 0. A release of 0 is refused, releasing the full maximum from 0 is accepted, and one more would
// exceed it.
TEST(SemaphoreTest, BadCountsAreRefused) {
    EXPECT_EQ(platform::createSemaphore(2, 1), nullptr);
    EXPECT_EQ(platform::createSemaphore(-1, 1), nullptr);
    EXPECT_EQ(platform::createSemaphore(0, 0), nullptr);
    platform::UniqueHandle semaphore(platform::createSemaphore(0, 0x7FFFFFFF));
    ASSERT_TRUE(semaphore);
    EXPECT_FALSE(platform::releaseSemaphore(semaphore.get(), 0));
    EXPECT_TRUE(platform::releaseSemaphore(semaphore.get(), 0x7FFFFFFF));
    EXPECT_FALSE(platform::releaseSemaphore(semaphore.get(), 1));
}

TEST(SemaphoreTest, ReleaseByCountWakesThatManyWaiters) {
    platform::UniqueHandle semaphore(platform::createSemaphore(0, 0x7FFFFFFF));
    ASSERT_TRUE(semaphore);
    std::atomic<int> woken{0};
    std::vector<std::thread> waiters;
    waiters.reserve(3);
    for (int i = 0; i < 3; ++i) {
        waiters.emplace_back([&] {
            if (platform::waitFor(semaphore.get(), kForever) == platform::WaitResult::Signaled) {
                ++woken;
            }
        });
    }
    // The count holds any release made before a waiter blocks, so exactly three waits succeed and
    // the count is back at 0.
    EXPECT_TRUE(platform::releaseSemaphore(semaphore.get(), 3));
    for (std::thread& waiter : waiters) {
        waiter.join();
    }
    EXPECT_EQ(woken, 3);
    EXPECT_EQ(platform::waitFor(semaphore.get(), 0), platform::WaitResult::Timeout);
}

}  // namespace
}  // namespace corvane
