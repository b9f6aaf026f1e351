// Waiting for a named object's file, woken by inotify on the object directory.
#include "platform/NamedObjectWatch.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <new>
#include <string>

#include "platform/Process.h"
#include "platform/Time.h"
#include "platform/linux/ObjectFile.h"
#include "platform/linux/ProcessDescriptor.h"
#include "platform/linux/UniqueFd.h"

namespace corvane::platform {

namespace {

// Without a watch (inotify instances used up, the directory gone), and between tries of a file
// that failed to open.
constexpr uint32_t kLookStepMs = 5;
// A creator's steps after making the file each leave a notice: the size (IN_MODIFY), the
// permissions (IN_ATTRIB).
constexpr uint32_t kWatchedEvents = IN_CREATE | IN_MOVED_TO | IN_MODIFY | IN_ATTRIB;
constexpr uint32_t kWatchEnded = IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT;

int64_t monotonicMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

}  // namespace

struct NamedObjectWatch::State {
    linux_impl::UniqueFd directory;
    linux_impl::UniqueFd notify;
    std::string fileName;
    bool watching = true;
    // The file last found ready, and whether it was found: one still there on a later call failed
    // to open, for want of memory or because it is a dead holder's leftover.
    bool reported = false;
    dev_t device = 0;
    ino_t inode = 0;

    enum class Found { None, New, Again };

    // A file already sized to its header page is past its creator's first steps, and its creator
    // holds the gate from before that until the object lives: an opener then waits for it. A
    // file too short may be one its creator has not gated yet, which an opener would take for
    // garbage and remove, making the creator start again.
    Found look() {
        struct stat status;
        if (fstatat(directory.get(), fileName.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(status.st_mode) ||
            status.st_size < static_cast<off_t>(linux_impl::kHeaderSize)) {
            return Found::None;
        }
        if (reported && status.st_dev == device && status.st_ino == inode) {
            return Found::Again;
        }
        reported = true;
        device = status.st_dev;
        inode = status.st_ino;
        return Found::New;
    }

    // Reads every pending notice; true when one may concern our file.
    bool drain() {
        alignas(inotify_event) char buffer[4096];
        bool concerned = false;
        for (;;) {
            const ssize_t length = read(notify.get(), buffer, sizeof buffer);
            if (length < 0 && errno == EINTR) {
                continue;
            }
            if (length <= 0) {
                return concerned;
            }
            for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= length;) {
                inotify_event event;
                std::memcpy(&event, buffer + at, sizeof event);
                const char* name = buffer + at + sizeof event;
                at += static_cast<ssize_t>(sizeof event + event.len);
                if (event.mask & kWatchEnded) {
                    watching = false;
                    concerned = true;
                } else if (event.mask & IN_Q_OVERFLOW) {
                    reported = false;  // a new file may have gone unnoticed
                    concerned = true;
                } else if (at <= length && strnlen(name, event.len) == fileName.size() &&
                           std::memcmp(name, fileName.data(), fileName.size()) == 0) {
                    if (event.mask & (IN_CREATE | IN_MOVED_TO)) {
                        reported = false;  // a new file, even should its number be an old one's
                    }
                    concerned = true;
                }
            }
        }
    }
};

NamedObjectWatch::NamedObjectWatch(const char* name) {
    std::unique_ptr<State> state(new (std::nothrow) State);
    if (!state || !linux_impl::objectFileName(name, &state->fileName)) {
        return;
    }
    // The directory exists before any object does; made here so that the watch can be set.
    state->directory = linux_impl::openDirectory(true);
    state->notify.reset(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!state->directory.valid() || !state->notify.valid() ||
        inotify_add_watch(state->notify.get(), linux_impl::kObjectDirectory,
                          kWatchedEvents | IN_ONLYDIR | IN_DONT_FOLLOW) < 0) {
        return;
    }
    m_state = std::move(state);
}

NamedObjectWatch::~NamedObjectWatch() = default;

bool NamedObjectWatch::waitForObject(uint32_t timeoutMs, NativeHandle process) {
    const int pidfd = process ? linux_impl::processDescriptor(process) : -1;
    if (!m_state || !m_state->watching) {
        if (!m_looked) {
            m_looked = true;
            return true;
        }
        if (timeoutMs == 0) {
            return false;
        }
        const uint32_t stepMs = std::min(kLookStepMs, timeoutMs);
        if (pidfd < 0) {
            sleepMs(stepMs);
            return true;
        }
        pollfd ended{pidfd, POLLIN, 0};
        if (poll(&ended, 1, static_cast<int>(stepMs)) <= 0) {
            return true;
        }
        processEnded(process);  // reaped while we know it ended
        return false;
    }
    m_looked = true;
    const int64_t deadline = monotonicMs() + timeoutMs;
    // A file that did not open is tried again after a step, at once when it is made anew.
    int64_t againAt = INT64_MAX;
    bool look = true;
    bool ended = false;
    for (;;) {
        if (look) {
            const State::Found found = m_state->look();
            if (found == State::Found::New) {
                return true;
            }
            if (found == State::Found::Again && againAt == INT64_MAX) {
                againAt = monotonicMs() + kLookStepMs;
            }
        }
        if (ended) {
            return false;
        }
        if (!m_state->watching) {
            return true;  // looks in steps from the next call on
        }
        const int64_t now = monotonicMs();
        if (now >= deadline) {
            return false;
        }
        if (now >= againAt) {
            return true;
        }
        // The process's end is one more descriptor beside the notices: no step is taken for it.
        pollfd watched[2] = {{m_state->notify.get(), POLLIN, 0}, {pidfd, POLLIN, 0}};
        const int polled =
            poll(watched, pidfd < 0 ? 1 : 2, static_cast<int>(std::min(deadline, againAt) - now));
        if (polled < 0 && errno != EINTR) {
            m_state->watching = false;
            return true;
        }
        // Ended: the notices are read all the same, and the file looked at a last time.
        ended = polled > 0 && watched[1].revents != 0;
        if (ended) {
            processEnded(process);  // reaped while we know it ended
        }
        look = (polled > 0 && m_state->drain()) || ended;
    }
}

}  // namespace corvane::platform
