// The executable's path from /proc/self/exe; libraries named lib<name>.so.
#include "platform/Paths.h"

#include <unistd.h>

#include <vector>

namespace corvane::platform {

// Reads the link target with no terminating zero; a failed or empty read gives an empty string.
std::string executablePath() {
    std::vector<char> buffer(256);
    for (;;) {
        ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (length <= 0) {
            return std::string();
        }
        // A length equal to the buffer's size may be a cut-off target, so only a shorter one is
        // taken whole; otherwise the buffer doubles, 256, 512 and on, until 65536.
        if (static_cast<size_t>(length) < buffer.size()) {
            return std::string(buffer.data(), static_cast<size_t>(length));
        }
        if (buffer.size() >= 65536) {
            return std::string();
        }
        buffer.resize(buffer.size() * 2);
    }
}

std::string executableDirectory() {
    std::string path = executablePath();
    size_t cut = path.rfind('/');
    if (cut == std::string::npos) {
        return std::string();
    }
    // Keeps the root for a file directly under it: "/prog" gives "/", while "/usr/bin/prog" gives
    // "/usr/bin".
    return path.substr(0, cut == 0 ? 1 : cut);
}

char pathSeparator() {
    return '/';
}

std::string libraryFileName(const char* baseName) {
    return std::string("lib") + (baseName ? baseName : "") + ".so";
}

std::string executableFileName(const char* baseName) {
    return std::string(baseName ? baseName : "");
}

std::string libraryPathIn(const std::string& directory, const char* baseName) {
    if (directory.empty()) {
        return std::string();  // never the root or the current folder by accident
    }
    std::string path = directory;
    // Adds a separator only when missing: "/opt/lib" and "foo" give "/opt/lib/libfoo.so".
    if (path.back() != '/') {
        path += '/';
    }
    return path + libraryFileName(baseName);
}

}  // namespace corvane::platform
