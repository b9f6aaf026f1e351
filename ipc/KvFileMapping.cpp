// Named shared memory over the platform's named objects.
#include "ipc/KvFileMapping.h"

#include "platform/KvSecurityAttributes.h"
#include "platform/NamedObjects.h"
#include "platform/PeerObjects.h"
#include "sync/ScopedLock.h"

namespace corvane {

// Releases every view still mapped: those a later map() replaced, and the current one even after
// close(). Owners that unmapped leave m_view null, so nothing is unmapped twice.
KvFileMapping::~KvFileMapping() {
    for (const View& replaced : m_replacedViews) {
        platform::unmapSharedMemory(replaced.address, replaced.size);
    }
    if (m_view) {
        platform::unmapSharedMemory(m_view, m_viewSize);
    }
}

int32_t KvFileMapping::create(const char* name, uint32_t size) {
    ScopedLock guard(&m_lock);
    // Checking and setting m_bOpen under one lock keeps two threads from both opening this object.
    // A second create while open returns -1 and leaves the handle alone.
    if (m_bOpen) {
        return -1;
    }
    bool alreadyExisted = false;
    {
        // The system copies the descriptor, so it lives only across the call.
        const platform::KvSecurityAttributes security;
        platform::NativeHandle handle =
            platform::createSharedMemory(name, size, security.get(), &alreadyExisted);
        if (!handle) {
            return -1;
        }
        m_handle.reset(handle);
    }
    // The caller's size is stored even when the block already existed (result 1), so map() maps
    // what the caller asked for, not what the creator gave.
    m_size = size;
    m_bOpen = true;
    return alreadyExisted ? 1 : 0;
}

int32_t KvFileMapping::open(const char* name, uint32_t size) {
    ScopedLock guard(&m_lock);
    if (m_bOpen) {
        return -1;
    }
    platform::NativeHandle handle = platform::openPeerSharedMemory(name);
    if (!handle) {
        return -1;
    }
    m_handle.reset(handle);
    m_size = size;
    m_bOpen = true;
    return 1;
}

bool KvFileMapping::map() {
    ScopedLock guard(&m_lock);
    if (!m_bOpen) {
        return false;
    }
    void* view = platform::mapSharedMemory(m_handle.get(), m_size);
    if (!view) {
        return false;
    }
    // The old view is kept, not unmapped, because its owner may still read it. Two map() calls
    // leave two views mapped until destruction.
    if (m_view) {
        m_replacedViews.push_back(View{m_view, m_viewSize});
    }
    m_view = view;
    m_viewSize = m_size;
    return true;
}

bool KvFileMapping::unmap() {
    ScopedLock guard(&m_lock);
    if (!m_bOpen || !m_view) {
        return false;
    }
    const bool unmapped = platform::unmapSharedMemory(m_view, m_viewSize);
    // Forgotten even when the system call failed, so neither the destructor nor a retry unmaps the
    // same address again.
    m_view = nullptr;
    return unmapped;
}

bool KvFileMapping::write(uint32_t offset, const void* bytes, uint32_t size) {
    ScopedLock guard(&m_lock);
    return m_bOpen && platform::writeSharedMemory(m_handle.get(), offset, bytes, size);
}

bool KvFileMapping::read(uint32_t offset, void* bytes, uint32_t size) {
    ScopedLock guard(&m_lock);
    return m_bOpen && platform::readSharedMemory(m_handle.get(), offset, bytes, size);
}

void KvFileMapping::close() {
    ScopedLock guard(&m_lock);
    if (!m_bOpen) {
        return;
    }
    // Leaves m_view and m_viewSize untouched. A later create can change m_size, but the old view
    // is still unmapped with its own length.
    m_handle.reset();
    m_bOpen = false;
}

}  // namespace corvane
