// A named mutex: a robust, recursive, process-shared pthread mutex in its object file, owned per
// thread; an owner's death hands it to the next waiter as abandoned.
#pragma once

#include <sys/types.h>

#include <cstdint>

#include "platform/posix/ObjectFile.h"
#include "platform/posix/PosixObject.h"

namespace corvane::platform::posix {

class NamedMutex final : public PosixObject {
  public:
    bool open(const char* name, const mode_t* permissions, bool* alreadyExisted);

    WaitResult wait(uint32_t timeoutMs) override;
    bool release();

  private:
    ObjectFile m_file;
};

}  // namespace corvane::platform::posix
