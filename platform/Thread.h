// Threads, thread identifiers and thread-local storage slots.
#pragma once

#include <cstdint>

#include "platform/Handle.h"

namespace corvane::platform {

using ThreadProc = uint32_t (*)(void* argument);

// Starts `proc(argument)` on a new thread at once. Returns the thread's handle, whose closing
// does not stop the thread, and stores its identifier in `*threadId`. Null on failure.
NativeHandle startThread(ThreadProc proc, void* argument, uint32_t* threadId);

// Never 0; equal to what startThread stored for the same thread.
uint32_t currentThreadId();

// Gives the calling thread a message queue (Windows); nothing elsewhere.
void initThreadMessageQueue();

// Process-wide slots holding one pointer per thread, null until set on that thread.
using TlsIndex = uint32_t;
constexpr TlsIndex kInvalidTlsIndex = 0xFFFFFFFF;
TlsIndex tlsAlloc();
void* tlsGet(TlsIndex index);
bool tlsSet(TlsIndex index, void* value);

}  // namespace corvane::platform
