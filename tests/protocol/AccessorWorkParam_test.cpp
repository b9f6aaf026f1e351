// The work parameter block: byte layout, sizes, and reading back what a peer wrote.
#include "protocol/AccessorWorkParam.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "protocol/ByteCodec.h"

namespace corvane {
namespace {

// Three bytes ending in a zero byte. The block is carried by paramLength, not ended by a
// terminator, so all three appear in the output.
const uint8_t kParam[] = {0xAA, 0xBB, 0x00};

// Sets every field to a value whose bytes can be told apart in kFullBlock. Only 8 of the 16
// masterIP bytes are copied, and kFullBlock expects the other 8 to be zero. pParam points at the
// static kParam, so it stays valid after return.
AccessorWorkParam fullParam() {
    AccessorWorkParam param;
    std::memcpy(param.masterIP, "10.1.2.3", 8);
    param.masterPort = 0x1234;
    param.regionalID = 0x01020304;
    param.maxBandPower = -2;
    param.isParseKeyFrame = true;
    param.waitTimeForDisorder = 7;
    param.IRSurls = {"ab", "c"};
    param.maxConnNum = 100;
    param.streamType = 3;
    param.bRecord = true;
    param.TRPAddr = "tr";
    param.NasID = 5;
    param.storagePath = "/p";
    param.pParam = kParam;
    param.paramLength = sizeof kParam;
    return param;
}

// The block of fullParam(), written out field by field.
const std::vector<uint8_t> kFullBlock = {
    '1',  '0',  '.',  '1',  '.',  '2',  '.',  '3', 0, 0, 0, 0, 0, 0, 0, 0,  // masterIP
    0x34, 0x12,                                                             // masterPort
    0x04, 0x03, 0x02, 0x01,                                                 // regionalID
    0xFE, 0xFF, 0xFF, 0xFF,                                                 // maxBandPower -2
    1,                                                                      // isParseKeyFrame
    7,    0,    0,    0,                                                    // waitTimeForDisorder
    2,    0,    0,    0,                                                    // URL count, at 31
    2,    0,    0,    0,    'a',  'b',                                      // first URL, at 35
    1,    0,    0,    0,    'c',                                            // second URL
    100,  0,    0,    0,                                                    // maxConnNum, at p = 46
    3,    0,    0,    0,                                                    // streamType
    1,                                                                      // recording flag
    2,    0,    0,    0,    't',  'r',                                      // TRPAddr, at q = 55
    5,    0,    0,    0,                                                    // NasID
    2,    0,    0,    0,    '/',  'p',                                      // storagePath
    3,    0,    0,    0,    0xAA, 0xBB, 0x00,                               // black-box block
};

// Reads the little-endian u32 at offset, for checking single fields without spelling out a whole
// block.
uint32_t getU32(const std::vector<uint8_t>& bytes, size_t offset) {
    return getU32Le(&bytes[offset]);
}

// Fills the buffer with 0xCC first, so any byte that serialize left unwritten shows as 0xCC in the
// comparison. serialize must also report exactly serializedSize bytes.
std::vector<uint8_t> serialized(const AccessorWorkParam& param) {
    std::vector<uint8_t> bytes(static_cast<size_t>(param.serializedSize()), 0xCC);
    EXPECT_EQ(param.serialize(bytes.data(), bytes.size()), static_cast<int64_t>(bytes.size()));
    return bytes;
}

TEST(AccessorWorkParam, FullBlockIsByteExact) {
    const AccessorWorkParam param = fullParam();
    // 78 bytes: 44 fixed, each URL as a 4-byte length plus its text (6 and 5), 16 for the four u32
    // fields of the recording section, then 2 for tr, 2 for /p and 3 for the block.
    EXPECT_EQ(param.serializedSize(), 44u + (4 + 2) + (4 + 1) + 16 + 2 + 2 + 3);
    EXPECT_EQ(serialized(param), kFullBlock);
}

// Without URLs or recording only the fixed part is written: URL count at 31, maxConnNum at 35,
// streamType at 39 with -1 as 0xFFFFFFFF, and the recording flag at 43.
TEST(AccessorWorkParam, NoUrlsAndNoRecordingIs44Bytes) {
    AccessorWorkParam param;
    param.maxConnNum = 0x11223344;
    param.streamType = -1;
    param.TRPAddr = "left out";  // the recording section is written only when set
    param.NasID = 9;
    const std::vector<uint8_t> bytes = serialized(param);
    ASSERT_EQ(bytes.size(), 44u);
    EXPECT_EQ(getU32(bytes, 31), 0u);
    EXPECT_EQ(getU32(bytes, 35), 0x11223344u);
    EXPECT_EQ(getU32(bytes, 39), 0xFFFFFFFFu);
    EXPECT_EQ(bytes[43], 0);
}

TEST(AccessorWorkParam, EmptyRecordingSectionIs16Bytes) {
    AccessorWorkParam param;
    param.bRecord = true;
    param.NasID = 0x0A0B0C0D;
    const std::vector<uint8_t> bytes = serialized(param);
    // 44 fixed bytes plus 16: a zero TRPAddr length, NasID little-endian, a zero storagePath
    // length and a zero block length.
    ASSERT_EQ(bytes.size(), 60u);
    EXPECT_EQ(bytes[43], 1);
    const std::vector<uint8_t> section(bytes.begin() + 44, bytes.end());
    const std::vector<uint8_t> expected = {0, 0, 0, 0, 0x0D, 0x0C, 0x0B, 0x0A,
                                           0, 0, 0, 0, 0,    0,    0,    0};
    EXPECT_EQ(section, expected);

    AccessorWorkParam read;
    ASSERT_EQ(read.deserialize(bytes.data(), bytes.size()), 60);
    EXPECT_TRUE(read.bRecord);
    EXPECT_EQ(read.NasID, 0x0A0B0C0D);
    EXPECT_EQ(read.paramLength, 0u);
    // A read with the section gives a non-null pParam even for an empty block, unlike a read
    // without it, which leaves pParam null.
    EXPECT_NE(read.pParam, nullptr);
}

TEST(AccessorWorkParam, RoundTripWithinAZeroedMapping) {
    // A larger zero-filled buffer with the block at its start; deserialize must report the 78
    // bytes it used, not the buffer size.
    std::vector<uint8_t> mapping(204800, 0);
    std::memcpy(mapping.data(), kFullBlock.data(), kFullBlock.size());

    AccessorWorkParam read;
    ASSERT_EQ(read.deserialize(mapping.data(), mapping.size()),
              static_cast<int64_t>(kFullBlock.size()));
    EXPECT_EQ(std::memcmp(read.masterIP, "10.1.2.3\0\0\0\0\0\0\0\0", 16), 0);
    EXPECT_EQ(read.masterPort, 0x1234);
    EXPECT_EQ(read.regionalID, 0x01020304);
    EXPECT_EQ(read.maxBandPower, -2);
    EXPECT_TRUE(read.isParseKeyFrame);
    EXPECT_EQ(read.waitTimeForDisorder, 7);
    EXPECT_EQ(read.IRSurls, (std::vector<std::string>{"ab", "c"}));
    EXPECT_EQ(read.maxConnNum, 100);
    EXPECT_EQ(read.streamType, 3);
    EXPECT_TRUE(read.bRecord);
    EXPECT_EQ(read.TRPAddr, "tr");
    EXPECT_EQ(read.NasID, 5);
    EXPECT_EQ(read.storagePath, "/p");
    ASSERT_EQ(read.paramLength, 3u);
    // pParam points into the read buffer at 78 - 3 = 75, not at a copy, so it is valid only as
    // long as that buffer lives.
    EXPECT_EQ(read.pParam, mapping.data() + kFullBlock.size() - 3);
    EXPECT_EQ(serialized(read), kFullBlock);
}

TEST(AccessorWorkParam, NotRecordingReadsWithoutRecordingSection) {
    AccessorWorkParam param = fullParam();
    param.bRecord = false;
    const std::vector<uint8_t> bytes = serialized(param);
    // read starts from fullParam, so its recording fields hold values; deserialize must reset them
    // to empty strings, NasID -1 and a null, zero-length block rather than leave them.
    AccessorWorkParam read = fullParam();
    // 55 is where the TRPAddr length would start, so the block ends right after the recording
    // flag.
    ASSERT_EQ(read.deserialize(bytes.data(), bytes.size()), 55);
    EXPECT_FALSE(read.bRecord);
    EXPECT_EQ(read.TRPAddr, "");
    EXPECT_EQ(read.NasID, -1);
    EXPECT_EQ(read.storagePath, "");
    EXPECT_EQ(read.pParam, nullptr);
    EXPECT_EQ(read.paramLength, 0u);
}

TEST(AccessorWorkParam, EveryTruncationIsRefusedAndLeavesTheObject) {
    // Each prefix from 0 to 77 bytes is refused with -1. Prefix 55 is refused too, although a
    // non-recording block ends there, because the flag at 54 says a section follows. The preset
    // fields show that nothing is stored until the whole block has been read.
    for (size_t length = 0; length < kFullBlock.size(); ++length) {
        AccessorWorkParam read;
        read.maxConnNum = 4242;
        read.IRSurls = {"kept"};
        EXPECT_EQ(read.deserialize(kFullBlock.data(), length), -1) << "length " << length;
        EXPECT_EQ(read.maxConnNum, 4242);
        EXPECT_EQ(read.IRSurls, std::vector<std::string>{"kept"});
    }
}

TEST(AccessorWorkParam, LengthsReachingPastTheEndAreRefused) {
    struct Case {
        const char* field;
        size_t offset;  // of the u32 length or count in kFullBlock
    };
    // The offset of each length in kFullBlock: URL count at 31, the two URLs at 35 and 41, TRPAddr
    // at 55, storagePath at 65 and the block at 71.
    const Case cases[] = {
        {"URL count", 31}, {"first URL", 35},   {"second URL", 41},
        {"TRPAddr", 55},   {"storagePath", 65}, {"block", 71},
    };
    for (const Case& c : cases) {
        // Each value is more than the bytes left after its field. The two large ones sit at the
        // top of the signed and unsigned u32 ranges, and 78, the size of the whole block, cannot
        // fit after any offset.
        for (uint32_t length :
             {0x7FFFFFFFu, 0xFFFFFFFFu, static_cast<uint32_t>(kFullBlock.size())}) {
            std::vector<uint8_t> bytes = kFullBlock;
            putU32Le(&bytes[c.offset], length);
            AccessorWorkParam read;
            EXPECT_EQ(read.deserialize(bytes.data(), bytes.size()), -1)
                << c.field << " length " << length;
        }
    }
    AccessorWorkParam read;
    // A null source is refused whatever length is given.
    EXPECT_EQ(read.deserialize(nullptr, 100), -1);
}

TEST(AccessorWorkParam, SerializeRefusesWhatCannotBeWritten) {
    const AccessorWorkParam param = fullParam();
    std::vector<uint8_t> bytes(kFullBlock.size(), 0xCC);
    // One byte short is refused before anything is written, since the buffer still holds only
    // 0xCC.
    EXPECT_EQ(param.serialize(bytes.data(), bytes.size() - 1), -1);
    EXPECT_EQ(bytes, std::vector<uint8_t>(kFullBlock.size(), 0xCC));
    EXPECT_EQ(param.serialize(nullptr, 204800), -1);

    AccessorWorkParam noBlock = fullParam();
    noBlock.pParam = nullptr;
    // Recording with a 3-byte block but no pointer to it cannot be written.
    EXPECT_EQ(noBlock.serialize(bytes.data(), bytes.size()), -1);
    noBlock.bRecord = false;  // without the section the block is not needed
    // Without the section the same object writes its 55 bytes.
    EXPECT_EQ(noBlock.serialize(bytes.data(), bytes.size()), 55);
}

}  // namespace
}  // namespace corvane
