// Identifier of a thread; 0 means no thread.
#pragma once

#include <atomic>
#include <cstdint>

namespace corvane {

// Read and written from several threads (a worker clears its own while others compare).
class ThreadId {
  public:
    ThreadId() = default;
    explicit ThreadId(uint32_t value) : m_value(value) {}
    ThreadId(const ThreadId& other) : m_value(other.value()) {}
    ThreadId& operator=(const ThreadId& other) {
        m_value.store(other.value(), std::memory_order_relaxed);
        return *this;
    }

    static ThreadId currentThreadId();

    uint32_t value() const { return m_value.load(std::memory_order_relaxed); }
    void reset() { m_value.store(0, std::memory_order_relaxed); }

    bool operator==(const ThreadId& other) const { return value() == other.value(); }
    bool operator!=(const ThreadId& other) const { return value() != other.value(); }

  private:
    std::atomic<uint32_t> m_value{0};
};

}  // namespace corvane
