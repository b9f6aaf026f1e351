// Objects readable and writable by every local user, the analogue of an access list for Everyone.
#include "platform/KvSecurityAttributes.h"

#include <new>

#include "platform/linux/SecurityAttributes.h"

namespace corvane::platform {

KvSecurityAttributes::KvSecurityAttributes() {
    static_assert(sizeof(linux_impl::SecurityAttributes) <= sizeof(m_storage), "attributes fit");
    new (m_storage) linux_impl::SecurityAttributes{linux_impl::SecurityAttributes::kMagic, 0666};
}

KvSecurityAttributes::~KvSecurityAttributes() = default;

const void* KvSecurityAttributes::get() const {
    return m_storage;
}

}  // namespace corvane::platform
