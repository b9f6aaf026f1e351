// The registry's record of one channel.
#pragma once

#include <cstdint>
#include <string>

#include "channels/ChannelId.h"
#include "platform/Handle.h"
#include "sync/ExclusiveLock.h"

namespace corvane {

class KvFileMapping;

constexpr size_t kStatusTextLength = 4096;

class ChannelInfo {
  public:
    // Only for the empty slot the map makes when a new key goes in.
    ChannelInfo();
    explicit ChannelInfo(const ChannelId& id);
    // Every field but the lock, which is the copy's own. Pointers and the handle are shared by
    // value: only the record kept in the registry may release them.
    ChannelInfo(const ChannelInfo& other);
    ChannelInfo& operator=(const ChannelInfo& other);
    // Releases neither the mapping nor the process handle nor m_pParam: their owners do.
    ~ChannelInfo() = default;

    ChannelId m_channelId;
    int32_t m_maxConnNum = 65535;
    bool m_bStartCalled = false;
    int32_t m_streamType = 0;
    ExclusiveLock m_statusLock;  // guards m_statusCode and m_statusText only
    int32_t m_statusCode = 0;
    // 4096 text bytes and a final zero byte that is never written.
    char m_statusText[kStatusTextLength + 1] = {};
    std::string m_programMutexName;
    platform::NativeHandle m_hProcess = nullptr;
    uint16_t m_remotePort = 0;
    uint16_t m_localPort = 0;
    bool m_bRecord = false;
    int32_t m_nasID = -1;
    std::string m_storagePath;
    uint8_t* m_pParam = nullptr;
    uint32_t m_paramLength = 0;
    KvFileMapping* m_pPacketParamFileMap = nullptr;

  private:
    void copyFieldsFrom(const ChannelInfo& other);
};

}  // namespace corvane
