// Exported functions that register channels.
#include "api/ApiChannelId.h"
#include "core/ChannelManager.h"
#include "corvane/Corvane.h"

extern "C" CORVANE_API int CORVANE_CALL AddChannel(const ApiChannelId* pChannelId, int streamType) {
    corvane::ChannelManager* manager = corvane::ChannelManager::getInstance();
    if (manager == nullptr) {
        return ERR_NO_MEMORY;
    }
    // A null identifier is never read: the manager refuses it and says so in the log.
    if (pChannelId == nullptr) {
        return manager->AddChannel(nullptr, streamType);
    }
    const corvane::ChannelId id = corvane::toChannelId(pChannelId);
    return manager->AddChannel(&id, streamType);
}
