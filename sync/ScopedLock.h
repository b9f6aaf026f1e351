// Scope guard through which every lock of the system is taken.
#pragma once

#include "sync/ExclusiveLock.h"
#include "sync/RWLock.h"

namespace corvane {

class ScopedLock {
  public:
    enum Mode { Shared, Exclusive };

    // A null lock is allowed: the guard then does nothing.
    explicit ScopedLock(ExclusiveLock* lock) : m_pLock(lock), m_release(&ScopedLock::unlockOf) {
        if (lock) {
            lock->lock();
        }
    }
    ScopedLock(RWLock* lock, Mode mode)
        : m_pLock(lock),
          m_release(mode == Shared ? &ScopedLock::unlockSharedOf : &ScopedLock::unlockExclusiveOf) {
        if (lock) {
            mode == Shared ? lock->lockShared() : lock->lockExclusive();
        }
    }
    ~ScopedLock() {
        if (m_pLock && m_release) {
            (this->*m_release)();
        }
    }
    ScopedLock(const ScopedLock&) = delete;
    ScopedLock& operator=(const ScopedLock&) = delete;

  private:
    void unlockOf() { static_cast<ExclusiveLock*>(m_pLock)->unlock(); }
    void unlockSharedOf() { static_cast<RWLock*>(m_pLock)->unlockShared(); }
    void unlockExclusiveOf() { static_cast<RWLock*>(m_pLock)->unlockExclusive(); }

    void* m_pLock;
    void (ScopedLock::*m_release)();
};

}  // namespace corvane
