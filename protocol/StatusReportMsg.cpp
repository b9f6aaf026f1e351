// Byte layout of StatusReportMsg: cmdID, channel, status code, text length, text.
#include "protocol/StatusReportMsg.h"

namespace corvane {

int StatusReportMsg::serialize(uint8_t* buf, int capacity) const {
    if (!fits(buf, capacity, wireSize())) {
        return -1;
    }
    ByteWriter out(buf);
    out.u32(cmdID);
    writeChannelId(out, channelId);
    out.i32(statusCode);
    out.u32(static_cast<uint32_t>(statusText.size()));
    out.bytes(statusText.data(), statusText.size());
    return static_cast<int>(out.written());
}

int StatusReportMsg::deserialize(const uint8_t* buf, int length) {
    if (!readable(buf, length, kFixedSize)) {
        return -1;
    }
    ByteReader in(buf, static_cast<size_t>(length));
    uint32_t id = 0;
    ChannelId channel;
    int32_t code = 0;
    uint32_t textLength = 0;
    const uint8_t* text = nullptr;
    if (!in.u32(id) || !readChannelId(in, channel) || !in.i32(code) || !in.u32(textLength) ||
        !in.bytes(textLength, text)) {
        return -1;
    }
    cmdID = id;
    channelId = channel;
    statusCode = code;
    statusText.assign(reinterpret_cast<const char*>(text), textLength);
    return static_cast<int>(in.consumed());
}

}  // namespace corvane
