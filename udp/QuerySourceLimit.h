// A bound on the where-is answers one source address draws: a query names its source, which the
// answer goes to, so without a bound anyone could aim answers at a third party.
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>

#include "platform/Socket.h"

namespace corvane {

// At most `answersPerWindow` per source in a window of `windowMs`; the rest are refused and
// counted. At most `maxSources` sources are held: one whose window ended makes room, and while
// every held source is within its window a new one is refused. One object serves one thread.
class QuerySourceLimit {
  public:
    using Clock = uint32_t (*)();

    QuerySourceLimit(uint32_t answersPerWindow, uint32_t windowMs, size_t maxSources,
                     Clock clock = nullptr);

    // Whether a query from `source` may be answered now. May throw std::bad_alloc.
    bool allow(platform::Ipv4Address source);
    // Queries refused so far.
    uint64_t refused() const { return m_refused; }
    size_t heldSources() const { return m_sources.size(); }

  private:
    struct Window {
        uint32_t start = 0;
        uint32_t answers = 0;
    };

    // Forgets the sources whose window ended; at most once per window, as it walks them all.
    void forgetEnded(uint32_t now);

    uint32_t m_answersPerWindow;
    uint32_t m_windowMs;
    size_t m_maxSources;
    Clock m_clock;
    std::unordered_map<platform::Ipv4Address, Window> m_sources;
    bool m_forgotten = false;
    uint32_t m_lastForget = 0;
    uint64_t m_refused = 0;
};

}  // namespace corvane
