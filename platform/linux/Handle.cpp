// Closing a Linux handle destroys the object it points to.
#include "platform/Handle.h"

#include "platform/linux/LinuxObject.h"

namespace corvane::platform {

void closeHandle(NativeHandle handle) {
    delete linux_impl::fromHandle(handle);
}

}  // namespace corvane::platform
