// The one object of the process that holds all of the module's state.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "channels/ChannelId.h"
#include "channels/ChannelInfo.h"
#include "channels/ChannelRegistry.h"
#include "core/OwnedPtr.h"
#include "corvane/Corvane.h"
#include "ipc/KvFileMapping.h"
#include "ipc/KvNamedMutex.h"
#include "platform/Handle.h"
#include "record/RecorderModule.h"
#include "sync/ExclusiveLock.h"
#include "sync/RWLock.h"

namespace corvane {

class CmdMsg;
class UdpCommCtrl;
class LiveAccessorMonitorCtrl;

constexpr size_t kMasterIpSize = 16;

// Members are public: the controller, the monitor and the work-parameter writer read them
// directly. Lock order: m_lifecycleLock (module start and stop only), m_managerLock, then
// m_channelMapLock, then a record's m_statusLock.
class ChannelManager {
  public:
    // Created on first use, never destroyed. Null only when the manager cannot be allocated;
    // a later call tries again.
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
    int SetChannelRecord(const ChannelId* id, int NasID, const char* pStoragePath,
                         const char* pParam, uint32_t dwParamLength);
    int CancelChannelRecord(const ChannelId* id);
    int SetRecordParameter(const ChannelId* id, const char* pPara, uint32_t dwParaLength);
    // The caller holds m_managerLock and m_channelMapLock.
    int StopChannel_noLock(const ChannelId& id, uint16_t port, platform::NativeHandle process);
    // The caller holds m_managerLock and m_channelMapLock shared. Sets the message's tick.
    int SendChannelCmdWithTimeOut(const ChannelId& id, CmdMsg& msg, const char* ip, uint16_t port,
                                  uint32_t timeoutMs);
    // Writes the channel's work parameter block; the caller holds m_managerLock and
    // m_channelMapLock shared.
    int writeWorkParamBlock(KvFileMapping* mapping, const ChannelId& id);

    // Takes no lock; safe on any thread at any time.
    void getErrorCodeExplain(int ErrorCode, char* pBuffer, int bufferLen);

    // The registry with m_channelMapLock taken shared while the result lives.
    SharedRegistry sharedRegistry() { return SharedRegistry(m_channelMap, m_channelMapLock); }

    ExclusiveLock m_managerLock;
    std::map<ChannelId, ChannelInfo> m_channelMap;
    RWLock m_channelMapLock;
    std::string m_TRPAddr;
    int32_t m_regionalID = -1;
    bool m_isParseKeyFrame = false;
    std::vector<std::string> m_IRSurls;
    int32_t m_maxBandPower = 0xFFFFFF;
    int32_t m_waitTimeForDisorder = 300;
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

  private:
    ChannelManager();
    ~ChannelManager() = default;

    void publishAgentRecord_noLock();
    int syncRunningAccessor_noLock(ChannelInfo& channel);
    int launchAccessor_noLock(ChannelInfo& channel);
};

}  // namespace corvane
