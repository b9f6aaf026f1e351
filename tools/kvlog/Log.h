// Log: the logging library Corvane writes all its diagnostics to.
#pragma once

#include <cstdint>

#if defined(_WIN32)
#ifdef KVLOG_BUILDING
#define KVLOG_API __declspec(dllexport)
#else
#define KVLOG_API __declspec(dllimport)
#endif
#else
#define KVLOG_API __attribute__((visibility("default")))
#endif

#if defined(__GNUC__)
#define KVLOG_PRINTF(fmt, args) __attribute__((format(printf, fmt, args)))
#else
#define KVLOG_PRINTF(fmt, args)
#endif

class KVLOG_API Log {
public:
    static void open(bool, char* identifier, bool);
    static void writeError(int64_t mask, unsigned long code, const char* format, ...)
        KVLOG_PRINTF(3, 4);
    static void writeWarning(int64_t mask, unsigned long code, const char* format, ...)
        KVLOG_PRINTF(3, 4);
    static void writeMessage(int64_t mask, unsigned long code, const char* format, ...)
        KVLOG_PRINTF(3, 4);
};
