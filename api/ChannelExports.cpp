// Exported functions that register channels.
#include "api/ApiChannelId.h"
#include "core/ChannelManager.h"
#include "corvane/Corvane.h"

extern "C" CORVANE_API int CORVANE_CALL AddChannel(const ApiChannelId* pChannelId, int streamType) {
    // A null identifier would otherwise be read: refuse it before the manager sees it.
    if (pChannelId == nullptr) {
        return ERR_BAD_PARAM;
    }
    corvane::ChannelManager* manager = corvane::ChannelManager::getInstance();
    if (manager == nullptr) {
        return ERR_NO_MEMORY;
    }
    const corvane::ChannelId id = corvane::toChannelId(pChannelId);
    return manager->AddChannel(&id, streamType);
}
