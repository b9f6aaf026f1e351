// The soak's view of its process on Linux: /proc, pidfds, the objects folder, gdb for stacks.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "SoakSystem.h"

namespace soak {

namespace {

constexpr const char kObjectDirectory[] = "/dev/shm/corvane-objects";
constexpr const char kAccessorName[] = "Veltrisk";

class Fd {
  public:
    explicit Fd(int fd) : m_fd(fd) {}
    ~Fd() {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return m_fd; }

  private:
    int m_fd;
};

class Directory {
  public:
    explicit Directory(const char* path) : m_dir(::opendir(path)) {}
    ~Directory() {
        if (m_dir) {
            ::closedir(m_dir);
        }
    }
    Directory(const Directory&) = delete;
    Directory& operator=(const Directory&) = delete;
    DIR* get() const { return m_dir; }

  private:
    DIR* m_dir;
};

// Plain reads, empty on any failure: a /proc file of a process that ends after the open fails
// its read (ESRCH), which a stream buffer reports by throwing.
std::string readFile(const std::string& path) {
    const Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    std::string text;
    if (file.get() < 0) {
        return text;
    }
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(file.get(), buffer, sizeof buffer);
        if (got > 0) {
            text.append(buffer, static_cast<size_t>(got));
        } else if (got == 0) {
            return text;
        } else if (errno != EINTR) {
            return std::string();
        }
    }
}

// The fields of /proc/<pid>/stat that matter here; the name may hold anything, so the fields
// are read after its last ')'.
struct Stat {
    bool valid = false;
    std::string name;
    char state = '?';
    uint32_t parent = 0;
};

Stat statOf(uint32_t pid) {
    Stat stat;
    const std::string text = readFile("/proc/" + std::to_string(pid) + "/stat");
    const size_t open = text.find('(');
    const size_t close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) {
        return stat;
    }
    unsigned parent = 0;
    char state = '?';
    if (std::sscanf(text.c_str() + close + 1, " %c %u", &state, &parent) != 2) {
        return stat;
    }
    stat.valid = true;
    stat.name = text.substr(open + 1, close - open - 1);
    stat.state = state;
    stat.parent = parent;
    return stat;
}

bool isLivingAccessor(const Stat& stat) {
    return stat.valid && stat.name == kAccessorName && stat.state != 'Z' && stat.state != 'X';
}

// A sanitizer's report file (log_path): "<folder>/asan.<pid>" and the like, opened by the
// sanitizer runtime itself when it first reports.
bool isSanitizerReport(const std::string& path) {
    const std::string name = path.substr(path.rfind('/') + 1);
    const std::string pid = "." + std::to_string(::getpid());
    for (const char* tool : {"asan", "ubsan", "tsan", "lsan"}) {
        if (name == tool + pid) {
            return true;
        }
    }
    return false;
}

}  // namespace

bool descriptorsCheckable() {
    return true;
}

std::map<int, std::string> openDescriptors() {
    std::map<int, std::string> result;
    Directory dir("/proc/self/fd");
    if (!dir.get()) {
        return result;
    }
    const int own = ::dirfd(dir.get());
    while (const dirent* entry = ::readdir(dir.get())) {
        if (entry->d_name[0] == '.') {
            continue;
        }
        const int fd = std::atoi(entry->d_name);
        if (fd == own) {
            continue;
        }
        char target[512] = {};
        const std::string link = std::string("/proc/self/fd/") + entry->d_name;
        const ssize_t length = ::readlink(link.c_str(), target, sizeof target - 1);
        const std::string text =
            length > 0 ? std::string(target, static_cast<size_t>(length)) : std::string("?");
        if (!isSanitizerReport(text)) {
            result[fd] = text;
        }
    }
    return result;
}

std::vector<ChildProcess> childProcesses() {
    std::vector<ChildProcess> children;
    const uint32_t self = static_cast<uint32_t>(::getpid());
    Directory dir("/proc");
    if (!dir.get()) {
        return children;
    }
    while (const dirent* entry = ::readdir(dir.get())) {
        const char* name = entry->d_name;
        if (name[0] < '1' || name[0] > '9') {
            continue;
        }
        const auto pid = static_cast<uint32_t>(std::strtoul(name, nullptr, 10));
        const Stat stat = statOf(pid);
        if (stat.valid && stat.parent == self) {
            children.push_back(ChildProcess{pid, stat.name, stat.state == 'Z'});
        }
    }
    return children;
}

bool killVerifiedAccessor(uint32_t pid) {
    // The pidfd names one process for good: if the pid is reused after the checks, the signal
    // goes nowhere instead of to the newcomer.
    const Fd process(static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0)));
    if (process.get() < 0) {
        return false;
    }
    const Stat stat = statOf(pid);
    if (!isLivingAccessor(stat) || stat.parent != static_cast<uint32_t>(::getpid())) {
        return false;
    }
    return ::syscall(SYS_pidfd_send_signal, process.get(), SIGKILL, nullptr, 0) == 0;
}

bool accessorRuns(uint32_t pid, const std::string& channelText) {
    if (!isLivingAccessor(statOf(pid))) {
        return false;
    }
    // The master starts it with the channel text as argv[0] and nothing else.
    const std::string arguments = readFile("/proc/" + std::to_string(pid) + "/cmdline");
    return arguments.substr(0, arguments.find('\0')) == channelText;
}

std::vector<std::string> livingChannelObjects(const std::string& channelText) {
    std::vector<std::string> living;
    Directory dir(kObjectDirectory);
    if (!dir.get()) {
        return living;
    }
    // "Global\" + text + suffix; every suffix begins with a letter, and the soak's channel texts
    // end in digits, so text 12 does not claim channel 123's files.
    const std::string prefix = "Global%5C" + channelText;
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string name = entry->d_name;
        if (name.compare(0, prefix.size(), prefix) != 0 || name.size() == prefix.size() ||
            (name[prefix.size()] >= '0' && name[prefix.size()] <= '9')) {
            continue;
        }
        const Fd file(::openat(::dirfd(dir.get()), name.c_str(),
                               O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (file.get() < 0) {
            continue;  // removed meanwhile
        }
        // Every open handle read-locks the life byte (0); a file nobody locks is what a killed
        // last holder left for the next opener or the sweep to remove.
        struct flock life = {};
        life.l_type = F_WRLCK;
        life.l_whence = SEEK_SET;
        life.l_start = 0;
        life.l_len = 1;
        if (::fcntl(file.get(), F_OFD_GETLK, &life) == 0 && life.l_type != F_UNLCK) {
            living.push_back(name);
        }
    }
    return living;
}

void dumpThreadStacks() {
    std::fflush(stdout);
    std::fflush(stderr);
    ::prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0);
    const std::string command = "command -v gdb >/dev/null 2>&1 && gdb -q -batch -p " +
                                std::to_string(::getpid()) +
                                " -ex 'thread apply all bt' </dev/null 1>&2 2>/dev/null";
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "soak: no thread stacks (gdb missing or refused)\n");
    }
}

}  // namespace soak
