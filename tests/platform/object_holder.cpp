// Test helper: runs the steps on its command line in order, keeping every object it created open
// until it ends. Exit code 0 when all steps ran, 100 + n when step n failed.
//
//   memory NAME SIZE BYTE   create shared memory, map it, fill it with BYTE
//   event NAME              create an auto-reset event
//   lock NAME               create a mutex and acquire it
//   set NAME                open an existing event and set it
//   await NAME              open an existing event and wait until it is set
//   exit CODE               end at once with CODE, releasing and closing nothing
//   hang                    wait until killed
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/Event.h"
#include "platform/Handle.h"
#include "platform/KvSecurityAttributes.h"
#include "platform/NamedObjects.h"

using namespace corvane::platform;

namespace {

struct Holder {
    std::vector<UniqueHandle> handles;
    bool keep(NativeHandle handle) {
        if (!handle) {
            return false;
        }
        handles.emplace_back(handle);
        return true;
    }
};

bool openAndSet(const char* name) {
    UniqueHandle event(openNamedEvent(name));
    return event && setEvent(event.get());
}

bool openAndWait(const char* name) {
    UniqueHandle event(openNamedEvent(name));
    return event && waitFor(event.get(), kWaitInfinite) == WaitResult::Signaled;
}

}  // namespace

int main(int argc, char** argv) {
    Holder held;
    int step = 0;
    for (int i = 1; i < argc; ++step) {
        const char* command = argv[i++];
        const int left = argc - i;
        bool ok = false;
        KvSecurityAttributes security;
        bool existed = false;
        if (std::strcmp(command, "memory") == 0 && left >= 3) {
            const char* name = argv[i];
            const auto size = static_cast<uint32_t>(std::strtoul(argv[i + 1], nullptr, 10));
            const int fill = std::atoi(argv[i + 2]);
            i += 3;
            NativeHandle memory = createSharedMemory(name, size, security.get(), &existed);
            void* view = held.keep(memory) ? mapSharedMemory(memory, size) : nullptr;
            if (view) {
                std::memset(view, fill, size);  // the view stays mapped until the process ends
            }
            ok = view != nullptr;
        } else if (std::strcmp(command, "event") == 0 && left >= 1) {
            ok = held.keep(createNamedEvent(argv[i++], false, false, security.get(), &existed));
        } else if (std::strcmp(command, "lock") == 0 && left >= 1) {
            NativeHandle mutex = createNamedMutex(argv[i++], security.get(), &existed);
            ok = held.keep(mutex) && waitFor(mutex, kWaitInfinite) == WaitResult::Signaled;
        } else if (std::strcmp(command, "set") == 0 && left >= 1) {
            ok = openAndSet(argv[i++]);
        } else if (std::strcmp(command, "await") == 0 && left >= 1) {
            ok = openAndWait(argv[i++]);
        } else if (std::strcmp(command, "exit") == 0 && left >= 1) {
            std::fflush(nullptr);
            std::_Exit(std::atoi(argv[i]));
        } else if (std::strcmp(command, "hang") == 0) {
            UniqueHandle never(createEvent(true, false));
            ok = never && waitFor(never.get(), kWaitInfinite) == WaitResult::Signaled;
        }
        if (!ok) {
            std::fprintf(stderr, "object_holder: step %d (%s) failed, error %u\n", step, command,
                         lastError());
            return 100 + step;
        }
    }
    return 0;
}
