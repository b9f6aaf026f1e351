// Worker thread with a two-event start handshake, a join woken by the end, self-destruction
// support.
#include "sync/WorkerThread.h"

#include <cstdlib>
#include <new>

#include "platform/Event.h"
#include "platform/Thread.h"
#include "platform/Time.h"

namespace corvane {
namespace {

// Set to kDestroyedMark on a worker thread that destroyed its own owner. Allocated while the
// library loads, before any thread can start, and never freed.
const platform::TlsIndex g_destroyedByOwnThread = platform::tlsAlloc();
void* const kDestroyedMark = reinterpret_cast<void*>(1);

}  // namespace

WorkerThread::WorkerThread(void* target, Body body, uint32_t argument)
    : target(target), argument(argument), body(body) {}

WorkerThread::~WorkerThread() {
    goEvent.reset();
    startedEvent.reset();
    if (threadId == ThreadId::currentThreadId()) {
        platform::closeHandle(threadHandle);
        threadHandle = nullptr;
        platform::tlsSet(g_destroyedByOwnThread, kDestroyedMark);
    }
}

bool WorkerThread::start() {
    if (running.load(std::memory_order_acquire)) {
        return true;
    }
    // Without the slot an owner destroyed by its own thread would be written to after its end.
    if (g_destroyedByOwnThread == platform::kInvalidTlsIndex) {
        return false;
    }
    std::unique_ptr<SyncEvent> go(new (std::nothrow) SyncEvent(true, false));
    std::unique_ptr<SyncEvent> started(new (std::nothrow) SyncEvent(true, false));
    // An event that failed to come into being would break the handshake below.
    if (!go || !started || !go->isValid() || !started->isValid()) {
        return false;
    }
    std::shared_ptr<SyncEvent> ended;
    try {
        ended = std::make_shared<SyncEvent>(false, false);
    } catch (const std::bad_alloc&) {
        return false;
    }
    if (!ended->isValid()) {
        return false;
    }
    goEvent = std::move(go);
    startedEvent = std::move(started);
    endedEvent = std::move(ended);

    uint32_t id = 0;
    threadHandle = platform::startThread(&WorkerThread::threadProc, this, &id);
    if (!threadHandle) {
        goEvent.reset();
        startedEvent.reset();
        return false;
    }
    threadId = ThreadId(id);
    awaitingJoin.store(true, std::memory_order_relaxed);
    running.store(true, std::memory_order_release);

    startedEvent->wait(platform::kWaitInfinite);
    startedEvent.reset();
    goEvent->set();
    return true;
}

uint32_t WorkerThread::threadProc(void* raw) {
    auto* self = static_cast<WorkerThread*>(raw);
    // Outlives the object, which a joiner may destroy as soon as `running` is clear.
    const std::shared_ptr<SyncEvent> ended = self->endedEvent;
    platform::initThreadMessageQueue();
    std::srand(platform::tickCount());
    self->startedEvent->set();
    self->goEvent->wait(platform::kWaitInfinite);
    self->goEvent.reset();

    // The last net of every thread body: an exception that got this far ends the run, never the
    // process. Each body handles its own failures; this one cannot log, being below the log.
    try {
        self->body(self->target, self->argument);
    } catch (...) {
    }

    if (platform::tlsGet(g_destroyedByOwnThread) == kDestroyedMark) {
        return 0;  // the body destroyed the owner: self is gone
    }
    platform::closeHandle(self->threadHandle);
    self->threadHandle = nullptr;
    self->threadId.reset();
    // Last write to the object: from here a joiner may destroy it.
    self->running.store(false, std::memory_order_release);
    ended->set();
    return 0;
}

bool WorkerThread::join(uint32_t timeoutMs) {
    if (!running.load(std::memory_order_acquire)) {
        return awaitingJoin.exchange(false, std::memory_order_relaxed);
    }
    if (ThreadId::currentThreadId() == threadId) {
        return true;
    }
    const std::shared_ptr<SyncEvent> ended = endedEvent;
    if (ended->wait(timeoutMs) != 1 || running.load(std::memory_order_acquire)) {
        return false;
    }
    awaitingJoin.store(false, std::memory_order_relaxed);
    return true;
}

}  // namespace corvane
