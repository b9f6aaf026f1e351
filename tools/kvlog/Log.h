// Log: the logging library Corvane writes all its diagnostics to.
//
// One line per call: "YYYY-MM-DD HH:MM:SS.mmm LEVEL TID 0xMASK CODE text". Errors reach the file
// at once; warnings and messages within KVLOG_FLUSH_MS (default 500 ms), when 64 KiB are pending,
// and at process exit. The file is KVLOG_DIR/<name>.log (default folder: "log" beside the
// executable), rotated at KVLOG_MAX_BYTES (default 10 MiB) keeping KVLOG_MAX_FILES files (default
// 5: name.log, name.1.log ... name.4.log). Texts arrive GBK: kept as they are on Windows,
// converted to UTF-8 elsewhere. Lines written before open() go to KvLog.log in the same folder.
// Files are made readable by owner and group only (0640) on POSIX. While the file cannot be
// written, lines go to stderr instead, at most 20 a second (the rest counted), and the file is
// tried again each second; its first line after that tells how many lines it missed.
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

// mingw's GCC checks MS printf unless told gnu_printf; clang (clang-tidy) knows only printf.
#if defined(__MINGW32__) && !defined(__clang__)
#define KVLOG_PRINTF(fmt, args) __attribute__((format(gnu_printf, fmt, args)))
#elif defined(__GNUC__)
#define KVLOG_PRINTF(fmt, args) __attribute__((format(printf, fmt, args)))
#else
#define KVLOG_PRINTF(fmt, args)
#endif

class KVLOG_API Log {
  public:
    // toFile: write the log file; identifier: file name, a leading "-d" dropped ("-dKvplor" ->
    // Kvplor.log; null or unusable -> KvLog.log); toConsole: also copy every line to stderr.
    // Each call re-reads the KVLOG_* settings and switches to the named file.
    static void open(bool toFile, char* identifier, bool toConsole);
    static void writeError(int64_t mask, unsigned long code, const char* format, ...)
        KVLOG_PRINTF(3, 4);
    static void writeWarning(int64_t mask, unsigned long code, const char* format, ...)
        KVLOG_PRINTF(3, 4);
    static void writeMessage(int64_t mask, unsigned long code, const char* format, ...)
        KVLOG_PRINTF(3, 4);

    // Writes every pending line now.
    static void flush();
    // How often open() has been called in this process.
    static int openCount();
};
