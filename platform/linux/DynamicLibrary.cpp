// Dynamic libraries through dlopen: symbols resolved at once and kept private to the library.
#include "platform/DynamicLibrary.h"

#include <dlfcn.h>

namespace corvane::platform {

void* loadLibrary(const std::string& path) {
    if (path.empty()) {
        return nullptr;
    }
    return ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
}

LibrarySymbol findSymbol(void* library, const char* name) {
    if (library == nullptr || name == nullptr) {
        return nullptr;
    }
    return reinterpret_cast<LibrarySymbol>(::dlsym(library, name));
}

void freeLibrary(void* library) {
    if (library) {
        ::dlclose(library);
    }
}

}  // namespace corvane::platform
