// Shared pieces of the process tests: the child program and its steps, its report, and a working
// directory in which launchProcess finds the child.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <system_error>

#include "named_objects_support.h"
#include "platform/Paths.h"
#include "platform/Process.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace corvane::platform::testing {

#ifdef _WIN32
constexpr const char* kChildProgram = "process_child.exe";
constexpr uint32_t kFileNotFound = ERROR_FILE_NOT_FOUND;
constexpr uint32_t kInvalidArgument = ERROR_INVALID_PARAMETER;
constexpr char kSearchPathSeparator = ';';
#else
constexpr const char* kChildProgram = "process_child";
constexpr uint32_t kFileNotFound = ENOENT;
constexpr uint32_t kInvalidArgument = EINVAL;
constexpr char kSearchPathSeparator = ':';
#endif

// Null `value` removes the variable. Children launched afterwards see the change.
inline void setEnvironment(const char* name, const char* value) {
#ifdef _WIN32
    SetEnvironmentVariableA(name, value);
#else
    if (value) {
        setenv(name, value, 1);
    } else {
        unsetenv(name);
    }
#endif
}

// The variable's value; `*present` false when it is not set.
inline std::string environmentValue(const char* name, bool* present) {
#ifdef _WIN32
    std::string value(32768, '\0');
    const DWORD length = GetEnvironmentVariableA(name, &value[0], static_cast<DWORD>(value.size()));
    *present = length > 0 && length < value.size();
    value.resize(*present ? length : 0);
    return value;
#else
    const char* value = std::getenv(name);
    *present = value != nullptr;
    return value ? value : "";
#endif
}

// Sets a variable for as long as it lives, then puts the old value back.
class ScopedEnvironment {
  public:
    ScopedEnvironment(const char* name, const std::string& value)
        : m_name(name), m_old(environmentValue(name, &m_had)) {
        setEnvironment(name, value.c_str());
    }
    ~ScopedEnvironment() { setEnvironment(m_name, m_had ? m_old.c_str() : nullptr); }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

  private:
    const char* m_name;
    bool m_had = false;
    std::string m_old;
};

// The steps (process_child.cpp) that children launched while it lives run.
class ChildSteps : public ScopedEnvironment {
  public:
    explicit ChildSteps(const std::string& steps) : ScopedEnvironment("CVT_CHILD_STEPS", steps) {}
};

// Makes `folder` the current directory for as long as it lives.
class InFolder {
  public:
    explicit InFolder(const std::filesystem::path& folder)
        : m_old(std::filesystem::current_path()) {
        std::filesystem::current_path(folder);
    }
    ~InFolder() {
        std::error_code ignored;
        std::filesystem::current_path(m_old, ignored);
    }
    InFolder(const InFolder&) = delete;
    InFolder& operator=(const InFolder&) = delete;

  private:
    std::filesystem::path m_old;
};

// A file or folder in the temporary folder, unique to this process, removed at the end.
class TempPath {
  public:
    explicit TempPath(const std::string& tag) {
        static std::atomic<unsigned> counter{0};
        m_path = std::filesystem::temp_directory_path() /
                 ("cvt-" + std::to_string(currentProcessId()) + "-" +
                  std::to_string(counter.fetch_add(1)) + "-" + tag);
    }
    ~TempPath() {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    TempPath(const TempPath&) = delete;
    TempPath& operator=(const TempPath&) = delete;

    const std::filesystem::path& path() const { return m_path; }
    std::string text() const { return m_path.string(); }

  private:
    std::filesystem::path m_path;
};

// The key=value lines a child reported; empty when it wrote none.
inline std::map<std::string, std::string> readReport(const TempPath& file) {
    std::map<std::string, std::string> values;
    std::ifstream in(file.path(), std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        const size_t equals = line.find('=');
        if (equals != std::string::npos) {
            values[line.substr(0, equals)] = line.substr(equals + 1);
        }
    }
    return values;
}

// A named manual-reset event that children await and the test sets.
class GoSignal {
  public:
    GoSignal() : m_name(uniqueName("go")) {
        KvSecurityAttributes security;
        bool existed = false;
        m_event.reset(createNamedEvent(m_name.c_str(), true, false, security.get(), &existed));
    }
    const std::string& name() const { return m_name; }
    bool set() const { return setEvent(m_event.get()); }

  private:
    std::string m_name;
    UniqueHandle m_event;
};

// A child process, ended by force and waited for when the test ends.
class Child {
  public:
    Child() = default;
    explicit Child(NativeHandle process) : m_process(process) {}
    ~Child() { end(); }
    Child(Child&&) = default;
    Child& operator=(Child&&) = delete;

    NativeHandle get() const { return m_process.get(); }
    explicit operator bool() const { return static_cast<bool>(m_process); }
    void reset(NativeHandle process = nullptr) {
        end();
        m_process.reset(process);
    }
    NativeHandle release() { return m_process.release(); }

    // Waits for its end; the exit code, or -1 when it did not end in time.
    int64_t exitCode() const {
        uint32_t code = 0;
        if (waitFor(m_process.get(), kLongMs) != WaitResult::Signaled ||
            !processExitCode(m_process.get(), &code)) {
            return -1;
        }
        return code;
    }

  private:
    void end() {
        if (m_process && !processEnded(m_process.get())) {
            terminateProcess(m_process.get(), 1);
            waitFor(m_process.get(), kLongMs);
        }
    }

    UniqueHandle m_process;
};

// Runs the test in the folder of the test program, where the child lies.
class ProcessTest : public ::testing::Test {
  protected:
    ProcessTest() : m_inProgramFolder(executableDirectory()) {}

    // Launches the child running `steps` with `commandText` as its command line.
    static Child launchChild(const std::string& steps, const std::string& commandText = "x",
                             uint32_t* error = nullptr) {
        const ChildSteps scoped(steps);
        uint32_t ignored = 0;
        return Child(launchProcess(kChildProgram, commandText.c_str(), error ? error : &ignored));
    }

  private:
    InFolder m_inProgramFolder;
};

}  // namespace corvane::platform::testing
