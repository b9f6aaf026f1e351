// Threads through the C runtime, thread identifiers and TLS slots on Windows.
#include "platform/Thread.h"

#include <windows.h>
#include <process.h>

#include <new>

namespace corvane::platform {
namespace {

struct ThreadStart {
    ThreadProc proc;
    void* argument;
};

unsigned __stdcall threadEntry(void* raw) {
    const ThreadStart start = *static_cast<ThreadStart*>(raw);
    delete static_cast<ThreadStart*>(raw);
    return start.proc(start.argument);
}

}  // namespace

NativeHandle startThread(ThreadProc proc, void* argument, uint32_t* threadId) {
    auto* start = new (std::nothrow) ThreadStart{proc, argument};
    if (!start) {
        return nullptr;
    }
    unsigned id = 0;
    const uintptr_t handle = ::_beginthreadex(nullptr, 0, threadEntry, start, 0, &id);
    if (handle == 0) {
        delete start;
        return nullptr;
    }
    if (threadId) {
        *threadId = id;
    }
    return reinterpret_cast<NativeHandle>(handle);
}

uint32_t currentThreadId() {
    return ::GetCurrentThreadId();
}

void initThreadMessageQueue() {
    MSG message;
    ::PeekMessageA(&message, nullptr, 0, 0xFFFFFFFF, PM_NOREMOVE);
}

TlsIndex tlsAlloc() {
    const DWORD index = ::TlsAlloc();
    return index == TLS_OUT_OF_INDEXES ? kInvalidTlsIndex : index;
}

void* tlsGet(TlsIndex index) {
    return index == kInvalidTlsIndex ? nullptr : ::TlsGetValue(index);
}

bool tlsSet(TlsIndex index, void* value) {
    return index != kInvalidTlsIndex && ::TlsSetValue(index, value) != FALSE;
}

}  // namespace corvane::platform
