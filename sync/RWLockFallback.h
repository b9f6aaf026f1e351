// Writer-preferring reader-writer lock built from a critical section and two semaphores.
#pragma once

#include <cstdint>

#include "platform/CriticalSection.h"
#include "platform/Handle.h"

namespace corvane {

// A new reader queues as soon as any writer waits; a freed lock goes to one waiting writer
// first, and to all queued readers at once only when no writer waits.
class RWLockFallback {
  public:
    RWLockFallback();
    ~RWLockFallback();
    RWLockFallback(const RWLockFallback&) = delete;
    RWLockFallback& operator=(const RWLockFallback&) = delete;

    void lockShared();
    void lockExclusive();
    // One release serves both kinds of holder.
    void unlockShared() { release(); }
    void unlockExclusive() { release(); }

    // A consistent reading of the counters, for diagnostics and tests.
    struct Counts {
        int32_t waitingReaders;
        int32_t waitingWriters;
        int32_t state;
    };
    Counts counts();

  private:
    void release();

    platform::CriticalSection guard;
    platform::UniqueHandle readerSem;
    platform::UniqueHandle writerSem;
    int32_t waitingReaders = 0;
    int32_t waitingWriters = 0;
    int32_t state = 0;  // >0: readers holding, -1: one writer holding, 0: free
};

}  // namespace corvane
