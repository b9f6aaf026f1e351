// Read-only views of the manager's state, for tests and diagnostics.
#include <cstring>

#include "core/ChannelManager.h"
#include "supervise/LiveAccessorMonitorCtrl.h"
#include "sync/ScopedLock.h"
#include "udp/UdpCommCtrl.h"

namespace corvane {

// Takes a snapshot under m_managerLock, so the flags, the address and the port are read together.
// The UDP and monitor fields are filled only while those controllers exist; otherwise they stay as
// ModuleState sets them.
ChannelManager::ModuleState ChannelManager::moduleState() {
    ScopedLock guard(&m_managerLock);
    ModuleState state;
    state.started = m_bStarted;
    state.monitorStarted = m_bMonitorStarted;
    state.recorderLoaded = m_bRecorderLoaded;
    std::memcpy(state.masterIP, m_masterIP, sizeof state.masterIP);
    state.masterPort = m_masterPort;
    if (const UdpCommCtrl* udp = m_pUdpCommCtrl.get()) {
        state.udpRunning = udp->isRunning();
        std::memcpy(state.udpIP, udp->m_IP, sizeof state.udpIP);
        state.udpPort = udp->m_port;
    }
    if (const LiveAccessorMonitorCtrl* monitor = m_pMonitorCtrl.get()) {
        state.monitorRunning = monitor->isRunning();
    }
    state.agentRecordOpen = m_agentCommInfoMap.isOpen();
    state.agentMutexCreated = m_agentCommInfoMutex.isCreated();
    return state;
}

// Copied under m_managerLock, so the caller holds its own set of parameters rather than the live
// one.
GlobalParams ChannelManager::globalParams() {
    ScopedLock guard(&m_managerLock);
    return m_globals;
}

// Counted under m_managerLock, unlike registeredChannelCount, which reads the count without any
// lock.
size_t ChannelManager::channelCount() {
    ScopedLock guard(&m_managerLock);
    return m_registry.sizeHeld();
}

}  // namespace corvane
