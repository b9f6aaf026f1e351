// Acquiring and releasing a named mutex; EOWNERDEAD from the kernel's robust list is Abandoned.
#include "platform/linux/NamedMutex.h"

#include <pthread.h>

#include <cerrno>

#include "platform/linux/Futex.h"

namespace corvane::platform::linux_impl {

bool NamedMutex::open(const char* name, const mode_t* permissions, bool* alreadyExisted) {
    return m_file.open(name, ObjectSpec{ObjectKind::Mutex, 0, 0, false}, true, permissions,
                       alreadyExisted);
}

WaitResult NamedMutex::wait(uint32_t timeoutMs) {
    pthread_mutex_t* mutex = &m_file.header()->mutex;
    int result;
    if (timeoutMs == 0) {
        result = pthread_mutex_trylock(mutex);
    } else if (timeoutMs == kWaitInfinite) {
        result = pthread_mutex_lock(mutex);
    } else {
        const Deadline deadline(timeoutMs);
        timedLockBegins(mutex);
        result = pthread_mutex_clocklock(mutex, CLOCK_MONOTONIC, deadline.time());
        timedLockEnds(mutex, result == 0);
    }
    switch (result) {
        case 0:
            syncAcquire(mutex);
            m_file.acquiredMutex(false);
            return WaitResult::Signaled;
        case EOWNERDEAD:
            // Owned now; made consistent at once so it works normally from here on.
            pthread_mutex_consistent(mutex);
            syncAcquire(mutex);
            m_file.acquiredMutex(true);
            return WaitResult::Abandoned;
        case EBUSY:
        case ETIMEDOUT:
            return WaitResult::Timeout;
        default:
            errno = result;
            return WaitResult::Failed;
    }
}

bool NamedMutex::release() {
    syncRelease(&m_file.header()->mutex);
    const int result = pthread_mutex_unlock(&m_file.header()->mutex);
    if (result != 0) {
        errno = result;  // EPERM: the calling thread does not own it
        return false;
    }
    m_file.releasedMutex();
    return true;
}

}  // namespace corvane::platform::linux_impl
