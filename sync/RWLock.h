// Reader-writer lock: the system's slim lock when present, else RWLockFallback.
#pragma once

#include <memory>

#include "platform/SlimLock.h"
#include "sync/RWLockFallback.h"

namespace corvane {

// A holder releases with the operation matching the one it acquired with.
class RWLock {
  public:
    RWLock();
    ~RWLock();
    RWLock(const RWLock&) = delete;
    RWLock& operator=(const RWLock&) = delete;

    void lockShared();
    void lockExclusive();
    void unlockShared();
    void unlockExclusive();

  private:
    std::unique_ptr<RWLockFallback> fallback;  // null while the slim lock serves
    platform::SlimLockPtr srw;                 // always allocated; idle when fallback is set
};

}  // namespace corvane
