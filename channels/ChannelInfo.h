// The registry's record of one channel.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "channels/RelaunchTicket.h"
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

    // Writers of the fields that m_statusLock guards besides the status: each takes the lock for
    // the write only. The caller holds the manager lock (every writer does, the monitor's claim
    // on a relaunch aside), so it may read them without the lock.
    void setStartCalled(bool started);
    void setRecordFlag(bool record);
    void setProcess(platform::UniqueHandle process, uint32_t launchTick);

    // A stop under way: the monitor claims no relaunch meanwhile, and the relaunch it has under
    // way, if any, is cancelled (its process ended, now or as soon as it exists). The caller
    // holds the manager lock.
    void beginStop();
    // The stop is over; when it succeeded the channel is no longer started and its process
    // handle is closed.
    void endStop(bool stopped);

    // The monitor's claim, under m_statusLock: a ticket when the channel is started, not being
    // stopped and has no relaunch under way; null otherwise. Throws std::bad_alloc.
    std::shared_ptr<RelaunchTicket> claimRelaunch();
    // Whether the claim of `ticket` still holds.
    bool holdsRelaunch(const RelaunchTicket& ticket);
    // Ends the claim of `ticket` when it is still this record's and not cancelled: the process
    // it made, if any, becomes the record's. False when the claim was cancelled or replaced; the
    // process then stays the caller's.
    bool finishRelaunch(const RelaunchTicket& ticket, platform::UniqueHandle& process,
                        uint32_t launchTick);

    ChannelId m_channelId;
    int32_t m_maxConnNum = 65535;
    bool m_bStartCalled = false;
    int32_t m_streamType = 0;
    // Guards m_statusCode and m_statusText; and, for readers without the manager lock (a status
    // read, the monitor's scan), m_bStartCalled, m_bRecord, m_hProcess, m_launchTick,
    // m_bStopping and m_pRelaunch. Innermost but for a relaunch ticket's own lock.
    ExclusiveLock m_statusLock;
    int32_t m_statusCode = 0;
    // 4096 text bytes and a final zero byte that is never written.
    char m_statusText[kStatusTextLength + 1] = {};
    // Text bytes past this are zero, so a store clears only what the last text left behind.
    size_t m_statusTextEnd = 0;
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
    bool m_bStopping = false;
    std::shared_ptr<RelaunchTicket> m_pRelaunch;  // the relaunch under way, if any

  private:
    void copyFieldsFrom(const ChannelInfo& other);
};

}  // namespace corvane
