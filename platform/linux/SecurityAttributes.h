// What KvSecurityAttributes holds on Linux: the permission bits given to new named objects.
#pragma once

#include <sys/types.h>

#include <cstdint>

namespace corvane::platform::linux_impl {

struct SecurityAttributes {
    static constexpr uint32_t kMagic = 0x41535643;  // "CVSA"
    uint32_t magic;
    mode_t permissions;
};

// The permissions carried by `attributes`, or null for the process's defaults (0666 less umask).
inline const mode_t* permissionsOf(const void* attributes) {
    const auto* given = static_cast<const SecurityAttributes*>(attributes);
    return given && given->magic == SecurityAttributes::kMagic ? &given->permissions : nullptr;
}

}  // namespace corvane::platform::linux_impl
