// Order and text forms of the channel identifier.
#include "protocol/ChannelId.h"

#include <cstdio>
#include <cstring>

namespace corvane {

namespace {

// The identifier's 8 bytes as they lie in memory on the little-endian wire and in the host's
// records, whatever the byte order of the machine running this code.
void keyBytes(const ChannelId& id, unsigned char (&out)[8]) {
    std::memcpy(out, id.code, 4);
    const uint32_t n = static_cast<uint32_t>(id.number);
    for (int i = 0; i < 4; ++i) {
        out[4 + i] = static_cast<unsigned char>(n >> (8 * i));
    }
}

}  // namespace

ChannelId::ChannelId(const char* codeText, int32_t value) : code{0, 0, 0, 0}, number(value) {
    for (size_t i = 0; i < sizeof code && codeText[i] != 0; ++i) {
        code[i] = codeText[i];
    }
}

bool ChannelId::operator<(const ChannelId& other) const {
    unsigned char mine[8];
    unsigned char theirs[8];
    keyBytes(*this, mine);
    keyBytes(other, theirs);
    return std::memcmp(mine, theirs, sizeof mine) < 0;
}

bool ChannelId::operator==(const ChannelId& other) const {
    return std::memcmp(code, other.code, sizeof code) == 0 && number == other.number;
}

std::string ChannelId::toString() const {
    char buffer[20] = {};
    std::memcpy(buffer, code, sizeof code);
    std::snprintf(buffer + sizeof code, sizeof buffer - sizeof code, "%d", number);
    return std::string(buffer);
}

std::string channelIdText(const ChannelId& id) {
    char buffer[20] = {};
    std::snprintf(buffer, sizeof buffer, "%.4s%d", id.code, id.number);
    return std::string(buffer);
}

}  // namespace corvane
