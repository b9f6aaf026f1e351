// LiveAccessorMonitorCtrl: the monitor thread that relaunches the accessors of started channels.
#include "supervise/LiveAccessorMonitorCtrl.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "channels/ChannelInfo.h"
#include "channels/RelaunchTicket.h"
#include "corvane/Corvane.h"
#include "ipc/KvNamedMutex.h"
#include "log/Console.h"
#include "log/LogSink.h"
#include "platform/Process.h"
#include "supervise/AccessorLauncher.h"
#include "supervise/MonitoredChannels.h"
#include "sync/ScopedLock.h"
#include "sync/Tick.h"

namespace corvane {

namespace {

constexpr uint32_t kScanIntervalMs = 1000;

}  // namespace

LiveAccessorMonitorCtrl::LiveAccessorMonitorCtrl(MonitoredChannels& channels)
    : WorkerThread(
          this, &bodyOf<LiveAccessorMonitorCtrl, &LiveAccessorMonitorCtrl::liveAccessorMonitorProc>,
          0),
      m_wakeEvent(false, false),
      m_channels(channels) {}

LiveAccessorMonitorCtrl::~LiveAccessorMonitorCtrl() {
    // The threads use this object: none outlives it.
    if (isRunning()) {
        stop();
    }
    joinRelaunches(true);
}

std::atomic<bool> LiveAccessorMonitorCtrl::s_failNextStart{false};

bool LiveAccessorMonitorCtrl::start() {
    if (s_failNextStart.exchange(false)) {
        return false;
    }
    m_bKeepRunning = true;
    return WorkerThread::start();
}

void LiveAccessorMonitorCtrl::stop() {
    m_bKeepRunning = false;
    m_wakeEvent.set();
    join(0xFFFFFFFF);
    joinRelaunches(true);
}

void LiveAccessorMonitorCtrl::wake() {
    m_wakeEvent.set();
}

void LiveAccessorMonitorCtrl::liveAccessorMonitorProc(uint32_t /*argument*/) {
    if (!m_bKeepRunning) {
        return;
    }
    for (;;) {
        m_nextWaitMs = kScanIntervalMs;
        try {
            scan();
        } catch (const std::exception&) {
            // Out of memory, most likely: the next round tries again.
            logError(
                " monitor线程 本轮检查时发生异常（如分配内存失败），稍后重试---"
                "LiveAccessorMonitorCtrl::liveAccessorMonitorProc");
        }
        joinRelaunches(false);
        const int woken = platform::waitForEventOrProcessEnd(
            m_wakeEvent.nativeHandle(), m_watchedRaw.data(), m_watchedRaw.size(), m_nextWaitMs);
        if (woken == -2) {
            // The combined wait is not to be had: the wake event alone still bounds the scans.
            m_wakeEvent.wait(m_nextWaitMs);
        }
        m_wakeEvent.reset();
        m_watchedRaw.clear();
        m_watched.clear();
        if (!m_bKeepRunning) {
            return;
        }
    }
}

void LiveAccessorMonitorCtrl::scan() {
    std::vector<Claim> claimed;
    const uint32_t now = tickCount();
    try {
        m_channels.forEachStartedChannel(
            [this, now, &claimed](ChannelInfo& channel) { visit(channel, now, claimed); });
    } catch (const std::exception&) {
        // The claims made so far are started all the same: a claim always ends in a relaunch.
        logError(
            " monitor线程 本轮检查时发生异常（如分配内存失败），稍后重试---"
            "LiveAccessorMonitorCtrl::liveAccessorMonitorProc");
    }
    for (Claim& claim : claimed) {
        startRelaunch(claim);
    }
    // Accessors that ended since the last scan are reaped here at the latest.
    platform::reapEndedChildren(0);
}

void LiveAccessorMonitorCtrl::visit(ChannelInfo& channel, uint32_t now,
                                    std::vector<Claim>& claimed) {
    {
        ScopedLock statusGuard(&channel.m_statusLock);
        if (!channel.m_bStartCalled || channel.m_bStopping || channel.m_pRelaunch) {
            return;
        }
        // An accessor we launched that still runs is not replaced even when the probe misses it
        // (no descriptor left to open "Condition" with): ending a healthy one would only leave
        // the channel without one.
        if (AccessorLauncher::launchedAccessorRuns(channel)) {
            watch(channel);
            return;
        }
        if (channel.m_hProcess) {
            const uint32_t age = tickElapsed(now, channel.m_launchTick);
            if (age < kRelaunchSpacingMs) {
                m_nextWaitMs = std::min(m_nextWaitMs, kRelaunchSpacingMs - age);
                return;
            }
        }
    }
    // The probe opens a named object: no lock of the record is held for it.
    if (AccessorLauncher::isProcessExist(channel.m_channelId)) {
        return;
    }
    // Everything that can fail comes before the claim: a claim always reaches its relaunch.
    Claim claim{channel.m_channelId, channel.m_programMutexName, nullptr};
    claimed.reserve(claimed.size() + 1);
    claim.ticket = channel.claimRelaunch();
    if (claim.ticket) {
        claimed.push_back(std::move(claim));
    }
}

void LiveAccessorMonitorCtrl::startRelaunch(Claim& claim) {
    try {
        Job job;
        job.done = std::make_shared<std::atomic<bool>>(false);
        m_jobs.reserve(m_jobs.size() + 1);
        job.thread = std::thread([this, claim, done = job.done] {
            relaunch(claim);
            done->store(true);
        });
        m_jobs.push_back(std::move(job));
    } catch (const std::exception&) {
        // No thread to be had: relaunched here, one after another as before.
        relaunch(claim);
    }
}

void LiveAccessorMonitorCtrl::relaunch(const Claim& claim) {
    const ChannelId& id = claim.id;
    AccessorLauncher::Launch launched;
    bool tried = false;
    try {
        if (m_channels.prepareRelaunch(id, *claim.ticket) >= 0) {
            KvNamedMutex mutex;
            mutex.create(claim.mutexName.c_str());
            if (mutex.isCreated()) {
                mutex.acquire(KvNamedMutex::kWaitForever);
                // Checked again under the mutex: an accessor may have come meanwhile.
                if (!AccessorLauncher::isProcessExist(id)) {
                    tried = true;
                    launched = AccessorLauncher::relaunch(id, *claim.ticket);
                }
                mutex.release();
            }
        }
    } catch (const std::exception&) {
        logError(
            " monitor线程 检查或重启频道ID：%.4s%d 时发生异常（如分配内存失败），稍后重试---"
            "LiveAccessorMonitorCtrl::scan",
            id.code, id.number);
    }
    m_channels.finishRelaunch(id, *claim.ticket, launched);
    if (!tried || claim.ticket->cancelled()) {
        return;
    }
    if (!launched.processCreated) {
        logError(
            " monitor线程 发现频道ID：%.4s%d "
            "对应进程不存在，但创建进程失败---liveAccessorMonitorProc",
            id.code, id.number);
        return;
    }
    if (launched.result != ERR_OK) {
        logError(
            " monitor线程 发现频道ID：%.4s%d "
            "对应进程不存在，成功创建进程后，从共享内存中读取进程的通信信息失败,ret :%d "
            "---liveAccessorMonitorProc",
            id.code, id.number, launched.result);
        return;
    }
    consoleLine("读出的accessor 端口：remote:%d,local: %d\n", launched.ports.remotePort,
                launched.ports.localPort);
    // The next scan watches the new accessor, so that its end is seen at once.
    wake();
}

void LiveAccessorMonitorCtrl::joinRelaunches(bool all) {
    auto kept = m_jobs.begin();
    for (Job& job : m_jobs) {
        if (all || job.done->load()) {
            job.thread.join();
        } else {
            if (&*kept != &job) {
                *kept = std::move(job);
            }
            ++kept;
        }
    }
    m_jobs.erase(kept, m_jobs.end());
}

void LiveAccessorMonitorCtrl::watch(const ChannelInfo& channel) {
    platform::UniqueHandle copy(platform::duplicateProcessHandle(channel.m_hProcess.get()));
    if (copy) {
        // Owned first: a raw handle is never left behind without its owner.
        const platform::NativeHandle raw = copy.get();
        m_watched.push_back(std::move(copy));
        m_watchedRaw.push_back(raw);
    }
}

}  // namespace corvane
