// Enabling a privilege in the process's own access token.
#pragma once

namespace corvane::platform {

// Best effort: any failure is ignored. Where the system has no such privileges it does nothing.
void enableProcessPrivilege(const char* name);

}  // namespace corvane::platform
