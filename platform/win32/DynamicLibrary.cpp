// Dynamic libraries through LoadLibraryA and GetProcAddress.
#include "platform/DynamicLibrary.h"

#include <windows.h>

namespace corvane::platform {

void* loadLibrary(const std::string& path) {
    if (path.empty()) {
        return nullptr;
    }
    // A missing or broken library is a result, never a message box on a service's desktop.
    DWORD previous = 0;
    BOOL quiet = ::SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &previous);
    HMODULE module = ::LoadLibraryA(path.c_str());
    if (quiet) {
        ::SetThreadErrorMode(previous, nullptr);
    }
    return module;
}

LibrarySymbol findSymbol(void* library, const char* name) {
    if (library == nullptr || name == nullptr) {
        return nullptr;
    }
    return reinterpret_cast<LibrarySymbol>(::GetProcAddress(static_cast<HMODULE>(library), name));
}

void freeLibrary(void* library) {
    if (library) {
        ::FreeLibrary(static_cast<HMODULE>(library));
    }
}

}  // namespace corvane::platform
