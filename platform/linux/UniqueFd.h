// Owner of one file descriptor; closing keeps errno, so failure paths can report their own error.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <utility>

namespace corvane::platform::linux_impl {

class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : m_fd(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd&& other) noexcept : m_fd(other.release()) {}
    // A move leaves the source empty (-1); the descriptor this object held before is closed.
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) {
            reset(other.release());
        }
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return m_fd; }
    // Descriptor 0 is valid; only negative values mean empty.
    bool valid() const { return m_fd >= 0; }
    // Gives up ownership without closing; the caller must close the returned descriptor.
    int release() { return std::exchange(m_fd, -1); }
    // Installs the new descriptor first, then closes the old one, restoring errno so a caller's
    // earlier error survives.
    void reset(int fd = -1) {
        const int old = std::exchange(m_fd, fd);
        if (old >= 0) {
            const int saved = errno;
            ::close(old);
            errno = saved;
        }
    }

  private:
    int m_fd = -1;
};

}  // namespace corvane::platform::linux_impl
