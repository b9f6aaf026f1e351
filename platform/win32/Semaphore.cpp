// Unnamed counting semaphores on Windows.
#include "platform/Semaphore.h"

#include <windows.h>

namespace corvane::platform {

NativeHandle createSemaphore(int32_t initialCount, int32_t maximumCount) {
    // Rejects a non-positive maximum or an initial count outside [0, maximum]. For example, (3, 2)
    // returns null without calling Windows.
    if (maximumCount <= 0 || initialCount < 0 || initialCount > maximumCount) {
        return nullptr;
    }
    return ::CreateSemaphoreA(nullptr, initialCount, maximumCount, nullptr);
}

bool releaseSemaphore(NativeHandle semaphore, int32_t count) {
    // A count above what the maximum leaves room for makes ReleaseSemaphore fail.
    return semaphore && count > 0 && ::ReleaseSemaphore(semaphore, count, nullptr) != FALSE;
}

}  // namespace corvane::platform
