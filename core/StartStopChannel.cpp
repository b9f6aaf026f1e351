// Starting a channel (launch, or sync with an accessor found running) and stopping it.
#include "core/ChannelManager.h"
#include "core/ChannelOpening.h"
#include "corvane/Corvane.h"
#include "ipc/KvNamedMutex.h"
#include "log/Console.h"
#include "log/LogSink.h"
#include "platform/Process.h"
#include "platform/Time.h"
#include "protocol/ChannelCmdMsg.h"
#include "protocol/PlainCmdMsg.h"
#include "supervise/AccessorLauncher.h"
#include "supervise/LiveAccessorMonitorCtrl.h"
#include "sync/Tick.h"
#include "udp/UdpCommCtrl.h"

namespace corvane {

namespace {

// How long the sync command sent to an accessor that is already running waits for its answer.
constexpr uint32_t kSyncTimeoutMs = 3000;
// Together with kStopProbeMs this allows at most about 3000 / 50 = 60 stop commands before the
// accessor is ended by force.
constexpr uint32_t kStopLimitMs = 3000;
constexpr uint32_t kStopProbeMs = 50;

// The channel's named mutex, held from the presence probe until the ports (or the sync result)
// are known; released and closed on every way out.
class ChannelMutexGuard {
  public:
    explicit ChannelMutexGuard(const std::string& name) {
        m_mutex.create(name.c_str());
        // Not created: the acquire returns at once and the start goes on without the mutex.
        m_mutex.acquire(KvNamedMutex::kWaitForever);
    }
    ~ChannelMutexGuard() { m_mutex.release(); }
    ChannelMutexGuard(const ChannelMutexGuard&) = delete;
    ChannelMutexGuard& operator=(const ChannelMutexGuard&) = delete;

