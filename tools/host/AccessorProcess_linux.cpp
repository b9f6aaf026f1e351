// Linux: children found in /proc, checked and signalled through a pidfd.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "AccessorProcess.h"

namespace host {

namespace {

std::string procPath(uint32_t id, const char* entry) {
    return "/proc/" + std::to_string(id) + "/" + entry;
}

// Plain reads: a /proc file of a process that ends after the open fails its read (ESRCH), which
// a stream buffer reports by throwing.
bool readWhole(const std::string& path, std::string* content) {
    struct File {
        int fd;
        ~File() {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    } file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (file.fd < 0) {
        return false;
    }
    content->clear();
    char buffer[4096];
    ssize_t got;
    while ((got = ::read(file.fd, buffer, sizeof buffer)) > 0 || (got < 0 && errno == EINTR)) {
        if (got > 0) {
            content->append(buffer, static_cast<size_t>(got));
        }
    }
    return got == 0;
}

// The parent from /proc/<id>/stat; the name in parentheses may hold anything, so the fields are
// read after its last ')'.
bool parentOf(uint32_t id, uint32_t* parent) {
    std::string stat;
    if (!readWhole(procPath(id, "stat"), &stat)) {
        return false;
    }
    const size_t nameEnd = stat.rfind(')');
    if (nameEnd == std::string::npos) {
        return false;
    }
    char state = 0;
    unsigned long ppid = 0;
    if (std::sscanf(stat.c_str() + nameEnd + 1, " %c %lu", &state, &ppid) != 2) {
        return false;
    }
    *parent = static_cast<uint32_t>(ppid);
    return true;
}

// The file name of the program the process runs; an ended process (a zombie) has none.
bool programOf(uint32_t id, std::string* program) {
    std::string target(4096, '\0');
    const ssize_t length = readlink(procPath(id, "exe").c_str(), &target[0], target.size());
    if (length <= 0 || static_cast<size_t>(length) >= target.size()) {
        return false;
    }
    target.resize(static_cast<size_t>(length));
    *program = target.substr(target.rfind('/') + 1);
    return true;
}

enum class Match { Yes, No, Unreadable };

Match matches(uint32_t id, const ProcessQuery& query) {
    uint32_t parent = 0;
    std::string program;
    if (!parentOf(id, &parent) || parent != query.parentId || !programOf(id, &program) ||
        program != query.program) {
        return Match::No;
    }
    std::string commandLine;
    if (!readWhole(procPath(id, "cmdline"), &commandLine)) {
        return Match::Unreadable;
    }
    // argv[0] and nothing else: the command line is the text and one terminating zero.
    return commandLine == query.commandText + std::string(1, '\0') ? Match::Yes : Match::No;
}

int pidfdOpen(uint32_t id) {
    return static_cast<int>(syscall(SYS_pidfd_open, static_cast<pid_t>(id), 0));
}

bool pidfdSignal(int pidfd, int number) {
    return syscall(SYS_pidfd_send_signal, pidfd, number, nullptr, 0) == 0;
}

}  // namespace

std::vector<VerifiedProcess> findProcesses(const ProcessQuery& query, unsigned* unreadable) {
    std::vector<VerifiedProcess> found;
    if (unreadable) {
        *unreadable = 0;
    }
    DIR* proc = opendir("/proc");
    if (!proc) {
        return found;
    }
    while (const dirent* entry = readdir(proc)) {
        char* end = nullptr;
        const unsigned long number = std::strtoul(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != '\0' || number == 0 || number > 0x7FFFFFFFul) {
            continue;
        }
        const auto id = static_cast<uint32_t>(number);
        uint32_t parent = 0;
        if (!parentOf(id, &parent) || parent != query.parentId) {
            continue;  // the cheap look first; nothing is opened on strangers
        }
        // Opened before the checks, and still alive after them: then the process the checks
        // read about is the one this pidfd holds, since its id cannot have been reused meanwhile.
        const int pidfd = pidfdOpen(id);
        if (pidfd < 0) {
            continue;
        }
        VerifiedProcess candidate(id, pidfd);
        const Match match = matches(id, query);
        if (match == Match::Yes && pidfdSignal(pidfd, 0)) {
            found.push_back(std::move(candidate));
        } else if (match == Match::Unreadable && unreadable) {
            ++*unreadable;
        }
    }
    closedir(proc);
    return found;
}

bool VerifiedProcess::kill() {
    return m_handle != kNoHandle && pidfdSignal(static_cast<int>(m_handle), SIGKILL);
}

void VerifiedProcess::close() {
    if (m_handle != kNoHandle) {
        ::close(static_cast<int>(m_handle));
        m_handle = kNoHandle;
    }
}

}  // namespace host
