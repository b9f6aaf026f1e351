// Test helpers for the lock and thread tests: observed waiting, the forced lock fallback.
#pragma once

#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "platform/SlimLock.h"

namespace corvane::testing {

// Generous: Wine under emulation can be twenty times slower than native.
constexpr int kPatienceMs = 30000;

// Polls an observation until it holds; false if it never does within the patience.
template <class Condition>
bool eventually(Condition condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPatienceMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Runs `work` on a thread of its own and reports whether it finished within `ms`. A thread that
// hangs is left behind so that the test fails instead of hanging.
template <class Work>
bool finishesWithin(int ms, Work work) {
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    std::thread([done, work]() mutable {
        work();
        done->set_value();
    }).detach();
    return finished.wait_for(std::chrono::milliseconds(ms)) == std::future_status::ready;
}

// While it lives, every lock constructed takes its fallback form.
class ForcedLockFallback {
  public:
    explicit ForcedLockFallback(bool force = true) { platform::forceSlimLockUnavailable(force); }
    ~ForcedLockFallback() { platform::forceSlimLockUnavailable(false); }
    ForcedLockFallback(const ForcedLockFallback&) = delete;
    ForcedLockFallback& operator=(const ForcedLockFallback&) = delete;
};

}  // namespace corvane::testing
