// Byte layout of LiveParamCmdMsg: cmdID, tick, channel, maxConnNum.
#include "protocol/LiveParamCmdMsg.h"

namespace corvane {

// Always 20 bytes: cmdID, tick, channel, maxConnNum; -1 for a null buffer or a capacity below 20.
int LiveParamCmdMsg::serialize(uint8_t* buf, int capacity) const {
    if (!fits(buf, capacity, kFixedSize)) {
        return -1;
    }
    ByteWriter out(buf);
    out.u32(cmdID);
    out.u32(tick);
    writeChannelId(out, channelId);
    out.i32(maxConnNum);
    return static_cast<int>(out.written());
}

int LiveParamCmdMsg::deserialize(const uint8_t* buf, int length) {
    // Once at least 20 bytes are known to be there, no read below can fail, so fields are written
    // directly and change only on success.
    if (!readable(buf, length, kFixedSize)) {
        return -1;
    }
    ByteReader in(buf, static_cast<size_t>(length));
    in.u32(cmdID);
    in.u32(tick);
    readChannelId(in, channelId);
    in.i32(maxConnNum);
    return static_cast<int>(in.consumed());
}

}  // namespace corvane
