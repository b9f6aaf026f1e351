// Exported functions that register, start and stop channels.
#include "api/WithChannel.h"
#include "core/ChannelManager.h"
#include "corvane/Corvane.h"

// Each call first goes through exportGuard: with no manager the result is ERR_NO_MEMORY, and an
// exception that escapes gives ERR_FAILED. streamType is captured by value and handed on as it is.
extern "C" CORVANE_API int CORVANE_CALL AddChannel(const ApiChannelId* pChannelId, int streamType) {
    return corvane::withChannel(
        pChannelId, [streamType](corvane::ChannelManager& manager, const corvane::ChannelId* id) {
            // id points at a ChannelId that withChannel made on its own stack, so it is valid only
            // for the length of this call.
            return manager.AddChannel(id, streamType);
        });
}

// StartChannel follows the same path as AddChannel and has no arguments of its own to capture.
extern "C" CORVANE_API int CORVANE_CALL StartChannel(const ApiChannelId* pChannelId) {
    return corvane::withChannel(pChannelId,
                                [](corvane::ChannelManager& manager, const corvane::ChannelId* id) {
                                    return manager.StartChannel(id);
                                });
}

// StopChannel follows the same path as AddChannel and returns the manager's code unchanged.
extern "C" CORVANE_API int CORVANE_CALL StopChannel(const ApiChannelId* pChannelId) {
    return corvane::withChannel(pChannelId,
                                [](corvane::ChannelManager& manager, const corvane::ChannelId* id) {
                                    return manager.StopChannel(id);
                                });
}
