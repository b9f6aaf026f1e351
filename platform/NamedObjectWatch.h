// Waiting for a named object that another process is about to make.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/Handle.h"

namespace corvane::platform {

// Armed on construction for one object name, of any kind. waitForObject returns as soon as the
// object may be there to open: Linux is told by the kernel when the object's file is made and
// sized (an inotify watch on the object directory, close-on-exec); Windows, which has no such
// notice for named objects, looks again every few milliseconds. An object made before arming is
// seen on the first call. The caller opens the object itself and calls again when that fails;
// the same file is then offered again after a few milliseconds (the open may have failed for
// want of memory), a new one at once.
class NamedObjectWatch {
  public:
    explicit NamedObjectWatch(const char* name);
    ~NamedObjectWatch();
    NamedObjectWatch(const NamedObjectWatch&) = delete;
    NamedObjectWatch& operator=(const NamedObjectWatch&) = delete;

    // True when it is worth trying to open the object now, false once `timeoutMs` passed first
    // or, given a `process` (a handle from launchProcess), once that process has ended: whoever
    // was to make the object is gone. The object may still have been made just before the end.
    bool waitForObject(uint32_t timeoutMs, NativeHandle process = nullptr);
    // Whether the kernel tells of the object (false: looking in short steps).
    bool notified() const { return m_state != nullptr; }

  private:
    struct State;
    std::unique_ptr<State> m_state;
    bool m_looked = false;
};

}  // namespace corvane::platform
