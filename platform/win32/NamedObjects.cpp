// Named shared memory, mutexes and events of the Windows kernel, and the wait on many events.
#include "platform/NamedObjects.h"
#include "platform/PeerObjects.h"

#include <windows.h>

#include <atomic>
#include <climits>
#include <cstdint>
#include <cstring>
#include <vector>

namespace corvane::platform {

namespace {

LPSECURITY_ATTRIBUTES attributesOf(const void* securityAttributes) {
    return const_cast<LPSECURITY_ATTRIBUTES>(
        static_cast<const SECURITY_ATTRIBUTES*>(securityAttributes));
}

// The error must be read right after the create call, before anything else can change it.
NativeHandle withExistence(HANDLE handle, bool* alreadyExisted) {
    const bool existed = handle && GetLastError() == ERROR_ALREADY_EXISTS;
    if (handle && alreadyExisted) {
        *alreadyExisted = existed;
    }
    return handle;
}

}  // namespace

NativeHandle createSharedMemory(const char* name, uint32_t size, const void* securityAttributes,
                                bool* alreadyExisted) {
    return withExistence(CreateFileMappingA(INVALID_HANDLE_VALUE, attributesOf(securityAttributes),
                                            PAGE_READWRITE, 0, size, name),
                         alreadyExisted);
}

NativeHandle openSharedMemory(const char* name) {
    return OpenFileMappingA(FILE_MAP_READ | FILE_MAP_WRITE, FALSE, name);
}

// A Windows handle always keeps its object; the names only say what the caller needs.
NativeHandle openPeerSharedMemory(const char* name) {
    return openSharedMemory(name);
}

NativeHandle openPeerEvent(const char* name) {
    return openNamedEvent(name);
}

void forgetPeerObjects() {}

void* mapSharedMemory(NativeHandle mapping, uint32_t size) {
    if (!mapping) {
        return nullptr;
    }
    return MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, size);
}

bool unmapSharedMemory(void* view, uint32_t /*size*/) {
    return view && UnmapViewOfFile(view) != FALSE;
}

namespace {

// A view of [0, offset + size) for one copy; the section is never shorter than its creator made
// it, so the copy cannot fault, and a range past its end fails the mapping.
void* viewFor(NativeHandle mapping, uint32_t offset, uint32_t size, const void* bytes,
              DWORD access) {
    const uint64_t end = uint64_t{offset} + size;
    if (!mapping || !bytes || size == 0 || end > 0xFFFFFFFFu) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return MapViewOfFile(mapping, access, 0, 0, static_cast<SIZE_T>(end));
}

}  // namespace

bool writeSharedMemory(NativeHandle mapping, uint32_t offset, const void* bytes, uint32_t size) {
    void* view = viewFor(mapping, offset, size, bytes, FILE_MAP_WRITE);
    if (!view) {
        return false;
    }
    std::memcpy(static_cast<char*>(view) + offset, bytes, size);
    return UnmapViewOfFile(view) != FALSE;
}

bool readSharedMemory(NativeHandle mapping, uint32_t offset, void* bytes, uint32_t size) {
    void* view = viewFor(mapping, offset, size, bytes, FILE_MAP_READ);
    if (!view) {
        return false;
    }
    std::memcpy(bytes, static_cast<const char*>(view) + offset, size);
    return UnmapViewOfFile(view) != FALSE;
}

NativeHandle createNamedMutex(const char* name, const void* securityAttributes,
                              bool* alreadyExisted) {
    return withExistence(CreateMutexA(attributesOf(securityAttributes), FALSE, name),
                         alreadyExisted);
}

bool releaseMutex(NativeHandle mutex) {
    return mutex && ReleaseMutex(mutex) != FALSE;
}

NativeHandle createNamedEvent(const char* name, bool manualReset, bool initialState,
                              const void* securityAttributes, bool* alreadyExisted) {
    return withExistence(CreateEventA(attributesOf(securityAttributes), manualReset ? TRUE : FALSE,
                                      initialState ? TRUE : FALSE, name),
                         alreadyExisted);
}

NativeHandle openNamedEvent(const char* name) {
    return OpenEventA(EVENT_ALL_ACCESS, FALSE, name);
}

uint32_t lastError() {
    return GetLastError();
}

bool isOutOfMemoryError(uint32_t error) {
    return error == ERROR_NOT_ENOUGH_MEMORY || error == ERROR_OUTOFMEMORY;
}

// ---- waiting on any number of events ----
//
// One WaitForMultipleObjects covers at most 64 handles. Beyond that the calling thread watches the
// first group itself and helper threads watch the others, so every event is watched for the whole
// wait. The first waiter to see an event claims the result; a waiter that consumed an
// auto-reset event after another one claimed sets it again, so no signal is lost.

