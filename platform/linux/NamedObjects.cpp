// Named shared memory, mutexes and events on Linux, and the wait on any number of events.
#include "platform/NamedObjects.h"

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <memory>
#include <new>
#include <thread>
#include <vector>

#include "platform/PeerObjects.h"
#include "platform/linux/Futex.h"
#include "platform/linux/NamedEvent.h"
#include "platform/linux/NamedMutex.h"
#include "platform/linux/PeerFiles.h"
#include "platform/linux/SecurityAttributes.h"
#include "platform/linux/SharedMemory.h"

namespace corvane::platform {

using linux_impl::NamedEvent;
using linux_impl::NamedMutex;
using linux_impl::SharedMemory;

namespace {

template <class Object>
Object* objectOf(NativeHandle handle) {
    // A handle of another kind casts to null, and callers report that as EBADF.
    return handle ? dynamic_cast<Object*>(linux_impl::fromHandle(handle)) : nullptr;
}

// Handles point at the LinuxObject base, as closeHandle expects.
template <class Object>
NativeHandle handleOf(std::unique_ptr<Object> object) {
    // Ownership passes to the handle; the object lives until the handle is closed.
    return static_cast<linux_impl::LinuxObject*>(object.release());
}

template <class Object>
std::unique_ptr<Object> makeObject() {
    // The nothrow allocation turns running out of memory into a null object with errno ENOMEM, not
    // an exception.
    std::unique_ptr<Object> object(new (std::nothrow) Object);
    if (!object) {
        errno = ENOMEM;
    }
    return object;
}

}  // namespace

NativeHandle createSharedMemory(const char* name, uint32_t size, const void* securityAttributes,
                                bool* alreadyExisted) {
    auto memory = makeObject<SharedMemory>();
    // Creating opens an existing object of the same name when one is held. `alreadyExisted` tells
    // which case happened.
    if (!memory || !memory->open(name, true, size, linux_impl::permissionsOf(securityAttributes),
                                 alreadyExisted)) {
        return nullptr;
    }
    return handleOf(std::move(memory));
}

NativeHandle openPeerSharedMemory(const char* name) {
    auto memory = makeObject<SharedMemory>();
    // The returned handle does not take a life lock, so it does not keep the peer's object alive.
    if (!memory || !memory->openUnheld(name)) {
        return nullptr;
    }
    return handleOf(std::move(memory));
}

NativeHandle openPeerEvent(const char* name) {
    auto event = makeObject<NamedEvent>();
    if (!event || !event->openUnheld(name)) {
        return nullptr;
    }
    return handleOf(std::move(event));
}

void forgetPeerObjects() {
    linux_impl::forgetPeerFiles();
}

NativeHandle openSharedMemory(const char* name) {
    auto memory = makeObject<SharedMemory>();
    // Without create, only a living object is opened. Size and permissions are unused because no
    // file is made.
    if (!memory || !memory->open(name, false, 0, nullptr, nullptr)) {
        return nullptr;
    }
    return handleOf(std::move(memory));
}

void* mapSharedMemory(NativeHandle mapping, uint32_t size) {
    const SharedMemory* memory = objectOf<SharedMemory>(mapping);
    if (!memory) {
        errno = EBADF;
        return nullptr;
    }
    return memory->map(size);
}

bool unmapSharedMemory(void* view, uint32_t size) {
    // A null view or zero size is refused before munmap.
    if (!view || size == 0) {
        errno = EINVAL;
        return false;
    }
    return munmap(view, size) == 0;
}

bool writeSharedMemory(NativeHandle mapping, uint32_t offset, const void* bytes, uint32_t size) {
    const SharedMemory* memory = objectOf<SharedMemory>(mapping);
    if (!memory || !bytes) {
        // EBADF means the handle is not shared memory; EINVAL means the buffer is null.
        errno = memory ? EINVAL : EBADF;
        return false;
    }
    return memory->write(offset, bytes, size);
}

bool readSharedMemory(NativeHandle mapping, uint32_t offset, void* bytes, uint32_t size) {
    const SharedMemory* memory = objectOf<SharedMemory>(mapping);
    if (!memory || !bytes) {
        errno = memory ? EINVAL : EBADF;
        return false;
    }
    return memory->read(offset, bytes, size);
}

NativeHandle createNamedMutex(const char* name, const void* securityAttributes,
                              bool* alreadyExisted) {
    auto mutex = makeObject<NamedMutex>();
    if (!mutex ||
        !mutex->open(name, linux_impl::permissionsOf(securityAttributes), alreadyExisted)) {
        return nullptr;
    }
    return handleOf(std::move(mutex));
}

bool releaseMutex(NativeHandle mutex) {
    NamedMutex* named = objectOf<NamedMutex>(mutex);
    // EBADF also covers a handle of another kind, such as an event.
    if (!named) {
        errno = EBADF;
        return false;
    }
    return named->release();
}

NativeHandle createNamedEvent(const char* name, bool manualReset, bool initialState,
                              const void* securityAttributes, bool* alreadyExisted) {
    auto event = makeObject<NamedEvent>();
    if (!event || !event->open(name, true, manualReset, initialState,
                               linux_impl::permissionsOf(securityAttributes), alreadyExisted)) {
        return nullptr;
    }
    return handleOf(std::move(event));
}

NativeHandle openNamedEvent(const char* name) {
    auto event = makeObject<NamedEvent>();
    // The reset mode and state of an opened event come from its existing header, not from these
    // arguments.
    if (!event || !event->open(name, false, false, false, nullptr, nullptr)) {
        return nullptr;
    }
    return handleOf(std::move(event));
}

uint32_t lastError() {
    return static_cast<uint32_t>(errno);
}

bool isOutOfMemoryError(uint32_t error) {
    return error == ENOMEM;
}

// ---- waiting on any number of events ----
//
// Only the calling thread takes events, in index order. One futex_waitv watches up to 128 words;
// beyond that helper threads each watch a further group and, when one of theirs moves, bump the
// shared round word the caller also watches, then sleep until the caller has looked again.

namespace {

// Both values are negative so they never collide with an event index, which is 0 or more.
constexpr int kTimedOut = -1;
constexpr int kFailed = -2;
// Each group has one slot fewer than a single wait allows, because the round word takes the last
// slot.
constexpr size_t kGroup = linux_impl::kFutexWaitMany - 1;  // a group plus the round word

// The caller alone writes `seen`, inside takeFirst. Helpers only read it to decide what to sleep
// on.
struct ManyWait {
    NamedEvent* const* events;
    std::atomic<uint32_t>* seen;  // what the caller saw in its last look, per event
    std::atomic<uint32_t> round{0};
    std::atomic<bool> stop{false};
    std::atomic<bool> failed{false};
};

// Sleeps on events [first, first + count) as last seen by the caller, plus the round word.
linux_impl::FutexWait sleepOnGroup(ManyWait& wait, size_t first, size_t count, uint32_t round,
                                   const linux_impl::Deadline& deadline) {
    // `count` must be at most kGroup so that the round word still fits.
    const std::atomic<uint32_t>* words[linux_impl::kFutexWaitMany];
    uint32_t expected[linux_impl::kFutexWaitMany];
    for (size_t i = 0; i < count; ++i) {
        words[i] = wait.events[first + i]->word();
        expected[i] = wait.seen[first + i].load(std::memory_order_relaxed);
    }
    words[count] = &wait.round;
    expected[count] = round;
    return linux_impl::futexWaitAny(words, expected, count + 1, deadline);
}

void watchGroup(ManyWait* wait, size_t first, size_t count) {
    const linux_impl::Deadline never(kWaitInfinite);
    for (;;) {
        // The round is read before `stop` is read. If the destructor sets `stop` after this load,
        // its bump of the round changes the word, so the sleep below returns at once.
        const uint32_t round = wait->round.load(std::memory_order_acquire);
        if (wait->stop.load(std::memory_order_acquire)) {
            return;
        }
        if (sleepOnGroup(*wait, first, count, round, never) == linux_impl::FutexWait::Failed) {
            // A failure is recorded for the caller, but the helper keeps going until it is
            // stopped.
            wait->failed.store(true, std::memory_order_release);
        }
        uint32_t expected = round;
        // Only one helper wins this exchange for each round. For example, the caller publishes 5;
        // a helper moves it to 6, which wakes the caller, and then sleeps while the round is 6. It
        // wakes when the caller's next look makes the round 7. If the exchange fails, the round
        // has already moved, and the loop simply reloads it.
        if (wait->round.compare_exchange_strong(expected, round + 1, std::memory_order_acq_rel)) {
            linux_impl::futexWakeAll(&wait->round);
            linux_impl::futexWait(&wait->round, round + 1, never);
        }
    }
}

class Helpers {
  public:
    explicit Helpers(ManyWait* wait) : m_wait(wait) {}
    ~Helpers() {
        // `stop` is set before the round is bumped, so every helper either sees `stop` or wakes on
        // the changed round. All helpers are then joined.
        m_wait->stop.store(true, std::memory_order_release);
        m_wait->round.fetch_add(1, std::memory_order_acq_rel);
        linux_impl::futexWakeAll(&m_wait->round);
        for (std::thread& thread : m_threads) {
            thread.join();
        }
    }
    Helpers(const Helpers&) = delete;
    Helpers& operator=(const Helpers&) = delete;

