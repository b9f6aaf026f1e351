// The registry's record of one channel.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/Handle.h"
#include "protocol/ChannelId.h"
#include "sync/ExclusiveLock.h"

namespace corvane {

class KvFileMapping;

constexpr size_t kStatusTextLength = 4096;

// Releases a work parameter block: its view, its handle and the object.
struct FileMappingDeleter {
    void operator()(KvFileMapping* mapping) const;
};
using OwnedFileMapping = std::unique_ptr<KvFileMapping, FileMappingDeleter>;

class ChannelInfo {
  public:
    // Only for the empty slot the map makes when a new key goes in.
    ChannelInfo();
    explicit ChannelInfo(const ChannelId& id);
    // Every plain field, with a lock of the copy's own. The resources the record owns (the
    // process handle, the work parameter block, the black-box copy) are owned by exactly one
    // record: a copy gets its own copy of the black-box bytes and neither handle nor mapping.
    ChannelInfo(const ChannelInfo& other);
    ChannelInfo& operator=(const ChannelInfo& other);
    ~ChannelInfo();

    // The black-box block is replaced as a whole; null and 0 clear it.
    void setParam(const uint8_t* bytes, uint32_t length);
    // An accessor's status report, under m_statusLock. A longer text is cut; the final zero byte
    // of the field stays untouched.
    void storeStatus(int32_t statusCode, const char* text, size_t length);

    ChannelId m_channelId;
    int32_t m_maxConnNum = 65535;
    bool m_bStartCalled = false;
    int32_t m_streamType = 0;
    ExclusiveLock m_statusLock;  // guards m_statusCode and m_statusText only
    int32_t m_statusCode = 0;
    // 4096 text bytes and a final zero byte that is never written.
    char m_statusText[kStatusTextLength + 1] = {};
    std::string m_programMutexName;
    platform::UniqueHandle m_hProcess;
    uint32_t m_launchTick = 0;  // tick count when m_hProcess was launched
    // Atomic: the receive thread reads it under the registry lock taken shared, which is also
    // all that a start or relaunch writing it holds.
    std::atomic<uint16_t> m_remotePort{0};
    uint16_t m_localPort = 0;
    bool m_bRecord = false;
    int32_t m_nasID = -1;
    std::string m_storagePath;
    std::unique_ptr<uint8_t[]> m_pParam;
    uint32_t m_paramLength = 0;
    OwnedFileMapping m_pPacketParamFileMap;

  private:
    void copyFieldsFrom(const ChannelInfo& other);
};

}  // namespace corvane
