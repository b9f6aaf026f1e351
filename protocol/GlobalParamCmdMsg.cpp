// Byte layout of GlobalParamCmdMsg: cmdID, tick, the four settings, then a counted list of texts.
#include "protocol/GlobalParamCmdMsg.h"

namespace corvane {

// Fixed part is 25 bytes (cmdID, tick, regionalID, the one-byte flag, maxBandPower,
// waitTimeForDisorder and the list count), plus 4 length bytes and the text of each URL. It is
// summed in 64 bits so a huge list cannot wrap. Example: URLs of 10 and 3 characters give 25 + 14
// + 7 = 46.
uint64_t GlobalParamCmdMsg::wireSize() const {
    uint64_t bytes = kFixedSize;
    for (const std::string& url : IRSurls) {
        bytes += 4 + static_cast<uint64_t>(url.size());
    }
    return bytes;
}

int GlobalParamCmdMsg::serialize(uint8_t* buf, int capacity) const {
    // The whole size is checked before any byte is written, so a -1 result leaves the buffer
    // untouched.
    if (!fits(buf, capacity, wireSize())) {
        return -1;
    }
    ByteWriter out(buf);
    out.u32(cmdID);
    out.u32(tick);
    out.i32(regionalID);
    out.u8(isParseKeyFrame ? 1 : 0);
    out.i32(maxBandPower);
    out.i32(waitTimeForDisorder);
    out.u32(static_cast<uint32_t>(IRSurls.size()));
    for (const std::string& url : IRSurls) {
        out.u32(static_cast<uint32_t>(url.size()));
        out.bytes(url.data(), url.size());
    }
    return static_cast<int>(out.written());
}

int GlobalParamCmdMsg::deserialize(const uint8_t* buf, int length) {
    if (!readable(buf, length, kFixedSize)) {
        return -1;
    }
    ByteReader in(buf, static_cast<size_t>(length));
    // Everything is read into locals and committed only after the last entry parses, so any
    // failure leaves the message as it was.
    uint32_t id = 0;
    uint32_t stamp = 0;
    int32_t regional = 0;
    uint8_t keyFrame = 0;
    int32_t bandPower = 0;
    int32_t disorderWait = 0;
    uint32_t count = 0;
    if (!in.u32(id) || !in.u32(stamp) || !in.i32(regional) || !in.u8(keyFrame) ||
        !in.i32(bandPower) || !in.i32(disorderWait) || !in.u32(count)) {
        return -1;
    }
    // Every entry takes at least its 4-byte length, which bounds the list before it is built.
    if (count > in.left() / 4) {
        return -1;
    }
    std::vector<std::string> urls;
    urls.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t urlLength = 0;
        const uint8_t* url = nullptr;
        // A declared URL length reaching past the end fails here, after earlier entries were
        // parsed into the local list only.
        if (!in.u32(urlLength) || !in.bytes(urlLength, url)) {
            return -1;
        }
        urls.emplace_back(reinterpret_cast<const char*>(url), urlLength);
    }
    cmdID = id;
    tick = stamp;
    regionalID = regional;
    isParseKeyFrame = keyFrame != 0;
    maxBandPower = bandPower;
    waitTimeForDisorder = disorderWait;
    IRSurls.swap(urls);
    // Bytes after the last URL are not consumed; the result can be smaller than length.
    return static_cast<int>(in.consumed());
}

}  // namespace corvane
