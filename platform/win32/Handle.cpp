// Closing a Windows handle.
#include "platform/Handle.h"

#include <windows.h>

namespace corvane::platform {

void closeHandle(NativeHandle handle) {
    ::CloseHandle(handle);
}

}  // namespace corvane::platform
