// Exported functions that set and cancel a channel's recording and pass its recording parameters.
#include <cstdint>

#include "api/WithChannel.h"
#include "core/ChannelManager.h"
#include "corvane/Corvane.h"
#include "log/LogSink.h"

namespace {

// `unsigned long` is 32 bits on Windows but 64 on 64-bit Linux, while the manager and the wire
// carry 32: a longer length is refused rather than cut.
template <class Length>
bool toLength32(Length length, uint32_t* out) {
    if constexpr (sizeof(Length) > sizeof(uint32_t)) {
        if (length > static_cast<Length>(UINT32_MAX)) {
            return false;
        }
    }
    *out = static_cast<uint32_t>(length);
    return true;
}

}  // namespace

extern "C" CORVANE_API int CORVANE_CALL SetChannelRecord(const ApiChannelId* pChannelId, int NasID,
                                                         const char* pStoragePath,
                                                         const char* pParam,
                                                         unsigned long dwParamLength) {
    return corvane::withChannel(
        pChannelId, [&](corvane::ChannelManager& manager, const corvane::ChannelId* id) {
            uint32_t length = 0;
            if (!toLength32(dwParamLength, &length)) {
                corvane::logError(
                    " 传入的dwParamLength:%llu 超出32位范围，无法继续执行下去---ChannelManager::"
                    "SetChannelRecord",
                    static_cast<unsigned long long>(dwParamLength));
                return static_cast<int>(ERR_BAD_PARAM);
            }
            return manager.SetChannelRecord(id, NasID, pStoragePath, pParam, length);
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
            uint32_t length = 0;
            if (!toLength32(dwParaLength, &length)) {
                corvane::logError(
                    " 传入的dwParaLength:%llu 超出32位范围，无法继续执行下去---ChannelManager::"
                    "SetRecordParameter",
                    static_cast<unsigned long long>(dwParaLength));
                return static_cast<int>(ERR_BAD_PARAM);
            }
            return manager.SetRecordParameter(id, pPara, length);
        });
}
