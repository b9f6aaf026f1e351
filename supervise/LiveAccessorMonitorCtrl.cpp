// LiveAccessorMonitorCtrl: the monitor thread that relaunches the accessors of started channels.
#include "supervise/LiveAccessorMonitorCtrl.h"

#include <exception>

#include "channels/ChannelInfo.h"
#include "corvane/Corvane.h"
#include "ipc/KvNamedMutex.h"
#include "log/Console.h"
#include "log/LogSink.h"
#include "platform/Process.h"
#include "supervise/AccessorLauncher.h"
#include "supervise/MonitoredChannels.h"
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
    // The thread uses this object: it never outlives it.
    if (isRunning()) {
        stop();
    }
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
}

void LiveAccessorMonitorCtrl::wake() {
    m_wakeEvent.set();
}

void LiveAccessorMonitorCtrl::liveAccessorMonitorProc(uint32_t /*argument*/) {
    if (!m_bKeepRunning) {
        return;
    }
    for (;;) {
        try {
            scan();
        } catch (const std::exception&) {
            // Out of memory, most likely: the next round tries again.
            logError(
                " monitor线程 本轮检查时发生异常（如分配内存失败），稍后重试---"
                "LiveAccessorMonitorCtrl::liveAccessorMonitorProc");
        }
        const int woken = platform::waitForEventOrProcessEnd(
            m_wakeEvent.nativeHandle(), m_watchedRaw.data(), m_watchedRaw.size(), kScanIntervalMs);
        if (woken == -2) {
            // The combined wait is not to be had: the wake event alone still bounds the scans.
            m_wakeEvent.wait(kScanIntervalMs);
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
    m_channels.forEachStartedChannel([this](ChannelInfo& channel) {
        KvNamedMutex mutex;
        mutex.create(channel.m_programMutexName.c_str());
        if (!mutex.isCreated()) {
            return;
        }
        mutex.acquire(KvNamedMutex::kWaitForever);
        try {
            // An accessor we launched that still runs is not replaced even when the probe misses
            // it (no descriptor left to open "Condition" with): ending a healthy one would only
            // leave the channel without one.
            if (!AccessorLauncher::accessorRuns(channel)) {
                relaunch(channel);
            }
        } catch (const std::exception&) {
            // Caught here, so that the mutex is let go; the next round tries again.
            logError(
                " monitor线程 检查或重启频道ID：%.4s%d 时发生异常（如分配内存失败），稍后重试---"
                "LiveAccessorMonitorCtrl::scan",
                channel.m_channelId.code, channel.m_channelId.number);
        }
        mutex.release();
        watch(channel, tickCount());
    });
    // Accessors that ended since the last scan are reaped here at the latest.
    platform::reapEndedChildren(0);
}

void LiveAccessorMonitorCtrl::relaunch(ChannelInfo& channel) {
    const ChannelId& id = channel.m_channelId;
    if (m_channels.prepareRelaunch(channel) < 0) {
        return;
    }
    const AccessorLauncher::Launch launched = AccessorLauncher::launch(channel);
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
}

void LiveAccessorMonitorCtrl::watch(const ChannelInfo& channel, uint32_t now) {
    platform::NativeHandle process = channel.m_hProcess.get();
    if (!process || tickElapsed(now, channel.m_launchTick) < kEarlyWakeAfterMs ||
        platform::processEnded(process)) {
        return;
    }
    platform::UniqueHandle copy(platform::duplicateProcessHandle(process));
    if (copy) {
        m_watchedRaw.push_back(copy.get());
        m_watched.push_back(std::move(copy));
    }
}

}  // namespace corvane
