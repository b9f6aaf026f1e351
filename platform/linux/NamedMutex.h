// A named mutex: a robust, recursive, process-shared pthread mutex in its object file, owned per
// thread; an owner's death hands it to the next waiter as abandoned.
#pragma once

#include <sys/types.h>

#include <cstdint>

#include "platform/linux/LinuxObject.h"
#include "platform/linux/ObjectFile.h"

namespace corvane::platform::linux_impl {

class NamedMutex final : public LinuxObject {
  public:
    bool open(const char* name, const mode_t* permissions, bool* alreadyExisted);

    WaitResult wait(uint32_t timeoutMs) override;
    bool release();

  private:
    ObjectFile m_file;
};

}  // namespace corvane::platform::linux_impl
