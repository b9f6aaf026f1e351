// Lock semantics, the same in the slim form and in the fallback form.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "sync/ExclusiveLock.h"
#include "sync/RWLock.h"
#include "sync/ScopedLock.h"
#include "sync/SyncEvent.h"
#include "tests/sync/SyncTesting.h"

namespace corvane {
namespace {

using testing::eventually;
using testing::finishesWithin;
using testing::ForcedLockFallback;

// How long a blocked acquisition is given to wrongly get through before we call it blocked.
constexpr int kStaysBlockedMs = 100;

enum class Form { Slim, Fallback };

// The member is built before each test body runs, so every lock the test constructs takes the
// fallback form for Form::Fallback; for Form::Slim it passes false, which leaves the slim form
// unforced.
class LockForms : public ::testing::TestWithParam<Form> {
  protected:
    ForcedLockFallback m_form{GetParam() == Form::Fallback};
};

// The name generator gives each test two instances, e.g.
// BothForms/LockForms.ExclusiveLockKeepsIncrementsWhole/Slim and .../Fallback.
INSTANTIATE_TEST_SUITE_P(BothForms, LockForms, ::testing::Values(Form::Slim, Form::Fallback),
                         [](const auto& info) {
                             return info.param == Form::Slim ? "Slim" : "Fallback";
                         });

// Four threads each do 20000 non-atomic read-then-write increments under the lock. Any lost update
// leaves the total short of 4 × 20000 = 80000.
TEST_P(LockForms, ExclusiveLockKeepsIncrementsWhole) {
    ExclusiveLock lock;
    int64_t counter = 0;
    constexpr int kThreads = 4;
    constexpr int kRounds = 20000;
    std::vector<std::thread> threads;
    threads.reserve(kThreads);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                ScopedLock hold(&lock);
                // Read, yield the chance to interleave, write back.
                const int64_t seen = counter;
                counter = seen + 1;
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(counter, int64_t{kThreads} * kRounds);
}

// The main thread holds the lock directly while the other thread waits in a ScopedLock. The other
// thread must still be outside after kStaysBlockedMs, then get in once the lock is unlocked.
TEST_P(LockForms, ExclusiveLockBlocksASecondHolder) {
    ExclusiveLock lock;
    std::atomic<bool> entered{false};
    lock.lock();
    std::thread other([&] {
        ScopedLock hold(&lock);
        entered = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(kStaysBlockedMs));
    EXPECT_FALSE(entered);
    lock.unlock();
    other.join();
    EXPECT_TRUE(entered);
}

// Each reader stays inside until leave is set. If shared holds excluded one another, inside would
// stop at 1 and eventually would give up after kPatienceMs.
TEST_P(LockForms, ReadersShareTheLock) {
    RWLock lock;
    SyncEvent leave(false, false);
    std::atomic<int> inside{0};
    std::vector<std::thread> readers;
    readers.reserve(3);
    for (int i = 0; i < 3; ++i) {
        readers.emplace_back([&] {
            ScopedLock hold(&lock, ScopedLock::Shared);
            ++inside;
            leave.wait(0xFFFFFFFF);
        });
    }
    // All three hold it at once.
    EXPECT_TRUE(eventually([&] { return inside == 3; }));
    // The event is manual-reset, so one set releases all three readers.
    leave.set();
    for (std::thread& reader : readers) {
        reader.join();
    }
}

// While the lock is held exclusively, neither a reader nor a writer gets in. After the unlock both
// enter, in either order, so entered reaches 2.
TEST_P(LockForms, WriterExcludesReadersAndWriters) {
    RWLock lock;
    std::atomic<int> entered{0};
    lock.lockExclusive();
    std::thread reader([&] {
        ScopedLock hold(&lock, ScopedLock::Shared);
        ++entered;
    });
    std::thread writer([&] {
        ScopedLock hold(&lock, ScopedLock::Exclusive);
        ++entered;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(kStaysBlockedMs));
    EXPECT_EQ(entered, 0);
    lock.unlockExclusive();
    reader.join();
    writer.join();
    EXPECT_EQ(entered, 2);
}

TEST_P(LockForms, ReaderExcludesWriter) {
    RWLock lock;
    std::atomic<bool> entered{false};
    lock.lockShared();
    std::thread writer([&] {
        ScopedLock hold(&lock, ScopedLock::Exclusive);
        entered = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(kStaysBlockedMs));
    EXPECT_FALSE(entered);
    lock.unlockShared();
    writer.join();
    EXPECT_TRUE(entered);
}

// Each of four threads runs 3000 iterations, one in four of them as a writer. The writer checks
// that it is the only writer and that no reader is counted; each reader checks that no writer is
// counted. overlap, once set, stays set.
TEST_P(LockForms, MixedLoadKeepsWritersAlone) {
    RWLock lock;
    std::atomic<int> readers{0};
    std::atomic<int> writers{0};
    std::atomic<bool> overlap{false};
    std::vector<std::thread> threads;
    threads.reserve(4);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 3000; ++i) {
                // The offset t staggers the writes across threads: thread 0 writes at i = 0, 4, …,
                // while thread 1 writes at i = 3, 7, …. This keeps writers and readers contending
                // at the same time.
                if ((i + t) % 4 == 0) {
                    ScopedLock hold(&lock, ScopedLock::Exclusive);
                    if (++writers != 1 || readers != 0) {
                        overlap = true;
                    }
                    --writers;
                } else {
                    ScopedLock hold(&lock, ScopedLock::Shared);
                    ++readers;
                    if (writers != 0) {
                        overlap = true;
                    }
                    --readers;
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_FALSE(overlap);
}

// Each kind of guard: released when an exception leaves its scope.
struct GuardKind {
    const char* name;
    // Both locks are passed so every entry shares one signature; each entry uses only the lock it
    // guards.
    void (*holdAndThrow)(ExclusiveLock&, RWLock&);
    // Tells the check afterwards which lock to try to take.
    bool onRWLock;
};

const GuardKind kGuardKinds[] = {
    {"exclusive lock",
     [](ExclusiveLock& lock, RWLock&) {
         ScopedLock hold(&lock);
         throw std::runtime_error("leaving");
     },
     false},
    {"shared",
     [](ExclusiveLock&, RWLock& lock) {
         ScopedLock hold(&lock, ScopedLock::Shared);
         throw std::runtime_error("leaving");
     },
     true},
    {"exclusive",
     [](ExclusiveLock&, RWLock& lock) {
         ScopedLock hold(&lock, ScopedLock::Exclusive);
         throw std::runtime_error("leaving");
     },
     true},
};

// The lock is retaken exclusively even after a shared guard, because an exclusive acquisition is
// blocked by holders of either kind.
TEST_P(LockForms, ScopedLockReleasesWhenAnExceptionLeaves) {
    for (const GuardKind& kind : kGuardKinds) {
        // Left alive on failure: a thread may still be stuck on them.
        auto* exclusive = new ExclusiveLock;
        auto* rw = new RWLock;
        EXPECT_THROW(kind.holdAndThrow(*exclusive, *rw), std::runtime_error) << kind.name;
        // [=] copies the pointers and kind into the lambda, so a thread left hanging after the
        // loop moves on still has valid values.
        const bool released = finishesWithin(testing::kPatienceMs, [=] {
            if (kind.onRWLock) {
                ScopedLock hold(rw, ScopedLock::Exclusive);
            } else {
                ScopedLock hold(exclusive);
            }
        });
        ASSERT_TRUE(released) << kind.name;
        delete exclusive;
        delete rw;
    }
}

// The writer starts while the shared guard is held; leaving the inner block releases the guard,
// and only then may the writer get in.
TEST_P(LockForms, ScopedLockHoldsUntilScopeEnds) {
    RWLock lock;
    std::atomic<bool> entered{false};
    std::thread writer;
    {
        ScopedLock hold(&lock, ScopedLock::Shared);
        writer = std::thread([&] {
            ScopedLock exclusive(&lock, ScopedLock::Exclusive);
            entered = true;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(kStaysBlockedMs));
        EXPECT_FALSE(entered);
    }
    writer.join();
    EXPECT_TRUE(entered);
}

// Passes if constructing and destroying guards on null pointers, in all three modes, neither
// crashes nor blocks.
TEST(ScopedLockTest, NullLockIsIgnored) {
    ScopedLock exclusive(static_cast<ExclusiveLock*>(nullptr));
    ScopedLock shared(static_cast<RWLock*>(nullptr), ScopedLock::Shared);
    ScopedLock writer(static_cast<RWLock*>(nullptr), ScopedLock::Exclusive);
}

}  // namespace
}  // namespace corvane
