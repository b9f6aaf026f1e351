// A named shared-memory block backed by the paging file, and its one view.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/Handle.h"
#include "sync/ExclusiveLock.h"

namespace corvane {

class KvFileMapping {
  public:
    KvFileMapping() = default;
    // Owners unmap and close first; whatever they left is released here so nothing leaks.
    ~KvFileMapping();
    KvFileMapping(const KvFileMapping&) = delete;
    KvFileMapping& operator=(const KvFileMapping&) = delete;

    // -1: already open, or the system refused; 0: a new zero-filled block was made;
    // 1: a block of that name existed and is now open. There is no separate open: a peer's
    // block is opened by creating it with the agreed size and treating 0 as "not there".
    int32_t create(const char* name, uint32_t size);
    // A peer's block, only when it lives, used without keeping it alive (platform/PeerObjects.h):
    // 1 opened, -1 missing or refused. `size` is what the owner copies and maps; a copy past
    // what the block's creator gave fails.
    int32_t open(const char* name, uint32_t size);
    // Maps the whole block (the size given to create) read-write. An earlier view stays mapped
    // (its owner may still use it) until this object is destroyed.
    bool map();
    // Only while open and mapped; the view is forgotten whatever the system says.
    bool unmap();
    // Closes the handle; a mapped view stays mapped, so owners unmap first.
    void close();
    // Copy into or out of the block at `offset` while open, without the view: a block shrunk by
    // a hostile local user then fails the call instead of faulting (see NamedObjects.h). The
    // master reads and writes shared memory only this way.
    bool write(uint32_t offset, const void* bytes, uint32_t size);
    bool read(uint32_t offset, void* bytes, uint32_t size);

    // The mapped memory, read and written directly by the owner without this object's lock.
    uint8_t* view() const { return static_cast<uint8_t*>(m_view); }
    uint32_t size() const { return m_size; }
    bool isOpen() const { return m_bOpen; }

  private:
    void* m_view = nullptr;
    platform::UniqueHandle m_handle;
    uint32_t m_size = 0;
    bool m_bOpen = false;
    ExclusiveLock m_lock;

    uint32_t m_viewSize = 0;  // length of m_view, which may outlive a close and a new create
    struct View {
        void* address;
        uint32_t size;
    };
    std::vector<View> m_replacedViews;  // views a later map() took the place of
};

}  // namespace corvane