    bool start(size_t count) {
        try {
            // The caller keeps the first group itself. For example, 300 events with kGroup 127
            // give two helpers: one for events 127-253 and one for 254-299.
            m_threads.reserve((count - 1) / kGroup);
            for (size_t first = kGroup; first < count; first += kGroup) {
                const size_t n = count - first < kGroup ? count - first : kGroup;
                m_threads.emplace_back(watchGroup, m_wait, first, n);
            }
            return true;
        } catch (...) {
            errno = EAGAIN;
            return false;
        }
    }

  private:
    ManyWait* m_wait;
    std::vector<std::thread> m_threads;
};

// Events are tried in index order, so the lowest signalled index wins. Each event tried before the
// winner has its `seen` refreshed, so later sleeps use its current word.
int takeFirst(ManyWait& wait, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        uint32_t seen = wait.seen[i].load(std::memory_order_relaxed);
        const bool taken = wait.events[i]->take(&seen);
        wait.seen[i].store(seen, std::memory_order_relaxed);
        if (taken) {
            return static_cast<int>(i);
        }
    }
    return kTimedOut;
}

int waitOnGroups(ManyWait& wait, size_t count, uint32_t timeoutMs) {
    int index = takeFirst(wait, count);
    // A zero timeout only polls. A failed take returns kTimedOut.
    if (index >= 0 || timeoutMs == 0) {
        return index;
    }
    const linux_impl::Deadline deadline(timeoutMs);
    // Up to kFutexWaitMany events fit in one wait. The expected values are rebuilt each pass from
    // the refreshed `seen`.
    if (count <= linux_impl::kFutexWaitMany) {
        for (;;) {
            const std::atomic<uint32_t>* words[linux_impl::kFutexWaitMany];
            uint32_t expected[linux_impl::kFutexWaitMany];
            for (size_t i = 0; i < count; ++i) {
                words[i] = wait.events[i]->word();
                expected[i] = wait.seen[i].load(std::memory_order_relaxed);
            }
            const linux_impl::FutexWait outcome =
                linux_impl::futexWaitAny(words, expected, count, deadline);
            index = takeFirst(wait, count);
            // Events are checked once more after a timeout, so a set that races the deadline is
            // not lost.
            if (index >= 0 || outcome == linux_impl::FutexWait::TimedOut) {
                return index;
            }
            if (outcome == linux_impl::FutexWait::Failed) {
                return kFailed;
            }
        }
    }
    // With more events than fit in one wait, helpers are started; for example, 129 events start
    // one helper.
    Helpers helpers(&wait);
    if (!helpers.start(count)) {
        return kFailed;
    }
    for (;;) {
        // Tell the helpers the caller has looked: they sleep on what it saw from now on.
        const uint32_t round = wait.round.fetch_add(1, std::memory_order_acq_rel) + 1;
        linux_impl::futexWakeAll(&wait.round);
        // The caller sleeps on the first group of events plus the round word, which a helper bumps
        // when one of its events moves.
        const linux_impl::FutexWait outcome = sleepOnGroup(wait, 0, kGroup, round, deadline);
        index = takeFirst(wait, count);
        if (index >= 0 || outcome == linux_impl::FutexWait::TimedOut) {
            return index;
        }
        // A helper's failure is reported only after taking has been tried.
        if (outcome == linux_impl::FutexWait::Failed ||
            wait.failed.load(std::memory_order_acquire)) {
            return kFailed;
        }
    }
}

}  // namespace

