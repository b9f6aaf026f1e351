// POSIX children: the state a launched child starts in, zombies, and reaping only our own.
#ifndef _WIN32

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "process_test_support.h"

extern char** environ;

namespace corvane::platform::testing {
namespace {

using ProcessPosix = ProcessTest;

// The state letter of /proc/<pid>/stat ('Z' for a zombie), or '-' once the pid is gone.
char processState(const std::string& pid) {
    std::ifstream in("/proc/" + pid + "/stat");
    std::string line;
    const size_t end = std::getline(in, line) ? line.rfind(") ") : std::string::npos;
    return end == std::string::npos || end + 2 >= line.size() ? '-' : line[end + 2];
}

bool alive(const std::string& pid) {
    const char state = processState(pid);
    return state != '-' && state != 'Z';
}

// Waits until our child `pid` has ended, leaving it unreaped.
bool awaitEndUnreaped(const std::string& pid) {
    siginfo_t info = {};
    return waitid(P_PID, static_cast<id_t>(std::stoi(pid)), &info, WEXITED | WNOWAIT) == 0;
}

// Whether thread `tid` of this process is blocked in poll.
bool sleepsInPoll(pid_t tid) {
    if (tid == 0) {
        return false;
    }
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
    long number = -1;
    return in >> number && (number == SYS_poll || number == SYS_ppoll);
}

class Disposition {
  public:
    Disposition(int signal, void (*handler)(int)) : m_signal(signal) {
        struct sigaction action = {};
        action.sa_handler = handler;
        sigaction(signal, &action, &m_old);
    }
    ~Disposition() { sigaction(m_signal, &m_old, nullptr); }
    Disposition(const Disposition&) = delete;
    Disposition& operator=(const Disposition&) = delete;

  private:
    int m_signal;
    struct sigaction m_old = {};
};

// A launched child that has said it is ready, and its pid from its report.
struct ReadyChild {
    Child child;
    std::string pid;
};

ReadyChild launchReadyChild(const std::string& then) {
    TempPath report("report");
    ReadySignal ready;
    const ChildSteps steps("report|" + report.text() + "|set|" + ready.name() + "|" + then);
    ReadyChild result{Child(launchProcess(kChildProgram, "x", nullptr)), ""};
    if (result.child && ready.await()) {
        result.pid = readReport(report)["pid"];
    }
    return result;
}

TEST_F(ProcessPosix, ChildStartsCleanWhateverTheHostSet) {
    const Disposition ignored[] = {{SIGINT, SIG_IGN},
                                   {SIGHUP, SIG_IGN},
                                   {SIGPIPE, SIG_IGN},
                                   {SIGTERM, SIG_IGN},
                                   {SIGRTMIN + 2, SIG_IGN}};
    sigset_t blocked;
    sigset_t old;
    sigemptyset(&blocked);
    for (int signal : {SIGUSR2, SIGALRM, SIGTERM, SIGRTMIN + 1}) {
        sigaddset(&blocked, signal);
    }
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &blocked, &old), 0);
    const int leaked = open("/dev/zero", O_RDONLY);  // not close-on-exec
    TempPath report("report");
    Child child = launchChild("report|" + report.text());
    close(leaked);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    ASSERT_GE(leaked, 3);
    ASSERT_TRUE(child);
    EXPECT_EQ(child.exitCode(), 0);
    auto state = readReport(report);
    EXPECT_EQ(state["session"], "1");
    EXPECT_EQ(state["stdin"], "/dev/null");
    EXPECT_EQ(state["stdout"], "/dev/null");
    EXPECT_EQ(state["stderr"], "/dev/null");
    EXPECT_EQ(state["ignored"], "");
    EXPECT_EQ(state["blocked"], "");
    EXPECT_EQ(state["descriptors"], "");
}

TEST_F(ProcessPosix, ForcedEndLeavesNoZombie) {
    ReadyChild ready = launchReadyChild("hang");
    ASSERT_FALSE(ready.pid.empty());
    EXPECT_TRUE(alive(ready.pid));
    EXPECT_TRUE(terminateProcess(ready.child.get(), 0));
    EXPECT_EQ(processState(ready.pid), '-');
    EXPECT_FALSE(terminateProcess(ready.child.get(), 0)) << "gone already";
}

TEST_F(ProcessPosix, ReapsEndedChildrenWithOrWithoutHandles) {
    GoSignal go;
    ReadyChild orphan = launchReadyChild("await|" + go.name() + "|exit|0");
    ReadyChild hanging = launchReadyChild("hang");
    ReadyChild ended = launchReadyChild("exit|5");
    ASSERT_FALSE(orphan.pid.empty() || hanging.pid.empty() || ended.pid.empty());
    closeHandle(orphan.child.release());
    closeHandle(hanging.child.release());
    ASSERT_TRUE(awaitEndUnreaped(ended.pid));
    EXPECT_EQ(processState(ended.pid), 'Z');

    const auto start = std::chrono::steady_clock::now();
    reapEndedChildren(200);  // the two orphans run on, so the whole grace is waited
    EXPECT_GE(elapsedMs(start), 190);
    EXPECT_EQ(processState(ended.pid), '-');
    EXPECT_EQ(ended.child.exitCode(), 5) << "the open handle keeps the exit code";
    EXPECT_TRUE(alive(orphan.pid));
    EXPECT_TRUE(alive(hanging.pid));

    // One ends by itself, one is killed a moment before.
    ASSERT_TRUE(go.set());
    ASSERT_EQ(kill(std::stoi(hanging.pid), SIGKILL), 0);  // ours and unreaped: still its pid
    reapEndedChildren(kLongMs);
    EXPECT_EQ(processState(orphan.pid), '-');
    EXPECT_EQ(processState(hanging.pid), '-');
}

