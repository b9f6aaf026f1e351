// Child processes through posix_spawn. Each child is known by a pidfd, so that a pid reused by an
// unrelated process can never be signalled or reaped; children stay in a process-wide registry
// until reaped, also when every handle to them is closed.
#include "platform/Process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <list>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "platform/linux/EventWatch.h"
#include "platform/linux/Futex.h"
#include "platform/linux/LinuxObject.h"
#include "platform/linux/NamedEvent.h"
#include "platform/linux/ProcessDescriptor.h"
#include "platform/linux/UniqueFd.h"
#include "platform/Paths.h"

extern char** environ;

namespace corvane::platform {
namespace {

// P_PIDFD; older headers lack it.
constexpr idtype_t kIdPidfd = static_cast<idtype_t>(3);
constexpr uint32_t kTerminateWaitMs = 2000;
constexpr int kTimedOut = -1;
constexpr int kFailed = -2;
// A futex has no descriptor to poll beside a pidfd: a named event is waited on in steps this long,
// the process looked at between them.
constexpr uint32_t kEndLookStepMs = 10;

struct Child;
using ChildList = std::list<std::shared_ptr<Child>>;

// One started child, shared by all its handles. The fields below the pidfd belong to the
// registry's lock.
struct Child {
    explicit Child(linux_impl::UniqueFd descriptor) : pidfd(std::move(descriptor)) {}

