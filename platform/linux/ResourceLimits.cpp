// The descriptor limit: the soft limit raised to the hard one.
#include "platform/ResourceLimits.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/linux/UniqueFd.h"

namespace corvane::platform {
namespace {

// The kernel's ceiling for any descriptor limit (fs.nr_open); 0 when it cannot be read.
rlim_t kernelCeiling() {
    linux_impl::UniqueFd file(::open("/proc/sys/fs/nr_open", O_RDONLY | O_CLOEXEC));
    if (!file.valid()) {
        return 0;
    }
    char text[32] = {};
    const ssize_t length = ::read(file.get(), text, sizeof text - 1);
    if (length <= 0) {
        return 0;
    }
    return static_cast<rlim_t>(std::strtoull(text, nullptr, 10));
}

}  // namespace

bool raiseDescriptorLimit() {
    rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        return false;
    }
    if (limit.rlim_cur == limit.rlim_max) {
        return true;
    }
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) {
        return true;
    }
    // An unlimited hard limit: no soft limit may pass the kernel's ceiling.
    if (limit.rlim_max != RLIM_INFINITY) {
        return false;
    }
    raised.rlim_cur = kernelCeiling();
    return raised.rlim_cur > limit.rlim_cur && setrlimit(RLIMIT_NOFILE, &raised) == 0;
}

}  // namespace corvane::platform
