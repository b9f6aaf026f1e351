// Child processes through posix_spawn; a pidfd makes the end of a child something to wait on.
#include "platform/Process.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "platform/posix/Futex.h"
#include "platform/posix/PosixObject.h"
#include "platform/posix/UniqueFd.h"

extern char** environ;

namespace corvane::platform {
namespace {

// The pid is used for `waitpid`; the pidfd becomes readable when the child ends, and it is what
// `wait` polls and `kill` signals through.
class ChildProcess final : public posix::PosixObject {
  public:
    ChildProcess(pid_t pid, posix::UniqueFd pidfd) : m_pid(pid), m_pidfd(std::move(pidfd)) {}
    // A child still running is left alone, as closing a process handle on Windows does.
    ~ChildProcess() override { reap(false); }

    // Polls the pidfd until the child ends, then reaps it with a blocking `waitpid`, which returns
    // at once because the child has already exited.
    WaitResult wait(uint32_t timeoutMs) override {
        if (m_reaped) {
            return WaitResult::Signaled;
        }
        // The deadline is fixed once, so retries after EINTR do not stretch the total wait.
        const posix::Deadline deadline(timeoutMs);
        for (;;) {
            int waitMs = -1;
            if (!deadline.infinite()) {
                timespec now;
                clock_gettime(CLOCK_MONOTONIC, &now);
                const timespec* end = deadline.time();
                // Rounds up: 300000 ns left gives (300000 + 999999) / 1000000 = 1 ms, so `poll`
                // never gets 0 while time remains.
                const long long left = (end->tv_sec - now.tv_sec) * 1000LL +
                                       (end->tv_nsec - now.tv_nsec + 999999) / 1000000;
                // Clamped into `poll`'s int range; a deadline already passed gives 0, a plain
                // check.
                waitMs = left <= 0 ? 0 : left > INT_MAX ? INT_MAX : static_cast<int>(left);
            }
            pollfd ready = {m_pidfd.get(), POLLIN, 0};
            const int result = poll(&ready, 1, waitMs);
            if (result > 0) {
                return reap(true) ? WaitResult::Signaled : WaitResult::Failed;
            }
            // A timeout is reported only after a zero-length poll finds nothing; a longer poll
            // that expires loops once more and makes that final check.
            if (result == 0 && waitMs == 0) {
                return WaitResult::Timeout;
            }
            if (result < 0 && errno != EINTR) {
                return WaitResult::Failed;
            }
        }
    }

    // Signalling through the pidfd reaches this child even if its pid number has been reused; a
    // child already reaped counts as killed.
    bool kill() {
        return m_reaped ? true
                        : syscall(SYS_pidfd_send_signal, m_pidfd.get(), SIGKILL, nullptr, 0) == 0;
    }

    // Non-blocking: returns false while the child still runs.
    bool exitCode(uint32_t* code) {
        if (!reap(false)) {
            return false;
        }
        *code = m_exitCode;
        return true;
    }

  private:
    // With WNOHANG, `waitpid` returns 0 for a running child, which fails the pid check below and
    // leaves the object unreaped.
    bool reap(bool block) {
        if (m_reaped) {
            return true;
        }
        int status = 0;
        pid_t result;
        do {
            result = waitpid(m_pid, &status, block ? 0 : WNOHANG);
        } while (result < 0 && errno == EINTR);
        if (result != m_pid) {
            return false;
        }
        m_reaped = true;
        // A normal exit gives its status; death by a signal gives 128 plus the signal, for example
        // SIGKILL (9) gives 137; anything else gives 0.
        m_exitCode = WIFEXITED(status)     ? static_cast<uint32_t>(WEXITSTATUS(status))
                     : WIFSIGNALED(status) ? 128u + static_cast<uint32_t>(WTERMSIG(status))
                                           : 0u;
        return true;
    }

    pid_t m_pid;
    posix::UniqueFd m_pidfd;
    bool m_reaped = false;
    uint32_t m_exitCode = 0;
};

// The dynamic cast makes handles of other kinds, such as events, yield null, so the process calls
// fail on them.
ChildProcess* childOf(NativeHandle process) {
    return process ? dynamic_cast<ChildProcess*>(posix::fromHandle(process)) : nullptr;
}

// Returns the directory with its trailing slash, or empty when the link cannot be read or may have
// been cut at PATH_MAX.
std::string executableDirectory() {
    std::string path(PATH_MAX, '\0');
    const ssize_t length = readlink("/proc/self/exe", &path[0], path.size());
    if (length <= 0 || static_cast<size_t>(length) >= path.size()) {
        return std::string();
    }
    path.resize(static_cast<size_t>(length));
    // With no slash, `npos + 1` wraps to 0 and the result is empty.
    return path.substr(0, path.rfind('/') + 1);
}

}  // namespace

NativeHandle startSiblingProcess(const char* programName, const char* const* arguments,
                                 size_t count) {
    if (!programName || !*programName || (count > 0 && !arguments)) {
        errno = EINVAL;
        return nullptr;
    }
    try {
        // Without a directory the program name alone is used, so `posix_spawn` resolves it against
        // the working directory.
        const std::string path = executableDirectory() + programName;
        std::vector<char*> argv;
        argv.reserve(count + 2);
        argv.push_back(const_cast<char*>(path.c_str()));
        for (size_t i = 0; i < count; ++i) {
            argv.push_back(const_cast<char*>(arguments[i]));
        }
        argv.push_back(nullptr);
        // Every descriptor of this layer is close-on-exec, so the child inherits none of them.
        pid_t pid = 0;
        // `posix_spawn` returns its error number rather than setting errno, hence the copy.
        const int result = posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv.data(), environ);
        if (result != 0) {
            errno = result;
            return nullptr;
        }
        // A failed `pidfd_open` stores -1, which `valid()` rejects below.
        posix::UniqueFd pidfd(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
        auto* child =
            pidfd.valid() ? new (std::nothrow) ChildProcess(pid, std::move(pidfd)) : nullptr;
        if (!child) {
            // Without a handle nobody could ever end or reap it.
            const int error = pidfd.valid() ? ENOMEM : errno;
            ::kill(pid, SIGKILL);
            // Reaping here leaves no zombie behind.
            waitpid(pid, nullptr, 0);
            errno = error;
            return nullptr;
        }
        // Converted to the base pointer so `fromHandle`'s static cast back to `PosixObject` finds
        // the same address.
        return static_cast<posix::PosixObject*>(child);
    } catch (const std::bad_alloc&) {
        errno = ENOMEM;
        return nullptr;
    }
}

bool killProcess(NativeHandle process) {
    ChildProcess* child = childOf(process);
    return child && child->kill();
}

bool processExitCode(NativeHandle process, uint32_t* exitCode) {
    ChildProcess* child = childOf(process);
    return child && exitCode && child->exitCode(exitCode);
}

uint32_t currentProcessId() {
    return static_cast<uint32_t>(getpid());
}

}  // namespace corvane::platform
