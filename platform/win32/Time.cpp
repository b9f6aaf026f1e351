// The millisecond tick and sleeping on Windows.
#include "platform/Time.h"

#include <windows.h>

namespace corvane::platform {

uint32_t tickCount() {
    return ::GetTickCount();
}

void sleepMs(uint32_t milliseconds) {
    ::Sleep(milliseconds);
}

}  // namespace corvane::platform
