// The caller's 12-byte channel record becomes the 8-byte ChannelId; bytes 4 to 7 play no part.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "api/ApiChannelId.h"

namespace corvane {
namespace {

ApiChannelId recordOf(const unsigned char (&bytes)[12]) {
    ApiChannelId record;
    std::memcpy(&record, bytes, sizeof record);
    return record;
}

TEST(ApiChannelId, CodeFromBytes0To3AndNumberFromBytes8To11) {
    // Code with no terminating NUL and a byte above 0x7F; number -2 little-endian.
    const unsigned char bytes[12] = {'A', 'B', 'C', 0xC4, 0, 0, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF};
    const ApiChannelId record = recordOf(bytes);
    const ChannelId id = toChannelId(&record);
    EXPECT_EQ(std::memcmp(id.code, "ABC\xC4", 4), 0);
    EXPECT_EQ(id.number, -2);
}

TEST(ApiChannelId, Bytes4To7AreIgnored) {
    const unsigned char plain[12] = {'C', 'C', 'T', 'V', 0, 0, 0, 0, 0x39, 0x30, 0, 0};
    const ApiChannelId zeros = recordOf(plain);
    const ChannelId expected = toChannelId(&zeros);
    EXPECT_EQ(expected.number, 12345);
    for (uint32_t filler : {0xFFFFFFFFu, 0x12345678u, 0x00000001u}) {
        SCOPED_TRACE(filler);
        unsigned char bytes[12];
        std::memcpy(bytes, plain, sizeof bytes);
        std::memcpy(bytes + 4, &filler, sizeof filler);
        const ApiChannelId record = recordOf(bytes);
        const ChannelId id = toChannelId(&record);
        EXPECT_EQ(std::memcmp(&id, &expected, sizeof id), 0);
    }
}

}  // namespace
}  // namespace corvane
