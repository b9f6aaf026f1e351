// A watchdog over every export call of the soak: a call that has not returned within the limit
// ends the soak with the export's name and the threads' stacks, and leaves a core.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "SoakSystem.h"

namespace soak {

class Watchdog {
    struct Slot {
        std::atomic<const char*> name{nullptr};
        std::atomic<int64_t> since{0};
    };

  public:
    static constexpr size_t kSlots = 64;

    Watchdog(int limitSeconds, uint64_t seed) : m_limitMs(limitSeconds * 1000LL), m_seed(seed) {
        m_thread = std::thread([this] { run(); });
    }
    ~Watchdog() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

    // One slot per calling thread; a thread makes one call at a time.
    class Call {
      public:
        Call(Watchdog& owner, size_t slot, const char* name) : m_slot(owner.m_slots[slot]) {
            m_slot.since.store(nowMs(), std::memory_order_relaxed);
            m_slot.name.store(name, std::memory_order_release);
        }
        ~Call() { m_slot.name.store(nullptr, std::memory_order_release); }
        Call(const Call&) = delete;
        Call& operator=(const Call&) = delete;

      private:
        Slot& m_slot;
    };

  private:
    static int64_t nowMs() {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }

    void run() {
        std::unique_lock<std::mutex> lock(m_mutex);
        while (!m_wake.wait_for(lock, std::chrono::milliseconds(250), [this] { return m_stop; })) {
            for (size_t i = 0; i < kSlots; ++i) {
                const char* name = m_slots[i].name.load(std::memory_order_acquire);
                const int64_t since = m_slots[i].since.load(std::memory_order_relaxed);
                if (name != nullptr && nowMs() - since > m_limitMs) {
                    std::fprintf(stderr,
                                 "soak: FAIL: %s (caller %zu) has not returned after %lld s; "
                                 "seed %llu\n",
                                 name, i, static_cast<long long>(m_limitMs / 1000),
                                 static_cast<unsigned long long>(m_seed));
                    dumpThreadStacks();
                    std::abort();
                }
            }
        }
    }

    const int64_t m_limitMs;
    const uint64_t m_seed;
    std::array<Slot, kSlots> m_slots;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stop = false;
    std::thread m_thread;
};

}  // namespace soak
