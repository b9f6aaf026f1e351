// Test helper: runs the steps on its command line in order, keeping every object it created open
// until it ends. Exit code 0 when all steps ran, 100 + n when step n failed.
//
//   memory NAME SIZE BYTE   create shared memory, map it, fill it with BYTE
//   event NAME              create an auto-reset event
//   mutex NAME              create a mutex
//   lock NAME               create a mutex and acquire it
//   existed 0|1             check what the last create reported: 1 an existing object, 0 a new one
//   set NAME                open an existing event and set it
//   await NAME              open an existing event and wait until it is set
//   spawn N STEP...         start another object_holder running the next N arguments as its steps
//   churn NAME SIZE COUNT WITNESS SLOT
//                           COUNT times create, check and close shared memory (see churn below)
//   exit CODE               end at once with CODE, releasing and closing nothing
//   leak                    let go of every handle held so far without closing it
//   leave CODE              end through exit(CODE): exit handlers and static destructors run
//   return CODE             return CODE from main
//   forkexit                (POSIX) fork a child that calls exit(0) at once, and wait for it
//   hang                    wait until killed
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "platform/Event.h"
#include "platform/Handle.h"
#include "platform/KvSecurityAttributes.h"
#include "platform/NamedObjects.h"
#include "platform/Process.h"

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
    // Open until the process ends, as in a host that never closes.
    void leak() {
        for (UniqueHandle& handle : handles) {
            handle.release();
        }
        handles.clear();
    }
};

#ifndef _WIN32
// A child that shares every handle of ours and ends normally, closing nothing.
bool forkAndExit() {
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        std::exit(0);
    }
    int status = 0;
    return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}
#endif

bool openAndSet(const char* name) {
    UniqueHandle event(openNamedEvent(name));
    return event && setEvent(event.get());
}

bool openAndWait(const char* name) {
    UniqueHandle event(openNamedEvent(name));
    return event && waitFor(event.get(), kWaitInfinite) == WaitResult::Signaled;
}

NativeHandle spawn(char** steps, int count) {
#ifdef _WIN32
    const char* program = "object_holder.exe";
#else
    const char* program = "object_holder";
#endif
    return startSiblingProcess(program, steps, static_cast<size_t>(count));
}

// A mapped view as 32-bit words; unmapped when it goes.
class Words {
  public:
    Words(NativeHandle memory, uint32_t size)
        : m_words(static_cast<std::atomic<uint32_t>*>(mapSharedMemory(memory, size))),
          m_size(size) {}
    ~Words() {
        if (m_words) {
            unmapSharedMemory(m_words, m_size);
        }
    }
    Words(const Words&) = delete;
    Words& operator=(const Words&) = delete;
    explicit operator bool() const { return m_words != nullptr; }
    std::atomic<uint32_t>& operator[](size_t i) const { return m_words[i]; }

  private:
    std::atomic<uint32_t>* m_words;
    uint32_t m_size;
};

bool failed(int iteration, const char* what, uint32_t a = 0, uint32_t b = 0) {
    std::fprintf(stderr, "object_holder: churn %d: %s %08x %08x, error %u\n", iteration, what, a, b,
                 lastError());
    return false;
}

