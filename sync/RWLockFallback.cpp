// Writer-preferring reader-writer lock for systems without slim locks.
#include "sync/RWLockFallback.h"

#include <new>

#include "platform/Event.h"
#include "platform/Semaphore.h"

namespace corvane {
namespace {
constexpr int32_t kMaximumWaiters = 0x7FFFFFFF;
}

RWLockFallback::RWLockFallback()
    : readerSem(platform::createSemaphore(0, kMaximumWaiters)),
      writerSem(platform::createSemaphore(0, kMaximumWaiters)) {
    // Without its semaphores a waiter would pass straight through and break exclusion.
    if (!readerSem || !writerSem) {
        throw std::bad_alloc();
    }
}

RWLockFallback::~RWLockFallback() {
    waitingReaders = 0;
    waitingWriters = 0;
    state = 0;
}

void RWLockFallback::lockShared() {
    guard.enter();
    if (waitingWriters == 0 && state >= 0) {
        ++state;
        guard.leave();
        return;
    }
    ++waitingReaders;
    guard.leave();
    // Woken readers were counted into state by the releaser.
    platform::waitFor(readerSem.get(), platform::kWaitInfinite);
}

void RWLockFallback::lockExclusive() {
    guard.enter();
    if (state == 0) {
        state = -1;
        guard.leave();
        return;
    }
    ++waitingWriters;
    guard.leave();
    // A woken writer finds state already set to -1 for it.
    platform::waitFor(writerSem.get(), platform::kWaitInfinite);
}

RWLockFallback::Counts RWLockFallback::counts() {
    guard.enter();
    const Counts result{waitingReaders, waitingWriters, state};
    guard.leave();
    return result;
}

void RWLockFallback::release() {
    platform::NativeHandle wake = nullptr;
    int32_t wakeCount = 0;
    guard.enter();
    if (state > 0) {
        --state;
    } else {
        ++state;
    }
    if (state == 0) {
        if (waitingWriters > 0) {
            state = -1;
            --waitingWriters;
            wake = writerSem.get();
            wakeCount = 1;
        } else if (waitingReaders > 0) {
            state = waitingReaders;
            waitingReaders = 0;
            wake = readerSem.get();
            wakeCount = state;
        }
    }
    guard.leave();
    // Released outside the guard so the woken threads do not at once block on it.
    if (wake) {
        platform::releaseSemaphore(wake, wakeCount);
    }
}

}  // namespace corvane
