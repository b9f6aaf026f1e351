// The monitor thread against a fake of the channels it keeps served: when its rounds happen, what
// wake and stop do to them, and what a round does for a channel whose accessor is gone. No
// accessor is launched here; the e2e tests do that.
#include "supervise/LiveAccessorMonitorCtrl.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "channels/ChannelInfo.h"
#include "channels/RelaunchTicket.h"
#include "corvane/Corvane.h"
#include "platform/KvSecurityAttributes.h"
#include "platform/NamedObjects.h"
#include "protocol/ObjectNames.h"
#include "supervise/MonitoredChannels.h"
#include "support/UniqueNames.h"

namespace corvane {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Generous: the machine may be busy with other builds.
constexpr milliseconds kWaitLimit{20000};
// A round that starts sooner than this after the previous one ended cannot be the regular scan,
// whose wait of a second never ends early.
constexpr milliseconds kSoonerThanTheScan{800};

struct Round {
    Clock::time_point started;
    Clock::time_point ended;
    bool done = false;
};

// Owns started records and logs every round and every relaunch the monitor asks for. A test may
// hold the rounds: the next one then blocks at its start until released.
class FakeChannels final : public MonitoredChannels {
  public:
    // Before the monitor starts: the records are visited without a lock.
    ChannelInfo& addStarted(const ChannelId& id) {
        m_records.push_back(std::make_unique<ChannelInfo>(id));
        m_records.back()->m_bStartCalled = true;
        return *m_records.back();
    }

    void forEachStartedChannel(const std::function<void(ChannelInfo&)>& visit) override {
        {
            std::unique_lock<std::mutex> guard(m_mutex);
            m_rounds.push_back({Clock::now(), {}, false});
            m_changed.notify_all();
            m_changed.wait(guard, [this] { return !m_holding; });
        }
        for (const auto& record : m_records) {
            visit(*record);
        }
        std::lock_guard<std::mutex> guard(m_mutex);
        m_rounds.back().ended = Clock::now();
        m_rounds.back().done = true;
        m_changed.notify_all();
    }

    int prepareRelaunch(const ChannelId& id, RelaunchTicket& ticket) override {
        ChannelInfo* channel = find(id);
        std::lock_guard<std::mutex> guard(m_mutex);
        m_relaunches.push_back(channel);
        return channel && channel->holdsRelaunch(ticket) ? m_prepareResult : ERR_NO_CHANNEL;
    }

    void finishRelaunch(const ChannelId& id, RelaunchTicket& ticket,
                        const AccessorLauncher::Launch& launched) override {
        platform::UniqueHandle process = ticket.takeProcess();
        if (ChannelInfo* channel = find(id)) {
            channel->finishRelaunch(ticket, process, launched.launchTick);
        }
        std::lock_guard<std::mutex> guard(m_mutex);
        ++m_finished;
        m_changed.notify_all();
    }

    // Waits until `count` relaunches have been finished.
    bool awaitFinished(size_t count) {
        std::unique_lock<std::mutex> guard(m_mutex);
        return m_changed.wait_for(guard, kWaitLimit, [&] { return m_finished >= count; });
    }

    void failPreparing(int result) { m_prepareResult = result; }

    void hold() {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_holding = true;
    }
    void release() {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_holding = false;
        m_changed.notify_all();
    }

    bool awaitStarted(size_t count, milliseconds limit = kWaitLimit) {
        std::unique_lock<std::mutex> guard(m_mutex);
        return m_changed.wait_for(guard, limit, [&] { return m_rounds.size() >= count; });
    }
    bool awaitEnded(size_t count) {
        std::unique_lock<std::mutex> guard(m_mutex);
        return m_changed.wait_for(guard, kWaitLimit, [&] {
            return m_rounds.size() >= count && m_rounds[count - 1].done;
        });
    }

    std::vector<Round> rounds() const {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_rounds;
    }
    std::vector<ChannelInfo*> relaunches() const {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_relaunches;
    }

  private:
    ChannelInfo* find(const ChannelId& id) {
        for (const auto& record : m_records) {
            if (record->m_channelId == id) {
                return record.get();
            }
        }
        return nullptr;
    }

    std::vector<std::unique_ptr<ChannelInfo>> m_records;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Round> m_rounds;
    std::vector<ChannelInfo*> m_relaunches;
    bool m_holding = false;
    size_t m_finished = 0;
    int m_prepareResult = ERR_FAILED;
};

// Lets held rounds go on when a test ends early, so the monitor's own stop can join its thread.
class Releaser {
  public:
    explicit Releaser(FakeChannels& channels) : m_channels(channels) {}
    ~Releaser() { m_channels.release(); }
    Releaser(const Releaser&) = delete;
    Releaser& operator=(const Releaser&) = delete;

