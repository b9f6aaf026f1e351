// Objects readable and writable by every local user, the analogue of an access list for Everyone.
#include "platform/KvSecurityAttributes.h"

#include <new>

#include "platform/posix/SecurityAttributes.h"

namespace corvane::platform {

KvSecurityAttributes::KvSecurityAttributes() {
    static_assert(sizeof(posix::SecurityAttributes) <= sizeof(m_storage), "attributes fit");
    new (m_storage) posix::SecurityAttributes{posix::SecurityAttributes::kMagic, 0666};
}

KvSecurityAttributes::~KvSecurityAttributes() = default;

const void* KvSecurityAttributes::get() const {
    return m_storage;
}

}  // namespace corvane::platform
