// Dravenor: the entry points of our sample recording module.
#include "Dravenor.h"

#include <atomic>
#include <cstring>

#include "ChannelFiles.h"

#if defined(_WIN32)
#define DRAVENOR_EXPORT
#else
// Default visibility exports these symbols even when the build hides symbols by default.
#define DRAVENOR_EXPORT __attribute__((visibility("default")))
#endif

namespace {

// The one process-wide state every entry point reads; exchange reads and sets it in one step, so
// of two concurrent Start calls exactly one gets 0.
std::atomic<bool> g_started{false};

struct Explanation {
    int code;
    const char* text;
};

// Searched by code in getErrorCodeExplain; a code not listed gets kUnknown.
const Explanation kExplanations[] = {
    {DRAVENOR_FAILED, "Dravenor: operation failed"},
    {DRAVENOR_ALREADY_STARTED, "Dravenor: module already started"},
    {DRAVENOR_NOT_STARTED, "Dravenor: module not started"},
    {DRAVENOR_BAD_PARAM, "Dravenor: bad parameter"},
    {DRAVENOR_PATH_REFUSED, "Dravenor: path refused, outside the storage folder"},
    {DRAVENOR_STORAGE_UNREADABLE, "Dravenor: storage folder cannot be read"},
};
const char kUnknown[] = "Dravenor: unknown error";

// Shared check of every channel call: the started test comes first, so a stopped module reports
// NOT_STARTED even for bad arguments; null data is accepted when the length is zero or less.
int channelCall(const void* channelId, const void* data, int length) {
    if (!g_started.load()) {
        return DRAVENOR_NOT_STARTED;
    }
    if (channelId == nullptr || (data == nullptr && length > 0)) {
        return DRAVENOR_BAD_PARAM;
    }
    return 0;
}

}  // namespace

extern "C" {

DRAVENOR_EXPORT int DRAVENOR_CALL Start() {
    // 0 on the first start; a second Start without Stop gets ALREADY_STARTED and changes nothing.
    return g_started.exchange(true) ? DRAVENOR_ALREADY_STARTED : 0;
}

DRAVENOR_EXPORT int DRAVENOR_CALL Stop() {
    // Stop succeeds only when started; a second Stop gets NOT_STARTED.
    return g_started.exchange(false) ? 0 : DRAVENOR_NOT_STARTED;
}

DRAVENOR_EXPORT int DRAVENOR_CALL AddChannel(const void* channelId, int) {
    return channelCall(channelId, nullptr, 0);
}

DRAVENOR_EXPORT int DRAVENOR_CALL RemoveChannel(const void* channelId, int) {
    return channelCall(channelId, nullptr, 0);
}

DRAVENOR_EXPORT int DRAVENOR_CALL SetTSRECParam(const void* channelId, int, const void* data,
                                                int length) {
    return channelCall(channelId, data, length);
}

DRAVENOR_EXPORT int DRAVENOR_CALL GetChannelStatus(const void* channelId, int) {
    int result = channelCall(channelId, nullptr, 0);
    // A call that passes the checks reports status 1; any check failure is returned unchanged.
    return result == 0 ? 1 : result;
}

DRAVENOR_EXPORT int DRAVENOR_CALL SetProgram(const void* channelId, int, const void* data,
                                             int length) {
    return channelCall(channelId, data, length);
}

DRAVENOR_EXPORT int DRAVENOR_CALL WritePPMFrame(const void* channelId, int, const void* data,
                                                int length) {
    return channelCall(channelId, data, length);
}

DRAVENOR_EXPORT int DRAVENOR_CALL SetParameter(const void* channelId, int, const void* data,
                                               int length) {
    return channelCall(channelId, data, length);
}

DRAVENOR_EXPORT int DRAVENOR_CALL getErrorCodeExplain(int errorCode, char* buffer, int bufferLen) {
    // At least one byte is needed for the terminating NUL.
    if (buffer == nullptr || bufferLen < 1) {
        return DRAVENOR_BAD_PARAM;
    }
    const char* text = kUnknown;
    for (const Explanation& explanation : kExplanations) {
        if (explanation.code == errorCode) {
            text = explanation.text;
            break;
        }
    }
    size_t length = std::strlen(text);
    // One byte is kept for the NUL, so the text is cut to fit: a 10-byte buffer receives
    // "Dravenor:" and a NUL.
    size_t room = static_cast<size_t>(bufferLen) - 1;
    if (length > room) {
        length = room;
    }
    std::memcpy(buffer, text, length);
    buffer[length] = '\0';
    // 0 is returned even for an unknown code or a truncated text.
    return 0;
}

#ifndef DRAVENOR_INCOMPLETE
DRAVENOR_EXPORT int DRAVENOR_CALL DelEmptyFile(const char* storagePath, const void* channelId,
                                               int number) {
    // An empty path is refused along with null pointers, before the channel id is read.
    if (storagePath == nullptr || storagePath[0] == '\0' || channelId == nullptr) {
        return DRAVENOR_BAD_PARAM;
    }
    // A path with a ".." component is refused before the file system is touched.
    if (dravenor::hasParentComponent(storagePath)) {
        return DRAVENOR_PATH_REFUSED;
    }
    // The count of deleted files, or the negative DRAVENOR_* code from the platform routine.
    return dravenor::deleteEmptyChannelFiles(storagePath, dravenor::channelText(channelId, number));
}
#endif

}  // extern "C"
