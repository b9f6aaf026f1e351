// Plain mutual-exclusion lock: the system's slim lock when present, else a critical section.
#pragma once

#include <memory>

#include "platform/CriticalSection.h"
#include "platform/SlimLock.h"

namespace corvane {

// Not re-entrant in its slim form: a holder must never take it again.
class ExclusiveLock {
  public:
    ExclusiveLock();
    ~ExclusiveLock();
    ExclusiveLock(const ExclusiveLock&) = delete;
    ExclusiveLock& operator=(const ExclusiveLock&) = delete;

    void lock();
    void unlock();

  private:
    // Exactly one of the two is set.
    platform::SlimLockPtr srw;
    std::unique_ptr<platform::CriticalSection> cs;
};

}  // namespace corvane
