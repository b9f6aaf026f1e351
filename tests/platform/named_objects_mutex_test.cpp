// Named mutexes: one object behind every handle of a name, ownership per thread and recursive,
// time-outs, and abandonment by a dying thread or process.
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "named_objects_support.h"

namespace corvane::platform::testing {
namespace {

// Tests named mutexes from createNamedMutex, each under a fresh uniqueName. Ownership belongs to a
// thread, so waitOnThread runs a wait on a new thread and blocks for its result, which lets a test
// see the mutex as a non-owner would. Tests involving another process have a HolderProcess lock
// the name and set a ReadySignal, then kill it or let it exit, and expect the next wait to report
// Abandoned and the one after it Signaled.
UniqueHandle createMutexNamed(const std::string& name, bool* existed = nullptr) {
    KvSecurityAttributes security;
    // Lets callers that don't care pass no existed flag, since createNamedMutex writes to it.
    bool ignored = false;
    return UniqueHandle(
        createNamedMutex(name.c_str(), security.get(), existed ? existed : &ignored));
}

// std::async with launch::async runs the wait on its own thread and get() blocks until it ends.
// With releaseAfter the thread releases what it took, so ending does not abandon the mutex.
WaitResult waitOnThread(NativeHandle mutex, uint32_t timeoutMs, bool releaseAfter = false) {
    return std::async(std::launch::async,
                      [=] {
                          const WaitResult result = waitFor(mutex, timeoutMs);
                          if (releaseAfter) {
                              releaseMutex(mutex);
                          }
                          return result;
                      })
        .get();
}

TEST(NamedMutex, TwoHandlesOfANameAreOneMutexOwnedPerThread) {
    const std::string name = uniqueName("mutex");
    bool existed = true;
    UniqueHandle first = createMutexNamed(name, &existed);
    ASSERT_TRUE(first);
    EXPECT_FALSE(existed);
    UniqueHandle second = createMutexNamed(name, &existed);
    ASSERT_TRUE(second);
    EXPECT_TRUE(existed);

    ASSERT_EQ(waitFor(first.get(), 0), WaitResult::Signaled);
    // The second handle is the same mutex, so this owner enters it a second time; it now needs two
    // releases.
    EXPECT_EQ(waitFor(second.get(), 0), WaitResult::Signaled);  // the owner enters again
    // Another thread cannot take it through either handle, at once or after 100 ms.
    EXPECT_EQ(waitOnThread(second.get(), 0), WaitResult::Timeout);
    EXPECT_EQ(waitOnThread(first.get(), 100), WaitResult::Timeout);
    EXPECT_FALSE(waitOnThread(first.get(), 0) == WaitResult::Signaled);

    EXPECT_TRUE(releaseMutex(second.get()));
    // One release leaves one entry, so another thread still times out.
    EXPECT_EQ(waitOnThread(second.get(), 0), WaitResult::Timeout);  // still owned once
    EXPECT_TRUE(releaseMutex(first.get()));
    // The count is zero now, so a further release fails.
    EXPECT_FALSE(releaseMutex(first.get()));  // not owned any more
    // Released by the waiting thread itself so it ends without abandoning the mutex.
    EXPECT_EQ(waitOnThread(second.get(), 0, true), WaitResult::Signaled);
}

TEST(NamedMutex, OnlyTheOwnerReleases) {
    UniqueHandle mutex = createMutexNamed(uniqueName("owner"));
    ASSERT_TRUE(mutex);
    std::promise<void> owned;
    std::promise<void> done;
    std::thread owner([&] {
        waitFor(mutex.get(), kWaitInfinite);
        owned.set_value();
        done.get_future().wait();
        releaseMutex(mutex.get());
    });
    owned.get_future().wait();
    // The main thread does not own it while the owner thread waits on done, so its release fails.
    EXPECT_FALSE(releaseMutex(mutex.get()));
    done.set_value();
    owner.join();
    // The owner released before ending, so this is a plain Signaled, not Abandoned.
    EXPECT_EQ(waitFor(mutex.get(), 0), WaitResult::Signaled);
    EXPECT_TRUE(releaseMutex(mutex.get()));
}

TEST(NamedMutex, TimedWaitOnAHeldMutexTimesOutNoEarlierThanAsked) {
    UniqueHandle mutex = createMutexNamed(uniqueName("timed"));
    ASSERT_TRUE(mutex);
    ASSERT_EQ(waitFor(mutex.get(), 0), WaitResult::Signaled);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(waitOnThread(mutex.get(), 200), WaitResult::Timeout);
    // 190 rather than 200 leaves 10 ms of slack for clock granularity.
    EXPECT_GE(elapsedMs(start), 190);
    releaseMutex(mutex.get());
}

TEST(NamedMutex, AThreadEndingWhileOwningItAbandonsIt) {
    UniqueHandle mutex = createMutexNamed(uniqueName("thread-end"));
    ASSERT_TRUE(mutex);
    // The thread takes the mutex and ends without releasing it.
    std::thread([&] { waitFor(mutex.get(), kWaitInfinite); }).join();
    EXPECT_EQ(waitFor(mutex.get(), kLongMs), WaitResult::Abandoned);
    // Abandoned still hands over ownership, so this release succeeds.
    EXPECT_TRUE(releaseMutex(mutex.get()));
    EXPECT_EQ(waitFor(mutex.get(), 0), WaitResult::Signaled);  // normal from here on
    EXPECT_TRUE(releaseMutex(mutex.get()));
}

TEST(NamedMutex, HeldByAnotherProcessThenAbandonedWhenItIsKilled) {
    const std::string name = uniqueName("remote");
    UniqueHandle mutex = createMutexNamed(name);
    ASSERT_TRUE(mutex);
    ReadySignal ready;
    HolderProcess holder({"lock", name, "set", ready.name(), "hang"});
    ASSERT_TRUE(holder.started());
    ASSERT_TRUE(ready.await());

    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(waitFor(mutex.get(), 0), WaitResult::Timeout);
    EXPECT_LT(elapsedMs(start), 5000);  // at once, not after some wait
    start = std::chrono::steady_clock::now();
    EXPECT_EQ(waitFor(mutex.get(), 200), WaitResult::Timeout);
    EXPECT_GE(elapsedMs(start), 190);

    ASSERT_TRUE(holder.kill());
    EXPECT_EQ(waitFor(mutex.get(), kLongMs), WaitResult::Abandoned);
    EXPECT_TRUE(releaseMutex(mutex.get()));
    // The abandonment is reported once; a new owner gets a plain Signaled.
    EXPECT_EQ(waitOnThread(mutex.get(), 0, true), WaitResult::Signaled);
}

// A waiter already blocked when the owner dies is woken with the abandonment, whether the owner
// was killed or ended without releasing.
TEST(NamedMutex, ABlockedWaiterGetsItWhenTheOwnerDies) {
    for (const bool byForce : {true, false}) {
        SCOPED_TRACE(byForce ? "killed" : "exited");
        const std::string name = uniqueName("blocked");
        const std::string go = uniqueName("go");
        UniqueHandle mutex = createMutexNamed(name);
        ASSERT_TRUE(mutex);
        KvSecurityAttributes security;
        bool existed = false;
        UniqueHandle goEvent(createNamedEvent(go.c_str(), false, false, security.get(), &existed));
        ASSERT_TRUE(goEvent);
        ReadySignal ready;
        // The holder locks, signals, waits for go and exits with code 3 without ever releasing.
        HolderProcess holder({"lock", name, "set", ready.name(), "await", go, "exit", "3"});
        ASSERT_TRUE(holder.started());
        ASSERT_TRUE(ready.await());

        auto waiter = std::async(std::launch::async, [&] {
            const WaitResult result = waitFor(mutex.get(), kLongMs);
            releaseMutex(mutex.get());
            return result;
        });
        // Gives the waiter time to be blocked on the held mutex before the owner dies.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (byForce) {
            ASSERT_TRUE(holder.kill());
        } else {
            ASSERT_TRUE(setEvent(goEvent.get()));
            // Exit code 3 shows the holder ended through its exit step rather than being killed.
            EXPECT_EQ(holder.exitCode(), 3);
        }
        EXPECT_EQ(waiter.get(), WaitResult::Abandoned);
        EXPECT_EQ(waitFor(mutex.get(), 0), WaitResult::Signaled);
        EXPECT_TRUE(releaseMutex(mutex.get()));
    }
}

}  // namespace
}  // namespace corvane::platform::testing
