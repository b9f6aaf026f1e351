// Slim locks on Linux: pthread reader-writer locks that let waiting writers go first.
#include "platform/SlimLock.h"

#include <pthread.h>

#include <atomic>
#include <new>

namespace corvane::platform {

// Storage for one lock; `initialised` is true only once `pthread_rwlock_init` has succeeded, so
// the deleter never destroys a lock that was never made.
struct SlimLockStorage {
    pthread_rwlock_t lock;
    bool initialised = false;
};

namespace {
// While true, every later `initSlimRWLock` call returns false without touching its storage; locks
// already initialised keep working.
std::atomic<bool> g_forcedUnavailable{false};
}

// Accepts null and storage whose initialisation failed or never ran; only an initialised lock is
// destroyed before the memory is freed.
void SlimLockDeleter::operator()(SlimLockStorage* storage) const noexcept {
    if (storage && storage->initialised) {
        pthread_rwlock_destroy(&storage->lock);
    }
    delete storage;
}

SlimLockPtr allocateSlimLock() {
    // The nothrow allocation turns memory exhaustion into an empty pointer rather than an
    // exception.
    return SlimLockPtr(new (std::nothrow) SlimLockStorage{});
}

bool initSlimRWLock(SlimLockStorage* storage) {
    if (!storage || g_forcedUnavailable.load(std::memory_order_relaxed)) {
        return false;
    }
    // Without writer preference a steady stream of readers would starve writers.
    pthread_rwlockattr_t attributes;
    if (pthread_rwlockattr_init(&attributes) != 0) {
        return false;
    }
    // This kind is non-recursive: a thread taking the lock shared a second time while a writer
    // waits deadlocks.
    pthread_rwlockattr_setkind_np(&attributes, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
    storage->initialised = pthread_rwlock_init(&storage->lock, &attributes) == 0;
    pthread_rwlockattr_destroy(&attributes);
    return storage->initialised;
}

// These four calls check nothing; the storage must have passed `initSlimRWLock`.
void acquireSlimLockShared(SlimLockStorage* storage) {
    pthread_rwlock_rdlock(&storage->lock);
}
void releaseSlimLockShared(SlimLockStorage* storage) {
    pthread_rwlock_unlock(&storage->lock);
}
void acquireSlimLockExclusive(SlimLockStorage* storage) {
    pthread_rwlock_wrlock(&storage->lock);
}
void releaseSlimLockExclusive(SlimLockStorage* storage) {
    pthread_rwlock_unlock(&storage->lock);
}

void forceSlimLockUnavailable(bool unavailable) {
    g_forcedUnavailable.store(unavailable, std::memory_order_relaxed);
}

}  // namespace corvane::platform
