// Creating and mapping named shared memory; a view never reaches past what the creator asked for.
#include "platform/linux/SharedMemory.h"

#include <sys/mman.h>
#include <sys/stat.h>

#include <cerrno>

namespace corvane::platform::linux_impl {

bool SharedMemory::open(const char* name, bool create, uint32_t size, const mode_t* permissions,
                        bool* alreadyExisted) {
    if (create && size == 0) {
        errno = EINVAL;
        return false;
    }
    return m_file.open(name, ObjectSpec{ObjectKind::SharedMemory, 0, size, false}, create,
                       permissions, alreadyExisted);
}

bool SharedMemory::openUnheld(const char* name) {
    return m_file.openUnheld(name, ObjectSpec{ObjectKind::SharedMemory, 0, 0, false});
}

void* SharedMemory::map(uint32_t size) const {
    struct stat status;
    if (size == 0 || size > m_file.dataSize()) {
        errno = EINVAL;
        return nullptr;
    }
    // The file, not the header alone, decides: a view past its end would fault on access.
    if (fstat(m_file.fd(), &status) != 0 ||
        status.st_size < static_cast<off_t>(kHeaderSize) + static_cast<off_t>(size)) {
        errno = EPROTO;
        return nullptr;
    }
    void* view = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, m_file.fd(),
                      static_cast<off_t>(kHeaderSize));
    if (view == MAP_FAILED) {
        return nullptr;
    }
    m_file.viewMade();
    return view;
}

bool SharedMemory::locate(uint32_t offset, uint32_t size, off_t* at) const {
    const uint64_t end = uint64_t{offset} + size;
    if (size == 0 || end > m_file.dataSize()) {
        errno = EINVAL;
        return false;
    }
    *at = static_cast<off_t>(kHeaderSize) + offset;
    return true;
}

bool SharedMemory::locateWithin(uint32_t offset, uint32_t size, off_t* at) const {
    if (!locate(offset, size, at)) {
        return false;
    }
    // Checked first so that a shrunk file fails a write rather than being grown back by it.
    struct stat status;
    if (fstat(m_file.fd(), &status) != 0) {
        return false;
    }
    if (status.st_size < *at + static_cast<off_t>(size)) {
        errno = EPROTO;
        return false;
    }
    return true;
}

bool SharedMemory::write(uint32_t offset, const void* bytes, uint32_t size) const {
    off_t at = 0;
    return locateWithin(offset, size, &at) && writeAt(m_file.fd(), bytes, size, at);
}

bool SharedMemory::read(uint32_t offset, void* bytes, uint32_t size) const {
    // No size check first: a read cannot grow the file, and one that meets its end fails (EPROTO).
    off_t at = 0;
    return locate(offset, size, &at) && readAt(m_file.fd(), bytes, size, at);
}

}  // namespace corvane::platform::linux_impl
