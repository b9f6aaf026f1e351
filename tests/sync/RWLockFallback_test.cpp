// Writer preference of the fallback reader-writer lock, observed through its queue counters.
#include "sync/RWLockFallback.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/SlimLock.h"
#include "sync/SyncEvent.h"
#include "tests/sync/SyncTesting.h"

namespace corvane {
namespace {

using testing::eventually;

// A thread that takes the lock, notes its entry, holds the lock until told to let go, then notes
// its exit and releases.
class Holder {
  public:
    // The thread starts inside the member initializer. It can already use m_letGo and m_phase
    // because they are declared, and so constructed, before m_thread. The lock, journal and mutex
    // are captured by reference and must outlive the Holder; the name is moved into the capture.
    Holder(RWLockFallback& lock, bool writer, std::string name, std::vector<std::string>& journal,
           std::mutex& journalMutex)
        : m_thread([&lock, writer, name = std::move(name), &journal, &journalMutex, this] {
              writer ? lock.lockExclusive() : lock.lockShared();
              note(journal, journalMutex, name + " in");
              // Set only after the "in" entry is written, so once inside() is true the journal
              // already holds it.
              m_phase = Phase::Inside;
              m_letGo.wait(0xFFFFFFFF);
              // "out" is recorded before the release, so it always precedes the next holder's
              // "in".
              note(journal, journalMutex, name + " out");
              writer ? lock.unlockExclusive() : lock.unlockShared();
              // Set only after the unlock, so when letGo sees Released the lock has been given
              // back.
              m_phase = Phase::Released;
          }) {}
    // If the thread is still queued on the lock, the join waits until it gets the lock and leaves.
    ~Holder() {
        m_letGo.set();
        m_thread.join();
    }

    bool inside() const { return m_phase == Phase::Inside; }
    // Returns once the holder has released the lock.
    void letGo() {
        m_letGo.set();
        EXPECT_TRUE(eventually([&] { return m_phase == Phase::Released; }));
    }
    // Lets the holder go without waiting; it then leaves as soon as it gets the lock.
    void dismiss() { m_letGo.set(); }

  private:
    enum class Phase { Waiting, Inside, Released };

    static void note(std::vector<std::string>& journal, std::mutex& mutex, std::string entry) {
        std::lock_guard<std::mutex> guard(mutex);
        journal.push_back(std::move(entry));
    }

    // Auto-reset and unsignalled; a second set, from dismiss and then the destructor, leaves it
    // merely signalled.
    SyncEvent m_letGo{true, false};
    std::atomic<Phase> m_phase{Phase::Waiting};
    std::thread m_thread;
};

class FallbackOrder : public ::testing::Test {
  protected:
    // Even after a failed check every holder gets the lock in turn and leaves.
    ~FallbackOrder() override {
        // All holders are dismissed before any is destroyed. Destroying one joins its thread, and
        // that thread could be queued behind a later holder that was never told to let go.
        for (auto& holder : m_holders) {
            holder->dismiss();
        }
        m_holders.clear();
    }

    Holder& holder(bool writer, const std::string& name) {
        m_holders.push_back(
            std::make_unique<Holder>(m_lock, writer, name, m_journal, m_journalMutex));
        return *m_holders.back();
    }
    // Waits until both queue counters equal the given values at the same moment.
    bool queued(int32_t readers, int32_t writers) {
        return eventually([&] {
            const RWLockFallback::Counts counts = m_lock.counts();
            return counts.waitingReaders == readers && counts.waitingWriters == writers;
        });
    }
    std::vector<std::string> journal() {
        std::lock_guard<std::mutex> guard(m_journalMutex);
        return m_journal;
    }

