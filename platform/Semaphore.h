// Unnamed, process-private counting semaphores; wait on them with waitFor.
#pragma once

#include <cstdint>

#include "platform/Handle.h"

namespace corvane::platform {

// Null on failure or when the counts are out of range (0 <= initial <= maximum, maximum > 0).
NativeHandle createSemaphore(int32_t initialCount, int32_t maximumCount);

// Adds `count` (> 0); fails without change when the maximum would be exceeded.
bool releaseSemaphore(NativeHandle semaphore, int32_t count);

}  // namespace corvane::platform
