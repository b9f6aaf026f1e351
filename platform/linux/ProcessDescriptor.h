// The pidfd behind a process handle, for waits that poll it beside other descriptors.
#pragma once

#include "platform/Handle.h"

namespace corvane::platform::linux_impl {

// The process's pidfd (readable once it has ended), owned by the handle; -1 for a handle that is
// no process of this layer.
int processDescriptor(NativeHandle process);

}  // namespace corvane::platform::linux_impl
