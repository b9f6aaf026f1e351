// Exported functions that report a channel's status, set its live parameter and remove it.
#include "api/WithChannel.h"
#include "core/ChannelManager.h"
#include "corvane/Corvane.h"

extern "C" CORVANE_API int CORVANE_CALL RemoveChannel(const ApiChannelId* pChannelId) {
    return corvane::withChannel(pChannelId,
                                [](corvane::ChannelManager& manager, const corvane::ChannelId* id) {
                                    return manager.RemoveChannel(id);
                                });
}

extern "C" CORVANE_API int CORVANE_CALL SetChannelLiveParam(const ApiChannelId* pChannelId,
                                                            int maxConnNum) {
    return corvane::withChannel(
        pChannelId, [maxConnNum](corvane::ChannelManager& manager, const corvane::ChannelId* id) {
            return manager.SetChannelLiveParam(id, maxConnNum);
        });
}

extern "C" CORVANE_API void CORVANE_CALL GetChannelStatus(const ApiChannelId* pChannelId,
                                                          ChannelStatusInfo* pStatus) {
    corvane::ChannelManager* manager = corvane::ChannelManager::getInstance();
    if (manager == nullptr) {
        return;
    }
    if (pChannelId == nullptr) {
        manager->GetChannelStatus(nullptr, pStatus);
        return;
    }
    const corvane::ChannelId id = corvane::toChannelId(pChannelId);
    manager->GetChannelStatus(&id, pStatus);
}
