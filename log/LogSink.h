// The system's one way into the log library: every line with mask 0x8000 and code 3000.
#pragma once

#include <cstddef>
#include <cstdint>

// mingw's GCC checks MS printf unless told gnu_printf; clang (clang-tidy) knows only printf.
#if defined(__MINGW32__) && !defined(__clang__)
#define CORVANE_PRINTF(fmt, args) __attribute__((format(gnu_printf, fmt, args)))
#else
#define CORVANE_PRINTF(fmt, args) __attribute__((format(printf, fmt, args)))
#endif

namespace corvane {

constexpr int64_t kLogMask = 0x8000;
constexpr unsigned long kLogCode = 3000;

// Failures and refused calls.
void logError(const char* format, ...) CORVANE_PRINTF(1, 2);
// Progress, success and information, including failures the caller survives.
void logWarning(const char* format, ...) CORVANE_PRINTF(1, 2);
// Only the content of a channel status report.
void logMessage(const char* format, ...) CORVANE_PRINTF(1, 2);

// Opens the log; the manager does this once per process.
void openLog();

// Test seam: sees every line as it goes to the library, already formatted, and every opening.
enum class LogLevel { Error, Warning, Message };
class LogObserver {
  public:
    virtual void onLogLine(LogLevel level, const char* text, size_t length) = 0;
    virtual void onLogOpen() {}

  protected:
    ~LogObserver() = default;
};
// The observer must outlive every log call made while it is installed; null removes it.
void setLogObserver(LogObserver* observer);
// How often openLog has run in this process.
int logOpenCount();

}  // namespace corvane
