// Named mutex over the platform's named objects.
#include "ipc/KvNamedMutex.h"

#include "platform/Event.h"
#include "platform/KvSecurityAttributes.h"
#include "platform/NamedObjects.h"
#include "sync/ScopedLock.h"

namespace corvane {

// Taken under the lock so that a create running on another thread has finished storing its handle
// before the handle goes.
KvNamedMutex::~KvNamedMutex() {
    ScopedLock guard(&m_lock);
    m_handle.reset();
}

int32_t KvNamedMutex::create(const char* name) {
    ScopedLock guard(&m_lock);
    // Relaxed is enough here: the flag only turns true under this lock.
    if (m_bCreated.load(std::memory_order_relaxed)) {
        return -1;
    }
    bool alreadyExisted = false;
    {
        // The system copies the descriptor, so it lives only across the call.
        const platform::KvSecurityAttributes security;
        platform::NativeHandle handle =
            platform::createNamedMutex(name, security.get(), &alreadyExisted);
        if (!handle) {
            return -1;
        }
        m_handle.reset(handle);
    }
    // The release store follows the handle reset, so a thread that sees true with acquire also
    // sees the handle.
    m_bCreated.store(true, std::memory_order_release);
    return alreadyExisted ? 1 : 0;
}

bool KvNamedMutex::createdFlag() {
    // Fast path without the lock. On false, the lock waits out a create in progress before
    // answering again.
    if (m_bCreated.load(std::memory_order_acquire)) {
        return true;
    }
    ScopedLock guard(&m_lock);
    return m_bCreated.load(std::memory_order_acquire);
}

int32_t KvNamedMutex::acquire(uint32_t timeoutMs) {
    if (!createdFlag()) {
        return -2;
    }
    // Any other outcome, such as an abandoned or failed wait, becomes -2.
    switch (platform::waitFor(m_handle.get(), timeoutMs)) {
        case platform::WaitResult::Signaled:
            return 0;
        case platform::WaitResult::Timeout:
            return -1;
        default:
            return -2;
    }
}

void KvNamedMutex::release() {
    // Does nothing before create; whether this thread owns the mutex is not checked.
    if (createdFlag()) {
        platform::releaseMutex(m_handle.get());
    }
}

bool KvNamedMutex::isCreated() {
    return createdFlag();
}

}  // namespace corvane
