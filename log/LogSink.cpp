// The log sink: formats each line once and hands it to the log library.
#include "log/LogSink.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>

#include "Log.h"

namespace corvane {

namespace {

std::atomic<LogObserver*> g_observer{nullptr};
std::atomic<int> g_openCount{0};

// Most lines fit; a longer one gets a buffer of its exact size.
constexpr size_t kInlineLineSize = 1024;

void writeLine(LogLevel level, const char* format, va_list args) {
    if (format == nullptr) {
        return;
    }
    char inlineLine[kInlineLineSize];
    std::unique_ptr<char[]> longLine;
    const char* text = inlineLine;

    va_list again;
    va_copy(again, args);
    int length = std::vsnprintf(inlineLine, sizeof inlineLine, format, args);
    if (length < 0) {
        // A format the C library rejects: keep the format itself rather than lose the line.
        text = format;
        length = static_cast<int>(std::strlen(format));
    } else if (static_cast<size_t>(length) >= sizeof inlineLine) {
        longLine.reset(new (std::nothrow) char[static_cast<size_t>(length) + 1]);
        if (longLine) {
            std::vsnprintf(longLine.get(), static_cast<size_t>(length) + 1, format, again);
            text = longLine.get();
        } else {
            length = static_cast<int>(sizeof inlineLine) - 1;
        }
    }
    va_end(again);

    // The text is finished here, so the library never sees it as a format. A line the library
    // (or an observer) cannot take for want of memory is lost; its caller goes on.
    try {
        switch (level) {
            case LogLevel::Error:
                Log::writeError(kLogMask, kLogCode, "%s", text);
                break;
            case LogLevel::Warning:
                Log::writeWarning(kLogMask, kLogCode, "%s", text);
                break;
            case LogLevel::Message:
                Log::writeMessage(kLogMask, kLogCode, "%s", text);
                break;
        }
        if (LogObserver* observer = g_observer.load(std::memory_order_acquire)) {
            observer->onLogLine(level, text, static_cast<size_t>(length));
        }
    } catch (...) {
    }
}

}  // namespace

void logError(const char* format, ...) {
    va_list args;
    va_start(args, format);
    writeLine(LogLevel::Error, format, args);
    va_end(args);
}

void logWarning(const char* format, ...) {
    va_list args;
    va_start(args, format);
    writeLine(LogLevel::Warning, format, args);
    va_end(args);
}

void logMessage(const char* format, ...) {
    va_list args;
    va_start(args, format);
    writeLine(LogLevel::Message, format, args);
    va_end(args);
}

void openLog() {
    static char identifier[] = "-dKvplor";
    Log::open(true, identifier, false);
    g_openCount.fetch_add(1, std::memory_order_acq_rel);
    if (LogObserver* observer = g_observer.load(std::memory_order_acquire)) {
        observer->onLogOpen();
    }
}

void setLogObserver(LogObserver* observer) {
    g_observer.store(observer, std::memory_order_release);
}

int logOpenCount() {
    return g_openCount.load(std::memory_order_acquire);
}

}  // namespace corvane
