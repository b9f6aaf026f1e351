// LiveAccessorMonitorCtrl: the monitor thread that relaunches the accessors of started channels.
#include "supervise/LiveAccessorMonitorCtrl.h"

#include <cstdio>

#include "core/ChannelManager.h"
#include "corvane/Corvane.h"
#include "ipc/KvNamedMutex.h"
#include "log/LogSink.h"
#include "platform/Process.h"
#include "sync/ScopedLock.h"
#include "sync/Tick.h"

namespace corvane {

namespace {

constexpr uint32_t kScanIntervalMs = 1000;
constexpr uint32_t kPortWaitMs = 3000;

}  // namespace

LiveAccessorMonitorCtrl::LiveAccessorMonitorCtrl()
    : WorkerThread(
          this, &bodyOf<LiveAccessorMonitorCtrl, &LiveAccessorMonitorCtrl::liveAccessorMonitorProc>,
          0),
      m_wakeEvent(false, false) {}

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
    ChannelManager* manager = ChannelManager::getInstance();
    if (!m_bKeepRunning || !manager) {
        return;
    }
    for (;;) {
        {
            ScopedLock managerGuard(&manager->m_managerLock);
            scan(*manager);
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

void LiveAccessorMonitorCtrl::scan(ChannelManager& manager) {
    {
        SharedRegistry registry = manager.sharedRegistry();
        registry.forEach([&](ChannelInfo& channel) {
            if (!channel.m_bStartCalled) {
                return;
            }
            KvNamedMutex mutex;
            mutex.create(channel.m_programMutexName.c_str());
            if (!mutex.isCreated()) {
                return;
            }
            mutex.acquire(KvNamedMutex::kWaitForever);
            if (!isProcessExist(channel.m_channelId)) {
                relaunch(manager, channel);
            }
            mutex.release();
        });
    }
    // Accessors that ended since the last scan are reaped here at the latest.
    platform::reapEndedChildren(0);
    collectWatched(manager);
}

void LiveAccessorMonitorCtrl::relaunch(ChannelManager& manager, ChannelInfo& channel) {
    const ChannelId& id = channel.m_channelId;
    if (manager.writeWorkParamBlock(channel.m_pPacketParamFileMap.get(), id) < 0) {
        return;
    }
    platform::NativeHandle process = nullptr;
    if (!createSubProcess(id, &process)) {
        logError(
            " monitor线程 发现频道ID：%.4s%d "
            "对应进程不存在，但创建进程失败---liveAccessorMonitorProc",
            id.code, id.number);
        return;
    }
    channel.m_hProcess.reset(process);
    channel.m_launchTick = tickCount();
    uint16_t remotePort = 0;
    uint16_t localPort = 0;
    char accessorIP[16] = {};
    const int result = readAccessorPorts(id, &remotePort, &localPort, accessorIP, kPortWaitMs);
    if (result != ERR_OK) {
        logError(
            " monitor线程 发现频道ID：%.4s%d "
            "对应进程不存在，成功创建进程后，从共享内存中读取进程的通信信息失败,ret :%d "
            "---liveAccessorMonitorProc",
            id.code, id.number, result);
        return;
    }
    channel.m_remotePort = remotePort;
    channel.m_localPort = localPort;
    std::printf("读出的accessor 端口：remote:%d,local: %d\n", remotePort, localPort);
    std::fflush(stdout);
}

void LiveAccessorMonitorCtrl::collectWatched(ChannelManager& manager) {
    SharedRegistry registry = manager.sharedRegistry();
    const uint32_t now = tickCount();
    registry.forEach([&](ChannelInfo& channel) {
        platform::NativeHandle process = channel.m_hProcess.get();
        if (!channel.m_bStartCalled || !process ||
            tickElapsed(now, channel.m_launchTick) < kEarlyWakeAfterMs ||
            platform::processEnded(process)) {
            return;
        }
        platform::UniqueHandle copy(platform::duplicateProcessHandle(process));
        if (copy) {
            m_watchedRaw.push_back(copy.get());
            m_watched.push_back(std::move(copy));
        }
    });
}

}  // namespace corvane
