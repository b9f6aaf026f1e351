// Telling this host's addresses from others', with a short memory.
#include "udp/LocalSources.h"

#include "sync/Tick.h"

namespace corvane {

namespace {

// An interface may gain or lose an address: an answer is kept this long.
constexpr uint32_t kKeptMs = 10000;
// The system is asked at most this often per window.
constexpr uint32_t kAsksPerWindow = 20;
constexpr uint32_t kAskWindowMs = 1000;

uint32_t systemTick() {
    return tickCount();
}

bool isLoopback(platform::Ipv4Address address) {
    return (reinterpret_cast<const unsigned char*>(&address))[0] == 127;
}

}  // namespace

LocalSources::LocalSources(Clock clock) : m_clock(clock ? clock : &systemTick) {}

bool LocalSources::isLocal(platform::Ipv4Address source) {
    if (source == platform::kNoAddress || source == platform::kAnyAddress) {
        return false;
    }
    if (isLoopback(source) || source == m_own) {
        return true;
    }
    const uint32_t now = m_clock();
    for (const Known& known : m_known) {
        if (known.address == source && tickElapsed(now, known.since) < kKeptMs) {
            return known.local;
        }
    }
    if (!m_windowOpen || tickElapsed(now, m_windowStart) >= kAskWindowMs) {
        m_windowOpen = true;
        m_windowStart = now;
        m_asksInWindow = 0;
    }
    if (m_asksInWindow >= kAsksPerWindow) {
        return false;
    }
    ++m_asksInWindow;
    Known& slot = m_known[m_nextKnown];
    m_nextKnown = (m_nextKnown + 1) % kKnown;
    slot.address = source;
    slot.local = platform::isLocalAddress(source);
    slot.since = now;
    return slot.local;
}

}  // namespace corvane
