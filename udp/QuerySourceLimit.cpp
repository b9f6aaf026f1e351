// Counting where-is answers per source address in a bounded table.
#include "udp/QuerySourceLimit.h"

#include "sync/Tick.h"

namespace corvane {

namespace {

uint32_t systemTick() {
    return tickCount();
}

}  // namespace

// A null clock falls back to the system tick, so a test can pass its own millisecond counter
// instead.
QuerySourceLimit::QuerySourceLimit(uint32_t answersPerWindow, uint32_t windowMs, size_t maxSources,
                                   Clock clock)
    : m_answersPerWindow(answersPerWindow),
      m_windowMs(windowMs),
      m_maxSources(maxSources),
      m_clock(clock ? clock : &systemTick) {}

void QuerySourceLimit::forgetEnded(uint32_t now) {
    // A sweep that ran less than a window ago is not repeated, even if the table is full.
    if (m_forgotten && tickElapsed(now, m_lastForget) < m_windowMs) {
        return;
    }
    m_forgotten = true;
    m_lastForget = now;
    for (auto it = m_sources.begin(); it != m_sources.end();) {
        // Erases each source whose window began a full window or more ago; erase hands back the
        // next iterator.
        it = tickElapsed(now, it->second.start) >= m_windowMs ? m_sources.erase(it) : ++it;
    }
}

bool QuerySourceLimit::allow(platform::Ipv4Address source) {
    const uint32_t now = m_clock();
    auto found = m_sources.find(source);
    if (found == m_sources.end()) {
        // Sweeps only when the table is full, so a new source is still refused if the last sweep
        // was recent.
        if (m_sources.size() >= m_maxSources) {
            forgetEnded(now);
        }
        if (m_sources.size() >= m_maxSources) {
            ++m_refused;
            return false;
        }
        found = m_sources.emplace(source, Window{now, 0}).first;
    }
    Window& window = found->second;
    // The window restarts on the first query after it ends: with windowMs 1000 and start 400, a
    // query at 1500 resets the count to zero.
    if (tickElapsed(now, window.start) >= m_windowMs) {
        window.start = now;
        window.answers = 0;
    }
    // With answersPerWindow 200, the 201st query within one window is refused and counted.
    if (window.answers >= m_answersPerWindow) {
        ++m_refused;
        return false;
    }
    ++window.answers;
    return true;
}

}  // namespace corvane
