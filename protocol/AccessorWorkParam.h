// The work parameter block the master writes for a channel's accessor, as an in-memory record.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace corvane {

// Little-endian and packed: masterIP (16), masterPort (u16), regionalID, maxBandPower (i32),
// isParseKeyFrame (u8), waitTimeForDisorder (i32), the URL count and each URL as u32 length plus
// bytes, maxConnNum, streamType (i32), the recording flag (u8); when the flag is set, TRPAddr,
// NasID, storagePath and the black-box block follow, each text and the block with a u32 length.
struct AccessorWorkParam {
    char masterIP[16] = {};  // NUL-padded, copied as 16 bytes
    uint16_t masterPort = 0;
    int32_t regionalID = 0;
    int32_t maxBandPower = 0;
    bool isParseKeyFrame = false;
    int32_t waitTimeForDisorder = 0;
    std::vector<std::string> IRSurls;
    int32_t maxConnNum = 0;
    int32_t streamType = 0;
    bool bRecord = false;  // the recording section follows only when set
    std::string TRPAddr;
    int32_t NasID = -1;
    std::string storagePath;
    const uint8_t* pParam = nullptr;  // black-box block, not copied until serialize
    uint32_t paramLength = 0;

    // The bytes that make a block with no URL and no recording section.
    static constexpr uint64_t kFixedSize = 44;
    // What the recording section adds besides its three variable parts.
    static constexpr uint64_t kRecordFixedSize = 16;

    uint64_t serializedSize() const;
    // Bytes written, or -1 for a null buffer or a capacity below serializedSize(), and for what
    // cannot be written at all: a text or list longer than a u32 counts, or a recording block
    // with a null pParam and a non-zero paramLength.
    int64_t serialize(uint8_t* buffer, uint64_t capacity) const;
    // Reads a block; every length is checked against `length`. Returns the bytes consumed or -1
    // (object unchanged then). pParam then points into `data`. A flag byte other than 0 reads as
    // set.
    int64_t deserialize(const uint8_t* data, uint64_t length);
};

}  // namespace corvane
