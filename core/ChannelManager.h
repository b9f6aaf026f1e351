// The one object of the process that holds all of the module's state. Its operations are split
// over this folder by topic: Lifecycle, GlobalSettings, Broadcast, AddChannel, StartStopChannel,
// ChannelCommand, ChannelStatus, ChannelRecording, RemoveChannel, WorkParamBlock, and the two
// faces it shows the worker threads (ReceivedReports, MonitorRounds).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "channels/ChannelInfo.h"
#include "channels/ChannelRegistry.h"
#include "core/GlobalParams.h"
#include "corvane/Corvane.h"
#include "ipc/KvFileMapping.h"
#include "ipc/KvNamedMutex.h"
#include "platform/Handle.h"
#include "protocol/ChannelId.h"
#include "record/RecorderModule.h"
#include "supervise/MonitoredChannels.h"
#include "sync/ExclusiveLock.h"
#include "sync/OwnedPtr.h"
#include "sync/ScopedLock.h"
#include "udp/ReceiveHandler.h"

namespace corvane {

struct AccessorWorkParam;
class CmdMsg;
class UdpCommCtrl;
class LiveAccessorMonitorCtrl;

constexpr size_t kMasterIpSize = 16;

// Lock order: m_lifecycleLock (module start and stop only), m_managerLock, then the registry's
// lock, then a record's m_statusLock, then a relaunch ticket's lock. GetChannelStatus, the
// receive thread and the monitor's scan never take m_managerLock; a relaunch takes it only
// briefly, never across a wait (docs/architecture.md).
class ChannelManager final : private ReceiveHandler, private MonitoredChannels {
  public:
    // Created on first use, never destroyed. Null only when the manager cannot be allocated;
    // a later call tries again. Only the exports call it.
    static ChannelManager* getInstance();

    ChannelManager(const ChannelManager&) = delete;
    ChannelManager& operator=(const ChannelManager&) = delete;

    int InitCorvane(const char* pIpAddress, unsigned short port);
    int StartCorvane();
    int StopCorvane();
    void StopAllChannels_noLock();

    // Settings for every channel, and the broadcast that sends them to every running accessor.
    int SetCorvaneParam(int regionalID, bool isParseKeyFrame, const char* IRSurls, int IRSurlCount,
                        int maxBandPower, int waitTimeForDisorder);
    int SetTSRECParam(const char* pTRPAddr);
    void NotifyUpdataTopology();
    // The caller holds m_managerLock.
    int SendGlobalCmdWithTimeOut(const CmdMsg* pCmd, uint32_t timeOutMs);

    int AddChannel(const ChannelId* id, int streamType);
    int RemoveChannel(const ChannelId* id);
    int StartChannel(const ChannelId* id);
    int StopChannel(const ChannelId* id);
    void GetChannelStatus(const ChannelId* id, ChannelStatusInfo* pStatus);
    int SetChannelLiveParam(const ChannelId* id, int maxConnNum);
    // The lengths are the exports' own type (64 bits on 64-bit Linux), every value checked here.
    int SetChannelRecord(const ChannelId* id, int NasID, const char* pStoragePath,
                         const char* pParam, unsigned long dwParamLength);
    int CancelChannelRecord(const ChannelId* id);
    int SetRecordParameter(const ChannelId* id, const char* pPara, unsigned long dwParaLength);
    // The caller holds m_managerLock and the registry lock.
    int StopChannel_noLock(const ChannelId& id, uint16_t port, platform::NativeHandle process);
    // The caller holds m_managerLock and the registry lock shared. Sets the message's tick.
    int SendChannelCmdWithTimeOut(const ChannelId& id, CmdMsg& msg, const char* ip, uint16_t port,
                                  uint32_t timeoutMs);
    // Writes the channel's work parameter block; the caller holds m_managerLock and the registry
    // lock shared.
    int writeWorkParamBlock(KvFileMapping* mapping, const ChannelId& id);

    // Takes no lock; safe on any thread at any time.
    void getErrorCodeExplain(int ErrorCode, char* pBuffer, int bufferLen);

