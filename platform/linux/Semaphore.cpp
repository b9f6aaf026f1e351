// Unnamed counting semaphores as Linux objects.
#include "platform/Semaphore.h"

#include <new>

#include "platform/linux/LinuxObject.h"
#include "platform/linux/MonotonicCondition.h"

namespace corvane::platform {
namespace {

// A count kept between zero and m_maximum under one condition: release adds units and wakes
// waiters, and each successful wait takes one unit.
class CountingSemaphore final : public linux_impl::LinuxObject {
  public:
    CountingSemaphore(int32_t initialCount, int32_t maximumCount)
        : m_count(initialCount), m_maximum(maximumCount) {}

    bool valid() const { return m_condition.valid(); }

    bool release(int32_t count) {
        linux_impl::MonotonicCondition::Guard guard(m_condition);
        // Compared as a difference so the sum cannot overflow: with maximum 5 and count 3,
        // releasing 3 fails because only 2 are left, and nothing is added.
        if (count <= 0 || count > m_maximum - m_count) {
            return false;
        }
        m_count += count;
        // More than one unit may satisfy several waiters, so all are woken to test the count
        // again.
        if (count == 1) {
            m_condition.notifyOne();
        } else {
            m_condition.notifyAll();
        }
        return true;
    }

    WaitResult wait(uint32_t timeoutMs) override {
        linux_impl::MonotonicCondition::Guard guard(m_condition);
        // The guard is held across the wait and the decrement, so the unit taken is the one the
        // predicate saw.
        if (!m_condition.waitUntil([&] { return m_count > 0; }, timeoutMs)) {
            return WaitResult::Timeout;
        }
        --m_count;
        return WaitResult::Signaled;
    }

  private:
    linux_impl::MonotonicCondition m_condition;
    int32_t m_count;
    const int32_t m_maximum;
};

}  // namespace

NativeHandle createSemaphore(int32_t initialCount, int32_t maximumCount) {
    if (maximumCount <= 0 || initialCount < 0 || initialCount > maximumCount) {
        return nullptr;
    }
    auto* semaphore = new (std::nothrow) CountingSemaphore(initialCount, maximumCount);
    // A semaphore whose condition could not be set up is freed rather than returned.
    if (semaphore && !semaphore->valid()) {
        delete semaphore;
        return nullptr;
    }
    return semaphore;
}

bool releaseSemaphore(NativeHandle semaphore, int32_t count) {
    auto* object = dynamic_cast<CountingSemaphore*>(linux_impl::fromHandle(semaphore));
    return object && object->release(count);
}

}  // namespace corvane::platform
