// Base of every UDP message, and the command IDs whose value alone picks a message's layout.
#pragma once

#include <climits>
#include <cstdint>

#include "protocol/ByteCodec.h"
#include "protocol/ChannelId.h"

namespace corvane {

constexpr uint32_t LocalAccessorEXP_ID = 100;
constexpr uint32_t RemoteAccessorQuery_ID = 101;
constexpr uint32_t RemoteAccessorAnswer_ID = 102;
constexpr uint32_t SetChannelRecord_ID = 103;
constexpr uint32_t CancelChannelRecord_ID = 104;
constexpr uint32_t SetTSRECParam_ID = 105;
constexpr uint32_t SetRecordParameter_ID = 106;
constexpr uint32_t SetCorvaneParam_ID = 107;
constexpr uint32_t SetChannelLiveParam_ID = 108;
constexpr uint32_t NotifyUpdataTopology_ID = 109;
constexpr uint32_t SyncChannelParam_ID = 110;
constexpr uint32_t StopChannel_ID = 111;
constexpr uint32_t ChannelStatusReport_ID = 112;

// A datagram being sent is built in a buffer of this size, so no message may be larger.
constexpr int kCmdSendBufferSize = 10240;
// Received datagrams are read into a buffer of this size.
constexpr int kCmdRecvBufferSize = 4116;

// A message is the whole datagram: no frame around it. Messages live on their senders' stacks and
// are handed around by reference, never owned through a base pointer, so the destructor is
// protected and not virtual.
class CmdMsg {
  public:
    uint32_t cmdID = 0;
    uint32_t tick = 0;

    // Writes the message; returns the bytes written (== size()), -1 for a null buffer or a
    // capacity below size(), -2 for a null block in the layouts that carry one.
    virtual int serialize(uint8_t* buf, int capacity) const = 0;
    // Reads a message from the front of the bytes; returns the bytes consumed, or -1 for a null
    // buffer, too few bytes, or a declared length or count reaching past the end. On failure the
    // object is left as it was.
    virtual int deserialize(const uint8_t* buf, int length) = 0;
    // The exact number of bytes serialize writes (INT_MAX when larger than that).
    virtual int size() const = 0;

  protected:
    CmdMsg() = default;
    CmdMsg(const CmdMsg&) = default;
    CmdMsg& operator=(const CmdMsg&) = default;
    ~CmdMsg() = default;

    static int clampedSize(uint64_t bytes) {
        return bytes > static_cast<uint64_t>(INT_MAX) ? INT_MAX : static_cast<int>(bytes);
    }
    static bool fits(const uint8_t* buf, int capacity, uint64_t bytes) {
        return buf != nullptr && capacity >= 0 && bytes <= static_cast<uint64_t>(capacity);
    }
    static bool readable(const uint8_t* buf, int length, int fixedSize) {
        return buf != nullptr && length >= fixedSize;
    }

    static void writeChannelId(ByteWriter& out, const ChannelId& id) {
        out.bytes(id.code, sizeof id.code);
        out.i32(id.number);
    }
    static bool readChannelId(ByteReader& in, ChannelId& id) {
        return in.copy(id.code, sizeof id.code) && in.i32(id.number);
    }
};

}  // namespace corvane
