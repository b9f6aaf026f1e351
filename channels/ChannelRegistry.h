// The channel registry's two ways in: a record found under the registry lock, and every record
// in order.
#pragma once

#include <map>
#include <utility>

#include "channels/ChannelId.h"
#include "channels/ChannelInfo.h"
#include "sync/RWLock.h"
#include "sync/ScopedLock.h"

namespace corvane {

using ChannelMap = std::map<ChannelId, ChannelInfo>;

// The registry with its lock taken shared for as long as this object lives. Records are worked
// on in place, never copied out.
class SharedRegistry {
  public:
    SharedRegistry(ChannelMap& map, RWLock& lock)
        : m_guard(&lock, ScopedLock::Shared), m_map(map) {}
    SharedRegistry(const SharedRegistry&) = delete;
    SharedRegistry& operator=(const SharedRegistry&) = delete;

    // Null when the channel is not registered.
    ChannelInfo* find(const ChannelId& id) const { return findIn(m_map, id); }

    // `visit(ChannelInfo&)` for every record in registry order.
    template <class Visit>
    void forEach(Visit&& visit) const {
        forEachIn(m_map, std::forward<Visit>(visit));
    }

    static ChannelInfo* findIn(ChannelMap& map, const ChannelId& id) {
        auto found = map.find(id);
        return found == map.end() ? nullptr : &found->second;
    }
    // For callers that hold the manager lock without the registry lock: every writer of the
    // registry's shape holds the manager lock too.
    template <class Visit>
    static void forEachIn(ChannelMap& map, Visit&& visit) {
        for (auto& entry : map) {
            visit(entry.second);
        }
    }

  private:
    ScopedLock m_guard;
    ChannelMap& m_map;
};

}  // namespace corvane
