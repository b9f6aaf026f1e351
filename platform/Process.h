// Child processes: launch one, end one by force, learn how it ended, wait for ends, reap.
// waitFor(process, ms) returns Signaled once the process has ended.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/Handle.h"

namespace corvane::platform {

// Launches `program` (a bare file name such as "Veltrisk.exe" / "Veltrisk") resolved against the
// current directory of this process, never the search path, with `commandText` as its whole
// command line (Windows) / as argv[0] with no other argument (Linux). The child gets a console of
// its own (Windows) / a session of its own with its standard streams on /dev/null, default signal
// dispositions and no blocked signal (Linux); it inherits no handle or descriptor. Returns the
// process handle (owned by the caller; closing it does not end the child), or null with *error
// set to the system's error number (GetLastError / errno).
NativeHandle launchProcess(const char* program, const char* commandText, uint32_t* error);

// Ends the process by force: TerminateProcess(process, exitCode) on Windows. On Linux SIGKILL
// through the pidfd (the exit code cannot be chosen there), and then waits (up to 2 s) until the
// child has ended and reaps it, so a forced end leaves no zombie. Null or an already-ended
// process: nothing happens, returns false/true as the system would.
bool terminateProcess(NativeHandle process, uint32_t exitCode);

// A second, independent handle to the same process, owned by the caller (it may wait, ask
// whether the process ended and read its exit code, not end it). Null on failure.
NativeHandle duplicateProcessHandle(NativeHandle process);

// True once the process has ended (never blocks).
bool processEnded(NativeHandle process);

// Waits until `event` (an unnamed event from createEvent) is signalled or any of `count`
// processes has ended, for any count (0 and above 64 included). Returns 0 for the event
// (consumed as waitFor would), 1 + i when processes[i] has ended, -1 on time-out, -2 on failure.
// The event wins over ends seen at the same time, a lower index over a higher one.
// kWaitInfinite waits without limit.
int waitForEventOrProcessEnd(NativeHandle event, const NativeHandle* processes, size_t count,
                             uint32_t timeoutMs);

// Waits until `event` (named or unnamed) is signalled or `process` has ended. Returns 0 for the
// event (consumed as waitFor would), 1 once the process has ended, -1 on time-out, -2 on failure.
// The event wins over an end seen at the same time: a set just before the end is not lost.
int waitForSetOrProcessEnd(NativeHandle event, NativeHandle process, uint32_t timeoutMs);

// Waits until every one of `count` processes has ended, for any count (0 and above 64 included).
// Returns 0 then, -1 on time-out, -2 on failure. kWaitInfinite waits without limit.
int waitForProcessEnd(const NativeHandle* processes, size_t count, uint32_t timeoutMs);

// Linux: reaps every child started through this layer that has ended, whether or not a handle
// to it is still open, waiting up to `graceMs` in all for children whose every handle is closed
// but that have not ended yet (e.g. killed a moment ago, or exiting). Never reaps a child this
// layer did not start. Windows: nothing to do.
void reapEndedChildren(uint32_t graceMs);

// Starts the program file `programName` (".exe" included on Windows) from the directory of the
// running executable with `count` arguments, the program name not among them. The child inherits
// no handle and shares this process's console / standard streams. Returns its process handle
// (closing it does not end the child), null on failure.
NativeHandle startSiblingProcess(const char* programName, const char* const* arguments,
                                 size_t count);

// Ends the process at once, without giving it any chance to clean up (SIGKILL, TerminateProcess
// with exit code 1), and does not wait for the end.
bool killProcess(NativeHandle process);

// The exit code of an ended process (128 + signal number for one ended by a signal on Linux);
// false while it runs, and on Linux also when someone else reaped it so that its code is lost.
bool processExitCode(NativeHandle process, uint32_t* exitCode);

uint32_t currentProcessId();

// Ends any process of this user by its identifier, as an operator does from a process list
// (SIGKILL through a pidfd opened on it; TerminateProcess with exit code 1). False when there is
// no such process or it may not be ended.
bool killProcessById(uint32_t processId);

// Waits up to `timeoutMs` for the process with this identifier to end. True once it has ended
// (also when a handle someone keeps still holds its object) or when there is no such process;
// false while it runs after the wait, or when it may not be waited for. Unlike asking whether it
// can be ended, this does not mistake a kept process object for a running process.
bool waitForProcessIdEnd(uint32_t processId, uint32_t timeoutMs);

}  // namespace corvane::platform
