// Byte layout of PlainCmdMsg: cmdID, tick.
#include "protocol/PlainCmdMsg.h"

namespace corvane {

// Always 8 bytes, cmdID then tick; -1 for a null buffer or a capacity below 8.
int PlainCmdMsg::serialize(uint8_t* buf, int capacity) const {
    if (!fits(buf, capacity, kFixedSize)) {
        return -1;
    }
    ByteWriter out(buf);
    out.u32(cmdID);
    out.u32(tick);
    return static_cast<int>(out.written());
}

int PlainCmdMsg::deserialize(const uint8_t* buf, int length) {
    // With at least 8 bytes present both reads succeed; any trailing bytes are ignored and 8 is
    // returned.
    if (!readable(buf, length, kFixedSize)) {
        return -1;
    }
    ByteReader in(buf, static_cast<size_t>(length));
    in.u32(cmdID);
    in.u32(tick);
    return static_cast<int>(in.consumed());
}

}  // namespace corvane