int waitForAny(const NativeHandle* events, size_t count, uint32_t timeoutMs) {
    // The limit of INT_MAX keeps every index representable in the int result.
    if (!events || count == 0 || count > static_cast<size_t>(INT_MAX)) {
        errno = EINVAL;
        return kFailed;
    }
    std::unique_ptr<NamedEvent*[]> named(new (std::nothrow) NamedEvent*[count]);
    std::unique_ptr<std::atomic<uint32_t>[]> seen(new (std::nothrow) std::atomic<uint32_t>[count]);
    if (!named || !seen) {
        errno = ENOMEM;
        return kFailed;
    }
    for (size_t i = 0; i < count; ++i) {
        named[i] = objectOf<NamedEvent>(events[i]);
        if (!named[i]) {
            // Only named events can be waited on together, so any other handle makes the call fail
            // with EBADF.
            errno = EBADF;  // only named events can be waited on together
            return kFailed;
        }
        // Starting from the current word, a count change is noticed only for sets made after this
        // call began. Bit 0 is still checked first.
        seen[i].store(named[i]->read(), std::memory_order_relaxed);
    }
    // The round starts at 0, and both `stop` and `failed` start false.
    ManyWait wait{named.get(), seen.get()};
    return waitOnGroups(wait, count, timeoutMs);
}

}  // namespace corvane::platform
