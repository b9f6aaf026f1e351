// Windows side of the log library's operating-system services.
#include "LogFile.h"
#include "TimestampText.h"

#include <windows.h>

#include <cstdio>
#include <vector>

namespace kvlog {

namespace {
HANDLE asHandle(intptr_t value) {
    return reinterpret_cast<HANDLE>(value);
}
}  // namespace

// OPEN_ALWAYS opens an existing file or creates a new one. FILE_APPEND_DATA sends every write to
// the end. m_size starts at the file's current size, or 0 if the size cannot be read, so lines
// already in the file count toward its size.
bool LogFile::open(const std::string& path) {
    close();
    // Readers may open, rename or delete the file while it is written; no child inherits it.
    HANDLE file = ::CreateFileA(path.c_str(), FILE_APPEND_DATA,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    LARGE_INTEGER size;
    m_size = ::GetFileSizeEx(file, &size) ? static_cast<uint64_t>(size.QuadPart) : 0;
    m_handle = reinterpret_cast<intptr_t>(file);
    return true;
}

bool LogFile::write(const char* data, size_t size) {
    while (size > 0) {
        // WriteFile takes a DWORD count, so large writes go in pieces of at most 1 GiB. A write
        // that moves nothing counts as failure, so the loop cannot spin forever.
        DWORD chunk = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
        DWORD done = 0;
        if (!::WriteFile(asHandle(m_handle), data, chunk, &done, nullptr) || done == 0) {
            return false;
        }
        data += done;
        size -= done;
        m_size += done;
    }
    return true;
}

void LogFile::close() {
    if (m_handle != kClosed) {
        ::CloseHandle(asHandle(m_handle));
        m_handle = kClosed;
        m_size = 0;
    }
}

bool renameFile(const std::string& from, const std::string& to) {
    return ::MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

// A file that was already missing counts as removed.
bool removeFile(const std::string& path) {
    return ::DeleteFileA(path.c_str()) != 0 || ::GetLastError() == ERROR_FILE_NOT_FOUND;
}

bool fileExists(const std::string& path) {
    return ::GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// For "C:\logs\kv", index 2 is skipped because it follows ':'. The loop then creates "C:\logs" and
// finally the full path. For "\\server\share", the separator right after the leading backslash is
// skipped.
bool makeDirectories(const std::string& path) {
    if (path.empty()) {
        return false;
    }
    std::string partial;
    for (size_t i = 0; i <= path.size(); ++i) {
        bool separator = i < path.size() && (path[i] == '\\' || path[i] == '/');
        // Skip the drive ("C:") and the leading separators of a UNC or rooted path.
        if ((i == path.size() || separator) && i > 0 && path[i - 1] != ':' && path[i - 1] != '\\' &&
            path[i - 1] != '/') {
            partial.assign(path, 0, i);
            // Failures (a share root, a folder that exists) are judged by the final check.
            ::CreateDirectoryA(partial.c_str(), nullptr);
        }
    }
    DWORD attributes = ::GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

char pathSeparator() {
    return '\\';
}

std::string executableDirectory() {
    std::vector<char> path(MAX_PATH);
    for (;;) {
        // When the buffer is too small the path comes back cut and the length equals the buffer
        // size. The buffer is then doubled, up to 32768 characters. The folder is returned without
        // its trailing separator.
        DWORD length = ::GetModuleFileNameA(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) {
            return std::string();
        }
        if (length < path.size()) {
            std::string text(path.data(), length);
            size_t cut = text.find_last_of("\\/");
            return cut == std::string::npos ? std::string() : text.substr(0, cut);
        }
        if (path.size() >= 32768) {
            return std::string();
        }
        path.resize(path.size() * 2);
    }
}

std::string environmentValue(const char* name) {
    char small[512];
    // A set but empty variable also returns 0, so it reads the same as an unset one.
    DWORD length = ::GetEnvironmentVariableA(name, small, sizeof small);
    if (length == 0) {
        return std::string();
    }
    if (length < sizeof small) {
        return std::string(small, length);
    }
    // When the buffer is too small the first call returns the size needed including the NUL. A
    // 600-character value returns 601, and the second call returns 600. If the value grew between
    // the two calls, the second length does not fit and the result is empty.
    std::string value(length, '\0');
    length = ::GetEnvironmentVariableA(name, &value[0], length);
    value.resize(length < value.size() ? length : 0);
    return value;
}

unsigned long currentThreadId() {
    return ::GetCurrentThreadId();
}

size_t formatTimestamp(char* out) {
    SYSTEMTIME now;
    ::GetLocalTime(&now);
    putDateTime(out, now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond);
    putMilliseconds(out + 19, now.wMilliseconds);
    return kTimestampSize;
}

void pinLibrary() {
    HMODULE self = nullptr;
    ::GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                         reinterpret_cast<LPCSTR>(&pinLibrary), &self);
}

void writeStandardError(const char* data, size_t size) {
    std::fwrite(data, 1, size, stderr);
    // Flushed on every call so that each line shows up at once.
    std::fflush(stderr);
}

// Windows readers expect the system's code page, which is what arrives: the bytes stay.
void appendFileText(std::string& out, const char* text, size_t size) {
    size_t start = out.size();
    out.append(text, size);
    // CR and LF become spaces so that one call stays one line.
    for (size_t i = start; i < out.size(); ++i) {
        if (out[i] == '\n' || out[i] == '\r') {
            out[i] = ' ';
        }
    }
}

}  // namespace kvlog
