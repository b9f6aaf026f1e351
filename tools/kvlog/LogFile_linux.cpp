// POSIX side of the log library's operating-system services.
#include "LogFile.h"
#include "TimestampText.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace kvlog {

bool LogFile::open(const std::string& path) {
    close();
    // Lines name channels, addresses and peers' texts: not for every user of the machine. The
    // group may read, so a log reader can be let in without running as the service.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0640);
    if (fd < 0) {
        return false;
    }
    struct stat info;
    const bool known = ::fstat(fd, &info) == 0;
    if (known && (info.st_mode & S_IRWXO) != 0 && info.st_uid == ::geteuid()) {
        // A file from before keeps its name; it loses what others could do with it.
        ::fchmod(fd, info.st_mode & (S_IRWXU | S_IRWXG));
    }
    m_size = known ? static_cast<uint64_t>(info.st_size) : 0;
    m_handle = fd;
    return true;
}

bool LogFile::write(const char* data, size_t size) {
    int fd = static_cast<int>(m_handle);
    while (size > 0) {
        ssize_t done = ::write(fd, data, size);
        if (done < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data += done;
        size -= static_cast<size_t>(done);
        m_size += static_cast<uint64_t>(done);
    }
    return true;
}

void LogFile::close() {
    if (m_handle != kClosed) {
        ::close(static_cast<int>(m_handle));
        m_handle = kClosed;
        m_size = 0;
    }
}

bool renameFile(const std::string& from, const std::string& to) {
    return ::rename(from.c_str(), to.c_str()) == 0;
}

bool removeFile(const std::string& path) {
    return ::unlink(path.c_str()) == 0 || errno == ENOENT;
}

bool fileExists(const std::string& path) {
    struct stat info;
    return ::lstat(path.c_str(), &info) == 0;
}

bool makeDirectories(const std::string& path) {
    if (path.empty()) {
        return false;
    }
    std::string partial;
    partial.reserve(path.size());
    for (size_t i = 0; i <= path.size(); ++i) {
        if (i == path.size() || (path[i] == '/' && i > 0)) {
            partial.assign(path, 0, i);
            if (::mkdir(partial.c_str(), 0755) != 0 && errno != EEXIST) {
                return false;
            }
        }
    }
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

char pathSeparator() {
    return '/';
}

std::string executableDirectory() {
    char path[PATH_MAX];
    ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) {
        return std::string();
    }
    std::string text(path, static_cast<size_t>(length));
    size_t cut = text.rfind('/');
    return cut == std::string::npos ? std::string() : text.substr(0, cut == 0 ? 1 : cut);
}

std::string environmentValue(const char* name) {
    const char* value = ::getenv(name);
    return value ? std::string(value) : std::string();
}

namespace {

thread_local unsigned long t_threadId = 0;

// A forked child runs on as the forking thread, under a new identifier.
void forgetThreadIdInChild() {
    t_threadId = 0;
}

}  // namespace

// Asked once per thread, not at every line.
unsigned long currentThreadId() {
    if (t_threadId == 0) {
        static const bool registered =
            ::pthread_atfork(nullptr, nullptr, forgetThreadIdInChild) == 0;
        (void)registered;
        t_threadId = static_cast<unsigned long>(::syscall(SYS_gettid));
    }
    return t_threadId;
}

size_t formatTimestamp(char* out) {
    struct timespec now;
    ::clock_gettime(CLOCK_REALTIME, &now);
    // Lines come in bursts within one second: the date and time part is made once per second.
    thread_local time_t cachedSecond = -1;
    thread_local char cachedText[19];
    if (now.tv_sec != cachedSecond) {
        struct tm local;
        ::localtime_r(&now.tv_sec, &local);
        putDateTime(cachedText, static_cast<unsigned>(local.tm_year + 1900),
                    static_cast<unsigned>(local.tm_mon + 1), static_cast<unsigned>(local.tm_mday),
                    static_cast<unsigned>(local.tm_hour), static_cast<unsigned>(local.tm_min),
                    static_cast<unsigned>(local.tm_sec));
        cachedSecond = now.tv_sec;
    }
    std::memcpy(out, cachedText, sizeof cachedText);
    putMilliseconds(out + 19, static_cast<unsigned>(now.tv_nsec / 1000000));
    return kTimestampSize;
}

void pinLibrary() {
    Dl_info info;
    if (::dladdr(reinterpret_cast<void*>(&pinLibrary), &info) && info.dli_fname) {
        // The handle is deliberately kept: RTLD_NODELETE makes the pin last past any dlclose.
        ::dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
    }
}

void writeStandardError(const char* data, size_t size) {
    while (size > 0) {
        ssize_t done = ::write(STDERR_FILENO, data, size);
        if (done < 0 && errno == EINTR) {
            continue;
        }
        if (done <= 0) {
            return;
        }
        data += done;
        size -= static_cast<size_t>(done);
    }
}

}  // namespace kvlog
