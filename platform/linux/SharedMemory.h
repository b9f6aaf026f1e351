// A named shared-memory block: the bytes after the first page of its object file.
#pragma once

#include <sys/types.h>

#include <cstdint>

#include "platform/linux/LinuxObject.h"
#include "platform/linux/ObjectFile.h"

namespace corvane::platform::linux_impl {

class SharedMemory final : public LinuxObject {
  public:
    // Without `create` only an existing block opens, and `size` is not used.
    bool open(const char* name, bool create, uint32_t size, const mode_t* permissions,
              bool* alreadyExisted);
    // A peer's living block, used without holding it (ObjectFile::openUnheld).
    bool openUnheld(const char* name);
    // A view of `size` bytes from offset 0, valid until unmapped even after the handle closes.
    void* map(uint32_t size) const;
    // Copies between the block at `offset` and `bytes` through the file, not a view: a file shrunk
    // by someone else fails the call (EPROTO) where a view would fault.
    bool write(uint32_t offset, const void* bytes, uint32_t size) const;
    bool read(uint32_t offset, void* bytes, uint32_t size) const;

  private:
    // The file's offset of block bytes [offset, offset + size) when they are within the block;
    // locateWithin also when the file still holds them all.
    bool locate(uint32_t offset, uint32_t size, off_t* at) const;
    bool locateWithin(uint32_t offset, uint32_t size, off_t* at) const;

    ObjectFile m_file;
};

}  // namespace corvane::platform::linux_impl
