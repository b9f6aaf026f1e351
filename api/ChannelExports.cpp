// Exported functions that register, start and stop channels.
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

extern "C" CORVANE_API int CORVANE_CALL AddChannel(const ApiChannelId* pChannelId, int streamType) {
    return withChannel(
        pChannelId, [streamType](corvane::ChannelManager& manager, const corvane::ChannelId* id) {
            return manager.AddChannel(id, streamType);
        });
}

extern "C" CORVANE_API int CORVANE_CALL StartChannel(const ApiChannelId* pChannelId) {
    return withChannel(pChannelId,
                       [](corvane::ChannelManager& manager, const corvane::ChannelId* id) {
                           return manager.StartChannel(id);
                       });
}

extern "C" CORVANE_API int CORVANE_CALL StopChannel(const ApiChannelId* pChannelId) {
    return withChannel(pChannelId,
                       [](corvane::ChannelManager& manager, const corvane::ChannelId* id) {
                           return manager.StopChannel(id);
                       });
}
