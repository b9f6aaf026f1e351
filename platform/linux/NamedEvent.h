// A named event: one futex word in its object file, shared by every process that opened it.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>

#include "platform/linux/LinuxObject.h"
#include "platform/linux/ObjectFile.h"

namespace corvane::platform::linux_impl {

class NamedEvent final : public LinuxObject {
  public:
    bool open(const char* name, bool create, bool manualReset, bool initialState,
              const mode_t* permissions, bool* alreadyExisted);
    // A peer's living event, used without holding it (ObjectFile::openUnheld).
    bool openUnheld(const char* name);

    bool set() override;
    bool reset() override;
    WaitResult wait(uint32_t timeoutMs) override;

    const std::atomic<uint32_t>* word() const { return &m_file.header()->eventState; }
    uint32_t read() const { return word()->load(std::memory_order_acquire); }

    // Takes the event if it is signalled or, for a manual-reset event, was set since `*seen` was
    // read (a set followed at once by a reset still releases those already waiting). Otherwise
    // stores the current word in `*seen`, the value to sleep on.
    bool take(uint32_t* seen);

  private:
    bool manualReset() const { return (m_file.header()->flags & kManualResetFlag) != 0; }

    ObjectFile m_file;
};

}  // namespace corvane::platform::linux_impl
