// Where the Linux backend keeps a named object: one file in the objects folder, its name the
// object's with every byte outside A-Z a-z 0-9 _ - written as %XX.
#pragma once

#include <string>

namespace corvane::testing {

inline const std::string kObjectDirectory = "/dev/shm/corvane-objects";

inline std::string objectFilePath(const std::string& name) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string path = kObjectDirectory + "/";
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
            (byte >= '0' && byte <= '9') || c == '_' || c == '-') {
            path.push_back(c);
        } else {
            path += {'%', kHex[byte >> 4], kHex[byte & 15]};
        }
    }
    return path;
}

}  // namespace corvane::testing
