// Futex waits and wakes on words that other processes map too (never FUTEX_PRIVATE).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <ctime>

namespace corvane::platform::linux_impl {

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
