// LiveAccessorMonitorCtrl: keeps every started channel served by a running accessor.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "channels/ChannelId.h"
#include "platform/Handle.h"
#include "sync/SyncEvent.h"
#include "sync/WorkerThread.h"

namespace corvane {

class ChannelInfo;
class ChannelManager;

// The launch operations use no state of the object; the thread scans the manager's registry
// about once a second, at once when woken, and, beyond that, when an accessor that has run for
// a second or more ends.
class LiveAccessorMonitorCtrl : public WorkerThread {
  public:
    // How long a launched accessor has to run before its end wakes the monitor early: a channel
    // whose accessor dies sooner waits for the regular scan, so relaunches stay at most one a
    // second per channel.
    static constexpr uint32_t kEarlyWakeAfterMs = 1000;

    LiveAccessorMonitorCtrl();
    ~LiveAccessorMonitorCtrl();
    LiveAccessorMonitorCtrl(const LiveAccessorMonitorCtrl&) = delete;
    LiveAccessorMonitorCtrl& operator=(const LiveAccessorMonitorCtrl&) = delete;

    bool start();
    // Test seam: the next start fails as if no thread could be made.
    static std::atomic<bool> s_failNextStart;
    void stop();
    // Ends the current wait of the monitor thread early; any thread, any time.
    void wake();

    // Launches the channel's accessor; true with the new process handle (the caller's) in
    // *process.
    bool createSubProcess(const ChannelId& id, platform::NativeHandle* process);
    // ERR_OK with the out-slots filled, ERR_TIMEOUT, ERR_FAILED, ERR_MAPPING or the accessor's
    // start error.
    int readAccessorPorts(const ChannelId& id, uint16_t* remotePort, uint16_t* localPort,
                          char accessorIP[16], uint32_t timeoutMs);
    // True while the channel's "Condition" event exists.
    bool isProcessExist(const ChannelId& id);

    void liveAccessorMonitorProc(uint32_t argument);

    SyncEvent m_wakeEvent;  // manual reset
    std::atomic<bool> m_bKeepRunning{false};

  private:
    void scan(ChannelManager& manager);
    void relaunch(ChannelManager& manager, ChannelInfo& channel);
    // Duplicates of the handles of started channels' accessors that have run long enough; the
    // wait never watches a handle another thread may close.
    void collectWatched(ChannelManager& manager);

    std::vector<platform::UniqueHandle> m_watched;
    std::vector<platform::NativeHandle> m_watchedRaw;
};

}  // namespace corvane
