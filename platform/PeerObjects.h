// A peer's named objects used for a moment without holding them.
//
// The master uses an accessor's objects within one call and must never keep them alive. On
// Linux these handles take no life lock: the object ends with its last holder even while such a
// handle is open, and closing one removes nothing. Events set, reset and wait, and shared memory
// copies, work as through any handle while the peer holds the object. Linux also keeps each such
// object's file open after its handle closes, so that the next open of an object that still lives
// costs one lock test; a kept file keeps nothing alive either. On Windows every handle keeps its
// object, so these are ordinary handles and nothing is kept.
#pragma once

#include "platform/Handle.h"

namespace corvane::platform {

// Null when no such object lives (or on failure).
NativeHandle openPeerEvent(const char* name);
NativeHandle openPeerSharedMemory(const char* name);

// Closes whatever was kept of peers' objects; handles still open keep theirs until they close.
void forgetPeerObjects();

}  // namespace corvane::platform
