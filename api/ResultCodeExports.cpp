// Exported getErrorCodeExplain.
#include "api/ExportGuard.h"
#include "core/ChannelManager.h"
#include "core/ResultCodes.h"
#include "corvane/Corvane.h"

extern "C" CORVANE_API void CORVANE_CALL getErrorCodeExplain(int ErrorCode, char* pBuffer,
                                                             int bufferLen) {
    corvane::exportGuard([&] {
        if (corvane::ChannelManager* manager = corvane::ChannelManager::getInstance()) {
            manager->getErrorCodeExplain(ErrorCode, pBuffer, bufferLen);
        } else {
            // Without a manager there is no recording module and no open log: the master's text
            // only.
            corvane::copyResultCodeText(ErrorCode, pBuffer, bufferLen);
        }
        return ERR_OK;
    });
}
