// The one log destination of the process: pending lines, the file, rotation and the flush thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "LogFile.h"

namespace kvlog {

struct LogSettings {
    std::string directory;
    std::string baseName = "KvLog";
    uint64_t maxBytes = uint64_t{10} * 1024 * 1024;
    unsigned maxFiles = 5;
    unsigned flushMs = 500;
    bool toFile = true;
    bool toConsole = false;

    // Folder, sizes and interval from KVLOG_DIR, KVLOG_MAX_BYTES, KVLOG_MAX_FILES, KVLOG_FLUSH_MS.
    static LogSettings fromEnvironment();
};

// Turns an identifier such as "-dKvplor" into a plain file base name ("Kvplor").
std::string logBaseName(const char* identifier);

class LogWriter {
  public:
    // Never destroyed: threads may log until the very end of the process.
    static LogWriter& instance();

    void open(const LogSettings& settings);
    // `text` is a finished line body; errors go out at once, the rest is buffered.
    void write(bool urgent, const char* header, size_t headerSize, const char* text,
               size_t textSize);
    void flush();
    // Last flush at process exit; later lines are written unbuffered.
    void flushAtExit();

  private:
    LogWriter();
    using Clock = std::chrono::steady_clock;

    void flushLocked();
    // Says on standard error how many lines the fallback dropped since it last said so.
    void tellDroppedLines();
    // How many of the bytes (whole lines) reached the file.
    size_t writeFileLocked(const char* data, size_t size);
    // Opens the file unless it is open or a failed try was less than a second ago.
    void ensureFileLocked();
    // Lines the file could not take go to standard error, at a bounded rate.
    void fallbackLocked(const char* data, size_t size);
    // The first line into a file that could not be written for a while tells what was missed.
    void noteResumedLocked();
    bool rotationDueLocked() const;
    // Moves name.log to name.1.log; when that fails the full file is open again.
    void rotateLocked();
    bool shiftOlderLocked();
    std::string pathOf(unsigned index) const;
    void startFlusherLocked();
    void flusherLoop();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    LogSettings m_settings;
    LogFile m_file;
    // After a failed open or write: when to try the file again.
    bool m_fileFailed = false;
    Clock::time_point m_retryOpenTime;
    // Since the file last failed: lines written to standard error, lines dropped, and dropped
    // lines no note on standard error has told yet.
    uint64_t m_fallbackLines = 0;
    uint64_t m_droppedLines = 0;
    uint64_t m_droppedUntold = 0;
    Clock::time_point m_fallbackWindowStart;
    unsigned m_fallbackLinesInWindow = 0;
    std::string m_pending;
    Clock::time_point m_oldestPending;
    bool m_unbuffered = false;
    bool m_flusherStarted = false;
    // After a failed rotation: when to try again.
    bool m_rotationFailed = false;
    uint64_t m_retrySize = 0;
    Clock::time_point m_retryTime;
};

}  // namespace kvlog
