// Counting lines per tick window.
#include "log/LogRateLimiter.h"

#include "sync/Tick.h"

namespace corvane {

namespace {

// Wraps tickCount as a plain function so it fits the Clock pointer type.
uint32_t systemTick() {
    return tickCount();
}

}  // namespace

LogRateLimiter::LogRateLimiter(uint32_t maxLines, uint32_t windowMs, Clock clock)
    : m_maxLines(maxLines), m_windowMs(windowMs), m_clock(clock ? clock : &systemTick) {}

LogRateLimiter::LogRateLimiter(LineBudget& budget, uint32_t windowMs, Clock clock)
    : m_budget(&budget),
      m_maxLines(0),
      m_windowMs(windowMs),
      m_clock(clock ? clock : &systemTick) {}

bool LogRateLimiter::allow(uint32_t* suppressed) {
    const uint32_t now = m_clock();
    bool budgetRead = false;
    // A window starts with the first line after the last one ended, not on a fixed grid.
    if (!m_windowOpen || tickElapsed(now, m_windowStart) >= m_windowMs) {
        m_windowOpen = true;
        m_windowStart = now;
        m_linesInWindow = 0;
        // Asked once at each window start; budgetRead stops a second ask in the same call below.
        if (m_budget) {
            m_maxLines = m_budget->linesPerWindow();
            budgetRead = true;
        }
    }
    // Example: the budget gave 5, and 5 lines are used. If it now says 8, the line passes.
    if (m_linesInWindow >= m_maxLines && m_budget && !budgetRead) {
        m_maxLines = m_budget->linesPerWindow();
    }
    if (m_linesInWindow >= m_maxLines) {
        // Stops at UINT32_MAX instead of wrapping back to 0.
        if (m_suppressed != UINT32_MAX) {
            ++m_suppressed;
        }
        return false;
    }
    ++m_linesInWindow;
    if (suppressed) {
        *suppressed = takeSuppressed();
    }
    return true;
}

uint32_t LogRateLimiter::takeSuppressed() {
    // Leaves m_linesInWindow alone: reporting does not free room in the window.
    const uint32_t count = m_suppressed;
    m_suppressed = 0;
    return count;
}

}  // namespace corvane
