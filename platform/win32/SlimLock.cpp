// Slim reader-writer locks of Kernel32, looked up by name so older systems still load us.
#include "platform/SlimLock.h"

#include <windows.h>

#include <atomic>
#include <new>

namespace corvane::platform {

struct SlimLockStorage {
    SRWLOCK lock;
};

namespace {

using SlimLockCall = VOID(WINAPI*)(PSRWLOCK);

// Every detection rewrites these with the same addresses; atomics keep that race benign.
std::atomic<SlimLockCall> g_initializeSRWLock{nullptr};
std::atomic<SlimLockCall> g_acquireSRWLockShared{nullptr};
std::atomic<SlimLockCall> g_releaseSRWLockShared{nullptr};
std::atomic<SlimLockCall> g_acquireSRWLockExclusive{nullptr};
std::atomic<SlimLockCall> g_releaseSRWLockExclusive{nullptr};

// While true, initSlimRWLock fails whatever the system supports. Locks already initialized keep
// working.
std::atomic<bool> g_forcedUnavailable{false};

// On a missing name the slot keeps its previous value.
bool lookUp(HMODULE kernel32, const char* name, std::atomic<SlimLockCall>& slot) {
    const FARPROC address = ::GetProcAddress(kernel32, name);
    if (!address) {
        return false;
    }
    // The cast goes through a plain function-pointer type rather than straight from FARPROC.
    slot.store(reinterpret_cast<SlimLockCall>(reinterpret_cast<void (*)()>(address)),
               std::memory_order_relaxed);
    return true;
}

void call(const std::atomic<SlimLockCall>& slot, SlimLockStorage* storage) {
    // The slot is called without a check. initSlimRWLock must have succeeded once before any
    // acquire or release, since every slot starts null.
    slot.load(std::memory_order_relaxed)(&storage->lock);
}

}  // namespace

void SlimLockDeleter::operator()(SlimLockStorage* storage) const noexcept {
    delete storage;
}

SlimLockPtr allocateSlimLock() {
    // Null on allocation failure, with the lock zeroed. initSlimRWLock returns false for a null
    // storage.
    return SlimLockPtr(new (std::nothrow) SlimLockStorage{});
}

bool initSlimRWLock(SlimLockStorage* storage) {
    if (!storage || g_forcedUnavailable.load(std::memory_order_relaxed)) {
        return false;
    }
    // Kernel32 is always loaded; GetModuleHandle takes no reference to release.
    const HMODULE kernel32 = ::GetModuleHandleA("Kernel32");
    // The && chain stops at the first missing name, so earlier slots may be filled even though the
    // function fails.
    const bool found = kernel32 && lookUp(kernel32, "InitializeSRWLock", g_initializeSRWLock) &&
                       lookUp(kernel32, "AcquireSRWLockShared", g_acquireSRWLockShared) &&
                       lookUp(kernel32, "ReleaseSRWLockShared", g_releaseSRWLockShared) &&
                       lookUp(kernel32, "AcquireSRWLockExclusive", g_acquireSRWLockExclusive) &&
                       lookUp(kernel32, "ReleaseSRWLockExclusive", g_releaseSRWLockExclusive);
    if (!found) {
        return false;
    }
    // Reached only when all five calls were found, so the lock is initialized only when every
    // operation on it can be called.
    call(g_initializeSRWLock, storage);
    return true;
}

void acquireSlimLockShared(SlimLockStorage* storage) {
    call(g_acquireSRWLockShared, storage);
}
void releaseSlimLockShared(SlimLockStorage* storage) {
    call(g_releaseSRWLockShared, storage);
}
void acquireSlimLockExclusive(SlimLockStorage* storage) {
    call(g_acquireSRWLockExclusive, storage);
}
void releaseSlimLockExclusive(SlimLockStorage* storage) {
    call(g_releaseSRWLockExclusive, storage);
}

// Relaxed ordering: a thread sees the flag on some later call, not necessarily its next one.
void forceSlimLockUnavailable(bool unavailable) {
    g_forcedUnavailable.store(unavailable, std::memory_order_relaxed);
}

}  // namespace corvane::platform
