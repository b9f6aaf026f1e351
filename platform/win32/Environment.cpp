// Command line, environment and append-only files on Windows.
#include "platform/Environment.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <vector>

namespace corvane::platform {

std::string rawCommandLine(int /*argc*/, char** /*argv*/) {
    const char* line = GetCommandLineA();
    return line ? std::string(line) : std::string();
}

bool environmentVariable(const char* name, std::string* value) {
    if (!name) {
        return false;
    }
    // The size asked for includes the NUL; a variable may change between the two calls.
    std::vector<char> buffer(256);
    for (;;) {
        SetLastError(ERROR_SUCCESS);
        const DWORD length =
            GetEnvironmentVariableA(name, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) {
            if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) {
                return false;
            }
            buffer[0] = '\0';
        } else if (length >= buffer.size()) {
            buffer.resize(length);
            continue;
        }
        if (value) {
            value->assign(buffer.data(), length);
        }
        return true;
    }
}

bool setEnvironmentVariable(const char* name, const char* value) {
    // The C runtime keeps its own copy; children are made from the system's, and so is ours read.
    return name && value && SetEnvironmentVariableA(name, value) != FALSE;
}

std::FILE* openAppendFile(const char* path) {
    SECURITY_ATTRIBUTES security = {};
    security.nLength = sizeof security;
    security.bInheritHandle = FALSE;
    // FILE_APPEND_DATA alone makes every write go to the end, whoever else appends. Binary, so
    // lines end in a bare newline on every system.
    HANDLE handle = CreateFileA(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                &security, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return nullptr;
    }
    const int fd =
        _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_APPEND | _O_WRONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(handle);
        return nullptr;
    }
    std::FILE* file = _fdopen(fd, "ab");
    if (!file) {
        _close(fd);
    }
    return file;
}

}  // namespace corvane::platform
