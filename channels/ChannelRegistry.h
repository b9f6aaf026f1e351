// The channel registry: every record, and the lock that guards the map, behind one owner.
#pragma once

#include <atomic>
#include <cstddef>
#include <map>
#include <utility>

#include "channels/ChannelInfo.h"
#include "protocol/ChannelId.h"
#include "sync/RWLock.h"
#include "sync/ScopedLock.h"

namespace corvane {

using ChannelMap = std::map<ChannelId, ChannelInfo>;
class ChannelRegistry;

// The registry with its lock taken shared for as long as this object lives. Records are worked
// on in place, never copied out.
class SharedRegistry {
  public:
    SharedRegistry(ChannelMap& map, RWLock& lock)
        : m_guard(&lock, ScopedLock::Shared), m_map(map) {}
    explicit SharedRegistry(ChannelRegistry& registry);
    SharedRegistry(const SharedRegistry&) = delete;
    SharedRegistry& operator=(const SharedRegistry&) = delete;

    // Null when the channel is not registered.
    ChannelInfo* find(const ChannelId& id) const {
        auto found = m_map.find(id);
        return found == m_map.end() ? nullptr : &found->second;
    }
    // `visit(ChannelInfo&)` for every record in registry order.
    template <class Visit>
    void forEach(Visit&& visit) const {
        for (auto& entry : m_map) {
            visit(entry.second);
        }
    }

    // `visit(ChannelInfo&)` for at most `limit` records in registry order, those after `*cursor`
    // (all from the first when `cursor` is null); `*position` gets the last one visited. True
    // while records remain after it: a walk goes on from there under the lock taken again, and
    // so never holds it across the whole registry.
    template <class Visit>
    bool forEachInSlice(const ChannelId* cursor, size_t limit, Visit&& visit,
                        ChannelId* position) const {
        auto it = cursor ? m_map.upper_bound(*cursor) : m_map.begin();
        for (size_t visited = 0; it != m_map.end() && visited < limit; ++it, ++visited) {
            *position = it->first;
            visit(it->second);
        }
        return it != m_map.end();
    }

  private:
    ScopedLock m_guard;
    ChannelMap& m_map;
};

// The registry with its lock taken exclusive: the only way to add or erase a record.
class ExclusiveRegistry {
  public:
    ExclusiveRegistry(ChannelMap& map, RWLock& lock, std::atomic<size_t>& count)
        : m_guard(&lock, ScopedLock::Exclusive), m_map(map), m_count(count) {}
    ExclusiveRegistry(const ExclusiveRegistry&) = delete;
    ExclusiveRegistry& operator=(const ExclusiveRegistry&) = delete;

    ChannelMap::iterator find(const ChannelId& id) { return m_map.find(id); }
    bool contains(const ChannelId& id) const { return m_map.count(id) != 0; }
    ChannelMap::iterator end() { return m_map.end(); }
    // The new record, built for `id`; throws std::bad_alloc and then adds nothing.
    ChannelInfo& add(const ChannelId& id) {
        ChannelInfo& added = m_map.try_emplace(id, id).first->second;
        m_count.store(m_map.size(), std::memory_order_relaxed);
        return added;
    }
    void erase(ChannelMap::iterator record) {
        m_map.erase(record);
        m_count.store(m_map.size(), std::memory_order_relaxed);
    }

  private:
    ScopedLock m_guard;
    ChannelMap& m_map;
    std::atomic<size_t>& m_count;
};

class ChannelRegistry {
  public:
    ChannelRegistry() = default;
    ChannelRegistry(const ChannelRegistry&) = delete;
    ChannelRegistry& operator=(const ChannelRegistry&) = delete;

    SharedRegistry shared() { return SharedRegistry(*this); }
    ExclusiveRegistry exclusive() {
        return ExclusiveRegistry(m_channelMap, m_channelMapLock, m_count);
    }
    // The number of records as of the last add or erase, without the lock: for a reader that
    // needs no record, such as a bound on log lines asked for every datagram.
    size_t countNow() const { return m_count.load(std::memory_order_relaxed); }

    // For a caller that holds the manager lock without the registry lock: every writer of the
    // registry's shape holds the manager lock too.
    ChannelInfo* findHeld(const ChannelId& id) {
        auto found = m_channelMap.find(id);
        return found == m_channelMap.end() ? nullptr : &found->second;
    }
    size_t sizeHeld() const { return m_channelMap.size(); }
    template <class Visit>
    void forEachHeld(Visit&& visit) {
        for (auto& entry : m_channelMap) {
            visit(entry.second);
        }
    }

  private:
    friend class SharedRegistry;

    ChannelMap m_channelMap;
    RWLock m_channelMapLock;
    std::atomic<size_t> m_count{0};
};

inline SharedRegistry::SharedRegistry(ChannelRegistry& registry)
    : SharedRegistry(registry.m_channelMap, registry.m_channelMapLock) {}

}  // namespace corvane
