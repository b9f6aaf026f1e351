// Log: formats each call into one line and hands it to the process's log writer.
#include "Log.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "LogFile.h"
#include "LogWriter.h"

namespace {

// Counts every call to open() in the process; it is atomic so that opens from several threads are
// each counted, and openCount() reads it.
std::atomic<int> g_openCount{0};

// The order is used as an index into kLevelNames, so a new level needs a name there at the same
// position.
enum class Level { Error, Warning, Message };

// Most lines fit here; a longer one gets a heap buffer of its exact size.
constexpr size_t kInlineText = 1024;

// Digits are built backwards from the end of a 24-byte buffer, which holds the 20 digits of the
// largest 64-bit value, and then copied forward; 305 is stored as '5', '0', '3' from the end and
// comes out as "305". The do-while writes "0" for zero. Returns the position just past the last
// digit.
char* putDecimal(char* out, unsigned long long value) {
    char digits[24];
    char* first = digits + sizeof digits;
    do {
        *--first = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    return std::copy(first, digits + sizeof digits, out);
}

// Same method in lowercase hex without leading zeros: 0x1f gives "1f". A negative mask reaches
// here cast to unsigned and prints as 16 digits.
char* putHex(char* out, unsigned long long value) {
    static const char kDigits[] = "0123456789abcdef";
    char digits[24];
    char* first = digits + sizeof digits;
    do {
        *--first = kDigits[value & 15];
        value >>= 4;
    } while (value != 0);
    return std::copy(first, digits + sizeof digits, out);
}

void writeLine(Level level, int64_t mask, unsigned long code, const char* format, va_list args) {
    if (format == nullptr) {
        return;
    }
    static const char* const kLevelNames[] = {" ERROR ", " WARN  ", " MSG   "};
    // " LEVEL TID 0xMASK CODE ": made by hand, as a printf pass costs more than the rest.
    char header[kvlog::kTimestampSize + 7 + 3 * 24];
    // The header holds the 23-character timestamp, the 7-character level name, and three numbers
    // of at most 20 digits each, plus "0x" and three spaces, so it fits in the buffer.
    char* at = header + kvlog::formatTimestamp(header);
    // Every level name is exactly 7 characters with its spaces, so the columns after it line up.
    at = std::copy_n(kLevelNames[static_cast<int>(level)], 7, at);
    at = putDecimal(at, kvlog::currentThreadId());
    *at++ = ' ';
    *at++ = '0';
    *at++ = 'x';
    at = putHex(at, static_cast<unsigned long long>(mask));
    *at++ = ' ';
    at = putDecimal(at, code);
    *at++ = ' ';
    const size_t headerSize = static_cast<size_t>(at - header);

    char inlineText[kInlineText];
    std::unique_ptr<char[]> longText;
    const char* text = inlineText;
    size_t textSize = 0;
    // Only a format that is exactly "%s" takes this path.
    if (std::strcmp(format, "%s") == 0) {
        // The usual call: a finished text, taken as it is without a copy.
        text = va_arg(args, const char*);
        if (text == nullptr) {
            text = "(null)";
        }
        textSize = std::strlen(text);
    } else {
        va_list again;
        // vsnprintf uses up the argument list, so the second pass for a long line needs its own
        // copy.
        va_copy(again, args);
        // The result is the full length even when the output was cut. A 1500-character line
        // returns 1500, so the heap buffer gets 1501 bytes.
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
                // The inline buffer already holds the first 1023 characters. The 34-byte notice,
                // with its NUL, overwrites the tail from offset 990, and the text ends at 990 + 33
                // = 1023 characters.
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

// Needs `format`, `mask` and `code` in scope. va_start is tied to `format`, the last named
// parameter.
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
