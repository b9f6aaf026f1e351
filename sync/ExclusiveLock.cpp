// Plain mutual-exclusion lock over the slim lock or a critical section.
#include "sync/ExclusiveLock.h"

namespace corvane {

ExclusiveLock::ExclusiveLock() : srw(platform::allocateSlimLock()) {
    if (!platform::initSlimRWLock(srw.get())) {
        srw.reset();
        cs = std::make_unique<platform::CriticalSection>();
    }
}

ExclusiveLock::~ExclusiveLock() = default;

void ExclusiveLock::lock() {
    if (cs) {
        cs->enter();
    } else {
        platform::acquireSlimLockExclusive(srw.get());
    }
}

void ExclusiveLock::unlock() {
    if (cs) {
        cs->leave();
    } else {
        platform::releaseSlimLockExclusive(srw.get());
    }
}

}  // namespace corvane
