// Enabling a privilege in the process token through the Windows security calls.
#include "platform/Privilege.h"

#include <windows.h>

#include "platform/Handle.h"

namespace corvane::platform {

// Reports nothing: when any step fails, the function just returns and the token is left as it was.
void enableProcessPrivilege(const char* name) {
    HANDLE rawToken = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY,
                            &rawToken)) {
        return;
    }
    UniqueHandle token(rawToken);
    TOKEN_PRIVILEGES privileges = {};
    privileges.PrivilegeCount = 1;
    privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    // An unknown privilege name stops here. Otherwise the privilege is enabled in the token, and a
    // privilege the token does not hold stays unavailable.
    if (!::LookupPrivilegeValueA(nullptr, name, &privileges.Privileges[0].Luid)) {
        return;
    }
    ::AdjustTokenPrivileges(token.get(), FALSE, &privileges, 0, nullptr, nullptr);
}

}  // namespace corvane::platform
