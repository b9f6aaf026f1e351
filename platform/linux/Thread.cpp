// Threads on pthreads; identifiers are handed out by this layer so a starter knows its thread's.
#include "platform/Thread.h"

#include <pthread.h>

#include <atomic>
#include <memory>
#include <new>

#include "platform/linux/LinuxObject.h"

namespace corvane::platform {
namespace {

// Closing the handle detaches the thread; the thread itself runs on.
class ThreadObject final : public linux_impl::LinuxObject {
  public:
    // Detaches only a thread that `pthread_create` actually started; otherwise `m_thread` names no
    // thread.
    ~ThreadObject() override {
        if (m_started) {
            pthread_detach(m_thread);
        }
    }
    pthread_t m_thread{};
    bool m_started = false;
};

// Made on the heap by `startThread` and handed to the new thread, which copies it and frees it.
struct ThreadStart {
    ThreadProc proc;
    void* argument;
    uint32_t id;
};

// Zero means this thread has no identifier yet.
thread_local uint32_t t_threadId = 0;

// The counter wraps after 2^32 identifiers and skips zero, so zero always stays "none"; after a
// wrap, identifiers can repeat.
uint32_t nextThreadId() {
    static std::atomic<uint32_t> lastId{0};
    uint32_t id;
    do {
        id = lastId.fetch_add(1, std::memory_order_relaxed) + 1;
    } while (id == 0);
    return id;
}

void* threadEntry(void* raw) {
    // Copied before the delete so nothing reads the freed block afterwards.
    const ThreadStart start = *static_cast<ThreadStart*>(raw);
    delete static_cast<ThreadStart*>(raw);
    // Set before `proc` runs, so `currentThreadId` inside the thread returns the same value the
    // starter received.
    t_threadId = start.id;
    start.proc(start.argument);
    return nullptr;
}

}  // namespace

NativeHandle startThread(ThreadProc proc, void* argument, uint32_t* threadId) {
    std::unique_ptr<ThreadObject> thread(new (std::nothrow) ThreadObject);
    std::unique_ptr<ThreadStart> start(new (std::nothrow) ThreadStart{proc, argument, 0});
    if (!thread || !start) {
        return nullptr;
    }
    // Drawn before the thread exists, so both sides agree on it from the start; if creation fails,
    // the identifier is simply consumed.
    start->id = nextThreadId();
    const uint32_t id = start->id;
    // On failure both unique pointers free their objects, and `m_started` stays false, so the
    // destructor detaches nothing.
    if (pthread_create(&thread->m_thread, nullptr, threadEntry, start.get()) != 0) {
        return nullptr;
    }
    (void)start.release();  // the new thread frees it
    thread->m_started = true;
    if (threadId) {
        *threadId = id;
    }
    return thread.release();
}

// Threads not started through `startThread`, the main thread among them, get an identifier lazily
// on their first call.
uint32_t currentThreadId() {
    if (t_threadId == 0) {
        t_threadId = nextThreadId();
    }
    return t_threadId;
}

void initThreadMessageQueue() {}

TlsIndex tlsAlloc() {
    pthread_key_t key;
    // No destructor is registered, so values still stored at thread exit are not freed by this
    // layer.
    if (pthread_key_create(&key, nullptr) != 0) {
        return kInvalidTlsIndex;
    }
    return static_cast<TlsIndex>(key);
}

void* tlsGet(TlsIndex index) {
    return index == kInvalidTlsIndex ? nullptr
                                     : pthread_getspecific(static_cast<pthread_key_t>(index));
}

bool tlsSet(TlsIndex index, void* value) {
    return index != kInvalidTlsIndex &&
           pthread_setspecific(static_cast<pthread_key_t>(index), value) == 0;
}

}  // namespace corvane::platform
