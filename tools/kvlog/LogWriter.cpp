// The one log destination of the process: pending lines, the file, rotation and the flush thread.
#include "LogWriter.h"

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <system_error>

namespace kvlog {

namespace {

constexpr size_t kPendingLimit = size_t{64} * 1024;
constexpr std::chrono::seconds kRotationRetryDelay(60);
// A folder that cannot be written is tried again at most this often, so logging resumes soon
// after it can be.
constexpr std::chrono::seconds kReopenDelay(1);
// Meanwhile standard error gets at most this many lines a second, each cut to this length: it
// belongs to the host.
constexpr unsigned kFallbackLinesPerWindow = 20;
constexpr std::chrono::seconds kFallbackWindow(1);
constexpr size_t kFallbackLineBytes = 4096;

uint64_t numberOr(const char* name, uint64_t fallback, uint64_t low, uint64_t high) {
    std::string text = environmentValue(name);
    if (text.empty()) {
        return fallback;
    }
    char* end = nullptr;
    unsigned long long value = std::strtoull(text.c_str(), &end, 10);
    if (end == text.c_str() || *end != '\0' || text[0] == '-') {
        return fallback;
    }
    return value < low ? low : (value > high ? high : value);
}

bool isReservedDeviceName(const std::string& name) {
    static const char* const kDevices[] = {"CON", "PRN", "AUX", "NUL"};
    std::string upper;
    for (char c : name) {
        upper += static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    }
    for (const char* device : kDevices) {
        if (upper == device) {
            return true;
        }
    }
    return upper.size() == 4 &&
           (upper.compare(0, 3, "COM") == 0 || upper.compare(0, 3, "LPT") == 0) &&
           upper[3] >= '1' && upper[3] <= '9';
}

std::atomic<LogWriter*> g_writer{nullptr};

// Flushes what is pending when the process ends normally.
struct ExitFlush {
    ~ExitFlush() {
        if (LogWriter* writer = g_writer.load()) {
            writer->flushAtExit();
        }
    }
} g_exitFlush;

}  // namespace

LogSettings LogSettings::fromEnvironment() {
    LogSettings settings;
    settings.directory = environmentValue("KVLOG_DIR");
    if (settings.directory.empty()) {
        std::string exeDir = executableDirectory();
        settings.directory = exeDir.empty() ? std::string("log") : exeDir + pathSeparator() + "log";
    }
    while (settings.directory.size() > 1 &&
           (settings.directory.back() == '/' || settings.directory.back() == '\\')) {
        settings.directory.pop_back();
    }
    settings.maxBytes = numberOr("KVLOG_MAX_BYTES", settings.maxBytes, 4096, 1ull << 40);
    settings.maxFiles =
        static_cast<unsigned>(numberOr("KVLOG_MAX_FILES", settings.maxFiles, 1, 100));
    settings.flushMs =
        static_cast<unsigned>(numberOr("KVLOG_FLUSH_MS", settings.flushMs, 1, 60000));
    return settings;
}

std::string logBaseName(const char* identifier) {
    std::string name;
    if (identifier) {
        if (identifier[0] == '-' && identifier[1] == 'd') {
            identifier += 2;
        }
        for (const char* p = identifier; *p && name.size() < 64; ++p) {
            char c = *p;
            bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                         (c >= '0' && c <= '9') || c == '_' || c == '-' ||
                         (c == '.' && !name.empty());
            // Separators, drive colons and the like become '_': the name never leaves the folder.
            name += plain ? c : '_';
        }
    }
    while (!name.empty() && name.back() == '.') {
        name.pop_back();
    }
    if (name.empty()) {
        return "KvLog";
    }
    if (isReservedDeviceName(name)) {
        name.insert(0, 1, '_');
    }
    return name;
}

LogWriter& LogWriter::instance() {
    static LogWriter* writer = [] {
        LogWriter* created = new LogWriter();
        g_writer.store(created);
        return created;
    }();
    return *writer;
}

LogWriter::LogWriter() : m_settings(LogSettings::fromEnvironment()) {
    m_pending.reserve(kPendingLimit);
}

void LogWriter::open(const LogSettings& settings) {
    std::lock_guard<std::mutex> lock(m_mutex);
    flushLocked();
    m_file.close();
    m_settings = settings;
    m_fileFailed = false;
    m_rotationFailed = false;
}

void LogWriter::write(bool urgent, const char* header, size_t headerSize, const char* text,
                      size_t textSize) {
    std::unique_lock<std::mutex> lock(m_mutex);
    bool wasEmpty = m_pending.empty();
    size_t before = m_pending.size();
    try {
        m_pending.append(header, headerSize);
        appendFileText(m_pending, text, textSize);
        m_pending += '\n';
    } catch (const std::bad_alloc&) {
        // Out of memory: keep the earlier lines and leave a visible mark of the lost one.
        m_pending.resize(before);
        static const char kLost[] = "[kvlog] a line was lost: out of memory\n";
        m_pending.append(kLost, sizeof kLost - 1);
        flushLocked();
        return;
    }
    if (urgent || m_unbuffered || m_pending.size() >= kPendingLimit) {
        flushLocked();
        return;
    }
    if (wasEmpty) {
        m_oldestPending = Clock::now();
        if (!m_flusherStarted) {
            startFlusherLocked();
            if (m_unbuffered) {
                flushLocked();
                return;
            }
        }
        lock.unlock();
        m_wake.notify_one();
    }
}

void LogWriter::flush() {
    std::lock_guard<std::mutex> lock(m_mutex);
    flushLocked();
}

void LogWriter::flushAtExit() {
    // Other threads may have been ended while holding the lock (Windows ends them before this
    // runs): wait a little, never forever.
    std::unique_lock<std::mutex> lock(m_mutex, std::defer_lock);
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (!lock.try_lock()) {
        if (std::chrono::steady_clock::now() >= giveUp) {
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    flushLocked();
    tellDroppedLines();
    m_unbuffered = true;
}

void LogWriter::tellDroppedLines() {
    if (m_droppedUntold == 0) {
        return;
    }
    char note[96];
    const int length =
        std::snprintf(note, sizeof note, "[kvlog] %" PRIu64 " lines dropped\n", m_droppedUntold);
    writeStandardError(note, static_cast<size_t>(length));
    m_droppedUntold = 0;
}

void LogWriter::flushLocked() {
    if (m_pending.empty()) {
        return;
    }
    if (m_settings.toConsole) {
        writeStandardError(m_pending.data(), m_pending.size());
    }
    if (m_settings.toFile) {
        const size_t written = writeFileLocked(m_pending.data(), m_pending.size());
        if (written < m_pending.size() && !m_settings.toConsole) {
            // The file is gone or full: the lines still reach someone.
            fallbackLocked(m_pending.data() + written, m_pending.size() - written);
        }
    }
    m_pending.clear();
    if (m_pending.capacity() > 4 * kPendingLimit) {
        std::string().swap(m_pending);
        m_pending.reserve(kPendingLimit);
    }
}

size_t LogWriter::writeFileLocked(const char* data, size_t size) {
    bool justRotated = false;
    size_t written = 0;
    while (size > 0) {
        ensureFileLocked();
        if (!m_file.isOpen()) {
            return written;
        }
        // Whole lines up to the size limit go to this file; the rest starts the next one. A
        // single line longer than the limit still goes out whole, alone in its file.
        size_t piece = size;
        uint64_t room =
            m_settings.maxBytes > m_file.size() ? m_settings.maxBytes - m_file.size() : 0;
        if (piece > room) {
            piece = 0;
            for (size_t i = static_cast<size_t>(room); i > 0; --i) {
                if (data[i - 1] == '\n') {
                    piece = i;
                    break;
                }
            }
            if (piece == 0) {
                // A rotation that could not rename (a reader holds the file) leaves the full
                // file in place: write on rather than lose lines or spin.
                if (m_file.size() > 0 && !justRotated && rotationDueLocked()) {
                    rotateLocked();
                    justRotated = true;
                    continue;
                }
                const void* end = std::memchr(data, '\n', size);
                piece = end ? static_cast<size_t>(static_cast<const char*>(end) - data) + 1 : size;
            }
        }
        if (!m_file.write(data, piece)) {
            m_file.close();
            m_fileFailed = true;
            m_retryOpenTime = Clock::now() + kReopenDelay;
            return written;
        }
        data += piece;
        size -= piece;
        written += piece;
        justRotated = false;
    }
    return written;
}

void LogWriter::ensureFileLocked() {
    if (m_file.isOpen()) {
        return;
    }
    const Clock::time_point now = Clock::now();
    if (m_fileFailed && now < m_retryOpenTime) {
        return;
    }
    makeDirectories(m_settings.directory);
    if (!m_file.open(pathOf(0))) {
        m_fileFailed = true;
        m_retryOpenTime = now + kReopenDelay;
        return;
    }
    m_fileFailed = false;
    noteResumedLocked();
}

void LogWriter::fallbackLocked(const char* data, size_t size) {
    if (m_fallbackLines == 0 && m_droppedLines == 0) {
        static const char kStart[] =
            "[kvlog] the log file cannot be written: lines go to standard error at a bounded "
            "rate\n";
        writeStandardError(kStart, sizeof kStart - 1);
    }
    const Clock::time_point now = Clock::now();
    while (size > 0) {
        const void* newline = std::memchr(data, '\n', size);
        const size_t line =
            newline ? static_cast<size_t>(static_cast<const char*>(newline) - data) + 1 : size;
        if (now - m_fallbackWindowStart >= kFallbackWindow) {
            m_fallbackWindowStart = now;
            m_fallbackLinesInWindow = 0;
        }
        if (m_fallbackLinesInWindow < kFallbackLinesPerWindow) {
            ++m_fallbackLinesInWindow;
            tellDroppedLines();
            if (line <= kFallbackLineBytes) {
                writeStandardError(data, line);
            } else {
                // Cut before a UTF-8 continuation byte, so no character is left half.
                size_t cut = kFallbackLineBytes;
                while (cut > kFallbackLineBytes - 3 &&
                       (static_cast<unsigned char>(data[cut]) & 0xC0) == 0x80) {
                    --cut;
                }
                static const char kCut[] = " [kvlog: cut]\n";
                writeStandardError(data, cut);
                writeStandardError(kCut, sizeof kCut - 1);
            }
            ++m_fallbackLines;
        } else {
            ++m_droppedLines;
            ++m_droppedUntold;
        }
        data += line;
        size -= line;
    }
}

void LogWriter::noteResumedLocked() {
    if (m_fallbackLines == 0 && m_droppedLines == 0) {
        return;
    }
    char note[256];
    size_t length = formatTimestamp(note);
    int written =
        std::snprintf(note + length, sizeof note - length,
                      " WARN  %lu 0x0 0 [kvlog] the log file could not be written for a "
                      "while: %" PRIu64 " lines went to standard error, %" PRIu64 " were dropped\n",
                      currentThreadId(), m_fallbackLines, m_droppedLines);
    if (written > 0) {
        length += std::min(static_cast<size_t>(written), sizeof note - length - 1);
        m_file.write(note, length);
    }
    m_fallbackLines = 0;
    m_droppedLines = 0;
    m_droppedUntold = 0;
}

std::string LogWriter::pathOf(unsigned index) const {
    std::string path = m_settings.directory;
    path += pathSeparator();
    path += m_settings.baseName;
    if (index > 0) {
        path += '.';
        path += std::to_string(index);
    }
    path += ".log";
    return path;
}

bool LogWriter::rotationDueLocked() const {
    return !m_rotationFailed || m_file.size() >= m_retrySize || Clock::now() >= m_retryTime;
}

void LogWriter::rotateLocked() {
    m_file.close();
    // The full file leaves its name first: while a reader holds it nothing older is touched.
    const std::string current = pathOf(0);
    const std::string aside = current + ".rotating";
    bool rotated = false;
    if (renameFile(current, aside)) {
        rotated = shiftOlderLocked() &&
                  (m_settings.maxFiles == 1 ? removeFile(aside) : renameFile(aside, pathOf(1)));
        if (!rotated) {
            renameFile(aside, current);
        }
    }
    m_fileFailed = false;
    ensureFileLocked();
    m_rotationFailed = !rotated;
    if (!rotated) {
        // Appending goes on; the next try waits for another size step or a while, not a line.
        m_retrySize = m_file.size() + m_settings.maxBytes;
        m_retryTime = Clock::now() + kRotationRetryDelay;
    }
}

bool LogWriter::shiftOlderLocked() {
    // name.1.log -> name.2.log ... up to the first missing number; only when none is missing
    // does the oldest fall off the end. Stops at the first file that will not move, so no file
    // is ever replaced.
    unsigned last = m_settings.maxFiles - 1;
    if (last == 0) {
        return true;
    }
    unsigned gap = 1;
    while (gap <= last && fileExists(pathOf(gap))) {
        ++gap;
    }
    if (gap > last) {
        if (!removeFile(pathOf(last))) {
            return false;
        }
        gap = last;
    }
    for (unsigned index = gap; index > 1; --index) {
        if (!renameFile(pathOf(index - 1), pathOf(index))) {
            return false;
        }
    }
    return true;
}

void LogWriter::startFlusherLocked() {
    m_flusherStarted = true;
    try {
        // The thread runs this library's code until the process ends, so the library stays.
        pinLibrary();
        std::thread(&LogWriter::flusherLoop, this).detach();
    } catch (const std::system_error&) {
        m_unbuffered = true;
    }
}

void LogWriter::flusherLoop() {
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return !m_pending.empty(); });
        Clock::time_point due = m_oldestPending + std::chrono::milliseconds(m_settings.flushMs);
        if (m_wake.wait_until(lock, due, [this] { return m_pending.empty(); })) {
            continue;  // someone else flushed meanwhile
        }
        flushLocked();
    }
}

}  // namespace kvlog
