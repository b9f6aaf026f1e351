// The module's start and stop: address, UDP controller, monitor, recording module, agent record.
#include <cstring>
#include <new>
#include <vector>

#include "core/ChannelManager.h"
#include "corvane/Corvane.h"
#include "log/LogSink.h"
#include "platform/Process.h"
#include "platform/PeerObjects.h"
#include "platform/ResourceLimits.h"
#include "platform/Time.h"
#include "protocol/AgentRecord.h"
#include "protocol/ChannelCmdMsg.h"
#include "protocol/ObjectNames.h"
#include "supervise/AccessorLauncher.h"
#include "supervise/LiveAccessorMonitorCtrl.h"
#include "sync/ScopedLock.h"
#include "sync/Tick.h"
#include "udp/UdpCommCtrl.h"

namespace corvane {

namespace {

constexpr uint32_t kStopAllLimitMs = 5000;
constexpr uint32_t kStopAllPassMs = 50;
constexpr uint32_t kForcedEndCode = 0xFFFFFFFF;
// How long a stop waits for accessors it launched, and whose handles it has closed, to finish
// exiting, so that none is left unreaped.
constexpr uint32_t kReapGraceMs = 3000;

// The wait after a stop pass's commands, kStopAllPassMs from `passStart`: over early once every
// process in `running` has ended, unless an accessor not launched here runs too, whose end
// nothing tells of.
void waitOutPass(uint32_t passStart, const std::vector<platform::NativeHandle>& running,
                 bool othersRun) {
    if (running.empty() && !othersRun) {
        return;
    }
    const uint32_t elapsed = tickElapsed(tickCount(), passStart);
    if (elapsed >= kStopAllPassMs) {
        return;
    }
    const uint32_t rest = kStopAllPassMs - elapsed;
    if (othersRun || platform::waitForProcessEnd(running.data(), running.size(), rest) == -2) {
        platform::sleepMs(rest);  // a failed wait too: the pass lasts as it always did
    }
}

}  // namespace

int ChannelManager::InitCorvane(const char* pIpAddress, unsigned short port) {
    if (pIpAddress == nullptr || port == 0) {
        logError(
            " 传入的pIpAddress为空 或port == 0，无法继续执行下去---ChannelManager::InitCorvane");
        return ERR_BAD_PARAM;
    }
    // The field holds 15 characters and a terminating zero: a longer text would reach the
    // socket, the agent record and every work parameter block unterminated.
    if (strnlen(pIpAddress, kMasterIpSize) >= kMasterIpSize) {
        logError(
            " 传入的pIpAddress过长（至少16个字符），无法继续执行下去---ChannelManager::"
            "InitCorvane");
        return ERR_BAD_PARAM;
    }
    // Waits for a stop under way, which resets the port: the values are for the next start.
    ScopedLock lifecycle(&m_lifecycleLock);
    ScopedLock guard(&m_managerLock);
    // The text and zero bytes up to the 16th, as strncpy with 16 would give.
    std::memset(m_masterIP, 0, kMasterIpSize);
    std::memcpy(m_masterIP, pIpAddress, std::strlen(pIpAddress));
    m_masterPort = port;
    logWarning(" 传入的masterIP:%s，port:%d ，并记录---ChannelManager::InitCorvane", pIpAddress,
               port);
    return ERR_OK;
}

int ChannelManager::StartCorvane() {
    logWarning(" 准备启动corvane\t模块---ChannelManager::StartCorvane");
    ScopedLock lifecycle(&m_lifecycleLock);
    ScopedLock guard(&m_managerLock);
    if (m_bStarted) {
        logError(" 模块已经启动过了---ChannelManager::StartCorvane");
        return ERR_OK;
    }
    // Every channel holds descriptors; the usual soft limit would run out long before the hard.
    if (!platform::raiseDescriptorLimit()) {
        logWarning(
            " 提高进程可打开的描述符数上限失败，按原上限继续---ChannelManager::StartCorvane");
    }
    if (!m_pUdpCommCtrl) {
        m_pUdpCommCtrl = makeOwned<UdpCommCtrl>(static_cast<ReceiveHandler&>(*this));
        if (!m_pUdpCommCtrl) {
            logError(" 准备启动m_pUdpCommCtrl时，分配内存失败---ChannelManager::StartCorvane");
            return ERR_NO_MEMORY;
        }
    }
    if (!m_pUdpCommCtrl->start(m_masterIP, m_masterPort)) {
        m_pUdpCommCtrl.reset();
        logError(" 启动udp通信线程(接收远程和本地accessor查询)失败---ChannelManager::StartCorvane");
        return ERR_UDP_THREAD;
    }
    if (!m_bMonitorStarted) {
        if (!m_pMonitorCtrl) {
            m_pMonitorCtrl =
                makeOwned<LiveAccessorMonitorCtrl>(static_cast<MonitoredChannels&>(*this));
            if (!m_pMonitorCtrl) {
                m_pUdpCommCtrl->stop();
                m_pUdpCommCtrl.reset();
                logError(" 准备启动m_pMonitorCtrl时，分配内存失败---ChannelManager::StartCorvane");
                return ERR_NO_MEMORY;
            }
        }
        if (!m_pMonitorCtrl->start()) {
            m_pUdpCommCtrl->stop();
            m_pUdpCommCtrl.reset();
            m_pMonitorCtrl.reset();
            logError(" 启动accessor进程监视线程失败---ChannelManager::StartCorvane");
            return ERR_MONITOR_THREAD;
        }
        m_bMonitorStarted = true;
    }
    m_bStarted = true;

    if (m_recorderModule.load()) {
        m_bRecorderLoaded = true;
        m_recorderModule.Start();
        logWarning(" 加载录制模块成功---ChannelManager::StartCorvane");
    } else {
        logError(" 加载录制模块失败---ChannelManager::StartCorvane");
    }
    publishAgentRecord_noLock();
    logWarning(" corvane整个模块启动成功---ChannelManager::StartCorvane");
    return ERR_OK;
}

void ChannelManager::publishAgentRecord_noLock() {
    // The mutex stays created across a stop; the record is published again at every start, so
    // agents find the master after a restart too.
    if (!m_agentCommInfoMutex.isCreated() &&
        m_agentCommInfoMutex.create(objectnames::kAgentRecordMutex) < 0) {
        return;
    }
    if (!m_agentCommInfoMutex.isCreated()) {
        return;
    }
    m_agentCommInfoMutex.acquire(KvNamedMutex::kWaitForever);
    const int32_t created =
        m_agentCommInfoMap.create(objectnames::kAgentRecordMapping, objectnames::kAgentRecordSize);
    AgentRecord record;
    std::memcpy(record.masterIP, m_masterIP, sizeof record.masterIP);
    // Where the controller listens, also when the system chose the port.
    const UdpCommCtrl* udp = m_pUdpCommCtrl.get();
    record.masterPort = udp ? udp->m_boundPort : m_masterPort;
    uint8_t bytes[AgentRecord::kSize];
    record.encode(bytes);
    // Written through the file, not a view: shrinking the record cannot make the master fault.
    if (created == 0 && m_agentCommInfoMap.write(0, bytes, sizeof bytes)) {
        logWarning(" 准备给channelAgent使用的共享内存，成功--ChannelManager::StartCorvane");
    } else {
        if (created >= 0) {
            m_agentCommInfoMap.close();
        }
        logError(" 准备给channelAgent使用的共享内存，失败--ChannelManager::StartCorvane");
    }
    m_agentCommInfoMutex.release();
}

int ChannelManager::StopCorvane() {
    logWarning(" 准备停止corvane\t模块---ChannelManager::StopCorvane");
    ScopedLock lifecycle(&m_lifecycleLock);
    // The monitor stops first, and without m_managerLock: a relaunch under way takes that lock to
    // finish, and every one is waited for, so that the accessors they launched are stopped below
    // like the others. The lifecycle lock keeps every other start and stop out meanwhile.
    if (LiveAccessorMonitorCtrl* monitor = m_pMonitorCtrl.get()) {
        monitor->stop();
    }
    {
        ScopedLock guard(&m_managerLock);
        StopAllChannels_noLock();
        m_bStarted = false;
    }
    // The receive thread is joined without m_managerLock too; every other export now finds the
    // module not started, so nobody else uses the objects being stopped.
    if (m_pUdpCommCtrl) {
        m_pUdpCommCtrl->stop();
    }
    ScopedLock guard(&m_managerLock);
    m_pMonitorCtrl.reset();
    m_pUdpCommCtrl.reset();
    m_recorderModule.unload();
    m_bRecorderLoaded = false;
    m_registry.forEachHeld([](ChannelInfo& channel) {
        channel.m_localPort = 0;
        channel.m_remotePort = 0;
        channel.setProcess(platform::UniqueHandle(), 0);
        channel.setStartCalled(false);
        channel.setRecordFlag(false);
        channel.m_maxConnNum = 0xFFFF;
        channel.m_nasID = -1;
    });
    platform::reapEndedChildren(kReapGraceMs);
    // A stopped module keeps nothing of its accessors open.
    platform::forgetPeerObjects();
    m_bMonitorStarted = false;
    m_masterPort = 0;
    m_agentCommInfoMap.unmap();
    m_agentCommInfoMap.close();
    logWarning(" corvane整个模块停止成功---ChannelManager::StopCorvane");
    return ERR_OK;
}

void ChannelManager::StopAllChannels_noLock() {
    SharedRegistry registry = m_registry.shared();
    ChannelCmdMsg msg;
    msg.cmdID = StopChannel_ID;
    msg.tick = tickCount();
    UdpCommCtrl* udp = m_pUdpCommCtrl.get();
    LiveAccessorMonitorCtrl* monitor = m_pMonitorCtrl.get();
    if (!udp || !monitor) {
        return;
    }
    // The monitor has stopped and its relaunches are over; should one be left, it ends with its
    // accessor ended.
    registry.forEach([](ChannelInfo& channel) { channel.beginStop(); });
    // An accessor whose port is unknown cannot be asked: ended at once when it is ours, and it
    // holds up nobody else's exit.
    registry.forEach([](ChannelInfo& channel) {
        if (channel.m_localPort == 0 && AccessorLauncher::launchedAccessorRuns(channel)) {
            logWarning(
                "通知退出时，accessor端口未知，无法通知，直接强杀进程，频道ID：%.4s%d "
                "---ChannelManager::StopAllChannels_noLock",
                channel.m_channelId.code, channel.m_channelId.number);
            platform::terminateProcess(channel.m_hProcess.get(), kForcedEndCode);
        }
    });
    std::vector<platform::NativeHandle> running;
    const uint32_t start = tickCount();
    while (tickElapsed(tickCount(), start) < kStopAllLimitMs) {
        bool anyAlive = false;
        bool sendFailed = false;
        bool othersRun = false;
        running.clear();
        registry.forEach([&](ChannelInfo& channel) {
            if (sendFailed || channel.m_localPort == 0) {
                return;
            }
            msg.channelId = channel.m_channelId;
            if (AccessorLauncher::accessorRuns(channel)) {
                anyAlive = true;
                sendFailed = !udp->sendCmd(msg, udp->m_IP, channel.m_localPort);
                if (!AccessorLauncher::launchedAccessorRuns(channel)) {
                    othersRun = true;
                    return;
                }
                try {
                    running.push_back(channel.m_hProcess.get());
                } catch (const std::bad_alloc&) {
                    othersRun = true;  // unwatched: the pass lasts its whole time
                }
            }
        });
        if (sendFailed || !anyAlive) {
            break;
        }
        waitOutPass(tickCount(), running, othersRun);
    }
    // Whatever the probe finds, every accessor launched here that still runs is ended.
    registry.forEach([&](ChannelInfo& channel) {
        if (AccessorLauncher::accessorRuns(channel)) {
            platform::terminateProcess(channel.m_hProcess.get(), kForcedEndCode);
        }
        channel.endStop(false);
        channel.setStartCalled(false);
    });
}

}  // namespace corvane
