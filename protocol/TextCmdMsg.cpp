// Byte layout of TextCmdMsg: cmdID, tick, text length, text.
#include "protocol/TextCmdMsg.h"

namespace corvane {

// 12 fixed bytes (cmdID, tick, text length) plus the text; a 5-character address gives 17 bytes.
int TextCmdMsg::serialize(uint8_t* buf, int capacity) const {
    if (!fits(buf, capacity, wireSize())) {
        return -1;
    }
    ByteWriter out(buf);
    out.u32(cmdID);
    out.u32(tick);
    out.u32(static_cast<uint32_t>(pTRPAddr.size()));
    out.bytes(pTRPAddr.data(), pTRPAddr.size());
    return static_cast<int>(out.written());
}

int TextCmdMsg::deserialize(const uint8_t* buf, int length) {
    if (!readable(buf, length, kFixedSize)) {
        return -1;
    }
    ByteReader in(buf, static_cast<size_t>(length));
    uint32_t id = 0;
    uint32_t stamp = 0;
    uint32_t textLength = 0;
    const uint8_t* text = nullptr;
    // A text length larger than the bytes left fails in in.bytes, before any field is changed.
    if (!in.u32(id) || !in.u32(stamp) || !in.u32(textLength) || !in.bytes(textLength, text)) {
        return -1;
    }
    cmdID = id;
    tick = stamp;
    pTRPAddr.assign(reinterpret_cast<const char*>(text), textLength);
    return static_cast<int>(in.consumed());
}

}  // namespace corvane
