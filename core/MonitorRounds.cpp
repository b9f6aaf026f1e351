// What the monitor asks of the manager: its started channels, held still for a round, and the
// work parameter block written before a relaunch.
#include "core/ChannelManager.h"
#include "sync/ScopedLock.h"

namespace corvane {

void ChannelManager::forEachStartedChannel(const std::function<void(ChannelInfo&)>& visit) {
    ScopedLock managerGuard(&m_managerLock);
    SharedRegistry registry = m_registry.shared();
    registry.forEach([&visit](ChannelInfo& channel) {
        if (channel.m_bStartCalled) {
            visit(channel);
        }
    });
}

int ChannelManager::prepareRelaunch(ChannelInfo& channel) {
    return writeWorkParamBlock(channel.m_pPacketParamFileMap.get(), channel.m_channelId);
}

}  // namespace corvane
