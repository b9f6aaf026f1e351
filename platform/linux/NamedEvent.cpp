// Named events on a shared futex word: bit 0 is the signalled state, bits 1-31 count the sets.
#include "platform/linux/NamedEvent.h"

#include "platform/linux/Futex.h"

namespace corvane::platform::linux_impl {

bool NamedEvent::open(const char* name, bool create, bool manualReset, bool initialState,
                      const mode_t* permissions, bool* alreadyExisted) {
    // The spec's fields are kind, flags, size and initial state: an event has no data, so size is
    // 0. Opening an existing event keeps the flags and state already in its header.
    const ObjectSpec wanted{ObjectKind::Event, manualReset ? kManualResetFlag : 0, 0, initialState};
    return m_file.open(name, wanted, create, permissions, alreadyExisted);
}

bool NamedEvent::openUnheld(const char* name) {
    // Only the kind is checked against the file found, so the other fields are placeholders.
    return m_file.openUnheld(name, ObjectSpec{ObjectKind::Event, 0, 0, false});
}

bool NamedEvent::set() {
    std::atomic<uint32_t>& state = m_file.header()->eventState;
    // Each set adds 2 to the count in bits 1-31 and sets bit 0. For example, 4 (unsignalled, two
    // sets so far) becomes 7. The count wraps modulo 2^32.
    syncRelease(&state);
    uint32_t value = state.load(std::memory_order_relaxed);
    while (!state.compare_exchange_weak(value, (value + 2) | 1, std::memory_order_acq_rel)) {
    }
    // All waiters are woken. For an auto-reset event they race through take's compare-exchange,
    // and the losers sleep again.
    futexWakeAll(&state);
    return true;
}

bool NamedEvent::reset() {
    // Only bit 0 is cleared; the count is kept so manual-reset waiters still see that a set
    // happened.
    m_file.header()->eventState.fetch_and(~1u, std::memory_order_acq_rel);
    return true;
}

bool NamedEvent::take(uint32_t* seen) {
    std::atomic<uint32_t>& state = m_file.header()->eventState;
    const bool manual = manualReset();
    uint32_t value = state.load(std::memory_order_acquire);
    for (;;) {
        if (value & 1) {
            // An auto-reset event is taken only by the one caller whose compare-exchange clears
            // bit 0. A failed exchange reloads `value` and the loop tries again.
            if (manual ||
                state.compare_exchange_weak(value, value & ~1u, std::memory_order_acq_rel)) {
                syncAcquire(&state);
                return true;
            }
            continue;  // `value` reloaded
        }
        // A changed count means a set happened since `*seen`, even if a reset has followed it.
        if (manual && (value >> 1) != (*seen >> 1)) {
            syncAcquire(&state);
            return true;
        }
        *seen = value;
        return false;
    }
}

WaitResult NamedEvent::wait(uint32_t timeoutMs) {
    // The first take compares against the word just read, so only a signalled event counts here.
    uint32_t seen = read();
    if (take(&seen)) {
        return WaitResult::Signaled;
    }
    // A zero timeout polls once without sleeping.
    if (timeoutMs == 0) {
        return WaitResult::Timeout;
    }
    const Deadline deadline(timeoutMs);
    for (;;) {
        // The sleep returns once the word differs from `seen`. Take is tried after every return,
        // even a timeout, so a set that races the deadline still counts.
        const FutexWait outcome = futexWait(word(), seen, deadline);
        if (take(&seen)) {
            return WaitResult::Signaled;
        }
        if (outcome == FutexWait::TimedOut) {
            return WaitResult::Timeout;
        }
        if (outcome == FutexWait::Failed) {
            return WaitResult::Failed;
        }
    }
}

}  // namespace corvane::platform::linux_impl
