// Shared pieces of the named-object tests: unique names, RAII views and the helper process.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "platform/Event.h"
#include "platform/Handle.h"
#include "platform/KvSecurityAttributes.h"
#include "platform/NamedObjects.h"
#include "platform/Process.h"

namespace corvane::platform::testing {

// Test runs of several builds share the machine's namespace: every name carries this process.
inline std::string uniqueName(const std::string& tag) {
    static std::atomic<unsigned> counter{0};
    return "Global\\cvt-" + std::to_string(currentProcessId()) + "-" +
           std::to_string(counter.fetch_add(1)) + "-" + tag;
}

// Generous enough for Wine under emulation on a loaded machine, where starting a process alone can
// take most of a minute; reaching it means the behaviour is broken.
constexpr uint32_t kLongMs = 120000;

inline int64_t elapsedMs(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 since)
        .count();
}

class View {
  public:
    View(NativeHandle mapping, uint32_t size)
        : m_bytes(static_cast<unsigned char*>(mapSharedMemory(mapping, size))), m_size(size) {}
    ~View() {
        if (m_bytes) {
            unmapSharedMemory(m_bytes, m_size);
        }
    }
    View(const View&) = delete;
    View& operator=(const View&) = delete;

    unsigned char* bytes() const { return m_bytes; }
    explicit operator bool() const { return m_bytes != nullptr; }

  private:
    unsigned char* m_bytes;
    uint32_t m_size;
};

// The object_holder program running a list of steps; killed and reaped when the test ends.
class HolderProcess {
  public:
    explicit HolderProcess(std::initializer_list<std::string> steps)
        : HolderProcess(std::vector<std::string>(steps)) {}
    explicit HolderProcess(const std::vector<std::string>& steps) {
        std::vector<const char*> arguments;
        arguments.reserve(steps.size());
        for (const std::string& step : steps) {
            arguments.push_back(step.c_str());
        }
#ifdef _WIN32
        const char* program = "object_holder.exe";
#else
        const char* program = "object_holder";
#endif
        m_process.reset(startSiblingProcess(program, arguments.data(), arguments.size()));
    }
    ~HolderProcess() {
        if (m_process) {
            killProcess(m_process.get());
            waitFor(m_process.get(), kLongMs);
        }
    }
    HolderProcess(const HolderProcess&) = delete;
    HolderProcess& operator=(const HolderProcess&) = delete;

    bool started() const {
        return static_cast<bool>(m_process);
    }

    bool running() const {
        return m_process && waitFor(m_process.get(), 0) == WaitResult::Timeout;
    }

    // Kills it and waits until it is gone.
    bool kill() {
        return killProcess(m_process.get()) &&
               waitFor(m_process.get(), kLongMs) == WaitResult::Signaled;
    }

    // Waits for its end; the exit code, or -1 when it did not end in time.
    int64_t exitCode() {
        uint32_t code = 0;
        if (waitFor(m_process.get(), kLongMs) != WaitResult::Signaled ||
            !processExitCode(m_process.get(), &code)) {
            return -1;
        }
        return code;
    }

  private:
    UniqueHandle m_process;
};

// An event the helper sets once its earlier steps are done.
class ReadySignal {
  public:
    ReadySignal() : m_name(uniqueName("ready")) {
        KvSecurityAttributes security;
        bool existed = false;
        m_event.reset(createNamedEvent(m_name.c_str(), false, false, security.get(), &existed));
    }
    const std::string& name() const { return m_name; }
    bool await() const {
        return m_event && waitFor(m_event.get(), kLongMs) == WaitResult::Signaled;
    }

  private:
    std::string m_name;
    UniqueHandle m_event;
};

}  // namespace corvane::platform::testing
