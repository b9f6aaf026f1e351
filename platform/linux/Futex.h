// Futex waits and wakes on words that other processes map too (never FUTEX_PRIVATE).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <ctime>

#if defined(__SANITIZE_THREAD__)
#define CORVANE_TSAN_ANNOTATIONS 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define CORVANE_TSAN_ANNOTATIONS 1
#endif
#endif
#ifdef CORVANE_TSAN_ANNOTATIONS
#include <sanitizer/tsan_interface.h>
#endif

namespace corvane::platform::linux_impl {

// ThreadSanitizer sees neither a futex wake nor a lock taken with pthread_mutex_clocklock, so
// the order our objects in shared memory give between threads is told to it here: a release at
// every unlock and set, an acquire at every lock and successful wait. Nothing otherwise.
inline void syncRelease(const void* object) {
#ifdef CORVANE_TSAN_ANNOTATIONS
    __tsan_release(const_cast<void*>(object));
#else
    (void)object;
#endif
}
inline void syncAcquire(const void* object) {
#ifdef CORVANE_TSAN_ANNOTATIONS
    __tsan_acquire(const_cast<void*>(object));
#else
    (void)object;
#endif
}
// Around pthread_mutex_clocklock, which GCC's ThreadSanitizer does not intercept: it sees the
// lock as a try-lock, so the unlock it does intercept finds the mutex held.
inline void timedLockBegins(void* mutex) {
#ifdef CORVANE_TSAN_ANNOTATIONS
    __tsan_mutex_pre_lock(mutex, __tsan_mutex_try_lock);
#else
    (void)mutex;
#endif
}
inline void timedLockEnds(void* mutex, bool locked) {
#ifdef CORVANE_TSAN_ANNOTATIONS
    __tsan_mutex_post_lock(mutex,
                           __tsan_mutex_try_lock | (locked ? 0 : __tsan_mutex_try_lock_failed), 0);
#else
    (void)mutex;
    (void)locked;
#endif
}

// An absolute point on CLOCK_MONOTONIC, or none for waits without limit.
class Deadline {
  public:
    explicit Deadline(uint32_t timeoutMs);
    bool infinite() const { return m_infinite; }
    bool passed() const;
    const timespec* time() const { return m_infinite ? nullptr : &m_time; }

  private:
    bool m_infinite;
    timespec m_time{};
};

enum class FutexWait { Woken, Changed, TimedOut, Failed };

// Sleeps while `*word` holds `expected`, until woken or the deadline passes. Woken also covers
// spurious returns: callers check their word again.
FutexWait futexWait(const std::atomic<uint32_t>* word, uint32_t expected, const Deadline& deadline);

// Sleeps while every word holds its expected value (at most kFutexWaitMany words), until one of
// them is woken or the deadline passes.
constexpr size_t kFutexWaitMany = 128;
FutexWait futexWaitAny(const std::atomic<uint32_t>* const* words, const uint32_t* expected,
                       size_t count, const Deadline& deadline);

void futexWakeAll(const std::atomic<uint32_t>* word);

}  // namespace corvane::platform::linux_impl
