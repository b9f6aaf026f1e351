// Unnamed events, and the operations that reach every Linux event and mutex through its object.
#include "platform/Event.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <new>

#include "platform/linux/EventWatch.h"
#include "platform/linux/Futex.h"
#include "platform/linux/LinuxObject.h"
#include "platform/linux/MonotonicCondition.h"
#include "platform/linux/UniqueFd.h"

namespace corvane::platform {
namespace linux_impl {

// Behaves as a Windows event: setting a manual-reset event releases every thread waiting at that
// moment even if it is reset at once; setting an auto-reset event releases exactly one waiter,
// or stays signalled for the next wait when none is waiting. Watches (EventWatch) are waiters
// that sleep in poll instead of on the condition; every set rings their descriptors.
class UnnamedEvent final : public LinuxObject {
  public:
    UnnamedEvent(bool manualReset, bool initialState)
        : m_manualReset(manualReset), m_signaled(initialState) {}

    bool valid() const { return m_condition.valid(); }

    bool set() override {
        MonotonicCondition::Guard guard(m_condition);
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
        for (EventWatch* watch = m_watches; watch; watch = watch->m_next) {
            ring(watch->m_fd);
        }
        return true;
    }

    bool reset() override {
        MonotonicCondition::Guard guard(m_condition);
        m_signaled = false;
        return true;
    }

    WaitResult wait(uint32_t timeoutMs) override {
        MonotonicCondition::Guard guard(m_condition);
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

    // The event's doorbell is made once, on the first watch, and serves one watch at a time;
    // a watch beside it brings a descriptor of its own.
    bool beginWatch(EventWatch* watch) {
        MonotonicCondition::Guard guard(m_condition);
        if (!m_doorbellInUse) {
            if (!m_doorbell.valid()) {
                m_doorbell.reset(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
            }
            if (!m_doorbell.valid()) {
                return false;
            }
            m_doorbellInUse = true;
            watch->m_fd = m_doorbell.get();
        } else {
            watch->m_ownFd.reset(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
            if (!watch->m_ownFd.valid()) {
                return false;
            }
            watch->m_fd = watch->m_ownFd.get();
        }
        watch->m_generation = m_generation;
        watch->m_next = m_watches;
        m_watches = watch;
        if (!m_manualReset) {
            ++m_waiters;
        }
        return true;
    }

    bool takeWatched(const EventWatch& watch) {
        uint64_t rings;
        // Emptied before the state is read: a set after this read rings again, so none is lost.
        (void)!::read(watch.m_fd, &rings, sizeof(rings));
        MonotonicCondition::Guard guard(m_condition);
        if (m_signaled) {
            m_signaled = m_manualReset;
            return true;
        }
        if (m_manualReset) {
            return m_generation != watch.m_generation;
        }
        if (m_grants > 0) {
            --m_grants;
            return true;
        }
        return false;
    }

    void endWatch(EventWatch* watch) {
        MonotonicCondition::Guard guard(m_condition);
        for (EventWatch** link = &m_watches; *link; link = &(*link)->m_next) {
            if (*link == watch) {
                *link = watch->m_next;
                break;
            }
        }
        if (watch->m_fd == m_doorbell.get()) {
            m_doorbellInUse = false;
        }
        if (!m_manualReset) {
            --m_waiters;
            // A release handed to the waiters that this watch leaves without taking stays with
            // the event rather than being lost.
            if (m_grants > m_waiters) {
                --m_grants;
                m_signaled = true;
            }
        }
    }

  private:
    static void ring(int fd) {
        const uint64_t one = 1;
        (void)!::write(fd, &one, sizeof(one));
    }

    MonotonicCondition m_condition;
    const bool m_manualReset;
    bool m_signaled;
    uint64_t m_generation = 0;  // manual reset: counts the sets
    uint32_t m_waiters = 0;     // auto reset: threads blocked in wait, and watches
    uint32_t m_grants = 0;      // auto reset: wake-ups handed out, never more than m_waiters
    EventWatch* m_watches = nullptr;
    UniqueFd m_doorbell;
    bool m_doorbellInUse = false;
};

EventWatch::EventWatch(NativeHandle event) {
    auto* unnamed = event ? dynamic_cast<UnnamedEvent*>(fromHandle(event)) : nullptr;
    if (unnamed && unnamed->beginWatch(this)) {
        m_event = unnamed;
    } else {
        m_fd = -1;
        m_ownFd.reset();
    }
}

EventWatch::~EventWatch() {
    if (m_event) {
        m_event->endWatch(this);
    }
}

bool EventWatch::take() {
    return m_event && m_event->takeWatched(*this);
}

}  // namespace linux_impl

NativeHandle createEvent(bool manualReset, bool initialState) {
    auto* event = new (std::nothrow) linux_impl::UnnamedEvent(manualReset, initialState);
    if (event && !event->valid()) {
        delete event;
        return nullptr;
    }
    return static_cast<linux_impl::LinuxObject*>(event);
}

bool setEvent(NativeHandle event) {
    if (!event) {
        return false;
    }
    linux_impl::syncRelease(event);
    return linux_impl::fromHandle(event)->set();
}

bool resetEvent(NativeHandle event) {
    return event && linux_impl::fromHandle(event)->reset();
}

WaitResult waitFor(NativeHandle handle, uint32_t timeoutMs) {
    const WaitResult result =
        handle ? linux_impl::fromHandle(handle)->wait(timeoutMs) : WaitResult::Failed;
    if (result == WaitResult::Signaled || result == WaitResult::Abandoned) {
        linux_impl::syncAcquire(handle);
    }
    return result;
}

}  // namespace corvane::platform