    RWLockFallback m_lock;
    std::mutex m_journalMutex;
    std::vector<std::string> m_journal;
    std::vector<std::unique_ptr<Holder>> m_holders;
};

TEST_F(FallbackOrder, NewReaderWaitsBehindAWaitingWriter) {
    Holder& reader = holder(false, "reader");
    ASSERT_TRUE(eventually([&] { return reader.inside(); }));
    Holder& writer = holder(true, "writer");
    ASSERT_TRUE(queued(0, 1));

    // The lock is held shared, yet the late reader queues behind the writer.
    Holder& lateReader = holder(false, "late reader");
    ASSERT_TRUE(queued(1, 1));
    // In these tests state is the number of shared holders, -1 while a writer holds the lock, and
    // 0 when the lock is free.
    EXPECT_EQ(m_lock.counts().state, 1);

    // Releasing the only holder admits the waiting writer, not the reader queued after it.
    reader.letGo();
    ASSERT_TRUE(eventually([&] { return writer.inside(); }));
    EXPECT_FALSE(lateReader.inside());
    EXPECT_EQ(m_lock.counts().state, -1);
    EXPECT_EQ(m_lock.counts().waitingReaders, 1);

    writer.letGo();
    ASSERT_TRUE(eventually([&] { return lateReader.inside(); }));
    EXPECT_EQ(m_lock.counts().state, 1);
    lateReader.letGo();

    const std::vector<std::string> expected = {"reader in",  "reader out",     "writer in",
                                               "writer out", "late reader in", "late reader out"};
    EXPECT_EQ(journal(), expected);
    EXPECT_EQ(m_lock.counts().state, 0);
}

TEST_F(FallbackOrder, WritersDrainOneAtATimeBeforeQueuedReaders) {
    Holder& first = holder(false, "first reader");
    ASSERT_TRUE(eventually([&] { return first.inside(); }));
    Holder& second = holder(false, "second reader");
    ASSERT_TRUE(eventually([&] { return second.inside(); }));
    // Both writers share one name, so the journal cannot tell them apart; the array tracks which
    // one was admitted.
    Holder* writers[] = {&holder(true, "writer"), &holder(true, "writer")};
    ASSERT_TRUE(queued(0, 2));
    Holder* readers[] = {&holder(false, "reader"), &holder(false, "reader")};
    ASSERT_TRUE(queued(2, 2));

    // Not the last reader yet: nobody is admitted.
    first.letGo();
    // The second reader still holds the lock, so it remains shared and both queues stay put.
    EXPECT_EQ(m_lock.counts().state, 1);
    EXPECT_TRUE(queued(2, 2));

    second.letGo();
    // Which writer is admitted is not fixed, so admitted records whichever got in.
    ASSERT_TRUE(eventually([&] { return writers[0]->inside() || writers[1]->inside(); }));
    const int admitted = writers[0]->inside() ? 0 : 1;
    const int other = 1 - admitted;
    EXPECT_FALSE(writers[other]->inside());
    EXPECT_EQ(m_lock.counts().state, -1);
    EXPECT_TRUE(queued(2, 1));

    writers[admitted]->letGo();
    ASSERT_TRUE(eventually([&] { return writers[other]->inside(); }));
    // The second writer is admitted before the readers that queued before it came to the lock.
    EXPECT_FALSE(readers[0]->inside() || readers[1]->inside());
    EXPECT_EQ(m_lock.counts().state, -1);
    EXPECT_TRUE(queued(2, 0));

    // The writers have drained: both readers come in together.
    writers[other]->letGo();
    ASSERT_TRUE(eventually([&] { return readers[0]->inside() && readers[1]->inside(); }));
    EXPECT_EQ(m_lock.counts().state, 2);
    EXPECT_TRUE(queued(0, 0));
    readers[0]->letGo();
    readers[1]->letGo();
    EXPECT_EQ(m_lock.counts().state, 0);

    // Two "reader in" entries before any "reader out" show the last pair held the lock together.
    const std::vector<std::string> expected = {
        "first reader in", "second reader in", "first reader out", "second reader out",
        "writer in",       "writer out",       "writer in",        "writer out",
        "reader in",       "reader in",        "reader out",       "reader out"};
    EXPECT_EQ(journal(), expected);
}

// One writer release admits all five queued readers at once, giving state 5.
TEST_F(FallbackOrder, WriterReleaseAdmitsAllQueuedReaders) {
    Holder& writer = holder(true, "writer");
    ASSERT_TRUE(eventually([&] { return writer.inside(); }));
    std::vector<Holder*> readers;
    readers.reserve(5);
    for (int i = 0; i < 5; ++i) {
        readers.push_back(&holder(false, "reader"));
    }
    ASSERT_TRUE(queued(5, 0));
    writer.letGo();
    ASSERT_TRUE(eventually([&] {
        for (const Holder* reader : readers) {
            if (!reader->inside()) {
                return false;
            }
        }
        return true;
    }));
    EXPECT_EQ(m_lock.counts().state, 5);
}

TEST(SlimLockDetection, ForcedUnavailableFailsAndOtherwiseSucceeds) {
    platform::SlimLockPtr storage = platform::allocateSlimLock();
    ASSERT_TRUE(storage);
    {
        testing::ForcedLockFallback forced;
        // With the slim form forced unavailable, initialisation reports failure. Once forced is
        // destroyed at the end of the block, the same storage initialises.
        EXPECT_FALSE(platform::initSlimRWLock(storage.get()));
    }
    ASSERT_TRUE(platform::initSlimRWLock(storage.get()));
    platform::acquireSlimLockExclusive(storage.get());
    platform::releaseSlimLockExclusive(storage.get());
    platform::acquireSlimLockShared(storage.get());
    // The second shared acquire by the same thread does not block: two shared holds stack.
    platform::acquireSlimLockShared(storage.get());
    platform::releaseSlimLockShared(storage.get());
    platform::releaseSlimLockShared(storage.get());
}

}  // namespace
}  // namespace corvane
