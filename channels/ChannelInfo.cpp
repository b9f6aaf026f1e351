// Construction and copying of channel records.
#include "channels/ChannelInfo.h"

#include <cstring>

#include "ipc/ObjectNames.h"

namespace corvane {

ChannelInfo::ChannelInfo() = default;

ChannelInfo::ChannelInfo(const ChannelId& id)
    : m_channelId(id), m_programMutexName(objectnames::programMutex(id)) {}

ChannelInfo::ChannelInfo(const ChannelInfo& other) : m_statusLock() {
    copyFieldsFrom(other);
}

ChannelInfo& ChannelInfo::operator=(const ChannelInfo& other) {
    if (this != &other) {
        copyFieldsFrom(other);
    }
    return *this;
}

void ChannelInfo::copyFieldsFrom(const ChannelInfo& other) {
    m_channelId = other.m_channelId;
    m_maxConnNum = other.m_maxConnNum;
    m_bStartCalled = other.m_bStartCalled;
    m_streamType = other.m_streamType;
    m_statusCode = other.m_statusCode;
    std::memcpy(m_statusText, other.m_statusText, sizeof m_statusText);
    m_programMutexName = other.m_programMutexName;
    m_hProcess = other.m_hProcess;
    m_remotePort = other.m_remotePort;
    m_localPort = other.m_localPort;
    m_bRecord = other.m_bRecord;
    m_nasID = other.m_nasID;
    m_storagePath = other.m_storagePath;
    m_pParam = other.m_pParam;
    m_paramLength = other.m_paramLength;
    m_pPacketParamFileMap = other.m_pPacketParamFileMap;
}

}  // namespace corvane
