// Unnamed kernel event owned by one object.
#pragma once

#include <cstdint>

#include "platform/Handle.h"

namespace corvane {

class SyncEvent {
  public:
    SyncEvent(bool autoReset, bool initialState);
    SyncEvent(const SyncEvent&) = delete;
    SyncEvent& operator=(const SyncEvent&) = delete;

    // False when the event could not be created; every other operation then fails.
    bool isValid() const { return static_cast<bool>(m_handle); }

    bool set();
    bool reset();
    // 0xFFFFFFFF waits without limit. Returns 1 when signalled, -1 on time-out, 0 otherwise.
    int wait(uint32_t timeoutMs);
    // For waits that watch this event together with other objects.
    platform::NativeHandle nativeHandle() const { return m_handle.get(); }

  private:
    platform::UniqueHandle m_handle;
};

}  // namespace corvane
