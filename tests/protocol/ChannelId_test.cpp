// Channel identifier: registry order and its two text forms.
#include "protocol/ChannelId.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <map>
#include <vector>

namespace corvane {
namespace {

// Copies exactly four code bytes, so a test can build codes that hold zero bytes or bytes above
// 0x7F. The five-byte array takes a four-character literal plus its terminator.
ChannelId idOf(const char (&code)[5], int32_t number) {
    ChannelId id;
    std::memcpy(id.code, code, 4);  // all four bytes, zeros included
    id.number = number;
    return id;
}

// Inserts one id per number, all with the same code, into a std::map. It returns the numbers in
// the map's iteration order, which is the order operator< defines. Repeated numbers collapse into
// one entry.
std::vector<int32_t> numbersInOrder(std::initializer_list<int32_t> numbers) {
    std::map<ChannelId, int> registry;
    for (int32_t n : numbers) {
        registry[idOf("ABCD", n)] = 0;
    }
    std::vector<int32_t> visited;
    visited.reserve(registry.size());
    for (const auto& entry : registry) {
        visited.push_back(entry.first.number);
    }
    return visited;
}

// Traced byte by byte from the lowest address: 0 is 00 00 00 00, 256 is 00 01 00 00, 1 is 01 00 00
// 00, 255 is FF 00 00 00 and -1 is FF FF FF FF. That gives the expected 0, 256, 1, 255, -1, even
// though it is not numeric order.
TEST(ChannelIdOrder, NumbersCompareByTheirLittleEndianBytes) {
    EXPECT_EQ(numbersInOrder({1, 256}), (std::vector<int32_t>{256, 1}));
    EXPECT_EQ(numbersInOrder({255, 1, -1, 256, 0}), (std::vector<int32_t>{0, 256, 1, 255, -1}));
    EXPECT_EQ(numbersInOrder({INT_MIN, -1, INT_MAX}),
              (std::vector<int32_t>{INT_MIN, INT_MAX, -1}));  // 00..80, FF..7F, FF..FF
}

TEST(ChannelIdOrder, CodeBytesComeFirstAndCompareUnsigned) {
    // The code decides before the number does: ABCD sorts before ABCE whatever numbers follow.
    EXPECT_TRUE(idOf("ABCD", -1) < idOf("ABCE", 0));
    EXPECT_FALSE(idOf("ABCE", 0) < idOf("ABCD", -1));
    // A byte above 0x7F sorts after letters even where char is signed.
    EXPECT_TRUE(idOf("ABCD", 0) < idOf("\xC6\xB5"
                                       "CD",
                                       0));
    // The shorter code is zero-padded, and a zero byte sorts below 'C', so it comes first.
    EXPECT_TRUE(idOf("AB\0\0", 0) < idOf("ABC\0", 0));
    // The order is strict: no id is less than itself.
    EXPECT_FALSE(idOf("ABCD", 7) < idOf("ABCD", 7));
}

// A std::map treats ids as equal when neither is less than the other, so equal ids overwrite one
// entry instead of adding a second.
TEST(ChannelIdRegistry, EqualIdentifiersShareOneEntry) {
    std::map<ChannelId, int> registry;
    registry[idOf("ABCD", 1)] = 1;
    registry[idOf("ABCD", 1)] = 2;
    EXPECT_EQ(registry.size(), 1u);
    EXPECT_EQ(registry.at(idOf("ABCD", 1)), 2);
    registry[idOf("ABCE", 1)] = 3;
    EXPECT_EQ(registry.size(), 2u);
}

TEST(ChannelIdCopy, CopiesAllEightBytes) {
    const ChannelId source = idOf(
        "\xFF"
        "B\0D",
        -123456);
    ChannelId assigned;
    assigned = source;
    const ChannelId constructed(source);
    // memcmp compares all eight bytes, including the zero byte and the byte above 0x7F in the
    // source's code.
    EXPECT_EQ(std::memcmp(&assigned, &source, sizeof source), 0);
    EXPECT_EQ(std::memcmp(&constructed, &source, sizeof source), 0);
    const ChannelId& itself = assigned;  // through a reference: a plain `x = x` draws a warning
    assigned = itself;
    EXPECT_EQ(std::memcmp(&assigned, &source, sizeof source), 0);
    EXPECT_EQ(ChannelId(), idOf("\0\0\0\0", 0));
}

TEST(ChannelIdConstruction, TakesTheCodeUpToItsFirstZero) {
    // The constructor stops at the first zero or after four characters, and pads the rest of the
    // code with zeros.
    EXPECT_EQ(ChannelId("AB", 3), idOf("AB\0\0", 3));
    EXPECT_EQ(ChannelId("ABCDEF", 3), idOf("ABCD", 3));
}

struct TextCase {
    char code[5];
    int32_t number;
    const char* nameText;  // channelIdText
    const char* rawText;   // toString
};

TEST(ChannelIdText, BothForms) {
    // channelIdText always appends the number, even to an empty code. In these cases toString
    // matches it only when all four code bytes are non-zero; otherwise it keeps the code up to the
    // first zero and drops the number, as in "A\0CD", 3 giving "A".
    const TextCase cases[] = {
        {"ABCD", 12, "ABCD12", "ABCD12"},
        {"ABCD", -7, "ABCD-7", "ABCD-7"},
        {"ABCD", 0, "ABCD0", "ABCD0"},
        {"\0\0\0\0", 5, "5", ""},
        {"AB\0\0", 12, "AB12", "AB"},
        {"A\0CD", 3, "A3", "A"},
        {"ABCD", INT_MIN, "ABCD-2147483648", "ABCD-2147483648"},
        {"ABCD", INT_MAX, "ABCD2147483647", "ABCD2147483647"},
    };
    for (const TextCase& c : cases) {
        const ChannelId id = idOf(c.code, c.number);
        // Streaming nameText labels which case failed.
        EXPECT_EQ(channelIdText(id), c.nameText) << c.nameText;
        EXPECT_EQ(id.toString(), c.rawText) << c.nameText;
    }
}

}  // namespace
}  // namespace corvane
