// ChannelManager::getErrorCodeExplain: a result code's text for the host.
#include "core/ChannelManager.h"
#include "core/ResultCodes.h"
#include "log/LogSink.h"

namespace corvane {

void ChannelManager::getErrorCodeExplain(int ErrorCode, char* pBuffer, int bufferLen) {
    if (pBuffer == nullptr || bufferLen < 1) {
        return;
    }
    // The module answers only while it is loaded: an unload that overlaps this call makes
    // explainError refuse, and the code falls through to the master's default text.
    if (ErrorCode <= kRecorderCodeLimit && m_bRecorderLoaded.load(std::memory_order_acquire) &&
        m_recorderModule.explainError(ErrorCode, pBuffer, bufferLen)) {
        logWarning(
            " getErrorCodeExplain 时，传入的ErrorCode :%d ,小于等于 "
            "-1000，调用录制模块查询错误码----ChannelManager::getErrorCodeExplain",
            ErrorCode);
        return;
    }
    logWarning(
        " getErrorCodeExplain 时，传入的ErrorCode :%d ,大于 "
        "-1000，属于master模块的错误码----ChannelManager::getErrorCodeExplain",
        ErrorCode);
    copyResultCodeText(ErrorCode, pBuffer, bufferLen);
}

}  // namespace corvane
