// Exported functions for the settings of every channel and the topology notice.
#include "api/ExportGuard.h"
#include "core/ChannelManager.h"
#include "corvane/Corvane.h"

// There is no channel identifier here, so the call goes straight through exportGuard rather than
// through withChannel. The URL list and its count are passed on unread.
extern "C" CORVANE_API int CORVANE_CALL SetCorvaneParam(int regionalID, bool isParseKeyFrame,
                                                        const char* IRSurls, int IRSurlCount,
                                                        int maxBandPower, int waitTimeForDisorder) {
    return corvane::exportGuard([&] {
        corvane::ChannelManager* manager = corvane::ChannelManager::getInstance();
        // A null instance is the only case in which the manager is not asked, and it is reported
        // as ERR_NO_MEMORY.
        return manager ? manager->SetCorvaneParam(regionalID, isParseKeyFrame, IRSurls, IRSurlCount,
                                                  maxBandPower, waitTimeForDisorder)
                       : ERR_NO_MEMORY;
    });
}

extern "C" CORVANE_API int CORVANE_CALL SetTSRECParam(const char* pTRPAddr) {
    return corvane::exportGuard([&] {
        corvane::ChannelManager* manager = corvane::ChannelManager::getInstance();
        // pTRPAddr reaches the manager as it is, null included.
        return manager ? manager->SetTSRECParam(pTRPAddr) : ERR_NO_MEMORY;
    });
}

// There is no result for the host to see: without a manager nothing happens, and exportGuard
// swallows any exception.
extern "C" CORVANE_API void CORVANE_CALL NotifyUpdataTopology(void) {
    corvane::exportGuard([] {
        if (corvane::ChannelManager* manager = corvane::ChannelManager::getInstance()) {
            manager->NotifyUpdataTopology();
        }
        // exportGuard needs an int from the call, and this value is then discarded.
        return ERR_OK;
    });
}
