// A peer's named objects used for a moment without holding them.
//
// The master uses an accessor's objects within one call and must never keep them alive. On
// Linux these handles take no life lock: the object ends with its last holder even while such a
// handle is open, and closing one removes nothing. Events set, reset and wait, and shared memory
// copies, work as through any handle while the peer holds the object. On Windows every handle
// keeps its object, so these are ordinary handles.
#pragma once

#include "platform/Handle.h"

namespace corvane::platform {

// Null when no such object lives (or on failure).
NativeHandle openPeerEvent(const char* name);
NativeHandle openPeerSharedMemory(const char* name);

}  // namespace corvane::platform
