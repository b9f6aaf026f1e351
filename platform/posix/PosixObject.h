// Base of every object a POSIX NativeHandle points to.
#pragma once

#include <cstdint>

#include "platform/Event.h"

namespace corvane::platform::posix {

class PosixObject {
  public:
    virtual ~PosixObject() = default;
    // Events and mutexes override what applies to them; the rest fail.
    virtual bool set() { return false; }
    virtual bool reset() { return false; }
    virtual WaitResult wait(uint32_t /*timeoutMs*/) { return WaitResult::Failed; }
};

inline PosixObject* fromHandle(NativeHandle handle) {
    return static_cast<PosixObject*>(handle);
}

}  // namespace corvane::platform::posix
