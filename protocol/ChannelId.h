// The 8-byte channel identifier: registry key, and the text used in object names and logs.
#pragma once

#include <cstdint>
#include <string>

namespace corvane {

struct ChannelId {
    char code[4];    // characters, not necessarily zero-terminated
    int32_t number;  // signed

    ChannelId() : code{0, 0, 0, 0}, number(0) {}
    // Takes the code up to its first zero byte, at most 4 bytes; the rest of the code is zero.
    ChannelId(const char* codeText, int32_t value);
    ChannelId(const ChannelId& other) = default;
    ChannelId& operator=(const ChannelId& other) = default;

    // The 8 bytes compared as unsigned bytes in memory order, the number least significant byte
    // first: with one code, 256 sorts before 1 and -1 after every other number.
    bool operator<(const ChannelId& other) const;
    bool operator==(const ChannelId& other) const;
    bool operator!=(const ChannelId& other) const { return !(*this == other); }

    // The raw text: the code bytes as they are, then the number; it ends at the first zero byte,
    // so a code with a zero byte cuts the text there.
    std::string toString() const;
};

static_assert(sizeof(ChannelId) == 8, "ChannelId is 8 bytes");

// The code up to its first zero byte (at most 4 characters), then the number: "ABCD12", "ABCD-7".
std::string channelIdText(const ChannelId& id);

}  // namespace corvane
