// Log: minimal first version, writes every line to standard error.
#include "Log.h"

#include <cstdarg>
#include <cstdio>

namespace {
void writeLine(const char* level, int64_t mask, unsigned long code, const char* format,
               va_list args) {
    std::fprintf(stderr, "%s 0x%llx %lu ", level, static_cast<unsigned long long>(mask), code);
    std::vfprintf(stderr, format, args);
    std::fputc('\n', stderr);
}
}  // namespace

void Log::open(bool, char*, bool) {}

#define KVLOG_WRITE(level)                           \
    va_list args;                                    \
    va_start(args, format);                          \
    writeLine(level, mask, code, format, args);      \
    va_end(args)

void Log::writeError(int64_t mask, unsigned long code, const char* format, ...) {
    KVLOG_WRITE("E");
}
void Log::writeWarning(int64_t mask, unsigned long code, const char* format, ...) {
    KVLOG_WRITE("W");
}
void Log::writeMessage(int64_t mask, unsigned long code, const char* format, ...) {
    KVLOG_WRITE("M");
}
