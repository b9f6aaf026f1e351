// Child processes through CreateProcessA, inheriting no handle; waits through the wait on many
// objects.
#include "platform/Process.h"

#include <windows.h>

#include <algorithm>
#include <new>
#include <string>
#include <vector>

#include "platform/Event.h"
#include "platform/NamedObjects.h"
#include "platform/Paths.h"

namespace corvane::platform {
namespace {

// Quotes one argument so that the C runtime of the child splits it back unchanged.
void appendArgument(std::string* line, const std::string& argument) {
    // Every argument gets a leading space, so the caller's line must already start with the
    // program part. An argument with no blank or quote is appended bare. An empty one is quoted as
    // "" so the child still sees it.
    line->push_back(' ');
    if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string::npos) {
        line->append(argument);
        return;
    }
    line->push_back('"');
    size_t backslashes = 0;
    // Backslashes are only counted here, because their meaning depends on what follows them.
    for (char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Before a quote, n backslashes become 2n+1 so the quote stays literal. For example, a\"b
        // becomes a\\\"b. Before any other character they pass through unchanged.
        line->append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        backslashes = 0;
        line->push_back(c);
    }
    line->append(backslashes * 2, '\\');
    line->push_back('"');
}

// CreateProcessA may write into the command line, so it gets a copy.
NativeHandle createProcess(const char* program, const std::string& line, DWORD flags) {
    std::vector<char> commandLine(line.begin(), line.end());
    commandLine.push_back('\0');
    STARTUPINFOA startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION created = {};
    // No handle is inherited (FALSE). The child gets the caller's environment and current
    // directory.
    if (!CreateProcessA(program, commandLine.data(), nullptr, nullptr, FALSE, flags, nullptr,
                        nullptr, &startup, &created)) {
        return nullptr;
    }
    // Only the process handle is returned, and the caller owns it.
    CloseHandle(created.hThread);
    return created.hProcess;
}

}  // namespace

// error is written only when no process was created. It holds the error from the invalid-parameter
// check, from CreateProcessA, or from the allocation failure.
NativeHandle launchProcess(const char* program, const char* commandText, uint32_t* error) {
    NativeHandle process = nullptr;
    // An empty program name is rejected like a null one.
    if (!program || !*program || !commandText) {
        SetLastError(ERROR_INVALID_PARAMETER);
    } else {
        try {
            // An application name without a folder is taken from the current directory; the
            // search path is never used for it.
            process = createProcess(program, commandText, CREATE_NEW_CONSOLE);
        } catch (const std::bad_alloc&) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        }
    }
    if (!process && error) {
        *error = GetLastError();
    }
    return process;
}

