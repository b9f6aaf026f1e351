// Names and sizes of the named objects shared with accessors and local agents.
#pragma once

#include <cstdint>
#include <string>

#include "protocol/ChannelId.h"

namespace corvane::objectnames {

// Every name lives in the global namespace of the kernel.
constexpr const char kGlobalPrefix[] = "Global\\";

// A per-channel name: prefix, channel text, suffix, e.g. Global\ABCD12masterWriteChannelInfo.
inline std::string channelObject(const ChannelId& id, const char* suffix) {
    return kGlobalPrefix + channelIdText(id) + suffix;
}

// Shared memory the master creates: the accessor's work parameters.
inline std::string workParamBlock(const ChannelId& id) {
    return channelObject(id, "masterWriteChannelInfo");
}
// Shared memory the accessor creates: its ports, address, start error and last command result.
inline std::string accessorInfoRecord(const ChannelId& id) {
    return channelObject(id, "masterReadAccessorInfo");
}
// Event the accessor sets once it has published its ports.
inline std::string accessorPortEvent(const ChannelId& id) {
    return channelObject(id, "readAccessorPortEventName");
}
// Event the accessor sets once a command's result is ready.
inline std::string commandResultEvent(const ChannelId& id) {
    return channelObject(id, "sendCmdWaitEventName");
}
// Event that exists exactly while the channel's accessor runs.
inline std::string conditionEvent(const ChannelId& id) {
    return channelObject(id, "Condition");
}
// Mutex held while the channel's accessor is checked for, launched and queried.
inline std::string programMutex(const ChannelId& id) {
    return channelObject(id, "KvprogramID");
}

// Whole-module objects for the local agents.
constexpr const char kAgentRecordMutex[] = "Global\\masterCommInfoForAgentMutex";
constexpr const char kAgentRecordMapping[] = "Global\\masterCommInfoForAgentFileMapping";

constexpr uint32_t kWorkParamBlockSize = 204800;
constexpr uint32_t kAccessorInfoRecordSize = 28;
constexpr uint32_t kAgentRecordSize = 18;  // AgentRecord::kSize

}  // namespace corvane::objectnames
