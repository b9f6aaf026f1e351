// Child processes: start a program that sits beside the running executable, end one by force,
// learn how it ended. waitFor(process, ms) returns Signaled once the process has ended.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/Handle.h"

namespace corvane::platform {

// Starts the program file `programName` (".exe" included on Windows) from the directory of the
// running executable with `count` arguments, the program name not among them. The child inherits
// no handle. Returns its process handle (closing it does not end the child), null on failure.
NativeHandle startSiblingProcess(const char* programName, const char* const* arguments,
                                 size_t count);

// Ends the process at once, without giving it any chance to clean up (SIGKILL, TerminateProcess).
bool killProcess(NativeHandle process);

// The exit code of an ended process (128 + signal number for one ended by a signal on POSIX);
// false while it runs.
bool processExitCode(NativeHandle process, uint32_t* exitCode);

uint32_t currentProcessId();

}  // namespace corvane::platform
