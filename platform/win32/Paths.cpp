// The executable's path from GetModuleFileNameA; libraries named <name>.dll.
#include "platform/Paths.h"

#include <windows.h>

namespace corvane::platform {

std::string executablePath() {
    // The classic limit of 260 characters; a longer path comes back cut, and a cut path would
    // name some other file, so it counts as no path at all.
    char buffer[MAX_PATH];
    DWORD length = ::GetModuleFileNameA(nullptr, buffer, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) {
        return std::string();
    }
    return std::string(buffer, length);
}

std::string executableDirectory() {
    std::string path = executablePath();
    size_t cut = path.rfind('\\');
    return cut == std::string::npos ? std::string() : path.substr(0, cut);
}

char pathSeparator() {
    return '\\';
}

std::string libraryFileName(const char* baseName) {
    return std::string(baseName ? baseName : "") + ".dll";
}

std::string executableFileName(const char* baseName) {
    return std::string(baseName ? baseName : "") + ".exe";
}

std::string libraryPathIn(const std::string& directory, const char* baseName) {
    if (directory.empty()) {
        return std::string();  // never the root or the current folder by accident
    }
    std::string path = directory;
    if (path.back() != '\\' && path.back() != '/') {
        path += '\\';
    }
    return path + libraryFileName(baseName);
}

}  // namespace corvane::platform
