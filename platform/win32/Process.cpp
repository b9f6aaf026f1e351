// Child processes through CreateProcessA, inheriting no handle.
#include "platform/Process.h"

#include <windows.h>

#include <new>
#include <string>
#include <vector>

namespace corvane::platform {
namespace {

// Quotes one argument so that the C runtime of the child splits it back unchanged.
void appendArgument(std::string* line, const std::string& argument) {
    line->push_back(' ');
    if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string::npos) {
        line->append(argument);
        return;
    }
    line->push_back('"');
    size_t backslashes = 0;
    for (char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        line->append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        backslashes = 0;
        line->push_back(c);
    }
    line->append(backslashes * 2, '\\');
    line->push_back('"');
}

std::string executableDirectory() {
    char path[MAX_PATH];
    const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) {
        return std::string();
    }
    const std::string full(path, length);
    return full.substr(0, full.find_last_of("\\/") + 1);
}

}  // namespace

NativeHandle startSiblingProcess(const char* programName, const char* const* arguments,
                                 size_t count) {
    if (!programName || !*programName || (count > 0 && !arguments)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    try {
        const std::string path = executableDirectory() + programName;
        std::string line = "\"" + path + "\"";
        for (size_t i = 0; i < count; ++i) {
            appendArgument(&line, arguments[i]);
        }
        std::vector<char> commandLine(line.begin(), line.end());
        commandLine.push_back('\0');
        STARTUPINFOA startup = {};
        startup.cb = sizeof(startup);
        PROCESS_INFORMATION created = {};
        if (!CreateProcessA(path.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                            nullptr, &startup, &created)) {
            return nullptr;
        }
        CloseHandle(created.hThread);
        return created.hProcess;
    } catch (const std::bad_alloc&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
}

bool killProcess(NativeHandle process) {
    return process && TerminateProcess(process, 1) != FALSE;
}

bool processExitCode(NativeHandle process, uint32_t* exitCode) {
    DWORD code = 0;
    if (!process || !exitCode || WaitForSingleObject(process, 0) != WAIT_OBJECT_0 ||
        !GetExitCodeProcess(process, &code)) {
        return false;
    }
    *exitCode = code;
    return true;
}

uint32_t currentProcessId() {
    return GetCurrentProcessId();
}

}  // namespace corvane::platform
