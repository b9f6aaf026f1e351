// A wait that watches an unnamed event through a descriptor, next to other descriptors in poll.
#pragma once

#include <cstdint>

#include "platform/Handle.h"
#include "platform/linux/UniqueFd.h"

namespace corvane::platform::linux_impl {

class UnnamedEvent;

// While it lives it counts as a thread waiting on the event, and its descriptor turns readable at
// every set of the event. Stays on the thread that made it.
class EventWatch {
  public:
    // valid() is false when `event` is no unnamed event or no descriptor could be had.
    explicit EventWatch(NativeHandle event);
    ~EventWatch();
    EventWatch(const EventWatch&) = delete;
    EventWatch& operator=(const EventWatch&) = delete;

    bool valid() const { return m_fd >= 0; }
    int fd() const { return m_fd; }

    // Empties the descriptor, then takes the event as waitFor would: true when this wait is
    // released by it (an auto-reset event is consumed then). Call it after every wake-up.
    bool take();

  private:
    friend class UnnamedEvent;

    UnnamedEvent* m_event = nullptr;
    int m_fd = -1;  // the event's own doorbell, or m_ownFd while another watch has that
    UniqueFd m_ownFd;
    uint64_t m_generation = 0;  // manual reset: the sets counted when the watch began
    EventWatch* m_next = nullptr;
};

}  // namespace corvane::platform::linux_impl