  private:
    // Owned by the guard. It is released in the destructor, which runs however StartChannel
    // returns.
    KvNamedMutex m_mutex;
};

}  // namespace

// The order matters: the module must be started and the channel found, the channel must not be
// started already, and the controllers and the work parameter block must exist. Only then is the
// block written and the accessor probed for, then launched or synced under the channel's named
// mutex.
int ChannelManager::StartChannel(const ChannelId* pId) {
    if (refuseNullChannel(pId, " 启动频道时，频道ID为空指针---ChannelManager::StartChannel")) {
        return ERR_BAD_PARAM;
    }
    const ChannelId& id = *pId;
    logWarning(" 准备启动频道（ID:%.4s %d）--ChannelManager::StartChannel", id.code, id.number);
    OpeningTexts texts;
    texts.notStarted =
        " 启动频道（ID:%.4s %d）时，模块未启动，不能继续执行 ---ChannelManager::StartChannel";
    texts.notFound = " 找不到该频道 频道ID：%.4s%d，不能继续执行 ---ChannelManager::StartChannel";
    Opening opening(*this, id, Opening::StartedModule, texts);
    if (opening.refusal() != ERR_OK) {
        return opening.refusal();
    }
    ChannelInfo* channel = &opening.channel();
    // The flag is set only once ports are known: after a launch, or after reading a running
    // accessor's ports even if its sync then fails. A start that failed before that point may
    // therefore be tried again.
    if (channel->m_bStartCalled) {
        logError(" 该频道已经调过启动 频道ID：%.4s%d，不能继续执行 ---ChannelManager::StartChannel",
                 id.code, id.number);
        return ERR_ALREADY_DONE;
    }
    // syncRunningAccessor_noLock uses m_pUdpCommCtrl without checking it again and relies on this
    // check.
    if (!m_pMonitorCtrl || !m_pUdpCommCtrl || !channel->m_pPacketParamFileMap) {
        logError(
            " m_pMonitorCtrl ，m_pUdpCommCtrl ，m_pPacketParamFileMap 至少有一个是空 "
            "频道ID：%.4s%d，不能继续执行 ---ChannelManager::StartChannel",
            id.code, id.number);
        return ERR_FAILED;
    }
    // Written before the probe, so a freshly launched accessor reads the current settings and a
    // running one finds them when it is told to sync.
    const int written = writeWorkParamBlock(channel->m_pPacketParamFileMap.get(), id);
    if (written != ERR_OK) {
        logError(
            " 启动频道ID：%.4s%d时，准备共享内存内容给accessor读取，准备失败，ret：%d 不能继续执行 "
            "---ChannelManager::StartChannel",
            id.code, id.number, written);
        return written;
    }
    // Lives until return, so the mutex covers the probe and the whole of launchAccessor_noLock or
    // syncRunningAccessor_noLock.
    ChannelMutexGuard channelMutex(channel->m_programMutexName);
    if (!AccessorLauncher::isProcessExist(channel->m_channelId)) {
        return launchAccessor_noLock(*channel);
    }
    return syncRunningAccessor_noLock(*channel);
}

// There are three ways out. If no process is made, the launch's code is returned and nothing is
// changed here. If a process is made but its ports are not read, that code is returned. On success
// the channel is marked started.
int ChannelManager::launchAccessor_noLock(ChannelInfo& channel) {
    const ChannelId& id = channel.m_channelId;
    logWarning(
        " 启动频道（ID：%.4s%d ）时，频道对应的进程不存在，准备创建进程 "
        "---ChannelManager::StartChannel",
        id.code, id.number);
    const AccessorLauncher::Launch launched = AccessorLauncher::launch(channel);
    if (!launched.processCreated) {
        logError(
            " 启动频道ID：%.4s%d时，创建进程失败，不能继续执行 ---ChannelManager::StartChannel",
            id.code, id.number);
        return launched.result;
    }
    if (launched.result != ERR_OK) {
        logError(
            " 启动频道ID：%.4s%d时，成功创建进程后，从共享内存中读取进程的通信信息失败,ret :%d "
            "---ChannelManager::StartChannel",
            id.code, id.number, launched.result);
        // Only ERR_NO_MEMORY ends the new process; any other read failure returns with the process
        // left as launched.
        if (launched.result == ERR_NO_MEMORY) {
            // The refused start leaves nothing behind: the accessor it launched is ended again.
            platform::terminateProcess(channel.m_hProcess.get(), 0);
            channel.setProcess(platform::UniqueHandle(), 0);
        }
        return launched.result;
    }
    const AccessorPorts& ports = launched.ports;
    // The accessor's text may fill all 16 bytes: shown as at most that many characters.
    consoleLine("读出的accessor 端口：remote:%d,local: %d  IP:%.16s\n", ports.remotePort,
                ports.localPort, ports.accessorIP);
    channel.setStartCalled(true);
    logWarning(
        " 启动频道ID：%.4s%d成功（创建新进程），accessorIP:%.16s "
        "accessor进程的通信端口分别为：（local:%d "
        "Remote:%d）---ChannelManager::StartChannel",
        id.code, id.number, ports.accessorIP, ports.localPort, ports.remotePort);
    return ERR_OK;
}

// Reads the running accessor's ports within kPortWaitMs and stores them in the record. It then
// tells the accessor to sync with the block StartChannel has just written.
int ChannelManager::syncRunningAccessor_noLock(ChannelInfo& channel) {
    const ChannelId& id = channel.m_channelId;
    logWarning(
        " 频道对应的进程已经存在，准备读取现有accessor进程的通信端口， "
        "频道ID：%.4s%d---ChannelManager::"
        "StartChannel",
        id.code, id.number);
    AccessorPorts ports;
    int result = AccessorLauncher::readAccessorPorts(id, &ports, AccessorLauncher::kPortWaitMs);
    if (result != ERR_OK) {
        // Whatever port the record held belonged to an earlier accessor.
        channel.m_localPort = 0;
        logError(
            " 启动频道ID：%.4s%d时，发现有现有进程，从共享内存中读取进程的通信信息失败,ret:%d "
            "---ChannelManager::StartChannel",
            id.code, id.number, result);
        return result;
    }
    consoleLine("读出的accessor 端口：remote:%d,local: %d\n", ports.remotePort, ports.localPort);
    // Stored before the send, so the sync goes to the port just read rather than to an earlier
    // accessor's port.
    channel.m_remotePort = ports.remotePort;
    channel.m_localPort = ports.localPort;
    channel.setStartCalled(true);
    logWarning(
        " 启动频道ID：%.4s%d 时 ，发现已有进程，accessorIP:%.16s "
        "accessor进程的通信端口分别为：（local:%d Remote:%d），并通知同步参数---ChannelManager::"
        "StartChannel",
        id.code, id.number, ports.accessorIP, ports.localPort, ports.remotePort);
    PlainCmdMsg sync;
    sync.cmdID = SyncChannelParam_ID;
    sync.tick = tickCount();
    UdpCommCtrl* udp = m_pUdpCommCtrl.get();
    // The channel is already marked started at this point, so a failed sync returns its negative
    // code with m_bStartCalled still set.
    result = SendChannelCmdWithTimeOut(id, sync, udp->m_IP, channel.m_localPort, kSyncTimeoutMs);
    if (result < 0) {
        logError(
            " 启动频道ID：%.4s%d时，发现已有进程，accessorIP:%.16s "
            "accessor进程的通信端口分别为：（local:%d "
            "Remote:%d），同步参数，发送命令结果：%d---ChannelManager::StartChannel",
            id.code, id.number, ports.accessorIP, ports.localPort, ports.remotePort, result);
    }
    return result;
}

// Needs a started module and a found channel. beginStop and endStop bracket the stop, and endStop
// is told whether the stop succeeded.
int ChannelManager::StopChannel(const ChannelId* pId) {
    if (refuseNullChannel(pId, " 停止频道时，频道ID为空指针---ChannelManager::StopChannel")) {
        return ERR_BAD_PARAM;
    }
    const ChannelId& id = *pId;
    logWarning(" 准备停止频道ID：%.4s%d ---ChannelManager::StopChannel", id.code, id.number);
    OpeningTexts texts;
    texts.notFound = " 停止频道ID：%.4s%d时，找不到该频道---ChannelManager::StopChannel";
    Opening opening(*this, id, Opening::StartedModule, texts);
    if (opening.refusal() != ERR_OK) {
        return opening.refusal();
    }
    ChannelInfo* channel = &opening.channel();
    // The monitor leaves the channel alone meanwhile, and a relaunch under way ends with its
    // accessor ended.
    channel->beginStop();
    // Negative only when a controller is missing (ERR_FAILED). Every other path in
    // StopChannel_noLock returns ERR_OK, a forced end included.
    const int result = StopChannel_noLock(id, channel->m_localPort, channel->m_hProcess.get());
    channel->endStop(result >= 0);
    if (result < 0) {
        logError(" 停止频道ID：%.4s%d时，返回失败，ret：%d---ChannelManager::StopChannel", id.code,
                 id.number, result);
        return result;
    }
    logWarning(" 停止频道ID：%.4s%d 成功---ChannelManager::StopChannel", id.code, id.number);
    return ERR_OK;
}

// Returns ERR_OK at once while m_bStarted is false, so it does nothing once StopCorvane has
// cleared the flag and until the next start.
int ChannelManager::StopChannel_noLock(const ChannelId& id, uint16_t port,
                                       platform::NativeHandle process) {
    if (!m_bStarted) {
        return ERR_OK;
    }
    ChannelCmdMsg stop;
    stop.cmdID = StopChannel_ID;
    stop.tick = tickCount();
    stop.channelId = id;
    UdpCommCtrl* udp = m_pUdpCommCtrl.get();
    LiveAccessorMonitorCtrl* monitor = m_pMonitorCtrl.get();
    if (!udp || !monitor) {
        logError(
            "通知退出时，m_pMonitorCtrl 和m_pUdpCommCtrl至少有一个为空，无法继续 ，频道ID：%.4s%d "
            "---ChannelManager::StopChannel_noLock",
            id.code, id.number);
        return ERR_FAILED;
    }
    // The accessor this module launched is ended whatever the probe finds (a short code's has
    // names of its own); one the probe finds is asked too, though only ours can be ended.
    const auto running = [&id, process] {
        return (process && !platform::processEnded(process)) ||
               AccessorLauncher::isProcessExist(id);
    };
    const uint32_t start = tickCount();
    bool alive = running();
    // With no known port the accessor cannot be asked, so the forced end comes at once and the
    // call returns without waiting for the process to exit.
    if (alive && port == 0) {
        logWarning(
            "通知退出时，accessor端口未知，无法通知，直接强杀进程，频道ID：%.4s%d "
            "---ChannelManager::StopChannel_noLock",
            id.code, id.number);
        platform::terminateProcess(process, 0);
        return ERR_OK;
    }
    while (alive) {
        // Checked before each send, so an accessor alive at the start always gets at least one
        // command.
        if (tickElapsed(tickCount(), start) >= kStopLimitMs) {
            break;
        }
        // A failed send ends the asking early, and an accessor that is still alive is then ended
        // by force below.
        if (!udp->sendCmd(stop, udp->m_IP, port)) {
            logError(
                "通知退出时，发送命令失败，频道ID：%.4s%d ---ChannelManager::StopChannel_noLock",
                id.code, id.number);
            break;
        }
        platform::sleepMs(kStopProbeMs);
        alive = running();
    }
    if (alive) {
        logWarning(
            "通知退出无果，只好强杀进程，频道ID：%.4s%d ---ChannelManager::StopChannel_noLock",
            id.code, id.number);
        // Reached when the 3000 ms ran out, or a send failed, while the accessor was still
        // running.
        platform::terminateProcess(process, 0);
    } else {
        logWarning(
            "通知退出成功，accessor自己退出，频道ID：%.4s%d---ChannelManager::StopChannel_noLock",
            id.code, id.number);
    }
    return ERR_OK;
}

}  // namespace corvane