// Runs programName from the directory of the running executable. The full path goes in quotes as
// the first word of the command line, followed by each argument quoted by appendArgument.
NativeHandle startSiblingProcess(const char* programName, const char* const* arguments,
                                 size_t count) {
    if (!programName || !*programName || (count > 0 && !arguments)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    try {
        const std::string directory = executableDirectory();
        // Empty when the executable's path could not be read or had no backslash.
        if (directory.empty()) {
            SetLastError(ERROR_FILE_NOT_FOUND);
            return nullptr;
        }
        // programName is used exactly as given, with no extension added, so it must include one
        // such as .exe.
        const std::string path = directory + "\\" + programName;
        std::string line = "\"" + path + "\"";
        for (size_t i = 0; i < count; ++i) {
            appendArgument(&line, arguments[i]);
        }
        // Flags 0, unlike launchProcess: the child shares the caller's console.
        return createProcess(path.c_str(), line, 0);
    } catch (const std::bad_alloc&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
}

bool terminateProcess(NativeHandle process, uint32_t exitCode) {
    return process && TerminateProcess(process, exitCode) != FALSE;
}

// Always uses exit code 1.
bool killProcess(NativeHandle process) {
    return process && TerminateProcess(process, 1) != FALSE;
}

// The copy carries only wait and limited query rights, so it can be waited on and its exit code
// read, but it cannot terminate the process. The copy is not inheritable.
NativeHandle duplicateProcessHandle(NativeHandle process) {
    HANDLE copy = nullptr;
    if (!process || !DuplicateHandle(GetCurrentProcess(), process, GetCurrentProcess(), &copy,
                                     SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, 0)) {
        return nullptr;
    }
    return copy;
}

// A zero-timeout poll. A failed wait reads as not ended.
bool processEnded(NativeHandle process) {
    return process && WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
}

// The exit code is read only after the process has ended, so a running process never reports its
// placeholder code.
bool processExitCode(NativeHandle process, uint32_t* exitCode) {
    DWORD code = 0;
    if (!process || !exitCode || WaitForSingleObject(process, 0) != WAIT_OBJECT_0 ||
        !GetExitCodeProcess(process, &code)) {
        return false;
    }
    *exitCode = code;
    return true;
}

// Returns 0 for the event, i + 1 for processes[i], -1 on timeout and -2 on failure. More than 64
// handles in all go through waitForAny's helper threads.
int waitForEventOrProcessEnd(NativeHandle event, const NativeHandle* processes, size_t count,
                             uint32_t timeoutMs) {
    constexpr int kFailed = -2;
    if (!event || (count > 0 && !processes)) {
        return kFailed;
    }
    if (count == 0) {
        return waitForAny(&event, 1, timeoutMs);
    }
    try {
        // The event first: of objects signalled together the lowest index wins.
        std::vector<NativeHandle> handles;
        handles.reserve(count + 1);
        handles.push_back(event);
        handles.insert(handles.end(), processes, processes + count);
        return waitForAny(handles.data(), handles.size(), timeoutMs);
    } catch (const std::bad_alloc&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return kFailed;
    }
}

int waitForSetOrProcessEnd(NativeHandle event, NativeHandle process, uint32_t timeoutMs) {
    if (!event || !process) {
        return -2;
    }
    // Of objects signalled together the lowest index wins: the event.
    const NativeHandle both[] = {event, process};
    return waitForAny(both, 2, timeoutMs);
}

// Returns 0 once every process has ended, or at once when count is 0. The timeout covers all
// groups together. For example, with 1000 ms and a first group that took 700 ms, the second group
// waits 300 ms.
int waitForProcessEnd(const NativeHandle* processes, size_t count, uint32_t timeoutMs) {
    constexpr int kTimedOut = -1;
    constexpr int kFailed = -2;
    if (count > 0 && !processes) {
        return kFailed;
    }
    // Waited for all together in groups of as many as one wait takes, one group after another.
    const DWORD start = GetTickCount();
    for (size_t at = 0; at < count; at += MAXIMUM_WAIT_OBJECTS) {
        const size_t group = std::min<size_t>(count - at, MAXIMUM_WAIT_OBJECTS);
        DWORD waitMs = timeoutMs;
        if (timeoutMs != kWaitInfinite) {
            // Unsigned subtraction keeps this right across a GetTickCount wrap.
            const DWORD spent = GetTickCount() - start;
            waitMs = spent >= timeoutMs ? 0 : timeoutMs - spent;
        }
        const DWORD waited =
            WaitForMultipleObjects(static_cast<DWORD>(group), processes + at, TRUE, waitMs);
        if (waited == WAIT_TIMEOUT) {
            return kTimedOut;
        }
        // Codes outside the group's signalled range, including abandoned ones and WAIT_FAILED,
        // count as failure.
        if (waited >= WAIT_OBJECT_0 + group) {
            return kFailed;
        }
    }
    return 0;
}

void reapEndedChildren(uint32_t /*graceMs*/) {}

uint32_t currentProcessId() {
    return GetCurrentProcessId();
}

bool killProcessById(uint32_t processId) {
    HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, processId);
    if (!process) {
        return false;
    }
    const bool ended = TerminateProcess(process, 1) != FALSE;
    CloseHandle(process);
    return ended;
}

// A process that cannot be opened for another reason, such as access denied, gives false even if
// it has ended.
bool waitForProcessIdEnd(uint32_t processId, uint32_t timeoutMs) {
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, processId);
    if (!process) {
        return GetLastError() == ERROR_INVALID_PARAMETER;  // no process has the identifier
    }
    const bool ended = WaitForSingleObject(process, timeoutMs) == WAIT_OBJECT_0;
    CloseHandle(process);
    return ended;
}

}  // namespace corvane::platform
