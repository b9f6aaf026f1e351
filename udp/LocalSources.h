// Whether a datagram came from this host: reports are taken from local processes only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/Socket.h"

namespace corvane {

// Loopback and the controller's own address are known at once; any other address is asked of the
// system, and the answer kept a while. Asking is bounded per window, so a flood from ever new
// addresses costs no more than that: past the bound an address not known is taken as foreign.
// One object serves one thread: it takes no lock.
class LocalSources {
  public:
    using Clock = uint32_t (*)();

    // `clock` reads milliseconds that wrap at 2^32; by default the system tick.
    explicit LocalSources(Clock clock = nullptr);

    // The address the controller listens on; kAnyAddress when it listens on all.
    void setOwnAddress(platform::Ipv4Address own) { m_own = own; }
    bool isLocal(platform::Ipv4Address source);

  private:
    struct Known {
        platform::Ipv4Address address = platform::kNoAddress;
        bool local = false;
        uint32_t since = 0;
    };
    static constexpr size_t kKnown = 16;

    Clock m_clock;
    platform::Ipv4Address m_own = platform::kAnyAddress;
    Known m_known[kKnown];
    size_t m_nextKnown = 0;
    uint32_t m_windowStart = 0;
    uint32_t m_asksInWindow = 0;
    bool m_windowOpen = false;
};

}  // namespace corvane