  private:
    FakeChannels& m_channels;
};

TEST(LiveAccessorMonitorCtrl, ScansAboutOnceASecond) {
    FakeChannels channels;
    LiveAccessorMonitorCtrl monitor(channels);
    const Clock::time_point begin = Clock::now();
    ASSERT_TRUE(monitor.start());
    // The first round and two regular ones, with seconds to spare.
    ASSERT_TRUE(channels.awaitStarted(3, milliseconds(10000)));
    std::this_thread::sleep_until(begin + milliseconds(3000));
    const std::vector<Round> rounds = channels.rounds();
    const auto elapsed = std::chrono::duration_cast<milliseconds>(Clock::now() - begin).count();
    monitor.stop();

    // Nowhere near a round every 300 ms, let alone a spinning thread.
    EXPECT_LE(static_cast<long long>(rounds.size()), 1 + elapsed / 300) << elapsed;
    // Unwoken, a round never follows the previous one sooner than half the scan interval.
    for (size_t i = 1; i < rounds.size(); ++i) {
        ASSERT_TRUE(rounds[i - 1].done);
        EXPECT_GE(rounds[i].started - rounds[i - 1].ended, milliseconds(500)) << i;
    }
}

// Wakes the monitor either right after a round ended or while one runs; either way the next round
// must not wait for the regular scan. Under load one try may miss the mark, so a few are allowed:
// a monitor that ignores wakes misses every time.
TEST(LiveAccessorMonitorCtrl, WakeMakesARoundHappenSoon) {
    enum class When { AfterARound, DuringARound };
    for (When when : {When::AfterARound, When::DuringARound}) {
        SCOPED_TRACE(when == When::AfterARound ? "woken after a round" : "woken during a round");
        FakeChannels channels;
        LiveAccessorMonitorCtrl monitor(channels);
        const Releaser releaser(channels);
        ASSERT_TRUE(monitor.start());
        bool soon = false;
        milliseconds::rep gaps[5] = {};
        for (int attempt = 0; attempt < 5 && !soon; ++attempt) {
            const size_t previous = channels.rounds().size() + 1;
            if (when == When::AfterARound) {
                ASSERT_TRUE(channels.awaitEnded(previous));
                monitor.wake();
            } else {
                channels.hold();
                ASSERT_TRUE(channels.awaitStarted(previous));
                monitor.wake();
                channels.release();
                ASSERT_TRUE(channels.awaitEnded(previous));
            }
            ASSERT_TRUE(channels.awaitStarted(previous + 1));
            const std::vector<Round> rounds = channels.rounds();
            const auto gap = rounds[previous].started - rounds[previous - 1].ended;
            gaps[attempt] = std::chrono::duration_cast<milliseconds>(gap).count();
            soon = gap < kSoonerThanTheScan;
        }
        monitor.stop();
        EXPECT_TRUE(soon) << "ms from a round's end to the next: " << gaps[0] << ", " << gaps[1]
                          << ", " << gaps[2] << ", " << gaps[3] << ", " << gaps[4];
    }
}

// Stopped while a round runs (held by the fake until stop() has begun) or while the thread waits
// for the next one.
TEST(LiveAccessorMonitorCtrl, StopEndsTheThreadAndNoRoundFollows) {
    for (bool duringARound : {true, false}) {
        SCOPED_TRACE(duringARound ? "stopped during a round" : "stopped while waiting");
        FakeChannels channels;
        LiveAccessorMonitorCtrl monitor(channels);
        const Releaser releaser(channels);
        if (duringARound) {
            channels.hold();
        }
        ASSERT_TRUE(monitor.start());
        size_t rounds = 0;
        if (duringARound) {
            ASSERT_TRUE(channels.awaitStarted(1));
            std::thread stopping([&monitor] { monitor.stop(); });
            const Clock::time_point deadline = Clock::now() + kWaitLimit;
            while (monitor.m_bKeepRunning && Clock::now() < deadline) {
                std::this_thread::sleep_for(milliseconds(5));
            }
            const bool stopBegun = !monitor.m_bKeepRunning;
            channels.release();
            stopping.join();
            ASSERT_TRUE(stopBegun);
            rounds = 1;
        } else {
            ASSERT_TRUE(channels.awaitEnded(1));
            monitor.stop();
            rounds = channels.rounds().size();
        }
        EXPECT_FALSE(monitor.isRunning());
        EXPECT_EQ(channels.rounds().size(), rounds);
        // Longer than the scan interval: a thread left running would have scanned again.
        std::this_thread::sleep_for(milliseconds(1500));
        EXPECT_EQ(channels.rounds().size(), rounds);
    }
}

// A channel whose accessor runs has its "Condition" event; one without it gets a relaunch, which
// starts with preparing the channel: when that fails, nothing is launched, round after round.
TEST(LiveAccessorMonitorCtrl, GoneAccessorIsPreparedForAndNothingLaunchesWhenPreparingFails) {
    FakeChannels channels;
    channels.failPreparing(ERR_MAPPING);
    ChannelInfo& gone = channels.addStarted(testing::uniqueChannelId());
    ChannelInfo& running = channels.addStarted(testing::uniqueChannelId());
    platform::KvSecurityAttributes security;
    bool existed = true;
    const platform::UniqueHandle condition(
        platform::createNamedEvent(objectnames::conditionEvent(running.m_channelId).c_str(), true,
                                   false, security.get(), &existed));
    ASSERT_TRUE(condition);
    ASSERT_FALSE(existed);

    LiveAccessorMonitorCtrl monitor(channels);
    ASSERT_TRUE(monitor.start());
    // Asked again in a later round: a failed preparation leaves no claim behind.
    ASSERT_TRUE(channels.awaitFinished(2));
    monitor.stop();

    const size_t rounds = channels.rounds().size();
    const std::vector<ChannelInfo*> relaunches = channels.relaunches();
    // At most once a round, for the gone channel only.
    EXPECT_LE(relaunches.size(), rounds);
    for (const ChannelInfo* channel : relaunches) {
        EXPECT_EQ(channel, &gone);
    }
    EXPECT_FALSE(gone.m_pRelaunch);
    for (const ChannelInfo* channel : {&gone, &running}) {
        EXPECT_FALSE(channel->m_hProcess);
        EXPECT_EQ(channel->m_launchTick, 0u);
        EXPECT_EQ(channel->m_remotePort.load(), 0);
        EXPECT_EQ(channel->m_localPort, 0);
    }
}

}  // namespace
}  // namespace corvane
