// The millisecond tick counter and sleeping.
#pragma once

#include <cstdint>

namespace corvane::platform {

// Milliseconds since an arbitrary start, wrapping at 32 bits (GetTickCount on Windows).
uint32_t tickCount();

void sleepMs(uint32_t milliseconds);

}  // namespace corvane::platform
