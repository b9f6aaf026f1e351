// Creating and mapping named shared memory; a view never reaches past what the creator asked for.
#include "platform/linux/SharedMemory.h"

#include <sys/mman.h>
#include <sys/stat.h>

#include <cerrno>

namespace corvane::platform::linux_impl {

bool SharedMemory::open(const char* name, uint32_t size, const mode_t* permissions,
                        bool* alreadyExisted) {
    if (size == 0) {
        errno = EINVAL;
        return false;
    }
    return m_file.open(name, ObjectSpec{ObjectKind::SharedMemory, 0, size, false}, true,
                       permissions, alreadyExisted);
}

void* SharedMemory::map(uint32_t size) const {
    struct stat status;
    if (size == 0 || size > m_file.header()->size) {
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
    return view == MAP_FAILED ? nullptr : view;
}

}  // namespace corvane::platform::linux_impl
