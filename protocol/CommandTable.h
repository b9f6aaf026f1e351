// Every command ID with its message layout and direction: the one table that the master's
// controller, our accessor and the fuzzers read. A new command is a row here, its message type
// (when no existing layout fits), its sender and its receiver's handler.
#pragma once

#include <cstddef>
#include <cstdint>

#include "protocol/CmdMessages.h"

namespace corvane {

enum class Direction {
    AgentToMaster,     // a local agent reports a failed accessor
    RemoteToMaster,    // an accessor on another host asks where a channel's accessor listens
    MasterToRemote,    // the master's answer to that question
    MasterToAccessor,  // a command; the accessor answers through its result event and record
    AccessorToMaster,  // an accessor's status report
};

// The message types, one per layout.
enum class Layout {
    ChannelQuery,  // ChannelQueryMsg
    AccessorAddr,  // AccessorAddrMsg
    Record,        // RecordCmdMsg
    Channel,       // ChannelCmdMsg
    Text,          // TextCmdMsg
    Blob,          // BlobCmdMsg
    GlobalParam,   // GlobalParamCmdMsg
    LiveParam,     // LiveParamCmdMsg
    Plain,         // PlainCmdMsg
    StatusReport,  // StatusReportMsg
};

struct CommandRow {
    uint32_t id;
    const char* name;
    Layout layout;
    Direction direction;
};

inline constexpr CommandRow kCommands[] = {
    {LocalAccessorEXP_ID, "LocalAccessorEXP_ID", Layout::ChannelQuery, Direction::AgentToMaster},
    {RemoteAccessorQuery_ID, "RemoteAccessorQuery_ID", Layout::ChannelQuery,
     Direction::RemoteToMaster},
    {RemoteAccessorAnswer_ID, "RemoteAccessorAnswer_ID", Layout::AccessorAddr,
     Direction::MasterToRemote},
    {SetChannelRecord_ID, "SetChannelRecord_ID", Layout::Record, Direction::MasterToAccessor},
    {CancelChannelRecord_ID, "CancelChannelRecord_ID", Layout::Channel,
     Direction::MasterToAccessor},
    {SetTSRECParam_ID, "SetTSRECParam_ID", Layout::Text, Direction::MasterToAccessor},
    {SetRecordParameter_ID, "SetRecordParameter_ID", Layout::Blob, Direction::MasterToAccessor},
    {SetCorvaneParam_ID, "SetCorvaneParam_ID", Layout::GlobalParam, Direction::MasterToAccessor},
    {SetChannelLiveParam_ID, "SetChannelLiveParam_ID", Layout::LiveParam,
     Direction::MasterToAccessor},
    {NotifyUpdataTopology_ID, "NotifyUpdataTopology_ID", Layout::Plain,
     Direction::MasterToAccessor},
    {SyncChannelParam_ID, "SyncChannelParam_ID", Layout::Plain, Direction::MasterToAccessor},
    {StopChannel_ID, "StopChannel_ID", Layout::Channel, Direction::MasterToAccessor},
    {ChannelStatusReport_ID, "ChannelStatusReport_ID", Layout::StatusReport,
     Direction::AccessorToMaster},
};

// The row of a command ID; null for an ID no one speaks.
constexpr const CommandRow* findCommand(uint32_t id) {
    for (const CommandRow& row : kCommands) {
        if (row.id == id) {
            return &row;
        }
    }
    return nullptr;
}

// Calls `use(message)` with a fresh message of the layout's type and returns what it returns.
template <class Use>
decltype(auto) withMessageOf(Layout layout, Use&& use) {
    switch (layout) {
        case Layout::ChannelQuery: {
            ChannelQueryMsg message;
            return use(message);
        }
        case Layout::AccessorAddr: {
            AccessorAddrMsg message;
            return use(message);
        }
        case Layout::Record: {
            RecordCmdMsg message;
            return use(message);
        }
        case Layout::Channel: {
            ChannelCmdMsg message;
            return use(message);
        }
        case Layout::Text: {
            TextCmdMsg message;
            return use(message);
        }
        case Layout::Blob: {
            BlobCmdMsg message;
            return use(message);
        }
        case Layout::GlobalParam: {
            GlobalParamCmdMsg message;
            return use(message);
        }
        case Layout::LiveParam: {
            LiveParamCmdMsg message;
            return use(message);
        }
        case Layout::Plain: {
            PlainCmdMsg message;
            return use(message);
        }
        case Layout::StatusReport:
        default: {
            StatusReportMsg message;
            return use(message);
        }
    }
}

// The layout of a message type, for code that reads or sends one type by name; the inverse of
// withMessageOf.
template <class Message>
struct LayoutOf;
template <>
struct LayoutOf<ChannelQueryMsg> {
    static constexpr Layout value = Layout::ChannelQuery;
};
template <>
struct LayoutOf<AccessorAddrMsg> {
    static constexpr Layout value = Layout::AccessorAddr;
};
template <>
struct LayoutOf<RecordCmdMsg> {
    static constexpr Layout value = Layout::Record;
};
template <>
struct LayoutOf<ChannelCmdMsg> {
    static constexpr Layout value = Layout::Channel;
};
template <>
struct LayoutOf<TextCmdMsg> {
    static constexpr Layout value = Layout::Text;
};
template <>
struct LayoutOf<BlobCmdMsg> {
    static constexpr Layout value = Layout::Blob;
};
template <>
struct LayoutOf<GlobalParamCmdMsg> {
    static constexpr Layout value = Layout::GlobalParam;
};
template <>
struct LayoutOf<LiveParamCmdMsg> {
    static constexpr Layout value = Layout::LiveParam;
};
template <>
struct LayoutOf<PlainCmdMsg> {
    static constexpr Layout value = Layout::Plain;
};
template <>
struct LayoutOf<StatusReportMsg> {
    static constexpr Layout value = Layout::StatusReport;
};
template <class Message>
inline constexpr Layout kLayoutOf = LayoutOf<Message>::value;

// Decodes a datagram by the table: `use(row, message)` with the decoded message of the ID's
// layout, and its result. False, without calling `use`, for an unknown ID, a datagram too short
// for its ID or one its layout does not read.
template <class Use>
bool decodeCommand(const uint8_t* data, size_t length, Use&& use) {
    if (data == nullptr || length < 4) {
        return false;
    }
    const CommandRow* row = findCommand(getU32Le(data));
    if (row == nullptr || length > static_cast<size_t>(INT32_MAX)) {
        return false;
    }
    return withMessageOf(row->layout, [&](auto& message) {
        if (message.deserialize(data, static_cast<int>(length)) < 0) {
            return false;
        }
        use(*row, message);
        return true;
    });
}

// Decodes a datagram by the table into the message type its reader handles. False, with `message`
// untouched, where decodeCommand refuses the datagram and where the table reads its ID as another
// type; nothing is decoded then.
template <class Message>
bool decodeCommandAs(const uint8_t* data, size_t length, Message* message) {
    if (data == nullptr || length < 4 || length > static_cast<size_t>(INT32_MAX)) {
        return false;
    }
    const CommandRow* row = findCommand(getU32Le(data));
    return row != nullptr && row->layout == kLayoutOf<Message> &&
           message->deserialize(data, static_cast<int>(length)) >= 0;
}

}  // namespace corvane