namespace {

constexpr int kTimedOut = -1;
constexpr int kFailed = -2;
constexpr int kUnclaimed = INT_MIN;
// A group plus one extra handle (the done or cancel event) fills one wait.
constexpr size_t kGroupSize = MAXIMUM_WAIT_OBJECTS - 1;

struct SharedWait {
    std::atomic<int> result{kUnclaimed};
    HANDLE done = nullptr;    // set by a helper that claimed the result
    HANDLE cancel = nullptr;  // set by the caller when it returns
    bool claim(int value) {
        int expected = kUnclaimed;
        return result.compare_exchange_strong(expected, value);
    }
};

// Outcome of one WaitForMultipleObjects over `count` group handles followed by one extra handle.
enum class GroupOutcome { Event, Extra, TimedOut, Failed };

GroupOutcome waitGroup(const HANDLE* group, size_t count, HANDLE extra, DWORD timeoutMs,
                       size_t* index) {
    HANDLE handles[MAXIMUM_WAIT_OBJECTS];
    for (size_t i = 0; i < count; ++i) {
        handles[i] = group[i];
    }
    handles[count] = extra;
    const DWORD n = static_cast<DWORD>(count) + 1;
    const DWORD r = WaitForMultipleObjects(n, handles, FALSE, timeoutMs);
    if (r < WAIT_OBJECT_0 + count) {
        *index = r - WAIT_OBJECT_0;
        return GroupOutcome::Event;
    }
    if (r >= WAIT_ABANDONED_0 && r < WAIT_ABANDONED_0 + count) {
        *index = r - WAIT_ABANDONED_0;
        return GroupOutcome::Event;
    }
    if (r == WAIT_OBJECT_0 + count) {
        return GroupOutcome::Extra;
    }
    return r == WAIT_TIMEOUT ? GroupOutcome::TimedOut : GroupOutcome::Failed;
}

struct HelperWait {
    const HANDLE* group;
    size_t count;
    size_t firstIndex;
    SharedWait* shared;
};

DWORD WINAPI helperWait(void* argument) {
    const HelperWait& work = *static_cast<HelperWait*>(argument);
    size_t index = 0;
    switch (waitGroup(work.group, work.count, work.shared->cancel, INFINITE, &index)) {
        case GroupOutcome::Event:
            if (work.shared->claim(static_cast<int>(work.firstIndex + index))) {
                SetEvent(work.shared->done);
            } else {
                SetEvent(work.group[index]);
            }
            break;
        case GroupOutcome::Failed:
            if (work.shared->claim(kFailed)) {
                SetEvent(work.shared->done);
            }
            break;
        default:
            break;  // cancelled
    }
    return 0;
}

// Owns the helper threads and the two events; on every way out it cancels the helpers and waits
// for them, since they read the caller's arrays.
class HelperSet {
  public:
    explicit HelperSet(SharedWait* shared) : m_shared(shared) {}
    ~HelperSet() {
        if (m_shared->cancel) {
            SetEvent(m_shared->cancel);
        }
        for (HANDLE thread : m_threads) {
            WaitForSingleObject(thread, INFINITE);
            CloseHandle(thread);
        }
        if (m_shared->cancel) {
            CloseHandle(m_shared->cancel);
        }
        if (m_shared->done) {
            CloseHandle(m_shared->done);
        }
    }
    HelperSet(const HelperSet&) = delete;
    HelperSet& operator=(const HelperSet&) = delete;

    bool start(const HANDLE* events, size_t count) {
        m_shared->done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        m_shared->cancel = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        if (!m_shared->done || !m_shared->cancel) {
            return false;
        }
        const size_t helpers = (count - 1) / kGroupSize;  // the caller watches the first group
        m_work.reserve(helpers);
        m_threads.reserve(helpers);
        for (size_t first = kGroupSize; first < count; first += kGroupSize) {
            const size_t n = count - first < kGroupSize ? count - first : kGroupSize;
            m_work.push_back(HelperWait{events + first, n, first, m_shared});
            HANDLE thread = CreateThread(nullptr, 64 * 1024, helperWait, &m_work.back(),
                                         STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
            if (!thread) {
                return false;
            }
            m_threads.push_back(thread);
        }
        return true;
    }

  private:
    SharedWait* m_shared;
    std::vector<HelperWait> m_work;  // reserved up front: threads hold pointers into it
    std::vector<HANDLE> m_threads;
};

int waitForMany(const HANDLE* events, size_t count, DWORD timeoutMs) {
    SharedWait shared;
    bool timedOut = false;
    {
        HelperSet helpers(&shared);
        if (!helpers.start(events, count)) {
            // Helpers that did start may already have consumed an event: they set it again.
            shared.claim(kFailed);
        } else {
            size_t index = 0;
            switch (waitGroup(events, kGroupSize, shared.done, timeoutMs, &index)) {
                case GroupOutcome::Event:
                    if (!shared.claim(static_cast<int>(index))) {
                        SetEvent(events[index]);
                    }
                    break;
                case GroupOutcome::Extra:
                    break;
                case GroupOutcome::TimedOut:
                    // No verdict yet: a cancelled helper still takes an event of its group that
                    // is set, so a short or zero wait sees every group, not only the first.
                    timedOut = true;
                    break;
                case GroupOutcome::Failed:
                    shared.claim(kFailed);
                    break;
            }
        }
    }  // helpers cancelled and joined: the result cannot change any more
    const int result = shared.result.load();
    if (result != kUnclaimed) {
        return result;
    }
    return timedOut ? kTimedOut : kFailed;
}

}  // namespace

int waitForAny(const NativeHandle* events, size_t count, uint32_t timeoutMs) {
    if (!events || count == 0 || count > static_cast<size_t>(INT_MAX)) {
        return kFailed;
    }
    if (count <= MAXIMUM_WAIT_OBJECTS) {
        const DWORD r = WaitForMultipleObjects(static_cast<DWORD>(count), events, FALSE, timeoutMs);
        if (r < WAIT_OBJECT_0 + count) {
            return static_cast<int>(r - WAIT_OBJECT_0);
        }
        if (r >= WAIT_ABANDONED_0 && r < WAIT_ABANDONED_0 + count) {
            return static_cast<int>(r - WAIT_ABANDONED_0);
        }
        return r == WAIT_TIMEOUT ? kTimedOut : kFailed;
    }
    return waitForMany(events, count, timeoutMs);
}

}  // namespace corvane::platform
