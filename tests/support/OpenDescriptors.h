// How many descriptors this process has open, read from /proc (Linux only).
#pragma once

#include <dirent.h>

#include <cstddef>

namespace corvane::testing {

// The listing's own descriptor counts too, alike in every call.
inline size_t openDescriptors() {
    size_t count = 0;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (readdir(dir)) {
            ++count;
        }
        closedir(dir);
    }
    return count;
}

}  // namespace corvane::testing
