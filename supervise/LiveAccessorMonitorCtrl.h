// LiveAccessorMonitorCtrl: keeps every started channel served by a running accessor.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/Handle.h"
#include "protocol/ChannelId.h"
#include "sync/SyncEvent.h"
#include "sync/WorkerThread.h"

namespace corvane {

class ChannelInfo;
class MonitoredChannels;
class RelaunchTicket;

// The thread scans the started channels about once a second, at once when woken or when an
// accessor it watches ends. A scan only looks (under the registry lock taken shared and each
// record's status lock) and claims the channels whose accessor is gone; each claimed relaunch
// then runs on a thread of its own, side by side with the others and with the exports.
class LiveAccessorMonitorCtrl : public WorkerThread {
  public:
    // The least time from one launch of a channel's accessor to its relaunch: a crash-looping
    // accessor is relaunched at most once a second. One that ends sooner is relaunched as soon as
    // this has passed.
    static constexpr uint32_t kRelaunchSpacingMs = 1000;

    explicit LiveAccessorMonitorCtrl(MonitoredChannels& channels);
    ~LiveAccessorMonitorCtrl();
    LiveAccessorMonitorCtrl(const LiveAccessorMonitorCtrl&) = delete;
    LiveAccessorMonitorCtrl& operator=(const LiveAccessorMonitorCtrl&) = delete;

    bool start();
    // Test seam: the next start fails as if no thread could be made.
    static std::atomic<bool> s_failNextStart;
    // Ends the thread, then waits for every relaunch under way to finish. The caller must not
    // hold the manager lock: a relaunch takes it to prepare and to finish.
    void stop();
    // Ends the current wait of the monitor thread early; any thread, any time.
    void wake();

    void liveAccessorMonitorProc(uint32_t argument);

    SyncEvent m_wakeEvent;  // manual reset
    std::atomic<bool> m_bKeepRunning{false};

  private:
    struct Claim {
        ChannelId id;
        std::string mutexName;
        std::shared_ptr<RelaunchTicket> ticket;
    };
    struct Job {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };

    void scan();
    void visit(ChannelInfo& channel, uint32_t now, std::vector<Claim>& claimed);
    void startRelaunch(Claim& claim);
    // One claimed relaunch, from the work parameter block to the record; always finishes the
    // claim.
    void relaunch(const Claim& claim);
    // Joins the relaunch threads that have ended, or all of them.
    void joinRelaunches(bool all);
    // Keeps a duplicate of the handle of a running accessor; the wait never watches a handle
    // another thread may close. The caller holds the record's status lock.
    void watch(const ChannelInfo& channel);

    MonitoredChannels& m_channels;
    std::vector<platform::UniqueHandle> m_watched;
    std::vector<platform::NativeHandle> m_watchedRaw;
    uint32_t m_nextWaitMs = 0;
    std::vector<Job> m_jobs;  // the monitor thread's, and stop's once that thread has ended
};

}  // namespace corvane
