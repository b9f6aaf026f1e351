// Names and sizes of the named objects shared with accessors and local agents.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "protocol/ChannelId.h"

namespace corvane::objectnames {

// Every name lives in the global namespace of the kernel.
constexpr const char kGlobalPrefix[] = "Global\\";

// A per-channel name, held in place: naming an object never needs memory, so a start or a
// relaunch that runs short fails before it launches anything, not while it names objects.
class ObjectName {
  public:
    // Prefix (7), code (4), number (11), the longest suffix (25) and the NUL fit.
    static constexpr size_t kCapacity = 64;

    ObjectName(const ChannelId& id, const char* suffix) {
        std::snprintf(m_text, sizeof m_text, "%s%.4s%d%s", kGlobalPrefix, id.code,
                      static_cast<int>(id.number), suffix);
    }

    const char* c_str() const { return m_text; }
    // For a caller that keeps the name; this copy needs memory.
    operator std::string() const { return std::string(m_text); }

    friend bool operator==(const ObjectName& name, const char* text) {
        return std::strcmp(name.m_text, text) == 0;
    }

  private:
    char m_text[kCapacity] = {};
};

// A per-channel name: prefix, channel text, suffix, e.g. Global\ABCD12masterWriteChannelInfo.
inline ObjectName channelObject(const ChannelId& id, const char* suffix) {
    return ObjectName(id, suffix);
}

// Shared memory the master creates: the accessor's work parameters.
inline ObjectName workParamBlock(const ChannelId& id) {
    return channelObject(id, "masterWriteChannelInfo");
}
// Shared memory the accessor creates: its ports, address, start error and last command result.
inline ObjectName accessorInfoRecord(const ChannelId& id) {
    return channelObject(id, "masterReadAccessorInfo");
}
// Event the accessor sets once it has published its ports.
inline ObjectName accessorPortEvent(const ChannelId& id) {
    return channelObject(id, "readAccessorPortEventName");
}
// Event the accessor sets once a command's result is ready.
inline ObjectName commandResultEvent(const ChannelId& id) {
    return channelObject(id, "sendCmdWaitEventName");
}
// Event that exists exactly while the channel's accessor runs.
inline ObjectName conditionEvent(const ChannelId& id) {
    return channelObject(id, "Condition");
}
// Mutex held while the channel's accessor is checked for, launched and queried.
inline ObjectName programMutex(const ChannelId& id) {
    return channelObject(id, "KvprogramID");
}

// Whole-module objects for the local agents.
constexpr const char kAgentRecordMutex[] = "Global\\masterCommInfoForAgentMutex";
constexpr const char kAgentRecordMapping[] = "Global\\masterCommInfoForAgentFileMapping";

constexpr uint32_t kWorkParamBlockSize = 204800;
constexpr uint32_t kAccessorInfoRecordSize = 28;
constexpr uint32_t kAgentRecordSize = 18;  // AgentRecord::kSize

}  // namespace corvane::objectnames