    // Inspection, for tests and diagnostics: each takes the locks it needs and changes nothing.
    struct ModuleState {
        bool started = false;
        bool monitorStarted = false;
        bool recorderLoaded = false;
        char masterIP[kMasterIpSize] = {};
        uint16_t masterPort = 0;
        bool udpRunning = false;  // the controller exists and its receive thread runs
        char udpIP[kMasterIpSize] = {};
        uint16_t udpPort = 0;
        bool monitorRunning = false;  // the monitor exists and its thread runs
        bool agentRecordOpen = false;
        bool agentMutexCreated = false;
    };
    ModuleState moduleState();
    GlobalParams globalParams();
    // `read(const ChannelInfo*)` under the manager lock and the registry lock taken shared; null
    // when the channel is not registered.
    template <class Read>
    auto inspectChannel(const ChannelId& id, Read&& read) {
        ScopedLock managerGuard(&m_managerLock);
        SharedRegistry registry = m_registry.shared();
        return read(static_cast<const ChannelInfo*>(registry.find(id)));
    }
    // How many channels are registered.
    size_t channelCount();

  private:
    class Opening;

    ChannelManager();
    ~ChannelManager() = default;

    // ReceiveHandler: the receive thread's questions, without m_managerLock.
    bool findAccessorPort(const ChannelId& id, uint16_t* remotePort) override;
    void takeFailureReport(const ChannelId& id) override;
    bool storeStatusReport(const ChannelId& id, int32_t statusCode, const char* text,
                           size_t length) override;
    size_t registeredChannelCount() override;
    // MonitoredChannels: the monitor's rounds.
    void forEachStartedChannel(const std::function<void(ChannelInfo&)>& visit) override;
    int prepareRelaunch(const ChannelId& id, RelaunchTicket& ticket) override;
    void finishRelaunch(const ChannelId& id, RelaunchTicket& ticket,
                        const AccessorLauncher::Launch& launched) override;

    // The work parameters of `channel`'s accessor (null: a channel with no settings of its own
    // yet) from what is stored now: what writeWorkParamBlock writes and what every settings check
    // measures. Throws std::bad_alloc. The caller holds m_managerLock.
    void buildWorkParam(const ChannelInfo* channel, AccessorWorkParam& param) const;
    // ERR_OK when the block of `channel` fits, or with null, the block of every registered channel
    // and of one added later; ERR_BAD_PARAM when one does not; ERR_NO_MEMORY. A setter stores its
    // value, asks this, and puts the old value back unless ERR_OK. The caller holds m_managerLock.
    int checkBlocksFit_noLock(const ChannelInfo* channel);
    // The bytes writeWorkParamBlock would write for `channel` now, up to their end; false when
    // they cannot be had (no memory, or too long). The caller holds m_managerLock.
    bool workParamBytes(const ChannelInfo& channel, std::vector<uint8_t>& bytes) const;

    void publishAgentRecord_noLock();
    int syncRunningAccessor_noLock(ChannelInfo& channel);
    int launchAccessor_noLock(ChannelInfo& channel);

    ExclusiveLock m_managerLock;
    ChannelRegistry m_registry;  // the records and the lock that guards their map
    GlobalParams m_globals;
    // Atomic: read by threads that do not hold m_managerLock.
    std::atomic<bool> m_bStarted{false};
    bool m_bMonitorStarted = false;
    std::atomic<bool> m_bRecorderLoaded{false};
    // Published: the receive thread reads them without m_managerLock.
    PublishedPtr<UdpCommCtrl> m_pUdpCommCtrl;
    PublishedPtr<LiveAccessorMonitorCtrl> m_pMonitorCtrl;
    char m_masterIP[kMasterIpSize] = {};
    uint16_t m_masterPort = 0;
    KvFileMapping m_agentCommInfoMap;
    KvNamedMutex m_agentCommInfoMutex;
    // The loaded recording module; m_bRecorderLoaded says whether it may be asked.
    RecorderModule m_recorderModule;
    // Held by StartCorvane and StopCorvane for their whole run: a start that arrives while a
    // stop has let go of m_managerLock to join the threads waits for the stop to finish.
    ExclusiveLock m_lifecycleLock;
};

}  // namespace corvane
