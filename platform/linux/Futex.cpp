// Futex system calls on shared words, with absolute CLOCK_MONOTONIC deadlines.
#include "platform/linux/Futex.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

namespace corvane::platform::linux_impl {

// The kernel reads these atomics as raw 32-bit words, so they must match that size exactly and
// hold no lock.
static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) &&
                  std::atomic<uint32_t>::is_always_lock_free,
              "futex words must be plain lock-free 32-bit words");

// 0xFFFFFFFF means no limit. For 2500 ms, read at 10 s + 800000000 ns, the result is 12 s +
// 1300000000 ns, which is carried to 13 s + 300000000 ns.
Deadline::Deadline(uint32_t timeoutMs) : m_infinite(timeoutMs == 0xFFFFFFFF) {
    if (m_infinite) {
        return;
    }
    clock_gettime(CLOCK_MONOTONIC, &m_time);
    m_time.tv_sec += timeoutMs / 1000;
    m_time.tv_nsec += static_cast<long>(timeoutMs % 1000) * 1000000L;
    if (m_time.tv_nsec >= 1000000000L) {
        m_time.tv_sec += 1;
        m_time.tv_nsec -= 1000000000L;
    }
}

// A limitless deadline never passes. Seconds are compared first, then nanoseconds when the seconds
// are equal.
bool Deadline::passed() const {
    if (m_infinite) {
        return false;
    }
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec > m_time.tv_sec ||
           (now.tv_sec == m_time.tv_sec && now.tv_nsec >= m_time.tv_nsec);
}

namespace {

// The syscall wants a plain, mutable word pointer, so const and atomic are cast away.
uint32_t* address(const std::atomic<uint32_t>* word) {
    return reinterpret_cast<uint32_t*>(const_cast<std::atomic<uint32_t>*>(word));
}

// EINTR is reported as Woken, like a spurious wake. EAGAIN means the word no longer held
// `expected` when the kernel checked it.
FutexWait outcome(long result) {
    if (result == 0) {
        return FutexWait::Woken;
    }
    switch (errno) {
        case EAGAIN:
            return FutexWait::Changed;
        case EINTR:
            return FutexWait::Woken;
        case ETIMEDOUT:
            return FutexWait::TimedOut;
        default:
            return FutexWait::Failed;
    }
}

}  // namespace

FutexWait futexWait(const std::atomic<uint32_t>* word, uint32_t expected,
                    const Deadline& deadline) {
    // FUTEX_WAIT_BITSET takes an absolute time on CLOCK_MONOTONIC, so restarts keep the limit.
    return outcome(syscall(SYS_futex, address(word), FUTEX_WAIT_BITSET, expected, deadline.time(),
                           nullptr, FUTEX_BITSET_MATCH_ANY));
}

FutexWait futexWaitAny(const std::atomic<uint32_t>* const* words, const uint32_t* expected,
                       size_t count, const Deadline& deadline) {
    // A count outside 1..kFutexWaitMany fails with EINVAL before the syscall is made.
    if (count == 0 || count > kFutexWaitMany) {
        errno = EINVAL;
        return FutexWait::Failed;
    }
    futex_waitv waiters[kFutexWaitMany] = {};
    for (size_t i = 0; i < count; ++i) {
        waiters[i].val = expected[i];
        waiters[i].uaddr = reinterpret_cast<uintptr_t>(address(words[i]));
        waiters[i].flags = FUTEX_32;  // 32-bit word, shared (no FUTEX_PRIVATE_FLAG)
    }
    // A null deadline.time() waits without limit. Otherwise the time is absolute on
    // CLOCK_MONOTONIC. A success returns the woken word's index, which is discarded.
    const long woken = syscall(SYS_futex_waitv, waiters, static_cast<unsigned>(count), 0,
                               deadline.time(), CLOCK_MONOTONIC);
    return woken >= 0 ? FutexWait::Woken : outcome(woken);
}

void futexWakeAll(const std::atomic<uint32_t>* word) {
    // INT_MAX wakes every waiter, and how many were woken is not reported.
    syscall(SYS_futex, address(word), FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
}

}  // namespace corvane::platform::linux_impl
