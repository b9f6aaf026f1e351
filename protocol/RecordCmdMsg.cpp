// Byte layout of RecordCmdMsg: cmdID, tick, channel, NasID, path length, path, block length, block.
#include "protocol/RecordCmdMsg.h"

namespace corvane {

int RecordCmdMsg::serialize(uint8_t* buf, int capacity) const {
    // Capacity is checked before the block, so a too-small buffer with a null pParam gives -1, not
    // -2.
    if (!fits(buf, capacity, wireSize())) {
        return -1;
    }
    // -2 for a null block even when dwParamLength is 0.
    if (pParam == nullptr) {
        return -2;
    }
    ByteWriter out(buf);
    out.u32(cmdID);
    out.u32(tick);
    writeChannelId(out, channelId);
    out.i32(NasID);
    out.u32(static_cast<uint32_t>(pStoragePath.size()));
    out.bytes(pStoragePath.data(), pStoragePath.size());
    out.u32(dwParamLength);
    out.bytes(pParam, dwParamLength);
    return static_cast<int>(out.written());
}

int RecordCmdMsg::deserialize(const uint8_t* buf, int length) {
    // 28 bytes is the size with an empty path and an empty block: each length field is still
    // present.
    if (!readable(buf, length, kFixedSize)) {
        return -1;
    }
    ByteReader in(buf, static_cast<size_t>(length));
    uint32_t id = 0;
    uint32_t stamp = 0;
    ChannelId channel;
    int32_t nas = 0;
    uint32_t pathLength = 0;
    const uint8_t* path = nullptr;
    uint32_t blockLength = 0;
    const uint8_t* block = nullptr;
    // Each in.bytes fails when its declared length runs past the bytes left, so neither the path
    // nor the block can overread.
    if (!in.u32(id) || !in.u32(stamp) || !readChannelId(in, channel) || !in.i32(nas) ||
        !in.u32(pathLength) || !in.bytes(pathLength, path) || !in.u32(blockLength) ||
        !in.bytes(blockLength, block)) {
        return -1;
    }
    cmdID = id;
    tick = stamp;
    channelId = channel;
    NasID = nas;
    pStoragePath.assign(reinterpret_cast<const char*>(path), pathLength);
    // The block is not copied: pParam points into buf. The path, by contrast, is copied into
    // pStoragePath.
    pParam = reinterpret_cast<const char*>(block);
    dwParamLength = blockLength;
    return static_cast<int>(in.consumed());
}

}  // namespace corvane
