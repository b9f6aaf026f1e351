// Log: formats each call into one line and hands it to the process's log writer.
#include "Log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "LogFile.h"
#include "LogWriter.h"

namespace {

std::atomic<int> g_openCount{0};

enum class Level { Error, Warning, Message };

// Most lines fit here; a longer one gets a heap buffer of its exact size.
constexpr size_t kInlineText = 1024;

void writeLine(Level level, int64_t mask, unsigned long code, const char* format, va_list args) {
    if (format == nullptr) {
        return;
    }
    static const char* const kLevelNames[] = {"ERROR", "WARN ", "MSG  "};
    char header[128];
    size_t headerSize = kvlog::formatTimestamp(header);
    int written =
        std::snprintf(header + headerSize, sizeof header - headerSize, " %s %lu 0x%llx %lu ",
                      kLevelNames[static_cast<int>(level)], kvlog::currentThreadId(),
                      static_cast<unsigned long long>(mask), code);
    headerSize += written > 0 ? static_cast<size_t>(written) : 0;

    char inlineText[kInlineText];
    std::unique_ptr<char[]> longText;
    const char* text = inlineText;
    size_t textSize = 0;
    if (std::strcmp(format, "%s") == 0) {
        // The usual call: a finished text, taken as it is without a copy.
        text = va_arg(args, const char*);
        if (text == nullptr) {
            text = "(null)";
        }
        textSize = std::strlen(text);
    } else {
        va_list again;
        va_copy(again, args);
        int length = std::vsnprintf(inlineText, sizeof inlineText, format, args);
        if (length < 0) {
            // A format the C library rejects: keep the format's own text rather than nothing.
            text = format;
            textSize = std::strlen(format);
        } else if (static_cast<size_t>(length) < sizeof inlineText) {
            textSize = static_cast<size_t>(length);
        } else {
            longText.reset(new (std::nothrow) char[static_cast<size_t>(length) + 1]);
            if (longText) {
                std::vsnprintf(longText.get(), static_cast<size_t>(length) + 1, format, again);
                text = longText.get();
                textSize = static_cast<size_t>(length);
            } else {
                static const char kCut[] = " [kvlog: line cut, out of memory]";
                textSize = sizeof inlineText - sizeof kCut;
                std::memcpy(inlineText + textSize, kCut, sizeof kCut);
                textSize += sizeof kCut - 1;
            }
        }
        va_end(again);
    }
    kvlog::LogWriter::instance().write(level == Level::Error, header, headerSize, text, textSize);
}

}  // namespace

void Log::open(bool toFile, char* identifier, bool toConsole) {
    kvlog::LogSettings settings = kvlog::LogSettings::fromEnvironment();
    settings.baseName = kvlog::logBaseName(identifier);
    settings.toFile = toFile;
    settings.toConsole = toConsole;
    kvlog::LogWriter::instance().open(settings);
    g_openCount.fetch_add(1);
}

#define KVLOG_WRITE(level)                      \
    va_list args;                               \
    va_start(args, format);                     \
    writeLine(level, mask, code, format, args); \
    va_end(args)

void Log::writeError(int64_t mask, unsigned long code, const char* format, ...) {
    KVLOG_WRITE(Level::Error);
}
void Log::writeWarning(int64_t mask, unsigned long code, const char* format, ...) {
    KVLOG_WRITE(Level::Warning);
}
void Log::writeMessage(int64_t mask, unsigned long code, const char* format, ...) {
    KVLOG_WRITE(Level::Message);
}

void Log::flush() {
    kvlog::LogWriter::instance().flush();
}

int Log::openCount() {
    return g_openCount.load();
}
