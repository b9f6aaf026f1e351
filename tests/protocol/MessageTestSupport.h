// Byte-vector helpers shared by the message tests.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "protocol/ChannelId.h"

namespace corvane::testing {

using Bytes = std::vector<uint8_t>;

// Serializes into a buffer of exactly size() bytes; empty when serialize fails.
template <class Msg>
Bytes encode(const Msg& msg) {
    Bytes out(static_cast<size_t>(msg.size()));
    const int written = msg.serialize(out.data(), static_cast<int>(out.size()));
    out.resize(written > 0 ? static_cast<size_t>(written) : 0);
    return out;
}

// Two-digit hex with spaces, so a mismatch shows the offending offset at a glance.
inline std::string hex(const Bytes& bytes) {
    std::string text;
    char digits[4];
    for (uint8_t b : bytes) {
        std::snprintf(digits, sizeof digits, "%02X ", b);
        text += digits;
    }
    return text;
}

inline Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

inline Bytes textBytes(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

// A code of exactly four bytes as given, zero bytes included.
inline ChannelId rawId(const char (&code)[5], int32_t number) {
    ChannelId id;
    for (int i = 0; i < 4; ++i) {
        id.code[i] = code[i];
    }
    id.number = number;
    return id;
}

}  // namespace corvane::testing
