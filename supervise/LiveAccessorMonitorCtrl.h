// LiveAccessorMonitorCtrl: keeps every started channel served by a running accessor.
#pragma once

#include <atomic>

#include "sync/SyncEvent.h"

namespace corvane {

class LiveAccessorMonitorCtrl {
  public:
    LiveAccessorMonitorCtrl();
    LiveAccessorMonitorCtrl(const LiveAccessorMonitorCtrl&) = delete;
    LiveAccessorMonitorCtrl& operator=(const LiveAccessorMonitorCtrl&) = delete;

    // Ends the current wait of the monitor thread early; any thread, any time.
    void wake();

    SyncEvent m_wakeEvent;  // manual reset
    std::atomic<bool> m_bKeepRunning{false};
};

}  // namespace corvane
