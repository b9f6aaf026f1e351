// Exported functions that report a channel's status, set its live parameter and remove it.
#include "api/ApiChannelId.h"
#include "core/ChannelManager.h"
#include "corvane/Corvane.h"

namespace {

// A null identifier is never read: the manager refuses it and says so in the log.
template <class Operation>
int withChannel(const ApiChannelId* pChannelId, Operation operation) {
    corvane::ChannelManager* manager = corvane::ChannelManager::getInstance();
    if (manager == nullptr) {
        return ERR_NO_MEMORY;
    }
    if (pChannelId == nullptr) {
        return operation(*manager, nullptr);
    }
    const corvane::ChannelId id = corvane::toChannelId(pChannelId);
    return operation(*manager, &id);
}

}  // namespace

extern "C" CORVANE_API int CORVANE_CALL RemoveChannel(const ApiChannelId* pChannelId) {
    return withChannel(pChannelId,
                       [](corvane::ChannelManager& manager, const corvane::ChannelId* id) {
                           return manager.RemoveChannel(id);
                       });
}

extern "C" CORVANE_API int CORVANE_CALL SetChannelLiveParam(const ApiChannelId* pChannelId,
                                                            int maxConnNum) {
    return withChannel(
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