TEST_F(ProcessPosix, AmongManyRunningChildrenReapsOnlyTheEnded) {
    // Which children ended is learnt for all of them at once: each answer must go to its own
    // child, wherever it stands in the list.
    constexpr size_t kRunning = 12;
    std::vector<ReadyChild> running;
    std::vector<ReadyChild> ended;
    for (size_t i = 0; i < kRunning; ++i) {
        running.push_back(launchReadyChild("hang"));
        if (i % 4 == 1) {
            ended.push_back(launchReadyChild("exit|" + std::to_string(10 + i)));
        }
    }
    for (const ReadyChild& child : running) {
        ASSERT_FALSE(child.pid.empty());
    }
    for (const ReadyChild& child : ended) {
        ASSERT_FALSE(child.pid.empty());
        ASSERT_TRUE(awaitEndUnreaped(child.pid));
    }
    reapEndedChildren(0);
    for (size_t i = 0; i < ended.size(); ++i) {
        EXPECT_EQ(processState(ended[i].pid), '-') << "ended child " << i;
        EXPECT_EQ(ended[i].child.exitCode(), static_cast<int64_t>(10 + 4 * i + 1));
    }
    for (ReadyChild& child : running) {
        EXPECT_TRUE(alive(child.pid));
        EXPECT_FALSE(processEnded(child.child.get()));
        EXPECT_TRUE(terminateProcess(child.child.get(), 0));
        EXPECT_EQ(processState(child.pid), '-');
    }
}

TEST_F(ProcessPosix, NeverReapsAChildStartedElsewhere) {
    char sh[] = "/bin/sh";
    char option[] = "-c";
    char script[] = "exit 7";
    char* const argv[] = {sh, option, script, nullptr};
    pid_t foreign = 0;
    ASSERT_EQ(posix_spawn(&foreign, sh, nullptr, nullptr, argv, environ), 0);
    const std::string pid = std::to_string(foreign);
    ASSERT_TRUE(awaitEndUnreaped(pid));
    ReadyChild orphan = launchReadyChild("exit|0");  // something of ours to reap meanwhile
    ASSERT_FALSE(orphan.pid.empty());
    closeHandle(orphan.child.release());
    reapEndedChildren(kLongMs);
    EXPECT_EQ(processState(orphan.pid), '-');
    EXPECT_EQ(processState(pid), 'Z');
    int status = 0;
    ASSERT_EQ(waitpid(foreign, &status, 0), foreign);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 7);
}

TEST_F(ProcessPosix, EndIsSeenWhenTheSystemReapsForUs) {
    // With SIGCHLD ignored the kernel reaps children itself: the end still shows, its code is
    // lost.
    const Disposition ignored(SIGCHLD, SIG_IGN);
    GoSignal go;
    Child child = launchChild("await|" + go.name() + "|exit|3");
    ASSERT_TRUE(child);
    UniqueHandle event(createEvent(false, false));
    ASSERT_TRUE(event);
    const NativeHandle processes[] = {child.get()};
    EXPECT_EQ(waitForEventOrProcessEnd(event.get(), processes, 1, 0), -1);
    ASSERT_TRUE(go.set());
    EXPECT_EQ(waitForEventOrProcessEnd(event.get(), processes, 1, kLongMs), 1);
    EXPECT_TRUE(processEnded(child.get()));
    uint32_t code = 0;
    EXPECT_FALSE(processExitCode(child.get(), &code));
    EXPECT_EQ(waitFor(child.get(), 0), WaitResult::Signaled);
}

TEST(ProcessWaitPosix, ASetAndResetAtOnceStillReleasesTheWait) {
    // As with waitFor, a set releases a thread waiting at that moment even if a reset follows at
    // once. The pulse comes once the waiting thread sleeps in poll.
    for (const bool manualReset : {false, true}) {
        SCOPED_TRACE(manualReset ? "manual reset" : "auto reset");
        UniqueHandle event(createEvent(manualReset, false));
        ASSERT_TRUE(event);
        std::atomic<pid_t> waiter{0};
        auto waiting = std::async(std::launch::async, [&] {
            waiter.store(gettid());
            return waitForEventOrProcessEnd(event.get(), nullptr, 0, kLongMs);
        });
        const auto start = std::chrono::steady_clock::now();
        while (!sleepsInPoll(waiter.load()) && elapsedMs(start) < kLongMs) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_TRUE(setEvent(event.get()));
        ASSERT_TRUE(resetEvent(event.get()));
        EXPECT_EQ(waiting.get(), 0);
    }
}

}  // namespace
}  // namespace corvane::platform::testing

#endif  // _WIN32
