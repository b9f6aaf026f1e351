// A bound on how many lines of one kind reach the log: at most N per window of the tick counter.
#pragma once

#include <cstdint>

namespace corvane {

// Lines allowed in a window, for a bound that follows something that changes.
class LineBudget {
  public:
    virtual uint32_t linesPerWindow() = 0;

  protected:
    ~LineBudget() = default;
};

// For lines that anyone outside can cause at any rate (bad datagrams from the network). Lines
// past the bound are only counted; the next line let through says how many went unwritten.
// One limiter serves one thread: it takes no lock.
class LogRateLimiter {
  public:
    using Clock = uint32_t (*)();

    // `clock` reads milliseconds that wrap at 2^32; by default the system tick.
    LogRateLimiter(uint32_t maxLines, uint32_t windowMs, Clock clock = nullptr);
    // The budget (which must outlive the limiter) is asked at the start of each window and again
    // whenever the lines it gave run out: a rise within a window counts at once, a fall from the
    // next window on.
    LogRateLimiter(LineBudget& budget, uint32_t windowMs, Clock clock = nullptr);

    // Whether a line may be written now. When it may, `*suppressed` (unless null) gets the number
    // of lines refused since the last one let through, and that count starts again from 0.
    bool allow(uint32_t* suppressed);

    // Lines refused and not yet reported; reporting them here starts the count again.
    uint32_t takeSuppressed();

  private:
    LineBudget* m_budget = nullptr;
    uint32_t m_maxLines;
    uint32_t m_windowMs;
    Clock m_clock;
    bool m_windowOpen = false;
    uint32_t m_windowStart = 0;
    uint32_t m_linesInWindow = 0;
    uint32_t m_suppressed = 0;
};

}  // namespace corvane
