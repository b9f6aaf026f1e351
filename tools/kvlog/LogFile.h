// The operating-system services the log library needs: its file, folders, time and thread ids.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kvlog {

// An append-only file, never inherited by child processes.
class LogFile {
  public:
    LogFile() = default;
    ~LogFile() { close(); }
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

    bool open(const std::string& path);
    bool isOpen() const { return m_handle != kClosed; }
    // Writes all bytes or fails.
    bool write(const char* data, size_t size);
    uint64_t size() const { return m_size; }
    void close();

  private:
    static constexpr intptr_t kClosed = -1;
    intptr_t m_handle = kClosed;  // a file descriptor or a HANDLE
    uint64_t m_size = 0;
};

// Replaces `to` if it exists.
bool renameFile(const std::string& from, const std::string& to);
// True when the file is gone afterwards.
bool removeFile(const std::string& path);
// True for anything under that name, a folder too; links are not followed.
bool fileExists(const std::string& path);
// Creates the folder and any missing parents; true when it exists afterwards.
bool makeDirectories(const std::string& path);
char pathSeparator();
// Folder of the running executable, without a trailing separator; empty when unknown.
std::string executableDirectory();
// Empty when the variable is unset.
std::string environmentValue(const char* name);
unsigned long currentThreadId();
// "YYYY-MM-DD HH:MM:SS.mmm" in local time; returns its length (23).
constexpr size_t kTimestampSize = 23;
size_t formatTimestamp(char* out);
// Keeps the library loaded until the process ends, so its flush thread never outlives its code.
void pinLibrary();
void writeStandardError(const char* data, size_t size);

// Appends the text as the log file stores it (UTF-8 from GBK, or unchanged), every CR and LF
// turned into a space so that one call stays one line.
void appendFileText(std::string& out, const char* text, size_t size);

}  // namespace kvlog
