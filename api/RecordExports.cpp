// Exported functions that set and cancel a channel's recording and pass its recording parameters.
#include "api/WithChannel.h"
#include "core/ChannelManager.h"
#include "corvane/Corvane.h"

// The lengths go on in their own type, whatever its width: the manager checks every value.
extern "C" CORVANE_API int CORVANE_CALL SetChannelRecord(const ApiChannelId* pChannelId, int NasID,
                                                         const char* pStoragePath,
                                                         const char* pParam,
                                                         unsigned long dwParamLength) {
    return corvane::withChannel(
        pChannelId, [&](corvane::ChannelManager& manager, const corvane::ChannelId* id) {
            return manager.SetChannelRecord(id, NasID, pStoragePath, pParam, dwParamLength);
        });
}

extern "C" CORVANE_API int CORVANE_CALL CancelChannelRecord(const ApiChannelId* pChannelId) {
    return corvane::withChannel(pChannelId,
                                [](corvane::ChannelManager& manager, const corvane::ChannelId* id) {
                                    return manager.CancelChannelRecord(id);
                                });
}

extern "C" CORVANE_API int CORVANE_CALL SetRecordParameter(const ApiChannelId* pChannelId,
                                                           const char* pPara,
                                                           unsigned long dwParaLength) {
    return corvane::withChannel(
        pChannelId, [&](corvane::ChannelManager& manager, const corvane::ChannelId* id) {
            return manager.SetRecordParameter(id, pPara, dwParaLength);
        });
}