    const linux_impl::UniqueFd pidfd;
    unsigned handles = 0;
    bool ended = false;  // reaped, by us or by someone else
    bool codeKnown = false;
    uint32_t exitCode = 0;
    ChildList::iterator entry;  // in the registry while not ended
};

struct Registry {
    std::mutex lock;
    ChildList unreaped;
};

// Never destroyed: handles may be closed from static destructors of other files.
Registry& registry() {
    static Registry* const instance = new Registry;
    return *instance;
}

// With the registry lock held. True once the child has ended and is reaped.
bool reapLocked(Child& child) {
    if (child.ended) {
        return true;
    }
    siginfo_t info = {};
    int result;
    do {
        result = waitid(kIdPidfd, static_cast<id_t>(child.pidfd.get()), &info, WEXITED | WNOHANG);
    } while (result < 0 && errno == EINTR);
    if (result < 0) {
        // ECHILD: the system (SIGCHLD ignored) or a wait for any child took it, code and all.
        if (errno != ECHILD) {
            return false;
        }
    } else if (info.si_pid == 0) {
        return false;
    } else {
        child.codeKnown = true;
        child.exitCode = info.si_code == CLD_EXITED ? static_cast<uint32_t>(info.si_status)
                                                    : 128u + static_cast<uint32_t>(info.si_status);
    }
    child.ended = true;
    registry().unreaped.erase(child.entry);
    return true;
}

bool reap(Child& child) {
    std::lock_guard<std::mutex> guard(registry().lock);
    return reapLocked(child);
}

// Milliseconds left for poll: -1 without limit, 0 once the deadline has passed.
int pollTimeout(const linux_impl::Deadline& deadline) {
    if (deadline.infinite()) {
        return -1;
    }
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    const timespec* end = deadline.time();
    const long long left =
        (end->tv_sec - now.tv_sec) * 1000LL + (end->tv_nsec - now.tv_nsec + 999999) / 1000000;
    return left <= 0 ? 0 : left > INT_MAX ? INT_MAX : static_cast<int>(left);
}

bool readable(const pollfd& entry) {
    return (entry.revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

class ChildProcess final : public linux_impl::LinuxObject {
  public:
    explicit ChildProcess(std::shared_ptr<Child> child) : m_child(std::move(child)) {
        std::lock_guard<std::mutex> guard(registry().lock);
        ++m_child->handles;
    }
    // A child still running is left alone, as closing a process handle on Windows does; one
    // that has ended is reaped now rather than left a zombie.
    ~ChildProcess() override {
        std::lock_guard<std::mutex> guard(registry().lock);
        if (--m_child->handles == 0) {
            reapLocked(*m_child);
        }
    }

    WaitResult wait(uint32_t timeoutMs) override {
        if (ended()) {
            return WaitResult::Signaled;
        }
        const linux_impl::Deadline deadline(timeoutMs);
        for (;;) {
            const int waitMs = pollTimeout(deadline);
            pollfd ready = {m_child->pidfd.get(), POLLIN, 0};
            const int result = poll(&ready, 1, waitMs);
            if (result > 0) {
                return reap(*m_child) ? WaitResult::Signaled : WaitResult::Failed;
            }
            if (result == 0 && waitMs == 0) {
                return WaitResult::Timeout;
            }
            if (result < 0 && errno != EINTR) {
                return WaitResult::Failed;
            }
        }
    }

    const std::shared_ptr<Child>& child() const { return m_child; }
    int pidfd() const { return m_child->pidfd.get(); }

    bool ended() {
        std::lock_guard<std::mutex> guard(registry().lock);
        return m_child->ended;
    }

    bool signal(int number) {
        return syscall(SYS_pidfd_send_signal, pidfd(), number, nullptr, 0) == 0;
    }

    bool exitCode(uint32_t* code) {
        std::lock_guard<std::mutex> guard(registry().lock);
        if (!reapLocked(*m_child) || !m_child->codeKnown) {
            return false;
        }
        *code = m_child->exitCode;
        return true;
    }

  private:
    std::shared_ptr<Child> m_child;
};

ChildProcess* childOf(NativeHandle process) {
    return process ? dynamic_cast<ChildProcess*>(linux_impl::fromHandle(process)) : nullptr;
}

// The spawn attributes and file actions every child gets, freed on every path.
class SpawnSetup {
  public:
    explicit SpawnSetup(bool ownSession) {
        m_error = posix_spawnattr_init(&m_attributes);
        if (m_error != 0) {
            return;
        }
        m_attributesMade = true;
        m_error = posix_spawn_file_actions_init(&m_actions);
        if (m_error != 0) {
            return;
        }
        m_actionsMade = true;
        // Whatever the host set, the child starts with default dispositions and nothing blocked.
        sigset_t all;
        sigset_t none;
        sigfillset(&all);
        sigemptyset(&none);
        short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
        if (ownSession) {
            flags |= POSIX_SPAWN_SETSID;
        }
        m_error = posix_spawnattr_setflags(&m_attributes, flags);
        if (m_error == 0) {
            m_error = posix_spawnattr_setsigdefault(&m_attributes, &all);
        }
        if (m_error == 0) {
            m_error = posix_spawnattr_setsigmask(&m_attributes, &none);
        }
        if (ownSession) {
            const int modes[] = {O_RDONLY, O_WRONLY, O_WRONLY};
            for (int fd = 0; fd < 3 && m_error == 0; ++fd) {
                m_error =
                    posix_spawn_file_actions_addopen(&m_actions, fd, "/dev/null", modes[fd], 0);
            }
        }
#if defined(__GLIBC__) && __GLIBC_PREREQ(2, 34)
        // Descriptors of the host that are not close-on-exec stay behind too.
        if (m_error == 0) {
            m_error = posix_spawn_file_actions_addclosefrom_np(&m_actions, 3);
        }
#endif
    }
    ~SpawnSetup() {
        if (m_actionsMade) {
            posix_spawn_file_actions_destroy(&m_actions);
        }
        if (m_attributesMade) {
            posix_spawnattr_destroy(&m_attributes);
        }
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    int error() const {
        return m_error;
    }
    const posix_spawnattr_t* attributes() const {
        return &m_attributes;
    }
    const posix_spawn_file_actions_t* actions() const {
        return &m_actions;
    }

  private:
    posix_spawnattr_t m_attributes;
    posix_spawn_file_actions_t m_actions;
    bool m_attributesMade = false;
    bool m_actionsMade = false;
    int m_error = 0;
};

// Starts `path` and registers the child. Null with the error number in *error on failure.
NativeHandle spawnChild(const char* path, char* const* argv, bool ownSession, int* error) {
    try {
        const SpawnSetup setup(ownSession);
        if (setup.error() != 0) {
            *error = setup.error();
            return nullptr;
        }
        // Everything that can fail for want of memory is had before the child exists.
        ChildList entry(1);
        pid_t pid = 0;
        const int spawned =
            posix_spawn(&pid, path, setup.actions(), setup.attributes(), argv, environ);
        if (spawned != 0) {
            *error = spawned;
            return nullptr;
        }
        linux_impl::UniqueFd pidfd(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
        if (!pidfd.valid()) {
            // Not reaped yet, so the pid is still this child's (ESRCH: someone reaped it).
            *error = errno;
            if (*error != ESRCH) {
                ::kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
            }
            return nullptr;
        }
        std::shared_ptr<Child> child;
        ChildProcess* handle = nullptr;
        try {
            child = std::make_shared<Child>(std::move(pidfd));
            handle = new ChildProcess(child);
        } catch (const std::bad_alloc&) {
            // Without a handle nobody could end or reap it.
            const int descriptor = child ? child->pidfd.get() : pidfd.get();
            syscall(SYS_pidfd_send_signal, descriptor, SIGKILL, nullptr, 0);
            siginfo_t info;
            while (waitid(kIdPidfd, static_cast<id_t>(descriptor), &info, WEXITED) < 0 &&
                   errno == EINTR) {
            }
            throw;
        }
        entry.front() = child;
        std::lock_guard<std::mutex> guard(registry().lock);
        child->entry = entry.begin();
        registry().unreaped.splice(registry().unreaped.end(), entry);
        return static_cast<linux_impl::LinuxObject*>(handle);
    } catch (const std::bad_alloc&) {
        *error = ENOMEM;
        return nullptr;
    }
}

}  // namespace

NativeHandle launchProcess(const char* program, const char* commandText, uint32_t* error) {
    int failure = EINVAL;
    NativeHandle process = nullptr;
    if (program && *program && commandText) {
        // A name without a slash is a path relative to the current directory for posix_spawn.
        char* const argv[] = {const_cast<char*>(commandText), nullptr};
        process = spawnChild(program, argv, true, &failure);
    }
    if (!process) {
        errno = failure;
        if (error) {
            *error = static_cast<uint32_t>(failure);
        }
    }
    return process;
}

NativeHandle startSiblingProcess(const char* programName, const char* const* arguments,
                                 size_t count) {
    if (!programName || !*programName || (count > 0 && !arguments)) {
        errno = EINVAL;
        return nullptr;
    }
    try {
        const std::string directory = executableDirectory();
        if (directory.empty()) {
            errno = ENOENT;
            return nullptr;
        }
        const std::string path = directory + "/" + programName;
        std::vector<char*> argv;
        argv.reserve(count + 2);
        argv.push_back(const_cast<char*>(path.c_str()));
        for (size_t i = 0; i < count; ++i) {
            argv.push_back(const_cast<char*>(arguments[i]));
        }
        argv.push_back(nullptr);
        int failure = 0;
        NativeHandle process = spawnChild(path.c_str(), argv.data(), false, &failure);
        if (!process) {
            errno = failure;
        }
        return process;
    } catch (const std::bad_alloc&) {
        errno = ENOMEM;
        return nullptr;
    }
}

bool terminateProcess(NativeHandle process, uint32_t /*exitCode*/) {
    ChildProcess* child = childOf(process);
    if (!child) {
        errno = EINVAL;
        return false;
    }
    if (!child->signal(SIGKILL)) {
        return false;  // ESRCH: ended and reaped already
    }
    child->wait(kTerminateWaitMs);
    return true;
}

bool killProcess(NativeHandle process) {
    ChildProcess* child = childOf(process);
    return child && (child->ended() || child->signal(SIGKILL));
}

NativeHandle duplicateProcessHandle(NativeHandle process) {
    ChildProcess* child = childOf(process);
    if (!child) {
        errno = EINVAL;
        return nullptr;
    }
    auto* copy = new (std::nothrow) ChildProcess(child->child());
    if (!copy) {
        errno = ENOMEM;
        return nullptr;
    }
    return static_cast<linux_impl::LinuxObject*>(copy);
}

bool processEnded(NativeHandle process) {
    ChildProcess* child = childOf(process);
    return child && reap(*child->child());
}

bool processExitCode(NativeHandle process, uint32_t* exitCode) {
    ChildProcess* child = childOf(process);
    return child && exitCode && child->exitCode(exitCode);
}

int waitForEventOrProcessEnd(NativeHandle event, const NativeHandle* processes, size_t count,
                             uint32_t timeoutMs) {
    if (count > 0 && !processes) {
        return kFailed;
    }
    try {
        std::vector<pollfd> watched(count + 1);
        for (size_t i = 0; i < count; ++i) {
            ChildProcess* child = childOf(processes[i]);
            if (!child) {
                return kFailed;
            }
            watched[i + 1] = {child->pidfd(), POLLIN, 0};
        }
        linux_impl::EventWatch watch(event);
        if (!watch.valid()) {
            return kFailed;
        }
        watched[0] = {watch.fd(), POLLIN, 0};
        const linux_impl::Deadline deadline(timeoutMs);
        if (watch.take()) {
            return 0;
        }
        for (;;) {
            const int waitMs = pollTimeout(deadline);
            const int result = poll(watched.data(), watched.size(), waitMs);
            if (result < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return kFailed;
            }
            if (watch.take()) {
                return 0;
            }
            for (size_t i = 0; i < count; ++i) {
                if (readable(watched[i + 1])) {
                    // Reaped now while we know it ended; the handle keeps its exit code.
                    reap(*childOf(processes[i])->child());
                    return static_cast<int>(i + 1);
                }
            }
            if (result == 0 && waitMs == 0) {
                return kTimedOut;
            }
        }
    } catch (const std::bad_alloc&) {
        errno = ENOMEM;
        return kFailed;
    }
}

int waitForSetOrProcessEnd(NativeHandle event, NativeHandle process, uint32_t timeoutMs) {
    ChildProcess* child = childOf(process);
    if (!event || !child) {
        return kFailed;
    }
    auto* named = dynamic_cast<linux_impl::NamedEvent*>(linux_impl::fromHandle(event));
    if (!named) {
        return waitForEventOrProcessEnd(event, &process, 1, timeoutMs);
    }
    const linux_impl::Deadline deadline(timeoutMs);
    for (;;) {
        const int leftMs = pollTimeout(deadline);
        const uint32_t stepMs =
            leftMs < 0 ? kEndLookStepMs : std::min(kEndLookStepMs, static_cast<uint32_t>(leftMs));
        const WaitResult waited = named->wait(stepMs);
        if (waited == WaitResult::Signaled) {
            return 0;
        }
        if (waited != WaitResult::Timeout) {
            return kFailed;
        }
        if (reap(*child->child())) {
            // Set between the step's end and the process's.
            return named->wait(0) == WaitResult::Signaled ? 0 : 1;
        }
        if (leftMs == 0) {
            return kTimedOut;
        }
    }
}

int waitForProcessEnd(const NativeHandle* processes, size_t count, uint32_t timeoutMs) {
    if (count > 0 && !processes) {
        return kFailed;
    }
    try {
        std::vector<pollfd> watched;
        std::vector<Child*> children;
        watched.reserve(count);
        children.reserve(count);
        for (size_t i = 0; i < count; ++i) {
            ChildProcess* child = childOf(processes[i]);
            if (!child) {
                return kFailed;
            }
            if (!reap(*child->child())) {
                watched.push_back({child->pidfd(), POLLIN, 0});
                children.push_back(child->child().get());
            }
        }
        const linux_impl::Deadline deadline(timeoutMs);
        while (!watched.empty()) {
            const int waitMs = pollTimeout(deadline);
            const int result = poll(watched.data(), watched.size(), waitMs);
            if (result < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return kFailed;
            }
            size_t kept = 0;
            for (size_t i = 0; i < watched.size(); ++i) {
                if (readable(watched[i])) {
                    reap(*children[i]);  // while we know it ended; the handle keeps its code
                } else {
                    watched[kept] = watched[i];
                    children[kept] = children[i];
                    ++kept;
                }
            }
            watched.resize(kept);
            children.resize(kept);
            if (kept > 0 && result == 0 && waitMs == 0) {
                return kTimedOut;
            }
        }
        return 0;
    } catch (const std::bad_alloc&) {
        errno = ENOMEM;
        return kFailed;
    }
}

void reapEndedChildren(uint32_t graceMs) {
    const linux_impl::Deadline deadline(graceMs);
    std::vector<std::shared_ptr<Child>> children;
    std::vector<pollfd> watched;
    for (;;) {
        children.clear();
        watched.clear();
        try {
            {
                std::lock_guard<std::mutex> guard(registry().lock);
                children.reserve(registry().unreaped.size());
                watched.reserve(registry().unreaped.size());
                for (const std::shared_ptr<Child>& child : registry().unreaped) {
                    children.push_back(child);
                    watched.push_back({child->pidfd.get(), POLLIN, 0});
                }
            }
            // Which have ended is asked of all their pidfds at once and without the lock: a
            // wait call per child under it held every launch and handle up for the whole list.
            int polled;
            do {
                polled = poll(watched.data(), watched.size(), 0);
            } while (polled < 0 && errno == EINTR);
            size_t running = 0;  // every handle closed, not ended yet: waited for below
            std::lock_guard<std::mutex> guard(registry().lock);
            for (size_t i = 0; i < children.size(); ++i) {
                Child& child = *children[i];
                if (child.ended || ((polled < 0 || readable(watched[i])) && reapLocked(child))) {
                    continue;
                }
                if (child.handles == 0) {
                    children[running] = children[i];
                    watched[running] = {child.pidfd.get(), POLLIN, 0};
                    ++running;
                }
            }
            children.resize(running);
            watched.resize(running);
        } catch (const std::bad_alloc&) {
            return;  // what could be reaped is; the rest waits for the next call
        }
        if (children.empty()) {
            return;
        }
        const int waitMs = pollTimeout(deadline);
        if (waitMs == 0) {
            return;
        }
        if (poll(watched.data(), watched.size(), waitMs) < 0 && errno != EINTR) {
            return;
        }
    }
}

namespace linux_impl {

int processDescriptor(NativeHandle process) {
    ChildProcess* child = childOf(process);
    return child ? child->pidfd() : -1;
}

}  // namespace linux_impl

uint32_t currentProcessId() {
    return static_cast<uint32_t>(getpid());
}

bool killProcessById(uint32_t processId) {
    // Through a pidfd: the signal reaches the process that had the id when it was opened.
    linux_impl::UniqueFd pidfd(
        static_cast<int>(syscall(SYS_pidfd_open, static_cast<pid_t>(processId), 0)));
    return pidfd.valid() && syscall(SYS_pidfd_send_signal, pidfd.get(), SIGKILL, nullptr, 0) == 0;
}

bool waitForProcessIdEnd(uint32_t processId, uint32_t timeoutMs) {
    linux_impl::UniqueFd pidfd(
        static_cast<int>(syscall(SYS_pidfd_open, static_cast<pid_t>(processId), 0)));
    if (!pidfd.valid()) {
        return errno == ESRCH;
    }
    // A pidfd reads as ready once its process has ended, reaped or not.
    pollfd watched{pidfd.get(), POLLIN, 0};
    const int waitMs = timeoutMs > INT_MAX ? INT_MAX : static_cast<int>(timeoutMs);
    int ready;
    do {
        ready = poll(&watched, 1, waitMs);
    } while (ready < 0 && errno == EINTR);
    return ready > 0;
}

}  // namespace corvane::platform
