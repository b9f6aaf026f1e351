// Machine-wide named objects shared with other processes: shared memory, mutexes and events.
//
// An object exists while at least one handle to it is open in any process; closing the last
// handle, or the death of its last holder, makes it vanish. Creating a name that exists opens
// the existing object and reports so.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/Event.h"
#include "platform/Handle.h"

namespace corvane::platform {

// `securityAttributes` is what KvSecurityAttributes::get returns (null: default security).
// On success `*alreadyExisted` tells an existing object (true) from a new one (false).

// Shared memory of `size` bytes; a new block reads as zeros. Null on failure.
NativeHandle createSharedMemory(const char* name, uint32_t size, const void* securityAttributes,
                                bool* alreadyExisted);
// Opens an existing block read and write, as a handle like createSharedMemory's. Null when no
// block of that name exists, or on failure.
NativeHandle openSharedMemory(const char* name);
// Maps `size` bytes from offset 0, read and write. Null on failure, including a `size` larger
// than the block's creator gave.
void* mapSharedMemory(NativeHandle mapping, uint32_t size);
bool unmapSharedMemory(void* view, uint32_t size);
// Copy `size` bytes into or out of the block at `offset`, without a view the caller could fault
// on: on Linux through the object's file, where a block someone shrank fails the call (EPROTO);
// on Windows through a short-lived view, since a section cannot shrink. False when the range is
// empty or passes the size the creator gave.
bool writeSharedMemory(NativeHandle mapping, uint32_t offset, const void* bytes, uint32_t size);
bool readSharedMemory(NativeHandle mapping, uint32_t offset, void* bytes, uint32_t size);

// A named mutex, not owned on creation; ownership is per thread. Acquire it with waitFor.
NativeHandle createNamedMutex(const char* name, const void* securityAttributes,
                              bool* alreadyExisted);
bool releaseMutex(NativeHandle mutex);

// Named events: peers create them; the master only opens them.
NativeHandle createNamedEvent(const char* name, bool manualReset, bool initialState,
                              const void* securityAttributes, bool* alreadyExisted);
// Full access, not inheritable. Null while no process holds the event.
NativeHandle openNamedEvent(const char* name);

// Waits until any of `count` events is signalled, for any count (also above 64).
// Returns the index of a signalled event, -1 on time-out, -2 on failure.
int waitForAny(const NativeHandle* events, size_t count, uint32_t timeoutMs);

// The system's error number of the last failed call on this thread (GetLastError / errno).
uint32_t lastError();
// Whether such an error number (lastError's, or launchProcess's) says that memory ran out.
bool isOutOfMemoryError(uint32_t error);

}  // namespace corvane::platform
