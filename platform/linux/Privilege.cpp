// Process privileges: Linux has no token privileges to enable.
#include "platform/Privilege.h"

namespace corvane::platform {

void enableProcessPrivilege(const char*) {}

}  // namespace corvane::platform
