// What the receive thread asks of the manager: where an accessor listens, an agent's failure
// report, an accessor's status report and how many channels there are. Never under
// m_managerLock.
#include "core/ChannelManager.h"
#include "supervise/LiveAccessorMonitorCtrl.h"

namespace corvane {

bool ChannelManager::findAccessorPort(const ChannelId& id, uint16_t* remotePort) {
    SharedRegistry registry = m_registry.shared();
    const ChannelInfo* channel = registry.find(id);
    if (!channel) {
        return false;
    }
    *remotePort = channel->m_remotePort.load(std::memory_order_relaxed);
    return true;
}

void ChannelManager::takeFailureReport(const ChannelId& /*id*/) {
    // The monitor's next round finds every accessor that is gone, this one included. Read once:
    // the monitor may be published or withdrawn meanwhile.
    if (LiveAccessorMonitorCtrl* monitor = m_pMonitorCtrl.get()) {
        monitor->wake();
    }
}

bool ChannelManager::storeStatusReport(const ChannelId& id, int32_t statusCode, const char* text,
                                       size_t length) {
    SharedRegistry registry = m_registry.shared();
    ChannelInfo* channel = registry.find(id);
    if (!channel) {
        return false;
    }
    channel->storeStatus(statusCode, text, length);
    return true;
}

size_t ChannelManager::registeredChannelCount() {
    // Asked for every report once the lines run out: read without the registry lock.
    return m_registry.countNow();
}

}  // namespace corvane
