// Security attributes that let processes of every local user open the named objects we create.
#pragma once

#include <cstddef>

namespace corvane::platform {

// Built on the stack right before an object is created and dropped right after: the system keeps
// its own copy. On Windows an access list granting Everyone full access; on Linux the objects'
// permission bits. get() is null when building failed: creation then goes on with defaults.
class KvSecurityAttributes {
  public:
    KvSecurityAttributes();
    ~KvSecurityAttributes();  // NOLINT(performance-trivially-destructible): not on Windows
    KvSecurityAttributes(const KvSecurityAttributes&) = delete;
    KvSecurityAttributes& operator=(const KvSecurityAttributes&) = delete;

    const void* get() const;

  private:
    alignas(void*) unsigned char m_storage[96];  // SECURITY_ATTRIBUTES, descriptor and list
};

}  // namespace corvane::platform
