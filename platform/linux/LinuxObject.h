// Base of every object a Linux NativeHandle points to.
#pragma once

#include <cstdint>

#include "platform/Event.h"

namespace corvane::platform::linux_impl {

class LinuxObject {
  public:
    virtual ~LinuxObject() = default;
    // Events and mutexes override what applies to them; the rest fail.
    virtual bool set() { return false; }
    virtual bool reset() { return false; }
    virtual WaitResult wait(uint32_t /*timeoutMs*/) { return WaitResult::Failed; }
};

inline LinuxObject* fromHandle(NativeHandle handle) {
    return static_cast<LinuxObject*>(handle);
}

}  // namespace corvane::platform::linux_impl
