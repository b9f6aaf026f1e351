// Test helper for the process tests: a child that reports how it was started and then runs the
// steps in the environment variable CVT_CHILD_STEPS, tokens separated by '|':
//
//   report PATH   write what it found at start to PATH (key=value lines; see below)
//   set NAME      open the existing named event NAME and set it
//   await NAME    open the existing named event NAME and wait until it is set
//   exit CODE     end with CODE
//   hang          wait until killed
//
// Without steps it ends at once with code 0. The report holds: command (the whole command line on
// Windows, argv[0] elsewhere) and pid, and on POSIX also argc, session (1: leader of its own
// session), stdin/stdout/stderr (what they are open on), ignored (signals set to be ignored, the
// one disposition a program inherits), blocked (blocked signals) and descriptors (open ones
// above 2).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/Event.h"
#include "platform/Handle.h"
#include "platform/NamedObjects.h"
#include "platform/Process.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dirent.h>
#include <signal.h>
#include <unistd.h>
#endif

using namespace corvane::platform;

namespace {

std::string commandLine(int argc, char** argv) {
#ifdef _WIN32
    (void)argc;
    (void)argv;
    return GetCommandLineA();
#else
    return argc > 0 && argv[0] ? argv[0] : "";
#endif
}

#ifndef _WIN32
std::string openOn(int fd) {
    char target[512];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t length = readlink(link.c_str(), target, sizeof(target) - 1);
    return length < 0 ? "closed" : std::string(target, static_cast<size_t>(length));
}

// Signals 32 and 33 belong to the C library's threads.
bool ownedByLibc(int signal) {
    return signal >= 32 && signal < SIGRTMIN;
}

std::string posixState(int argc) {
    std::string text = "argc=" + std::to_string(argc) + "\n";
    text += "session=" + std::string(getsid(0) == getpid() ? "1" : "0") + "\n";
    text += "stdin=" + openOn(0) + "\nstdout=" + openOn(1) + "\nstderr=" + openOn(2) + "\n";
    std::string ignored;
    std::string blocked;
    sigset_t mask;
    sigprocmask(SIG_BLOCK, nullptr, &mask);
    for (int signal = 1; signal <= SIGRTMAX; ++signal) {
        if (ownedByLibc(signal)) {
            continue;
        }
        struct sigaction action;
        if (sigaction(signal, nullptr, &action) == 0 && action.sa_handler == SIG_IGN) {
            ignored += " " + std::to_string(signal);
        }
        if (sigismember(&mask, signal) == 1) {
            blocked += " " + std::to_string(signal);
        }
    }
    text += "ignored=" + ignored + "\nblocked=" + blocked + "\n";
    std::string descriptors;
    if (DIR* directory = opendir("/proc/self/fd")) {
        while (const dirent* entry = readdir(directory)) {
            const int fd = std::atoi(entry->d_name);
            if (entry->d_name[0] != '.' && fd > 2 && fd != dirfd(directory)) {
                descriptors += " " + std::to_string(fd) + ":" + openOn(fd);
            }
        }
        closedir(directory);
    }
    text += "descriptors=" + descriptors + "\n";
    return text;
}
#endif

// Written under another name and renamed, so that a reader never sees half a report.
bool report(const std::string& path, const std::string& text) {
    const std::string partial = path + ".partial";
    FILE* file = std::fopen(partial.c_str(), "wb");
    if (!file) {
        return false;
    }
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    return std::fclose(file) == 0 && written && std::rename(partial.c_str(), path.c_str()) == 0;
}

std::vector<std::string> split(const char* text) {
    std::vector<std::string> tokens;
    std::string token;
    for (const char* c = text; *c; ++c) {
        if (*c == '|') {
            tokens.push_back(token);
            token.clear();
        } else {
            token.push_back(*c);
        }
    }
    tokens.push_back(token);
    return tokens;
}

}  // namespace

int main(int argc, char** argv) {
    std::string state = "command=" + commandLine(argc, argv) + "\n";
    state += "pid=" + std::to_string(currentProcessId()) + "\n";
#ifndef _WIN32
    state += posixState(argc);
#endif
    const char* steps = std::getenv("CVT_CHILD_STEPS");
    if (!steps || !*steps) {
        return 0;
    }
    const std::vector<std::string> tokens = split(steps);
    for (size_t i = 0; i < tokens.size(); ++i) {
        const std::string& step = tokens[i];
        const bool hasArgument = i + 1 < tokens.size();
        bool ok = false;
        if (step == "report" && hasArgument) {
            ok = report(tokens[++i], state);
        } else if (step == "set" && hasArgument) {
            UniqueHandle event(openNamedEvent(tokens[++i].c_str()));
            ok = event && setEvent(event.get());
        } else if (step == "await" && hasArgument) {
            UniqueHandle event(openNamedEvent(tokens[++i].c_str()));
            ok = event && waitFor(event.get(), kWaitInfinite) == WaitResult::Signaled;
        } else if (step == "exit" && hasArgument) {
            return std::atoi(tokens[++i].c_str());
        } else if (step == "hang") {
            UniqueHandle never(createEvent(true, false));
            ok = never && waitFor(never.get(), kWaitInfinite) == WaitResult::Signaled;
        }
        if (!ok) {
            return 100 + static_cast<int>(i);
        }
    }
    return 0;
}
