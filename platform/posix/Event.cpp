// Unnamed events, and the operations that reach every POSIX event and mutex through its object.
#include "platform/Event.h"

#include <new>

#include "platform/posix/MonotonicCondition.h"
#include "platform/posix/PosixObject.h"

namespace corvane::platform {
namespace {

// Behaves as a Windows event: setting a manual-reset event releases every thread waiting at that
// moment even if it is reset at once; setting an auto-reset event releases exactly one waiter,
// or stays signalled for the next wait when none is waiting.
class UnnamedEvent final : public posix::PosixObject {
  public:
    UnnamedEvent(bool manualReset, bool initialState)
        : m_manualReset(manualReset), m_signaled(initialState) {}

    bool valid() const { return m_condition.valid(); }

    bool set() override {
        posix::MonotonicCondition::Guard guard(m_condition);
        if (m_manualReset) {
            m_signaled = true;
            ++m_generation;
            m_condition.notifyAll();
        } else if (m_waiters > m_grants) {
            ++m_grants;
            m_condition.notifyOne();
        } else {
            m_signaled = true;
        }
        return true;
    }

    bool reset() override {
        posix::MonotonicCondition::Guard guard(m_condition);
        m_signaled = false;
        return true;
    }

    WaitResult wait(uint32_t timeoutMs) override {
        posix::MonotonicCondition::Guard guard(m_condition);
        if (m_signaled) {
            m_signaled = m_manualReset;
            return WaitResult::Signaled;
        }
        if (m_manualReset) {
            const uint64_t generation = m_generation;
            return m_condition.waitUntil([&] { return m_generation != generation; }, timeoutMs)
                       ? WaitResult::Signaled
                       : WaitResult::Timeout;
        }
        ++m_waiters;
        const bool granted = m_condition.waitUntil([&] { return m_grants > 0; }, timeoutMs);
        --m_waiters;
        if (!granted) {
            return WaitResult::Timeout;
        }
        --m_grants;
        return WaitResult::Signaled;
    }

  private:
    posix::MonotonicCondition m_condition;
    const bool m_manualReset;
    bool m_signaled;
    uint64_t m_generation = 0;  // manual reset: counts the sets
    uint32_t m_waiters = 0;     // auto reset: threads blocked in wait
    uint32_t m_grants = 0;      // auto reset: wake-ups handed out, never more than m_waiters
};

}  // namespace

NativeHandle createEvent(bool manualReset, bool initialState) {
    auto* event = new (std::nothrow) UnnamedEvent(manualReset, initialState);
    if (event && !event->valid()) {
        delete event;
        return nullptr;
    }
    return event;
}

bool setEvent(NativeHandle event) {
    return event && posix::fromHandle(event)->set();
}

bool resetEvent(NativeHandle event) {
    return event && posix::fromHandle(event)->reset();
}

WaitResult waitFor(NativeHandle handle, uint32_t timeoutMs) {
    return handle ? posix::fromHandle(handle)->wait(timeoutMs) : WaitResult::Failed;
}

}  // namespace corvane::platform
