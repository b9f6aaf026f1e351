// A channel's status for the host, and its live parameter maxConnNum.
#include <cstring>

#include "core/ChannelManager.h"
#include "core/ChannelOpening.h"
#include "corvane/Corvane.h"
#include "ipc/AccessorPresence.h"
#include "log/LogSink.h"
#include "protocol/LiveParamCmdMsg.h"
#include "supervise/AccessorLauncher.h"
#include "sync/ScopedLock.h"
#include "sync/Tick.h"
#include "udp/UdpCommCtrl.h"

namespace corvane {

namespace {

constexpr uint32_t kLiveParamTimeoutMs = 3000;

constexpr int32_t kStatusNotAdded = -1;
constexpr int32_t kStatusStartedNotRunning = -2;
constexpr int32_t kStatusNotRunning = 1;
constexpr int32_t kStatusRunningModuleStopped = 11;
constexpr int32_t kStatusRunningNotStarted = 12;

constexpr char kTextNotAdded[] = "该频道未添加";
constexpr char kTextStartedNotRunning[] = "外界调用过启动频道，但该频道实际未启动";
constexpr char kTextNotRunning[] = "外界未调用过启动，该频道实际也未启动";
constexpr char kTextRunningModuleStopped[] = "corvane未启动，且未调用频道启动，但频道已真实启动";
constexpr char kTextRunningNotStarted[] = "corvane已启动，未调用频道启动，但频道已真实启动";

// The caller's bytes behind the text are left as they are: no terminating zero is written.
template <size_t N>
void putText(ChannelStatusInfo* pStatus, const char (&text)[N]) {
    static_assert(N - 1 <= sizeof pStatus->statusText, "a status text fits the record");
    std::memcpy(pStatus->statusText, text, N - 1);
}

}  // namespace

void ChannelManager::GetChannelStatus(const ChannelId* pId, ChannelStatusInfo* pStatus) {
    if (refuseNullChannel(pId,
                          " 获取频道状态时，频道ID为空指针---ChannelManager::GetChannelStatus")) {
        return;
    }
    if (pStatus == nullptr) {
        logError(
            " 获取频道（ID:%.4s %d）状态时，状态记录为空指针---ChannelManager::GetChannelStatus",
            pId->code, pId->number);
        return;
    }
    const ChannelId& id = *pId;
    // No manager lock: a status call never waits for another export's exchange with an accessor
    // nor for a relaunch. The registry lock taken shared keeps the record; its status lock keeps
    // the fields read here consistent.
    SharedRegistry registry = m_registry.shared();
    ChannelInfo* channel = registry.find(id);
    if (!channel) {
        pStatus->status = kStatusNotAdded;
        putText(pStatus, kTextNotAdded);
        return;
    }
    const bool running = AccessorLauncher::isProcessExist(id);
    ScopedLock statusGuard(&channel->m_statusLock);
    if (running) {
        if (channel->m_bStartCalled) {
            pStatus->status = channel->m_statusCode;
            std::memcpy(pStatus->statusText, channel->m_statusText, kStatusTextLength);
        } else if (m_bStarted) {
            pStatus->status = kStatusRunningNotStarted;
            putText(pStatus, kTextRunningNotStarted);
        } else {
            pStatus->status = kStatusRunningModuleStopped;
            putText(pStatus, kTextRunningModuleStopped);
        }
    } else if (m_bStarted && channel->m_bStartCalled) {
        pStatus->status = kStatusStartedNotRunning;
        putText(pStatus, kTextStartedNotRunning);
    } else {
        pStatus->status = kStatusNotRunning;
        putText(pStatus, kTextNotRunning);
    }
    pStatus->bRecord = channel->m_bRecord ? 1 : 0;
}

int ChannelManager::SetChannelLiveParam(const ChannelId* pId, int maxConnNum) {
    if (refuseNullChannel(
            pId, " SetChannelLiveParam 时，频道ID为空指针---ChannelManager::SetChannelLiveParam")) {
        return ERR_BAD_PARAM;
    }
    const ChannelId& id = *pId;
    logWarning(
        " 准备SetChannelLiveParam ，频道ID(%.4s%d) maxConnNum:%d---ChannelManager::"
        "SetChannelLiveParam",
        id.code, id.number, maxConnNum);
    OpeningTexts texts;
    texts.notStarted =
        " SetChannelLiveParam 时，频道ID(%.4s%d),发现模块未启动，无法继续执行下去---"
        "ChannelManager::SetChannelLiveParam";
    texts.notFound =
        " SetChannelLiveParam 时，找不到该频道(ID:%.4s%d)，无法继续执行下去---ChannelManager::"
        "SetChannelLiveParam";
    Opening opening(*this, id, Opening::StartedModule, texts);
    if (opening.refusal() != ERR_OK) {
        return opening.refusal();
    }
    const int workers = opening.refuseWithoutWorkers(
        " SetChannelLiveParam 时，频道(ID:%.4s%d)，m_pMonitorCtrl "
        "和 "
        "m_pUdpCommCtrl至少有一个为空，无法继续执行下去---ChannelManager::SetChannelLiveParam");
    if (workers != ERR_OK) {
        return workers;
    }
    ChannelInfo* channel = &opening.channel();
    UdpCommCtrl* udp = &opening.udp();
    if (!channel->m_bStartCalled) {
        channel->m_maxConnNum = maxConnNum;  // carried by the block of the next start
        return ERR_OK;
    }
    if (!accessorConditionLives(id)) {
        // The monitor's relaunch hands the value on through the work parameter block, as it
        // does for the recording settings.
        logWarning(
            " SetChannelLiveParam 时，频道(ID:%.4s%d)，频道进程不存在，记录参数maxConnNum:%d，"
            "返回成功---ChannelManager::SetChannelLiveParam",
            id.code, id.number, maxConnNum);
        channel->m_maxConnNum = maxConnNum;
        return ERR_OK;
    }
    LiveParamCmdMsg msg;
    msg.cmdID = SetChannelLiveParam_ID;
    msg.tick = tickCount();
    msg.channelId = id;
    msg.maxConnNum = maxConnNum;
    const int result =
        SendChannelCmdWithTimeOut(id, msg, udp->m_IP, channel->m_localPort, kLiveParamTimeoutMs);
    if (result < 0) {
        logError(
            " SetChannelLiveParam时，频道：%.4s%d  发现对应的进程存在，发送SetChannelLiveParam命令 "
            "返回结果失败，ret：%d---ChannelManager::SetChannelRecord",
            id.code, id.number, result);
    }
    // Only a value the accessor took is kept: the record says what the accessor works with.
    if (result == ERR_OK) {
        channel->m_maxConnNum = maxConnNum;
    }
    return result;
}

}  // namespace corvane
