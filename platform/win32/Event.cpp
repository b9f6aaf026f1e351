// Unnamed events and waits on Windows.
#include "platform/Event.h"

#include <windows.h>

namespace corvane::platform {

// Returns null on failure. Passing no name and no security attributes gives a private event whose
// handle child processes do not inherit.
NativeHandle createEvent(bool manualReset, bool initialState) {
    return ::CreateEventA(nullptr, manualReset, initialState, nullptr);
}

bool setEvent(NativeHandle event) {
    // A null handle gives false without any call into Windows.
    return event && ::SetEvent(event) != FALSE;
}

bool resetEvent(NativeHandle event) {
    return event && ::ResetEvent(event) != FALSE;
}

WaitResult waitFor(NativeHandle handle, uint32_t timeoutMs) {
    // A null handle counts as a failed wait and returns at once.
    if (!handle) {
        return WaitResult::Failed;
    }
    switch (::WaitForSingleObject(handle, timeoutMs)) {
        case WAIT_OBJECT_0:
            return WaitResult::Signaled;
        case WAIT_TIMEOUT:
            return WaitResult::Timeout;
        // Signalled because a mutex's owning thread ended without releasing it. Any other code,
        // including WAIT_FAILED, falls to Failed.
        case WAIT_ABANDONED:
            return WaitResult::Abandoned;
        default:
            return WaitResult::Failed;
    }
}

}  // namespace corvane::platform
