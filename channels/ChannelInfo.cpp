// Construction, copying and the owned resources of channel records.
#include "channels/ChannelInfo.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "ipc/KvFileMapping.h"
#include "protocol/ObjectNames.h"
#include "sync/ScopedLock.h"

namespace corvane {

// Implements the channel record's copying, its locked setters and the handover of stop and
// relaunch state. A copy gets the plain fields and its own parameter bytes. The process handle,
// the file mapping and any stop or relaunch in progress stay with the source. claimRelaunch issues
// a ticket only to a started channel that is not stopping and has none outstanding. beginStop
// takes the ticket away and cancels it, and finishRelaunch installs the new process only while its
// ticket is still the record's. This deleter unmaps the view, then closes the handle, then frees
// the object.
void FileMappingDeleter::operator()(KvFileMapping* mapping) const {
    if (mapping) {
        mapping->unmap();
        mapping->close();
        delete mapping;
    }
}

ChannelInfo::ChannelInfo() = default;

ChannelInfo::ChannelInfo(const ChannelId& id)
    : m_channelId(id), m_programMutexName(objectnames::programMutex(id)) {}

// The copy's m_statusLock is default-built; copyFieldsFrom never touches the lock.
ChannelInfo::ChannelInfo(const ChannelInfo& other) : m_statusLock() {
    copyFieldsFrom(other);
}

ChannelInfo& ChannelInfo::operator=(const ChannelInfo& other) {
    // Without this check, self-assignment would reset the record's own process handle and mapping.
    if (this != &other) {
        copyFieldsFrom(other);
    }
    return *this;
}

ChannelInfo::~ChannelInfo() = default;

void ChannelInfo::setParam(const uint8_t* bytes, uint32_t length) {
    if (!bytes || length == 0) {
        m_pParam.reset();
        m_paramLength = 0;
        return;
    }
    // The new block is filled before the old one is replaced, so a throwing allocation leaves the
    // old block in place.
    std::unique_ptr<uint8_t[]> copy(new uint8_t[length]);
    std::memcpy(copy.get(), bytes, length);
    m_pParam = std::move(copy);
    m_paramLength = length;
}

void ChannelInfo::copyFieldsFrom(const ChannelInfo& other) {
    // The only step that can fail comes first, so a failed copy changes nothing.
    setParam(other.m_pParam.get(), other.m_paramLength);
    m_channelId = other.m_channelId;
    m_maxConnNum = other.m_maxConnNum;
    m_bStartCalled = other.m_bStartCalled;
    m_streamType = other.m_streamType;
    m_statusCode = other.m_statusCode;
    std::memcpy(m_statusText, other.m_statusText, sizeof m_statusText);
    m_statusTextEnd = other.m_statusTextEnd;
    m_programMutexName = other.m_programMutexName;
    // On assignment this releases the target's own process handle, and the mapping below likewise.
    m_hProcess.reset();
    m_launchTick = 0;
    // An atomic cannot be copied, so the value is loaded and stored instead.
    m_remotePort.store(other.m_remotePort.load(std::memory_order_relaxed),
                       std::memory_order_relaxed);
    m_localPort = other.m_localPort;
    m_bRecord = other.m_bRecord;
    m_nasID = other.m_nasID;
    m_storagePath = other.m_storagePath;
    m_pPacketParamFileMap.reset();
    // A relaunch or a stop under way belongs to the record it began on.
    m_bStopping = false;
    m_pRelaunch.reset();
}

void ChannelInfo::storeStatus(int32_t statusCode, const char* text, size_t length) {
    ScopedLock statusLock(&m_statusLock);
    m_statusCode = statusCode;
    // Example: a 10-byte old text replaced by a 4-byte one zeroes bytes 4 to 9 and sets the end to
    // 4. Byte 4096 is never written.
    const size_t kept = std::min(length, kStatusTextLength);
    std::memcpy(m_statusText, text, kept);
    if (m_statusTextEnd > kept) {
        std::memset(m_statusText + kept, 0, m_statusTextEnd - kept);
    }
    m_statusTextEnd = kept;
}

void ChannelInfo::setStartCalled(bool started) {
    ScopedLock statusLock(&m_statusLock);
    m_bStartCalled = started;
}

void ChannelInfo::setRecordFlag(bool record) {
    ScopedLock statusLock(&m_statusLock);
    m_bRecord = record;
}

void ChannelInfo::setProcess(platform::UniqueHandle process, uint32_t launchTick) {
    // previous is declared before the lock, so the old handle is destroyed after the lock is
    // released.
    platform::UniqueHandle previous;
    ScopedLock statusLock(&m_statusLock);
    previous = std::move(m_hProcess);
    m_hProcess = std::move(process);
    m_launchTick = launchTick;
}

void ChannelInfo::beginStop() {
    std::shared_ptr<RelaunchTicket> ticket;
    {
        ScopedLock statusLock(&m_statusLock);
        m_bStopping = true;
        ticket = std::move(m_pRelaunch);
    }
    // cancel() runs after m_statusLock is released, since the ticket's lock is the only one
    // allowed inside it.
    if (ticket) {
        ticket->cancel();
    }
}

void ChannelInfo::endStop(bool stopped) {
    platform::UniqueHandle closed;
    ScopedLock statusLock(&m_statusLock);
    m_bStopping = false;
    if (stopped) {
        m_bStartCalled = false;
        closed = std::move(m_hProcess);
    }
}

std::shared_ptr<RelaunchTicket> ChannelInfo::claimRelaunch() {
    ScopedLock statusLock(&m_statusLock);
    // A relaunch is refused when the channel is not started, a stop is under way, or a ticket is
    // already out.
    if (!m_bStartCalled || m_bStopping || m_pRelaunch) {
        return nullptr;
    }
    m_pRelaunch = std::make_shared<RelaunchTicket>();
    return m_pRelaunch;
}

bool ChannelInfo::holdsRelaunch(const RelaunchTicket& ticket) {
    ScopedLock statusLock(&m_statusLock);
    // The ticket is matched by identity, not by its contents.
    return m_pRelaunch.get() == &ticket;
}

bool ChannelInfo::finishRelaunch(const RelaunchTicket& ticket, platform::UniqueHandle& process,
                                 uint32_t launchTick) {
    platform::UniqueHandle previous;
    ScopedLock statusLock(&m_statusLock);
    // The ticket was taken by beginStop or replaced, and the caller keeps its process.
    if (m_pRelaunch.get() != &ticket) {
        return false;
    }
    m_pRelaunch.reset();
    // An empty process ends the claim but keeps the current handle and tick.
    if (process) {
        previous = std::move(m_hProcess);
        m_hProcess = std::move(process);
        m_launchTick = launchTick;
    }
    return true;
}

}  // namespace corvane
