// Worker threads: start handshake, joining, restarting, and an owner destroyed by its own thread.
#include "sync/WorkerThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <new>
#include <thread>

#include "sync/SyncEvent.h"
#include "sync/ThreadId.h"
#include "platform/Time.h"
#include "sync/Tick.h"
#include "tests/sync/SyncTesting.h"

namespace corvane {
namespace {

using testing::eventually;

constexpr uint32_t kForever = 0xFFFFFFFF;

// An owner whose body notes what it saw and then waits until the test lets it end.
class Worker : public WorkerThread {
  public:
    Worker() : WorkerThread(this, &bodyOf<Worker, &Worker::loop>, 0) {}

    void loop(uint32_t argument) {
        m_argument = argument;
        m_runningInBody = isRunning();
        m_bodyThread = ThreadId::currentThreadId().value();
        ++m_runs;
        m_inBody = true;
        m_letGo.wait(kForever);
        m_inBody = false;
    }

    SyncEvent m_letGo{true, false};
    std::atomic<int> m_runs{0};
    std::atomic<bool> m_inBody{false};
    std::atomic<bool> m_runningInBody{false};
    std::atomic<uint32_t> m_bodyThread{0};
    std::atomic<uint32_t> m_argument{0xDEAD};
};

TEST(WorkerThreadTest, JoinOnANeverStartedThreadFails) {
    Worker worker;
    EXPECT_FALSE(worker.isRunning());
    // An infinite time-out would poll for ever if this waited at all.
    EXPECT_FALSE(worker.join(kForever));
}

TEST(WorkerThreadTest, BodyRunsOnItsOwnThreadAfterStartReturns) {
    Worker worker;
    ASSERT_TRUE(worker.start());
    EXPECT_TRUE(worker.isRunning());
    ASSERT_TRUE(eventually([&] { return worker.m_inBody.load(); }));
    EXPECT_TRUE(worker.m_runningInBody);
    EXPECT_EQ(worker.m_argument, 0u);
    EXPECT_NE(worker.m_bodyThread, 0u);
    EXPECT_NE(worker.m_bodyThread, ThreadId::currentThreadId().value());
    worker.m_letGo.set();
    EXPECT_TRUE(worker.join(kForever));
    EXPECT_FALSE(worker.isRunning());
}

TEST(WorkerThreadTest, StartWhileRunningCreatesNothing) {
    Worker worker;
    ASSERT_TRUE(worker.start());
    ASSERT_TRUE(eventually([&] { return worker.m_inBody.load(); }));
    const uint32_t firstThread = worker.m_bodyThread;
    EXPECT_TRUE(worker.start());
    EXPECT_TRUE(worker.start());
    worker.m_letGo.set();
    EXPECT_TRUE(worker.join(kForever));
    EXPECT_EQ(worker.m_runs, 1);
    EXPECT_EQ(worker.m_bodyThread, firstThread);
}

TEST(WorkerThreadTest, JoinAfterTheBodyEndedSucceedsOnce) {
    Worker worker;
    ASSERT_TRUE(worker.start());
    worker.m_letGo.set();
    ASSERT_TRUE(eventually([&] { return !worker.isRunning(); }));
    // The run ended before anyone joined it: that is still a successful join.
    EXPECT_TRUE(worker.join(kForever));
    EXPECT_FALSE(worker.join(kForever));
}

TEST(WorkerThreadTest, JoinTimesOutWhileTheBodyRuns) {
    Worker worker;
    ASSERT_TRUE(worker.start());
    const uint32_t start = tickCount();
    EXPECT_FALSE(worker.join(250));
    // Only "it did wait" is checked, as under Wine the tick is updated by the server, which lags
    // behind on a loaded machine.
    EXPECT_GE(tickElapsed(tickCount(), start), 150u);
    EXPECT_TRUE(worker.isRunning());
    worker.m_letGo.set();
    EXPECT_TRUE(worker.join(kForever));
}

// A join is woken by the body's end, not by its own time-out.
TEST(WorkerThreadTest, JoinReturnsWhenTheBodyEndsLongBeforeItsTimeOut) {
    Worker worker;
    ASSERT_TRUE(worker.start());
    ASSERT_TRUE(eventually([&] { return worker.m_inBody.load(); }));
    std::thread releaser([&] {
        platform::sleepMs(100);
        worker.m_letGo.set();
    });
    const uint32_t start = tickCount();
    EXPECT_TRUE(worker.join(120000));
    releaser.join();
    EXPECT_LT(tickElapsed(tickCount(), start), 60000u);
    EXPECT_FALSE(worker.isRunning());
}

// The joiner destroys the owner as soon as the join returns, while the worker may still be
// finishing its end; the address sanitizer reports any touch of the freed owner.
TEST(WorkerThreadTest, OwnerDestroyedRightAfterTheJoin) {
    for (int round = 0; round < 200; ++round) {
        auto* worker = new Worker;
        ASSERT_TRUE(worker->start());
        worker->m_letGo.set();
        ASSERT_TRUE(worker->join(kForever)) << round;
        delete worker;
    }
}

TEST(WorkerThreadTest, RestartsAfterJoin) {
    Worker worker;
    for (int run = 1; run <= 3; ++run) {
        ASSERT_TRUE(worker.start()) << run;
        ASSERT_TRUE(eventually([&] { return worker.m_runs == run; }));
        worker.m_letGo.set();
        ASSERT_TRUE(worker.join(kForever)) << run;
        EXPECT_FALSE(worker.isRunning());
    }
}

class SelfJoiner : public WorkerThread {
  public:
    SelfJoiner() : WorkerThread(this, &bodyOf<SelfJoiner, &SelfJoiner::loop>, 0) {}
    void loop(uint32_t) {
        const uint32_t start = tickCount();
        // A wrongly waiting join would report false after its time-out.
        m_joined = join(2000);
        m_joinMs = tickElapsed(tickCount(), start);
    }
    std::atomic<bool> m_joined{false};
    std::atomic<uint32_t> m_joinMs{0};
};

TEST(WorkerThreadTest, JoinFromTheWorkerItselfReturnsAtOnce) {
    SelfJoiner worker;
    ASSERT_TRUE(worker.start());
    ASSERT_TRUE(worker.join(kForever));
    EXPECT_TRUE(worker.m_joined);
    EXPECT_LT(worker.m_joinMs, 2000u);
}

// Destroys itself from inside its body, then reports through an event it does not own.
class SelfDestroyer : public WorkerThread {
  public:
    explicit SelfDestroyer(SyncEvent* done)
        : WorkerThread(this, &bodyOf<SelfDestroyer, &SelfDestroyer::loop>, 0), m_done(done) {}
    void loop(uint32_t) {
        SyncEvent* done = m_done;
        void* storage = m_storage;
        this->~SelfDestroyer();
        if (storage) {
            // Poison what was the object: the thread must not write to it any more.
            std::memset(storage, 0xA5, sizeof(SelfDestroyer));
        } else {
            ::operator delete(this);
        }
        done->set();
    }
    SyncEvent* m_done;
    void* m_storage = nullptr;
};

TEST(WorkerThreadTest, OwnerDestroyedByItsOwnThreadIsLeftAlone) {
    alignas(SelfDestroyer) unsigned char storage[sizeof(SelfDestroyer)];
    SyncEvent done(false, false);
    auto* worker = new (storage) SelfDestroyer(&done);
    worker->m_storage = storage;
    ASSERT_TRUE(worker->start());
    ASSERT_EQ(done.wait(testing::kPatienceMs), 1);
    // Give the thread time to finish; any later write would show in the poison.
    platform::sleepMs(300);
    for (unsigned char byte : storage) {
        ASSERT_EQ(byte, 0xA5);
    }
}

TEST(WorkerThreadTest, OwnerDeletedByItsOwnThread) {
    // Under the address sanitizer a later touch of the freed owner is reported.
    SyncEvent done(false, false);
    auto* worker = new SelfDestroyer(&done);
    ASSERT_TRUE(worker->start());
    ASSERT_EQ(done.wait(testing::kPatienceMs), 1);
    platform::sleepMs(300);
}

}  // namespace
}  // namespace corvane
