// Command line, environment and append-only files on Linux.
#include "platform/Environment.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

namespace corvane::platform {

// Only argv[0] is kept; the other arguments are dropped, and zero arguments or a null argv give an
// empty string.
std::string rawCommandLine(int argc, char** argv) {
    return argc > 0 && argv && argv[0] ? std::string(argv[0]) : std::string();
}

// A null `value` just tests whether the variable exists; a variable set to an empty string still
// counts as found.
bool environmentVariable(const char* name, std::string* value) {
    const char* found = name ? std::getenv(name) : nullptr;
    if (!found) {
        return false;
    }
    if (value) {
        value->assign(found);
    }
    return true;
}

bool setEnvironmentVariable(const char* name, const char* value) {
    // An existing value is overwritten.
    return name && value && ::setenv(name, value, 1) == 0;
}

std::FILE* openAppendFile(const char* path) {
    const int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0644);
    if (fd < 0) {
        return nullptr;
    }
    std::FILE* file = ::fdopen(fd, "a");
    // On failure the descriptor is closed here so it does not leak.
    if (!file) {
        ::close(fd);
    }
    return file;
}

}  // namespace corvane::platform
