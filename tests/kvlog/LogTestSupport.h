// Fresh folders, environment settings and file reading for the log library's tests.
#pragma once

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace kvlogtest {

namespace fs = std::filesystem;

inline void setEnvironment(const char* name, const std::string& value) {
#if defined(_WIN32)
    _putenv_s(name, value.c_str());
#else
    setenv(name, value.c_str(), 1);
#endif
}

inline void clearEnvironment(const char* name) {
#if defined(_WIN32)
    _putenv_s(name, "");
#else
    unsetenv(name);
#endif
}

// Every folder made by freshFolder, removed when the test program ends.
inline std::vector<fs::path>& madeFolders() {
    static std::vector<fs::path> folders;
    return folders;
}

// A new empty folder under the system's temporary folder.
inline fs::path freshFolder(const char* tag) {
    static std::mt19937_64 random(
        std::random_device{}() ^
        static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
    fs::path folder =
        fs::temp_directory_path() / (std::string("kvlog-") + tag + "-" + std::to_string(random()));
    fs::create_directories(folder);
    madeFolders().push_back(folder);
    return folder;
}

inline std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// The text after the fixed part of a line ("date time LEVEL tid 0xMASK CODE ").
inline std::string bodyOf(const std::string& line) {
    size_t at = 0;
    for (int field = 0; field < 6 && at != std::string::npos; ++field) {
        at = line.find(' ', at);
        if (at != std::string::npos) {
            while (at < line.size() && line[at] == ' ') {
                ++at;
            }
        }
    }
    return at == std::string::npos ? std::string() : line.substr(at);
}

// Keeps a file from being renamed or deleted while it can still be appended to: on Windows a
// reader that does not share delete access, on Linux the append-only attribute (needs the
// privilege and a file system that has it). held() tells whether that took effect.
class FileHold {
  public:
    explicit FileHold(const fs::path& path) : m_path(path) {
#if defined(_WIN32)
        m_handle =
            ::CreateFileA(path.string().c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                          nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        m_setUp = m_handle != INVALID_HANDLE_VALUE;
#else
        m_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        int flags = 0;
        if (m_fd >= 0 && ::ioctl(m_fd, FS_IOC_GETFLAGS, &flags) == 0) {
            flags |= FS_APPEND_FL;
            m_setUp = ::ioctl(m_fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
#endif
    }
    ~FileHold() {
        release();
    }
    FileHold(const FileHold&) = delete;
    FileHold& operator=(const FileHold&) = delete;

    // True when the file really cannot be renamed now.
    bool held() const {
        if (!m_setUp) {
            return false;
        }
        fs::path probe = m_path;
        probe += ".probe";
        std::error_code error;
        fs::rename(m_path, probe, error);
        if (!error) {
            fs::rename(probe, m_path, error);
            return false;
        }
        return true;
    }

    void release() {
#if defined(_WIN32)
        if (m_handle != INVALID_HANDLE_VALUE) {
            ::CloseHandle(m_handle);
            m_handle = INVALID_HANDLE_VALUE;
        }
#else
        if (m_fd >= 0) {
            int flags = 0;
            if (m_setUp && ::ioctl(m_fd, FS_IOC_GETFLAGS, &flags) == 0) {
                flags &= ~FS_APPEND_FL;
                ::ioctl(m_fd, FS_IOC_SETFLAGS, &flags);
            }
            ::close(m_fd);
            m_fd = -1;
        }
#endif
        m_setUp = false;
    }

  private:
    fs::path m_path;
    bool m_setUp = false;
#if defined(_WIN32)
    HANDLE m_handle = INVALID_HANDLE_VALUE;
#else
    int m_fd = -1;
#endif
};

}  // namespace kvlogtest