// Creates and closes the block NAME over and over while another process does the same, nobody
// else holding it. A new block must read zeros; its creator writes an identity (slot and
// iteration) into word 0 and nothing else, and whoever finds the block waits for that identity.
// While holding a block each process shows its identity in its slot of WITNESS, a block the test
// holds throughout: the other slot showing another identity at the same time would mean two
// objects under one name.
bool churn(const char* name, uint32_t size, int count, const char* witnessName, int slot) {
    if (size < 8 || size % 4 != 0 || (slot != 0 && slot != 1)) {
        return failed(0, "bad arguments");
    }
    KvSecurityAttributes security;
    bool existed = false;
    UniqueHandle witnessMemory(createSharedMemory(witnessName, 8, security.get(), &existed));
    if (!witnessMemory || !existed) {
        return failed(0, "no witness");
    }
    const Words witness(witnessMemory.get(), 8);
    if (!witness) {
        return failed(0, "witness not mapped");
    }
    const std::vector<uint32_t> zeros(size / 4, 0);
    int found = 0;
    for (int i = 0; i < count; ++i) {
        UniqueHandle memory(createSharedMemory(name, size, security.get(), &existed));
        if (!memory) {
            return failed(i, "create failed");
        }
        const Words block(memory.get(), size);
        if (!block) {
            return failed(i, "map failed");
        }
        uint32_t identity;
        if (existed) {
            ++found;
            const auto start = std::chrono::steady_clock::now();
            while ((identity = block[0].load()) == 0) {
                if (std::chrono::steady_clock::now() - start > std::chrono::seconds(60)) {
                    return failed(i, "existing block never got its identity");
                }
                std::this_thread::yield();
            }
        } else {
            if (std::memcmp(&block[0], zeros.data(), size) != 0) {
                return failed(i, "new block not zero", block[0].load(), block[size / 4 - 1].load());
            }
            identity = (static_cast<uint32_t>(slot + 1) << 24) | static_cast<uint32_t>(i + 1);
            block[0].store(identity);
        }
        if (block[size / 4 - 1].load() != 0 || (identity >> 24) < 1 || (identity >> 24) > 2) {
            return failed(i, "block holds garbage", identity, block[size / 4 - 1].load());
        }
        // Shown until just before the close. Of two processes holding at the same time, the
        // later to show its identity finds the other's still shown.
        witness[slot].store(identity);
        const uint32_t other = witness[1 - slot].load();
        if (other != 0 && other != identity) {
            return failed(i, "two blocks live under one name", identity, other);
        }
        std::this_thread::yield();
        witness[slot].store(0);
    }
    std::printf("object_holder: churn: %d of %d creates found the block\n", found, count);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    Holder held;
    bool existed = false;  // as the last create reported it
    int step = 0;
    for (int i = 1; i < argc; ++step) {
        const char* command = argv[i++];
        const int left = argc - i;
        bool ok = false;
        KvSecurityAttributes security;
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
        } else if (std::strcmp(command, "mutex") == 0 && left >= 1) {
            ok = held.keep(createNamedMutex(argv[i++], security.get(), &existed));
        } else if (std::strcmp(command, "lock") == 0 && left >= 1) {
            NativeHandle mutex = createNamedMutex(argv[i++], security.get(), &existed);
            ok = held.keep(mutex) && waitFor(mutex, kWaitInfinite) == WaitResult::Signaled;
        } else if (std::strcmp(command, "existed") == 0 && left >= 1) {
            ok = existed == (std::atoi(argv[i++]) != 0);
        } else if (std::strcmp(command, "set") == 0 && left >= 1) {
            ok = openAndSet(argv[i++]);
        } else if (std::strcmp(command, "await") == 0 && left >= 1) {
            ok = openAndWait(argv[i++]);
        } else if (std::strcmp(command, "spawn") == 0 && left >= 1) {
            const int count = std::atoi(argv[i++]);
            if (count >= 0 && count <= argc - i) {
                ok = held.keep(spawn(argv + i, count));  // closing it leaves the child running
                i += count;
            }
        } else if (std::strcmp(command, "churn") == 0 && left >= 5) {
            const auto size = static_cast<uint32_t>(std::strtoul(argv[i + 1], nullptr, 10));
            ok = churn(argv[i], size, std::atoi(argv[i + 2]), argv[i + 3], std::atoi(argv[i + 4]));
            i += 5;
        } else if (std::strcmp(command, "exit") == 0 && left >= 1) {
            std::fflush(nullptr);
            std::_Exit(std::atoi(argv[i]));
        } else if (std::strcmp(command, "leak") == 0) {
            held.leak();
            ok = true;
        } else if (std::strcmp(command, "leave") == 0 && left >= 1) {
            std::exit(std::atoi(argv[i]));
        } else if (std::strcmp(command, "return") == 0 && left >= 1) {
            return std::atoi(argv[i]);
#ifndef _WIN32
        } else if (std::strcmp(command, "forkexit") == 0) {
            ok = forkAndExit();
#endif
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
