// The system's slim reader-writer lock, found at run time (pthread rwlock on Linux).
#pragma once

#include <memory>

namespace corvane::platform {

// Storage of one slim lock: an SRWLOCK on Windows, a pthread_rwlock_t elsewhere.
struct SlimLockStorage;
struct SlimLockDeleter {
    void operator()(SlimLockStorage* storage) const noexcept;
};
using SlimLockPtr = std::unique_ptr<SlimLockStorage, SlimLockDeleter>;

// Zeroed, not yet initialised storage; null when out of memory.
SlimLockPtr allocateSlimLock();

// Looks the slim-lock entry points up and, when all are present, initialises `storage` and
// returns true. The operations below may be used only on storage it returned true for.
bool initSlimRWLock(SlimLockStorage* storage);

void acquireSlimLockShared(SlimLockStorage* storage);
void releaseSlimLockShared(SlimLockStorage* storage);
void acquireSlimLockExclusive(SlimLockStorage* storage);
void releaseSlimLockExclusive(SlimLockStorage* storage);

// Test hook: while set, initSlimRWLock fails as on a system without slim locks.
void forceSlimLockUnavailable(bool unavailable);

}  // namespace corvane::platform
