// LiveAccessorMonitorCtrl: keeps every started channel served by a running accessor.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "platform/Handle.h"
#include "protocol/ChannelId.h"
#include "sync/SyncEvent.h"
#include "sync/WorkerThread.h"

namespace corvane {

class ChannelInfo;
class MonitoredChannels;

// The thread scans the started channels about once a second, at once when woken, and, beyond
// that, when an accessor that has run for a second or more ends; it relaunches every accessor
// that is gone through AccessorLauncher.
class LiveAccessorMonitorCtrl : public WorkerThread {
  public:
    // How long a launched accessor has to run before its end wakes the monitor early: a channel
    // whose accessor dies sooner waits for the regular scan, so relaunches stay at most one a
    // second per channel.
    static constexpr uint32_t kEarlyWakeAfterMs = 1000;

    explicit LiveAccessorMonitorCtrl(MonitoredChannels& channels);
    ~LiveAccessorMonitorCtrl();
    LiveAccessorMonitorCtrl(const LiveAccessorMonitorCtrl&) = delete;
    LiveAccessorMonitorCtrl& operator=(const LiveAccessorMonitorCtrl&) = delete;

    bool start();
    // Test seam: the next start fails as if no thread could be made.
    static std::atomic<bool> s_failNextStart;
    void stop();
    // Ends the current wait of the monitor thread early; any thread, any time.
    void wake();

    void liveAccessorMonitorProc(uint32_t argument);

    SyncEvent m_wakeEvent;  // manual reset
    std::atomic<bool> m_bKeepRunning{false};

  private:
    void scan();
    void relaunch(ChannelInfo& channel);
    // Keeps a duplicate of the handle of an accessor that has run long enough; the wait never
    // watches a handle another thread may close.
    void watch(const ChannelInfo& channel, uint32_t now);

    MonitoredChannels& m_channels;
    std::vector<platform::UniqueHandle> m_watched;
    std::vector<platform::NativeHandle> m_watchedRaw;
};

}  // namespace corvane
