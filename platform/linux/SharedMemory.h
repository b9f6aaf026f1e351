// A named shared-memory block: the bytes after the first page of its object file.
#pragma once

#include <sys/types.h>

#include <cstdint>

#include "platform/linux/LinuxObject.h"
#include "platform/linux/ObjectFile.h"

namespace corvane::platform::linux_impl {

class SharedMemory final : public LinuxObject {
  public:
    bool open(const char* name, uint32_t size, const mode_t* permissions, bool* alreadyExisted);
    // A view of `size` bytes from offset 0, valid until unmapped even after the handle closes.
    void* map(uint32_t size) const;

  private:
    ObjectFile m_file;
};

}  // namespace corvane::platform::linux_impl
