// Base of an object that runs one of its operations on a thread of its own.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "platform/Handle.h"
#include "sync/SyncEvent.h"
#include "sync/ThreadId.h"

namespace corvane {

// The owner derives from WorkerThread and passes itself and its loop operation:
//   MonitorCtrl() : WorkerThread(this, &bodyOf<MonitorCtrl, &MonitorCtrl::loop>, 0) {}
// The owner must join the thread before destroying itself from any other thread; destroying it
// from inside the body is allowed.
class WorkerThread {
  public:
    using Body = void (*)(void* target, uint32_t argument);

    WorkerThread(void* target, Body body, uint32_t argument);
    ~WorkerThread();
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;

    // Returns once the thread is alive; true if it runs or was already running.
    bool start();
    // Waits for the body's end, woken by it. True at once when called from the worker thread
    // itself, or when a run has ended that no join has seen yet; false at once when there is
    // nothing to wait for (never started, or already joined), and after `timeoutMs` otherwise.
    bool join(uint32_t timeoutMs);
    bool isRunning() const { return running.load(std::memory_order_acquire); }

    template <class Owner, void (Owner::*Method)(uint32_t)>
    static void bodyOf(void* target, uint32_t argument) {
        (static_cast<Owner*>(target)->*Method)(argument);
    }

  private:
    static uint32_t threadProc(void* self);

    platform::NativeHandle threadHandle = nullptr;
    ThreadId threadId;
    void* target;
    uint32_t argument;
    Body body;
    std::unique_ptr<SyncEvent> goEvent;
    std::unique_ptr<SyncEvent> startedEvent;
    // Set by the worker after its last write to the object; shared, since the joiner may destroy
    // the object, and with it this member, before the worker has set it.
    std::shared_ptr<SyncEvent> endedEvent;
    // Cleared by the worker as its very last write: a joiner may then destroy the owner.
    std::atomic<bool> running{false};
    // Set by a successful start, cleared by the join that sees the run's end: a body that ended
    // before its join was called still counts as joined.
    std::atomic<bool> awaitingJoin{false};
};

}  // namespace corvane
