// What a process was started with: its raw command line and its environment variables.
#pragma once

#include <cstdio>
#include <string>

namespace corvane::platform {

// The command line exactly as the starter gave it: the whole text on Windows (GetCommandLineA),
// argv[0] elsewhere, where a starter that passes a single text puts it (empty without argv[0]).
std::string rawCommandLine(int argc, char** argv);

// The variable's value; false when it is not set.
bool environmentVariable(const char* name, std::string* value);

// Sets the variable for this process and the children it starts from now on; an empty value is
// kept as empty, not removed.
bool setEnvironmentVariable(const char* name, const char* value);

// Opens a file for appending, creating it when missing; no child process inherits it. Every
// write lands at the end, also when several processes append. Null on failure.
std::FILE* openAppendFile(const char* path);

}  // namespace corvane::platform
