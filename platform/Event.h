// Events and waits: unnamed events, and the wait that works on any waitable handle of this layer.
#pragma once

#include <cstdint>

#include "platform/Handle.h"

namespace corvane::platform {

constexpr uint32_t kWaitInfinite = 0xFFFFFFFF;

enum class WaitResult {
    Signaled,  // event set, or mutex now owned by the calling thread
    Timeout,
    Abandoned,  // mutex owned now, but its previous owner died holding it
    Failed,
};

// An unnamed, process-private event. Null on failure.
NativeHandle createEvent(bool manualReset, bool initialState);

// These work on unnamed and named events alike.
bool setEvent(NativeHandle event);
bool resetEvent(NativeHandle event);

// Waits on an event or a mutex (named or not); kWaitInfinite waits without limit.
WaitResult waitFor(NativeHandle handle, uint32_t timeoutMs);

}  // namespace corvane::platform
