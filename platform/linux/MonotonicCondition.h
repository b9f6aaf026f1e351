// Mutex and condition variable on the monotonic clock, the core of every waitable Linux object.
#pragma once

#include <pthread.h>

#include <cerrno>
#include <cstdint>
#include <ctime>

#include "platform/Event.h"

namespace corvane::platform::linux_impl {

class MonotonicCondition {
  public:
    MonotonicCondition() {
        pthread_condattr_t attributes;
        pthread_condattr_init(&attributes);
        pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
        m_valid = pthread_cond_init(&m_condition, &attributes) == 0;
        pthread_condattr_destroy(&attributes);
    }
    ~MonotonicCondition() {
        if (m_valid) {
            pthread_cond_destroy(&m_condition);
        }
        pthread_mutex_destroy(&m_mutex);
    }
    MonotonicCondition(const MonotonicCondition&) = delete;
    MonotonicCondition& operator=(const MonotonicCondition&) = delete;

    bool valid() const { return m_valid; }

    class Guard {
      public:
        explicit Guard(MonotonicCondition& owner) : m_owner(owner) {
            pthread_mutex_lock(&m_owner.m_mutex);
        }
        ~Guard() { pthread_mutex_unlock(&m_owner.m_mutex); }
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;

      private:
        MonotonicCondition& m_owner;
    };

    // Called under a Guard. Notifying before the guard is left keeps a woken waiter from
    // destroying the object while the notifier still touches it.
    void notifyOne() { pthread_cond_signal(&m_condition); }
    void notifyAll() { pthread_cond_broadcast(&m_condition); }

    // Called under a Guard: waits until `ready()` holds (true) or the time runs out (false).
    template <class Ready>
    bool waitUntil(Ready ready, uint32_t timeoutMs) {
        if (ready()) {
            return true;
        }
        if (timeoutMs == kWaitInfinite) {
            while (!ready()) {
                pthread_cond_wait(&m_condition, &m_mutex);
            }
            return true;
        }
        const timespec deadline = deadlineAfter(timeoutMs);
        while (!ready()) {
            if (pthread_cond_timedwait(&m_condition, &m_mutex, &deadline) == ETIMEDOUT) {
                return ready();
            }
        }
        return true;
    }

  private:
    static timespec deadlineAfter(uint32_t timeoutMs) {
        timespec deadline{};
        clock_gettime(CLOCK_MONOTONIC, &deadline);
        deadline.tv_sec += static_cast<time_t>(timeoutMs / 1000);
        deadline.tv_nsec += static_cast<long>(timeoutMs % 1000) * 1000000L;
        if (deadline.tv_nsec >= 1000000000L) {
            deadline.tv_nsec -= 1000000000L;
            ++deadline.tv_sec;
        }
        return deadline;
    }

    pthread_mutex_t m_mutex = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t m_condition;
    bool m_valid = false;
};

}  // namespace corvane::platform::linux_impl
