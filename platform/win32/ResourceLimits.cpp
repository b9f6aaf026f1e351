// Windows: handles have no per-process soft limit to raise.
#include "platform/ResourceLimits.h"

namespace corvane::platform {

bool raiseDescriptorLimit() {
    return true;
}

}  // namespace corvane::platform
