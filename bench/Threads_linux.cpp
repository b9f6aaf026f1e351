#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ProcStat_linux.h"
#include "Threads.h"

namespace {

// The held thread's handler waits on this pipe; one at a time.
std::atomic<int> g_releaseFd{-1};
// The handler sets this once it is inside, so hold() knows the thread has stopped. It clears it on
// the way out, so release() can wait for the thread to leave.
std::atomic<bool> g_held{false};
constexpr int kHoldSignal = SIGUSR2;

void holdHandler(int) {
    // The read below overwrites errno, and the interrupted code may be just about to check its own
    // errno.
    const int saved = errno;
    g_held.store(true);
    char byte = 0;
    // The read is retried only on EINTR. A byte, end of file or any other error ends the hold at
    // once.
    while (read(g_releaseFd.load(), &byte, 1) < 0 && errno == EINTR) {
    }
    g_held.store(false);
    errno = saved;
}

// Every thread of this process with what it is blocked in: the syscall number and its arguments.
struct Blocked {
    uint64_t thread = 0;
    // The value stays -1 when the syscall file has no leading number.
    long number = -1;
    // Arguments the file does not list stay 0.
    unsigned long args[6] = {};
};

std::vector<Blocked> blockedThreads() {
    std::vector<Blocked> threads;
    const std::unique_ptr<DIR, int (*)(DIR*)> tasks(opendir("/proc/self/task"), closedir);
    if (!tasks) {
        return threads;
    }
    while (const dirent* entry = readdir(tasks.get())) {
        if (entry->d_name[0] == '.') {
            continue;
        }
        // A thread whose file does not begin with a number, for example one that is running, is
        // skipped.
        std::ifstream in(std::string("/proc/self/task/") + entry->d_name + "/syscall");
        Blocked blocked;
        blocked.thread = std::strtoull(entry->d_name, nullptr, 10);
        if (!(in >> blocked.number)) {
            continue;
        }
        for (unsigned long& arg : blocked.args) {
            std::string text;
            if (!(in >> text)) {
                break;
            }
            // The arguments are hexadecimal, and strtoul with base 16 accepts the "0x" prefix.
            arg = std::strtoul(text.c_str(), nullptr, 16);
        }
        threads.push_back(blocked);
    }
    return threads;
}

// The result is 0 both when nothing matches and when two or more threads match. With matches at
// 101 and 205, the second match returns 0 immediately.
template <class Match>
uint64_t onlyThread(Match match) {
    uint64_t found = 0;
    for (const Blocked& blocked : blockedThreads()) {
        if (match(blocked)) {
            if (found != 0) {
                return 0;
            }
            found = blocked.thread;
        }
    }
    return found;
}

}  // namespace

uint64_t benchThreadId() {
    // This is the kernel thread id, the same number as the /proc/self/task entries, so it can be
    // compared with Blocked::thread.
    return static_cast<uint64_t>(syscall(SYS_gettid));
}

uint64_t receivingThread(uint64_t except) {
    return onlyThread([except](const Blocked& blocked) {
        // except lets a caller leave out a receiving thread of its own.
        return blocked.thread != except &&
               (blocked.number == SYS_recvfrom || blocked.number == SYS_recvmsg);
    });
}

int receivingDescriptor(uint64_t thread) {
    for (const Blocked& blocked : blockedThreads()) {
        if (blocked.thread == thread &&
            (blocked.number == SYS_recvfrom || blocked.number == SYS_recvmsg)) {
            // For both recvfrom and recvmsg, the first argument is the socket descriptor.
            return static_cast<int>(blocked.args[0]);
        }
    }
    return -1;
}

bool growReceiveBuffer(int descriptor, int bytes) {
    return setsockopt(descriptor, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes) == 0;
}

uint64_t pollingThread(size_t descriptors) {
    return onlyThread([descriptors](const Blocked& blocked) {
        // The second argument of poll and ppoll is the number of descriptors. pollingThread(1000)
        // finds a thread polling at least 1000.
        return (blocked.number == SYS_poll || blocked.number == SYS_ppoll) &&
               blocked.args[1] >= descriptors;
    });
}

double threadCpuMs(uint64_t thread) {
    std::ifstream in("/proc/self/task/" + std::to_string(thread) + "/schedstat");
    unsigned long long ns = 0;
    // The first field of schedstat is the time spent on a CPU in nanoseconds, so 2500000 gives 2.5
    // ms.
    return in >> ns ? static_cast<double>(ns) / 1e6 : -1;
}

double processStartMs(uint32_t pid) {
    std::istringstream fields = procStatFields(static_cast<int>(pid));
    std::string field;
    // The stream begins at field 3, the state. Field 22 is the start time in clock ticks since
    // boot, so 12345 ticks at 100 ticks a second give 123450 ms.
    for (int i = 3; i <= 22 && fields >> field; ++i) {
        if (i == 22) {
            return std::strtod(field.c_str(), nullptr) * 1000.0 /
                   static_cast<double>(sysconf(_SC_CLK_TCK));
        }
    }
    return -1;
}

double sinceBootMs() {
    timespec now{};
    // CLOCK_BOOTTIME also counts time spent suspended.
    clock_gettime(CLOCK_BOOTTIME, &now);
    return static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
}

ThreadHold::ThreadHold() {
    // O_CLOEXEC keeps launched processes from inheriting the pipe. When the pipe fails, both ends
    // are -1 and hold() refuses.
    if (pipe2(m_pipe, O_CLOEXEC) != 0) {
        m_pipe[0] = m_pipe[1] = -1;
        return;
    }
    // The handler reads whichever pipe was published last, so a newer ThreadHold takes it over.
    g_releaseFd.store(m_pipe[0]);
    struct sigaction action = {};
    action.sa_handler = holdHandler;
    // With SA_RESTART, restartable calls that the held thread was blocked in resume after the
    // release instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(kHoldSignal, &action, nullptr);
}

ThreadHold::~ThreadHold() {
    // The held thread is let go before its pipe is closed.
    release();
    if (m_pipe[0] >= 0) {
        close(m_pipe[0]);
        close(m_pipe[1]);
    }
}

bool ThreadHold::hold(uint64_t thread) {
    if (m_pipe[0] < 0 || m_holding || thread == 0 ||
        syscall(SYS_tgkill, getpid(), static_cast<pid_t>(thread), kHoldSignal) != 0) {
        return false;
    }
    m_holding = true;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (!g_held.load()) {
        if (std::chrono::steady_clock::now() > until) {
            // On timeout, the byte is still written, so a handler that arrives late reads it and
            // returns at once instead of blocking.
            release();
            return false;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
    return true;
}

void ThreadHold::release() {
    if (!m_holding) {
        return;
    }
    const char byte = 0;
    // A single byte wakes exactly one read. The write is retried if a signal interrupts it.
    while (write(m_pipe[1], &byte, 1) < 0 && errno == EINTR) {
    }
    m_holding = false;
    // Waiting for the flag to clear keeps the next hold() from mistaking the old flag for a new
    // stop.
    while (g_held.load()) {
        std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
}
