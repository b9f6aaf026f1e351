// Named mutex: create results, per-thread ownership, time-outs, abandonment.
#include "ipc/KvNamedMutex.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support/UniqueNames.h"

namespace corvane {
namespace {

using testing::uniqueObjectName;

// The result of acquire on a thread of its own, which ends without releasing on a time-out
// only: a thread that got the mutex releases it before it ends.
int32_t acquireOnOtherThread(KvNamedMutex& mutex, uint32_t timeoutMs) {
    int32_t result = 99;
    std::thread other([&] {
        result = mutex.acquire(timeoutMs);
        if (result == 0) {
            mutex.release();
        }
    });
    other.join();
    return result;
}

TEST(KvNamedMutex, NotCreated) {
    KvNamedMutex mutex;
    EXPECT_FALSE(mutex.isCreated());
    EXPECT_EQ(mutex.acquire(0), -2);
    EXPECT_EQ(mutex.acquire(100), -2);
    mutex.release();  // nothing to release: no effect
    EXPECT_FALSE(mutex.isCreated());
}

TEST(KvNamedMutex, CreateResults) {
    const std::string name = uniqueObjectName("mutex");
    KvNamedMutex first;
    KvNamedMutex second;
    EXPECT_EQ(first.create(name.c_str()), 0);
    EXPECT_TRUE(first.isCreated());
    EXPECT_EQ(first.create(name.c_str()), -1);
    EXPECT_EQ(second.create(name.c_str()), 1);
    EXPECT_TRUE(second.isCreated());
}

TEST(KvNamedMutex, NotOwnedAfterCreate) {
    KvNamedMutex mutex;
    ASSERT_EQ(mutex.create(uniqueObjectName("free").c_str()), 0);
    EXPECT_EQ(acquireOnOtherThread(mutex, 0), 0);
}

TEST(KvNamedMutex, OwnershipBelongsToTheThreadNotTheObject) {
    const std::string name = uniqueObjectName("owner");
    KvNamedMutex first;
    KvNamedMutex second;
    ASSERT_EQ(first.create(name.c_str()), 0);
    ASSERT_EQ(second.create(name.c_str()), 1);

    ASSERT_EQ(first.acquire(0), 0);
    EXPECT_EQ(acquireOnOtherThread(second, 0), -1);
    EXPECT_EQ(acquireOnOtherThread(first, 0), -1);
    // The owner takes it again through the other object: one kernel mutex.
    EXPECT_EQ(second.acquire(0), 0);
    second.release();
    EXPECT_EQ(acquireOnOtherThread(second, 0), -1);  // still owned once
    first.release();
    EXPECT_EQ(acquireOnOtherThread(second, 0), 0);
}

TEST(KvNamedMutex, TimeOutWaitsAtLeastTheTimeGiven) {
    KvNamedMutex mutex;
    ASSERT_EQ(mutex.create(uniqueObjectName("timeout").c_str()), 0);
    ASSERT_EQ(mutex.acquire(KvNamedMutex::kWaitForever), 0);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(acquireOnOtherThread(mutex, 300), -1);
    const auto waited = std::chrono::steady_clock::now() - start;
    // The system tick may round the wait down by one period.
    EXPECT_GE(waited, std::chrono::milliseconds(280));
    EXPECT_LT(waited, std::chrono::seconds(30));
    mutex.release();
}

TEST(KvNamedMutex, WaiterWakesWhenTheOwnerReleases) {
    KvNamedMutex mutex;
    ASSERT_EQ(mutex.create(uniqueObjectName("wake").c_str()), 0);
    ASSERT_EQ(mutex.acquire(0), 0);
    int32_t result = 99;
    std::thread waiter([&] {
        result = mutex.acquire(KvNamedMutex::kWaitForever);
        mutex.release();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    mutex.release();
    waiter.join();
    EXPECT_EQ(result, 0);
}

TEST(KvNamedMutex, AbandonedByADeadThreadIsOwnedByTheWaiter) {
    KvNamedMutex mutex;
    ASSERT_EQ(mutex.create(uniqueObjectName("abandoned").c_str()), 0);
    std::thread dying([&] { EXPECT_EQ(mutex.acquire(0), 0); });  // ends holding it
    dying.join();

    EXPECT_EQ(mutex.acquire(KvNamedMutex::kWaitForever),
              -2);  // abandoned: owned now, reported as -2
    EXPECT_EQ(acquireOnOtherThread(mutex, 0), -1);
    mutex.release();
    EXPECT_EQ(acquireOnOtherThread(mutex, 0), 0);
}

}  // namespace
}  // namespace corvane
