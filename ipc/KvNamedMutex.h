// A named kernel mutex shared with other processes; ownership belongs to the acquiring thread.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/Handle.h"
#include "sync/ExclusiveLock.h"

namespace corvane {

class KvNamedMutex {
  public:
    static constexpr uint32_t kWaitForever = 0xFFFFFFFF;

    KvNamedMutex() = default;
    // Closes the handle but does not release ownership: holders release first.
    ~KvNamedMutex();
    KvNamedMutex(const KvNamedMutex&) = delete;
    KvNamedMutex& operator=(const KvNamedMutex&) = delete;

    // -1: already created, or the system refused; 0: a new mutex; 1: one of that name existed.
    // The calling thread does not own it afterwards.
    int32_t create(const char* name);
    // 0: owned; -1: time-out; -2: not created, or any other outcome of the wait (including a
    // mutex abandoned by a dead holder, which the caller then owns and must release).
    // kWaitForever waits without limit.
    int32_t acquire(uint32_t timeoutMs);
    void release();
    bool isCreated();

  private:
    bool createdFlag();

    // Read first without the lock; the handle is published before the flag turns true.
    std::atomic<bool> m_bCreated{false};
    ExclusiveLock m_lock;
    platform::UniqueHandle m_handle;
};

}  // namespace corvane
