// Reader-writer lock over the slim lock or RWLockFallback.
#include "sync/RWLock.h"

namespace corvane {

RWLock::RWLock() : srw(platform::allocateSlimLock()) {
    // When the slim lock cannot be initialized, every operation below goes to the fallback; the
    // choice is made once here and never changes.
    if (!platform::initSlimRWLock(srw.get())) {
        // Throws std::bad_alloc when memory or either fallback semaphore is lacking, so no RWLock
        // exists without a working lock.
        fallback = std::make_unique<RWLockFallback>();
    }
}

RWLock::~RWLock() = default;

// Branching on fallback's presence sends each acquire and its matching release to the same lock.
void RWLock::lockShared() {
    if (fallback) {
        fallback->lockShared();
    } else {
        platform::acquireSlimLockShared(srw.get());
    }
}

void RWLock::lockExclusive() {
    if (fallback) {
        fallback->lockExclusive();
    } else {
        platform::acquireSlimLockExclusive(srw.get());
    }
}

void RWLock::unlockShared() {
    if (fallback) {
        fallback->unlockShared();
    } else {
        platform::releaseSlimLockShared(srw.get());
    }
}

void RWLock::unlockExclusive() {
    if (fallback) {
        fallback->unlockExclusive();
    } else {
        platform::releaseSlimLockExclusive(srw.get());
    }
}

}  // namespace corvane
