// Exported functions that report a channel's status, set its live parameter and remove it.
#include "api/WithChannel.h"
#include "core/ChannelManager.h"
#include "corvane/Corvane.h"

// RemoveChannel returns the manager's code, ERR_NO_MEMORY without a manager, or ERR_FAILED on an
// exception.
extern "C" CORVANE_API int CORVANE_CALL RemoveChannel(const ApiChannelId* pChannelId) {
    return corvane::withChannel(pChannelId,
                                [](corvane::ChannelManager& manager, const corvane::ChannelId* id) {
                                    return manager.RemoveChannel(id);
                                });
}

// maxConnNum is captured by value and passed on without a range check at this level.
extern "C" CORVANE_API int CORVANE_CALL SetChannelLiveParam(const ApiChannelId* pChannelId,
                                                            int maxConnNum) {
    return corvane::withChannel(
        pChannelId, [maxConnNum](corvane::ChannelManager& manager, const corvane::ChannelId* id) {
            return manager.SetChannelLiveParam(id, maxConnNum);
        });
}

// No result reaches the caller. If there is no manager, the operation never runs and pStatus is
// left exactly as the caller supplied it.
extern "C" CORVANE_API void CORVANE_CALL GetChannelStatus(const ApiChannelId* pChannelId,
                                                          ChannelStatusInfo* pStatus) {
    corvane::withChannel(pChannelId,
                         [pStatus](corvane::ChannelManager& manager, const corvane::ChannelId* id) {
                             manager.GetChannelStatus(id, pStatus);
                             // This value is there only because withChannel needs an int, and it
                             // is dropped.
                             return ERR_OK;
                         });
}
