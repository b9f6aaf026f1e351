// Closing a POSIX handle destroys the object it points to.
#include "platform/Handle.h"

#include "platform/posix/PosixObject.h"

namespace corvane::platform {

void closeHandle(NativeHandle handle) {
    delete posix::fromHandle(handle);
}

}  // namespace corvane::platform
