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
    // False when the bytes could not all be written to the file.
    bool writeFileLocked(const char* data, size_t size);
    void ensureFileLocked();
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
    bool m_fileTried = false;
    LogFile m_file;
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
