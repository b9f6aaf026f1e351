// Byte layout of the work parameter block.
#include "protocol/AccessorWorkParam.h"

#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>

#include "protocol/ByteCodec.h"

namespace corvane {

namespace {

constexpr uint64_t kMaxU32 = 0xFFFFFFFFu;

bool fitsU32(size_t count) {
    return static_cast<uint64_t>(count) <= kMaxU32;
}

bool readText(ByteReader& in, std::string& text) {
    uint32_t length = 0;
    const uint8_t* bytes = nullptr;
    if (!in.u32(length) || !in.bytes(length, bytes)) {
        return false;
    }
    text.assign(reinterpret_cast<const char*>(bytes), length);
    return true;
}

void writeText(ByteWriter& out, const std::string& text) {
    out.u32(static_cast<uint32_t>(text.size()));
    out.bytes(text.data(), text.size());
}

}  // namespace

uint64_t AccessorWorkParam::serializedSize() const {
    uint64_t bytes = kFixedSize;
    for (const std::string& url : IRSurls) {
        bytes += 4 + static_cast<uint64_t>(url.size());
    }
    if (bRecord) {
        bytes += kRecordFixedSize + static_cast<uint64_t>(TRPAddr.size()) +
                 static_cast<uint64_t>(storagePath.size()) + paramLength;
    }
    return bytes;
}

int64_t AccessorWorkParam::serialize(uint8_t* buffer, uint64_t capacity) const {
    if (!buffer || capacity < serializedSize() || !fitsU32(IRSurls.size())) {
        return -1;
    }
    for (const std::string& url : IRSurls) {
        if (!fitsU32(url.size())) {
            return -1;
        }
    }
    if (bRecord && (!fitsU32(TRPAddr.size()) || !fitsU32(storagePath.size()) ||
                    (!pParam && paramLength != 0))) {
        return -1;
    }
    ByteWriter out(buffer);
    out.bytes(masterIP, sizeof masterIP);
    out.u16(masterPort);
    out.i32(regionalID);
    out.i32(maxBandPower);
    out.u8(isParseKeyFrame ? 1 : 0);
    out.i32(waitTimeForDisorder);
    out.u32(static_cast<uint32_t>(IRSurls.size()));
    for (const std::string& url : IRSurls) {
        writeText(out, url);
    }
    out.i32(maxConnNum);
    out.i32(streamType);
    out.u8(bRecord ? 1 : 0);
    if (bRecord) {
        writeText(out, TRPAddr);
        out.i32(NasID);
        writeText(out, storagePath);
        out.u32(paramLength);
        out.bytes(pParam, paramLength);
    }
    return static_cast<int64_t>(out.written());
}

int64_t AccessorWorkParam::deserialize(const uint8_t* data, uint64_t length) {
    if (!data) {
        return -1;
    }
    // No buffer can be longer than the address space, whatever the caller claims.
    const size_t usable =
        length > static_cast<uint64_t>(SIZE_MAX) ? SIZE_MAX : static_cast<size_t>(length);
    ByteReader in(data, usable);
    AccessorWorkParam read;
    uint8_t keyFrame = 0;
    uint32_t count = 0;
    if (!in.copy(read.masterIP, sizeof read.masterIP) || !in.u16(read.masterPort) ||
        !in.i32(read.regionalID) || !in.i32(read.maxBandPower) || !in.u8(keyFrame) ||
        !in.i32(read.waitTimeForDisorder) || !in.u32(count)) {
        return -1;
    }
    read.isParseKeyFrame = keyFrame != 0;
    // Every entry takes at least its 4-byte length: this bounds the list before it is built.
    if (count > in.left() / 4) {
        return -1;
    }
    uint8_t recordFlag = 0;
    try {
        read.IRSurls.resize(count);
        for (std::string& url : read.IRSurls) {
            if (!readText(in, url)) {
                return -1;
            }
        }
        if (!in.i32(read.maxConnNum) || !in.i32(read.streamType) || !in.u8(recordFlag)) {
            return -1;
        }
        read.bRecord = recordFlag != 0;
        if (read.bRecord) {
            const uint8_t* block = nullptr;
            if (!readText(in, read.TRPAddr) || !in.i32(read.NasID) ||
                !readText(in, read.storagePath) || !in.u32(read.paramLength) ||
                !in.bytes(read.paramLength, block)) {
                return -1;
            }
            // An empty block still points into the data, so that it reads as present.
            read.pParam = block;
        }
    } catch (const std::bad_alloc&) {
        return -1;
    }
    *this = std::move(read);
    return static_cast<int64_t>(in.consumed());
}

}  // namespace corvane
