// Byte layout of StatusReportMsg: cmdID, channel, status code, text length, text.
#include "protocol/StatusReportMsg.h"

namespace corvane {

// No tick is written: the layout is cmdID, channel, statusCode, text length, text, with 20 fixed
// bytes.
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

// Parses into a local View and stores it in *view only on success; view must not be null, as it is
// not checked.
int StatusReportMsg::read(const uint8_t* buf, int length, View* view) {
    if (!readable(buf, length, kFixedSize)) {
        return -1;
    }
    ByteReader in(buf, static_cast<size_t>(length));
    View read;
    const uint8_t* text = nullptr;
    if (!in.u32(read.cmdID) || !readChannelId(in, read.channelId) || !in.i32(read.statusCode) ||
        !in.u32(read.textLength) || !in.bytes(read.textLength, text)) {
        return -1;
    }
    // The text stays in buf and is not NUL-terminated; textLength gives its extent.
    read.text = reinterpret_cast<const char*>(text);
    *view = read;
    return static_cast<int>(in.consumed());
}

int StatusReportMsg::deserialize(const uint8_t* buf, int length) {
    View view;
    const int used = read(buf, length, &view);
    if (used < 0) {
        return -1;
    }
    // tick is not on the wire, so deserialize leaves it unchanged.
    cmdID = view.cmdID;
    channelId = view.channelId;
    statusCode = view.statusCode;
    // Unlike read, this copies the text, so the message no longer depends on buf.
    statusText.assign(view.text, view.textLength);
    return used;
}

}  // namespace corvane
