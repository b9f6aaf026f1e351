// Unnamed kernel event owned by one object.
#include "sync/SyncEvent.h"

#include "platform/Event.h"

namespace corvane {

// createEvent receives the negation of autoReset as its first flag, so that flag selects a
// manual-reset event.
SyncEvent::SyncEvent(bool autoReset, bool initialState)
    : m_handle(platform::createEvent(!autoReset, initialState)) {}

bool SyncEvent::set() {
    return platform::setEvent(m_handle.get());
}

bool SyncEvent::reset() {
    return platform::resetEvent(m_handle.get());
}

int SyncEvent::wait(uint32_t timeoutMs) {
    switch (platform::waitFor(m_handle.get(), timeoutMs)) {
        case platform::WaitResult::Signaled:
            return 1;
        case platform::WaitResult::Timeout:
            return -1;
        // Any wait result other than Signaled or Timeout becomes 0, so callers cannot tell which
        // one it was.
        default:
            return 0;
    }
}

}  // namespace corvane
