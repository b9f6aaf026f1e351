// The one object of the process that holds all of the module's state.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "channels/ChannelId.h"
#include "channels/ChannelInfo.h"
#include "core/OwnedPtr.h"
#include "ipc/KvFileMapping.h"
#include "ipc/KvNamedMutex.h"
#include "record/RecorderModule.h"
#include "sync/ExclusiveLock.h"
#include "sync/RWLock.h"

namespace corvane {

class UdpCommCtrl;
class LiveAccessorMonitorCtrl;

constexpr size_t kMasterIpSize = 16;

// Members are public: the controller, the monitor and the work-parameter writer read them
// directly. Lock order: m_managerLock, then m_channelMapLock, then a record's m_statusLock.
class ChannelManager {
  public:
    // Created on first use, never destroyed. Null only when the manager cannot be allocated;
    // a later call tries again.
    static ChannelManager* getInstance();

    ChannelManager(const ChannelManager&) = delete;
    ChannelManager& operator=(const ChannelManager&) = delete;

    int AddChannel(const ChannelId* id, int streamType);
    // Takes no lock; safe on any thread at any time.
    void getErrorCodeExplain(int ErrorCode, char* pBuffer, int bufferLen);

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

  private:
    ChannelManager();
    ~ChannelManager() = default;
};

}  // namespace corvane
