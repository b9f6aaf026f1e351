// Runs alone in a process of its own: the very first calls, racing, make the one manager.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "core/ChannelManager.h"
#include "log/LogSink.h"
#include "support/LogCapture.h"

namespace corvane {
namespace {

// Holds the first construction open long enough for every other thread to arrive.
class SlowOpening : public testing::LogCapture {
  public:
    void onLogOpen() override { std::this_thread::sleep_for(std::chrono::milliseconds(200)); }
};

// Nothing may have made the manager yet: the only test in this program.
TEST(FreshManager, RacingFirstCallsMakeOneManagerAndOpenTheLogOnce) {
    ASSERT_EQ(logOpenCount(), 0);
    SlowOpening slowOpening;
    constexpr int kThreads = 8;
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::vector<ChannelManager*> seen(kThreads, nullptr);
    std::vector<std::thread> threads;
    threads.reserve(kThreads);
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            ready.fetch_add(1);
            while (!go.load()) {
                std::this_thread::yield();
            }
            seen[i] = ChannelManager::getInstance();
        });
    }
    while (ready.load() < kThreads) {
        std::this_thread::yield();
    }
    go.store(true);
    for (auto& thread : threads) {
        thread.join();
    }
    ASSERT_NE(seen[0], nullptr);
    for (ChannelManager* manager : seen) {
        EXPECT_EQ(manager, seen[0]);
    }
    EXPECT_EQ(logOpenCount(), 1);
    EXPECT_EQ(ChannelManager::getInstance(), seen[0]);
    EXPECT_EQ(logOpenCount(), 1);
}

}  // namespace
}  // namespace corvane
