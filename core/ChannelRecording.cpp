// Recording commands: a channel's recording settings, kept for its next start and handed to a
// running accessor.
#include <climits>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <utility>

#include "core/ChannelManager.h"
#include "core/ChannelOpening.h"
#include "core/HostInputLimits.h"
#include "corvane/Corvane.h"
#include "log/Console.h"
#include "log/LogSink.h"
#include "protocol/BlobCmdMsg.h"
#include "protocol/ChannelCmdMsg.h"
#include "protocol/ObjectNames.h"
#include "protocol/RecordCmdMsg.h"
#include "protocol/TextCmdMsg.h"
#include "supervise/AccessorLauncher.h"
#include "sync/Tick.h"
#include "udp/UdpCommCtrl.h"

namespace corvane {

namespace {

// The whole budget of each recording command in SendChannelCmdWithTimeOut, re-sends included.
constexpr uint32_t kRecordCmdTimeoutMs = 3000;

// Precision for "%.*s": a host block is shown as at most its own length, since it need not end
// with a zero byte.
int shownLength(uint32_t length) {
    // An int precision below zero makes printf ignore the precision and read up to a zero byte.
    // Capping at INT_MAX keeps a length above INT_MAX from turning negative: 3000000000 is shown
    // as INT_MAX.
    return length > static_cast<uint32_t>(INT_MAX) ? INT_MAX : static_cast<int>(length);
}

// A channel's recording settings, held apart from its record until they are stored.
struct RecordSettings {
    bool record = false;
    // -1 is the value clearRecordSettings leaves in a record with no recording.
    int32_t nasID = -1;
    std::string storagePath;
    // The record's own copy of the host's block. It stays null while paramLength is 0, and until
    // copyRecordBlock runs.
    std::unique_ptr<uint8_t[]> param;
    uint32_t paramLength = 0;
};

// The settings as the record would hold them, all but the block, whose length alone is set: what
// a measure needs. False when memory runs out.
bool prepareRecordSettings(RecordSettings& settings, int nasID, const char* storagePath,
                           uint32_t paramLength) {
    // The path is copied first. When that copy throws, `record` is still false and no other field
    // has changed.
    try {
        settings.storagePath = storagePath;
    } catch (const std::bad_alloc&) {
        return false;
    }
    settings.record = true;
    settings.nasID = nasID;
    settings.paramLength = paramLength;
    return true;
}

// The record's own copy of the caller's block, once its length was found acceptable; false when
// memory runs out.
bool copyRecordBlock(RecordSettings& settings, const char* param) {
    // As ChannelInfo::setParam keeps it: an empty block is no block.
    if (settings.paramLength == 0) {
        return true;
    }
    try {
        // new[] throws bad_alloc rather than returning null. It is turned into false so the caller
        // can log it and return ERR_NO_MEMORY.
        settings.param.reset(new uint8_t[settings.paramLength]);
    } catch (const std::bad_alloc&) {
        return false;
    }
    // The host's block is read only here, after every length check has accepted it. At most
    // paramLength bytes are taken, so no zero byte is needed.
    std::memcpy(settings.param.get(), param, settings.paramLength);
    return true;
}

// Puts `settings` into the record and the record's into `settings`; never fails.
void swapRecordSettings(ChannelInfo& channel, RecordSettings& settings) {
    // The flag is read by status calls under the record's status lock only.
    const bool record = settings.record;
    // The old flag is kept in `settings` before the new one is set, so a second call restores the
    // record exactly.
    settings.record = channel.m_bRecord;
    channel.setRecordFlag(record);
    // Swapping instead of assigning lets a second call undo the first. It also moves the block's
    // ownership with no copy and no allocation, which is why this never fails.
    std::swap(channel.m_nasID, settings.nasID);
    channel.m_storagePath.swap(settings.storagePath);
    channel.m_pParam.swap(settings.param);
    std::swap(channel.m_paramLength, settings.paramLength);
}

void clearRecordSettings(ChannelInfo& channel) {
    // Leaves the same values a default RecordSettings holds.
    channel.setRecordFlag(false);
    channel.m_nasID = -1;
    // Swapping with an empty string also gives back the path's storage, which clearing the string
    // could keep.
    std::string().swap(channel.m_storagePath);
    channel.setParam(nullptr, 0);
}

// Assignment that reports running out of memory as false instead of throwing.
bool copyText(std::string& to, const char* from) {
    try {
        to = from;
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

}  // namespace

// Either stores a channel's recording settings, or sends them to its running accessor and stores
// them only when it confirms. Every refusal leaves the record as it was.
int ChannelManager::SetChannelRecord(const ChannelId* pId, int NasID, const char* pStoragePath,
                                     const char* pParam, unsigned long dwParamLength) {
    if (refuseNullChannel(
            pId,
            " 设置录制时，频道ID为空指针，无法继续执行下去---ChannelManager::SetChannelRecord")) {
        return ERR_BAD_PARAM;
    }
    // Both pointers are refused before any lock, since both are read later: the path to measure
    // it, the block to copy it.
    if (pStoragePath == nullptr || pParam == nullptr) {
        logError(
            " 传入的pStoragePath 和 pParam至少有一个为空，无法继续执行下去---ChannelManager::"
            "SetChannelRecord");
        return ERR_BAD_PARAM;
    }
    // Neither block nor path is read before its length is known to fit a work parameter block.
    if (dwParamLength > hostlimits::kStoredRecordingBytes) {
        logError(
            " 传入的dwParamLength:%lu 超出可接受的最大长度（%u字节），无法继续执行下去---"
            "ChannelManager::SetChannelRecord",
            dwParamLength, static_cast<unsigned>(hostlimits::kStoredRecordingBytes));
        return ERR_BAD_PARAM;
    }
    const size_t pathLength =
        hostlimits::boundedLength(pStoragePath, hostlimits::kStoredRecordingBytes - dwParamLength);
    // The path and block are refused as a pair. Each one alone may fit while together they do not.
    if (pathLength + dwParamLength > hostlimits::kStoredRecordingBytes) {
        logError(
            " 传入的pStoragePath 与 pParam 合起来超出可接受的最大长度（%u字节），无法继续执行下去"
            "---ChannelManager::SetChannelRecord",
            static_cast<unsigned>(hostlimits::kStoredRecordingBytes));
        return ERR_BAD_PARAM;
    }
    const ChannelId& id = *pId;
    const uint32_t blockLength = static_cast<uint32_t>(dwParamLength);
    const int paramLength = static_cast<int>(blockLength);
    logWarning(
        "准备设置录制，传入的参数 频道ID：%.4s%d  nasID:%d  nasPath:%s pParam:%.*s "
        "dwParamLength:%d\n",
        id.code, id.number, NasID, pStoragePath, shownLength(blockLength), pParam, paramLength);
    OpeningTexts texts;
    texts.notStarted = " Master 未启动，无法继续执行下去---ChannelManager::SetChannelRecord";
    texts.notFound =
        " 设置录制时，找不到该频道：%.4s%d，无法继续执行下去---ChannelManager::"
        "SetChannelRecord";
    // The manager lock and the registry lock, taken shared, are held until return. The record
    // stays in place across the fit check and both sends.
    Opening opening(*this, id, Opening::StartedModule, texts);
    if (opening.refusal() != ERR_OK) {
        return opening.refusal();
    }
    ChannelInfo* channel = &opening.channel();
    // A second set while one is in force is refused; CancelChannelRecord must clear it first.
    if (channel->m_bRecord) {
        logError(
            " 设置录制时，发现该频道：%.4s%d  已经设置过录制，无法继续执行下去---ChannelManager::"
            "SetChannelRecord",
            id.code, id.number);
        return ERR_ALREADY_DONE;
    }
    // Checked before knowing whether anything will be sent. A module without its controller or
    // monitor refuses even a channel never started.
    const int workers = opening.refuseWithoutWorkers(
        " 设置频道：%.4s%d 录制时，发现m_pMonitorCtrl 和 "
        "m_pUdpCommCtrl至少有一个为空，无法继续执行下去---ChannelManager::SetChannelRecord");
    if (workers != ERR_OK) {
        return workers;
    }
    UdpCommCtrl* udp = &opening.udp();
    const char* const noMemory =
        " 设置频道：%.4s%d 录制时 为传入的黑盒信息分配内存失败，无法继续执行下去---"
        "ChannelManager::SetChannelRecord";
    RecordSettings settings;
    if (!prepareRecordSettings(settings, NasID, pStoragePath, blockLength)) {
        logError(noMemory, id.code, id.number);
        return ERR_NO_MEMORY;
    }
    // Measured in place, as the channel's next block would carry them, then taken out again.
    swapRecordSettings(*channel, settings);
    const int fits = checkBlocksFit_noLock(channel);
    swapRecordSettings(*channel, settings);
    if (fits == ERR_NO_MEMORY) {
        logError(
            " 设置频道：%.4s%d 录制时 检查工作参数大小，分配内存失败，无法继续执行下去---"
            "ChannelManager::SetChannelRecord",
            id.code, id.number);
        return fits;
    }
    if (fits != ERR_OK) {
        logError(
            " 设置频道：%.4s%d 录制时 传入的参数会使该频道的工作参数超出共享内存的大小（%u字节），"
            "不记录，无法继续执行下去---ChannelManager::SetChannelRecord",
            id.code, id.number, static_cast<unsigned>(objectnames::kWorkParamBlockSize));
        return fits;
    }
    // A running accessor gets the block in one command, which must fit a datagram: nothing is
    // sent, not even the server address before it, when it cannot.
    const bool running = channel->m_bStartCalled && AccessorLauncher::isProcessExist(id);
    // The datagram limit applies only when a command will go out. A pair that is only stored may
    // reach kStoredRecordingBytes.
    if (running && pathLength + blockLength > hostlimits::kRecordCmdBytes) {
        logError(
            " 设置频道：%.4s%d 录制时 对应的进程存在，传入的pStoragePath 与 pParam "
            "合起来超出一条命令可容纳的长度（%u字节），不发送也不记录，无法继续执行下去---"
            "ChannelManager::SetChannelRecord",
            id.code, id.number, static_cast<unsigned>(hostlimits::kRecordCmdBytes));
        return ERR_BAD_PARAM;
    }
    // Copied only after all size checks, so a refused call never allocates for the block.
    if (!copyRecordBlock(settings, pParam)) {
        logError(noMemory, id.code, id.number);
        return ERR_NO_MEMORY;
    }
    // Not started: the settings are stored and no accessor is asked.
    if (!channel->m_bStartCalled) {
        swapRecordSettings(*channel, settings);
        logWarning(
            " 设置频道：%.4s%d 录制时 发现该频道还没有启动，只是记录参数(NasID:%d  "
            "pStoragePath:%s dwParamLength:%d)，返回成功---ChannelManager::SetChannelRecord",
            id.code, id.number, NasID, pStoragePath, paramLength);
        return ERR_OK;
    }
    if (!running) {
        // Kept for the accessor the monitor launches next, as its work parameters.
        swapRecordSettings(*channel, settings);
        logWarning(
            " 设置频道：%.4s%d 录制时 发现对应的进程尚不存在，只是记录参数(NasID:%d  "
            "pStoragePath:%s dwParamLength:%d)，返回成功---ChannelManager::SetChannelRecord",
            id.code, id.number, NasID, pStoragePath, paramLength);
        return ERR_OK;
    }

    // Both messages are built before either is sent.
    TextCmdMsg server;
    server.cmdID = SetTSRECParam_ID;
    server.tick = tickCount();
    RecordCmdMsg record;
    record.cmdID = SetChannelRecord_ID;
    record.tick = tickCount();
    record.channelId = id;
    record.NasID = NasID;
    record.pParam = pParam;
    record.dwParamLength = blockLength;
    // Both copies are made before either send, so running out of memory sends nothing and stores
    // nothing.
    if (!copyText(server.pTRPAddr, m_globals.m_TRPAddr.c_str()) ||
        !copyText(record.pStoragePath, pStoragePath)) {
        logError(
            " 设置频道：%.4s%d 录制时 为命令分配内存失败，无法继续执行下去---ChannelManager::"
            "SetChannelRecord",
            id.code, id.number);
        return ERR_NO_MEMORY;
    }
    // An empty server address is not sent; the recording command still goes.
    if (!m_globals.m_TRPAddr.empty()) {
        const int result = SendChannelCmdWithTimeOut(id, server, udp->m_IP, channel->m_localPort,
                                                     kRecordCmdTimeoutMs);
        // A failure here stops before the recording command, and the settings are not stored.
        if (result < 0) {
            logError(
                " 设置频道：%.4s%d 录制时 对应的进程存在，发送SetTSRECParam命令 ，pTRPAddr;%s "
                "返回结果失败，ret：%d---ChannelManager::SetChannelRecord",
                id.code, id.number, m_globals.m_TRPAddr.c_str(), result);
            return result;
        }
    }
    const int result =
        SendChannelCmdWithTimeOut(id, record, udp->m_IP, channel->m_localPort, kRecordCmdTimeoutMs);
    if (result < 0) {
        logError(
            " 设置频道：%.4s%d 录制时 对应的进程存在，发送SetChannelRecord命令 "
            "返回结果失败，ret：%d---ChannelManager::SetChannelRecord",
            id.code, id.number, result);
    }
    // A result that is neither negative nor ERR_OK is returned without a log line, and the
    // settings are not stored.
    if (result != ERR_OK) {
        return result;
    }
    logWarning(
        " 设置频道：%.4s%d 录制时 对应的进程存在，参数(NasID:%d  pStoragePath:%s "
        "dwParamLength:%d)，发送命令 返回成功---ChannelManager::SetChannelRecord",
        id.code, id.number, NasID, pStoragePath, paramLength);
    // Stored only after the accessor confirmed, so the record matches what the running accessor
    // holds.
    swapRecordSettings(*channel, settings);
    return ERR_OK;
}

// Clears a channel's recording settings. With a running accessor, they are cleared only once it
// confirms the cancel.
int ChannelManager::CancelChannelRecord(const ChannelId* pId) {
    if (refuseNullChannel(pId,
                          " 取消录制时，频道ID为空指针，无法继续执行下去---ChannelManager::"
                          "CancelChannelRecord")) {
        return ERR_BAD_PARAM;
    }
    const ChannelId& id = *pId;
    logWarning(" 准备取消频道：%.4s%d 录制 ---ChannelManager::CancelChannelRecord", id.code,
               id.number);
    OpeningTexts texts;
    texts.notStarted =
        " 模块还没启动，无法执行取消频道：%.4s%d 录制 ---ChannelManager::CancelChannelRecord";
    texts.notFound =
        " 找不到该频道，无法执行取消频道：%.4s%d 录制 ---ChannelManager::CancelChannelRecord";
    Opening opening(*this, id, Opening::StartedModule, texts);
    if (opening.refusal() != ERR_OK) {
        return opening.refusal();
    }
    ChannelInfo* channel = &opening.channel();
    // ERR_ALREADY_DONE when no recording is set, so a repeated cancel is told apart from a first
    // one.
    if (!channel->m_bRecord) {
        logError(
            " 该频道不是录制的，无法执行取消频道：%.4s%d 录制 "
            "---ChannelManager::CancelChannelRecord",
            id.code, id.number);
        return ERR_ALREADY_DONE;
    }
    // A channel never started is cleared before the worker check, so it needs no controller or
    // monitor, unlike SetChannelRecord.
    if (!channel->m_bStartCalled) {
        clearRecordSettings(*channel);
        return ERR_OK;
    }
    const int workers = opening.refuseWithoutWorkers(
        " 取消频道：%.4s%d 录制 时，m_pMonitorCtrl 和 "
        "m_pUdpCommCtrl至少有一个为空，无法执行下去---ChannelManager::CancelChannelRecord");
    if (workers != ERR_OK) {
        return workers;
    }
    UdpCommCtrl* udp = &opening.udp();
    // Started but with no accessor: cleared without sending, returning ERR_OK.
    if (!AccessorLauncher::isProcessExist(id)) {
        // The accessor the monitor launches next reads a block without recording.
        clearRecordSettings(*channel);
        logError(
            " 取消频道：%.4s%d 录制 时，发现对应的进程尚未启动，记录参数，返回成功---"
            "ChannelManager::CancelChannelRecord",
            id.code, id.number);
        return ERR_OK;
    }
    ChannelCmdMsg cancel;
    cancel.cmdID = CancelChannelRecord_ID;
    cancel.tick = tickCount();
    cancel.channelId = id;
    const int result =
        SendChannelCmdWithTimeOut(id, cancel, udp->m_IP, channel->m_localPort, kRecordCmdTimeoutMs);
    if (result < 0) {
        logError(
            " 取消频道：%.4s%d 录制时 发现对应的进程存在，发送CancelChannelRecord命令 "
            "返回结果失败，ret：%d---ChannelManager::CancelChannelRecord",
            id.code, id.number, result);
    }
    // Only ERR_OK clears. A failed or refused cancel leaves the settings in force, so a later
    // cancel can be tried again.
    if (result == ERR_OK) {
        clearRecordSettings(*channel);
    }
    return result;
}

// Sends a block to the running accessor and keeps nothing, so a channel without one gets
// ERR_NO_PROCESS rather than stored settings.
int ChannelManager::SetRecordParameter(const ChannelId* pId, const char* pPara,
                                       unsigned long dwParaLength) {
    if (refuseNullChannel(pId,
                          " SetRecordParameter 时，频道ID为空指针，无法继续执行下去---"
                          "ChannelManager::SetRecordParameter")) {
        return ERR_BAD_PARAM;
    }
    if (pPara == nullptr) {
        logError(" 传入的pPara为空，无法继续执行下去---ChannelManager::SetRecordParameter");
        return ERR_BAD_PARAM;
    }
    // Never kept, only sent: a block one command cannot carry is refused before it is read.
    if (dwParaLength > hostlimits::kRecordParameterBytes) {
        logError(
            " 传入的dwParaLength:%lu 超出一条命令可容纳的最大长度（%u字节），无法继续执行下去---"
            "ChannelManager::SetRecordParameter",
            dwParaLength, static_cast<unsigned>(hostlimits::kRecordParameterBytes));
        return ERR_BAD_PARAM;
    }
    const ChannelId& id = *pId;
    const uint32_t blockLength = static_cast<uint32_t>(dwParaLength);
    // The precision stops the log and console lines at the block's length, since it need not end
    // with a zero byte.
    const int shown = shownLength(blockLength);
    const int paraLength = static_cast<int>(blockLength);
    logWarning("准备SetRecordParameter，频道ID:%.4s%d pPara :%.*s  dwParaLength:%d\n", id.code,
               id.number, shown, pPara, paraLength);
    consoleLine("频道ID:%.4s%d pPara :%.*s  dwParaLength:%d\n", id.code, id.number, shown, pPara,
                paraLength);
    OpeningTexts texts;
    texts.notStarted =
        " SetRecordParameter 时，发现模块尚未启动，无法继续执行下去---ChannelManager::"
        "SetRecordParameter";
    texts.notFound =
        " SetRecordParameter 时，找不到该频道(ID:%.4s%d)，无法继续执行下去---ChannelManager::"
        "SetRecordParameter";
    Opening opening(*this, id, Opening::StartedModule, texts);
    if (opening.refusal() != ERR_OK) {
        return opening.refusal();
    }
    // The worker check comes before the process check: a module without its controller or monitor
    // refuses even when an accessor exists.
    const int workers = opening.refuseWithoutWorkers(
        " SetRecordParameter 时，频道(ID:%.4s%d),m_pMonitorCtrl 和 "
        "m_pUdpCommCtrl至少有一个为空，无法继续执行下去---ChannelManager::SetRecordParameter");
    if (workers != ERR_OK) {
        return workers;
    }
    ChannelInfo* channel = &opening.channel();
    UdpCommCtrl* udp = &opening.udp();
    if (!AccessorLauncher::isProcessExist(id)) {
        logError(
            " SetRecordParameter "
            "时，频道(ID:%.4s%d),"
            "发现对应进程不存在，无法继续执行下去（也不缓存参数，该接口调用有时效性）"
            "---ChannelManager::SetRecordParameter",
            id.code, id.number);
        return ERR_NO_PROCESS;
    }
    BlobCmdMsg parameter;
    parameter.cmdID = SetRecordParameter_ID;
    parameter.tick = tickCount();
    parameter.channelId = id;
    parameter.pPara = pPara;
    parameter.dwParaLength = blockLength;
    const int result = SendChannelCmdWithTimeOut(id, parameter, udp->m_IP, channel->m_localPort,
                                                 kRecordCmdTimeoutMs);
    if (result < 0) {
        // The exact text operators search the log for, suffix included.
        logError(
            " SetRecordParameter时，频道：%.4s%d  发现对应的进程存在，发送SetRecordParameter命令 "
            "返回结果失败，ret：%d---ChannelManager::SetChannelRecord",
            id.code, id.number, result);
    }
    // Returned as the accessor gave it, including non-negative results other than ERR_OK, which
    // are not logged.
    return result;
}

}  // namespace corvane
