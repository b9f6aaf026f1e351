// Test helper: collects the log lines written while it exists.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "log/LogSink.h"

namespace corvane::testing {

struct LogLine {
    LogLevel level;
    std::string text;  // the formatted bytes, GBK as the library writes them
};

class LogCapture : public LogObserver {
  public:
    LogCapture() { setLogObserver(this); }
    ~LogCapture() { setLogObserver(nullptr); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    void onLogLine(LogLevel level, const char* text, size_t length) override {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_lines.push_back({level, std::string(text, length)});
    }

    std::vector<LogLine> lines() const {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_lines;
    }

    void clear() {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_lines.clear();
    }

  private:
    mutable std::mutex m_mutex;
    std::vector<LogLine> m_lines;
};

}  // namespace corvane::testing
