// Test helper: object names and channel identifiers no other test run on this machine uses.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>

#include "protocol/ChannelId.h"

namespace corvane::testing {

// Several builds may run their tests at once, and named objects are machine-wide.
inline uint64_t runToken() {
    static const uint64_t token = [] {
        std::random_device device;
        const uint64_t high = device();
        const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
        return (high << 32) ^ device() ^ static_cast<uint64_t>(now);
    }();
    return token;
}

inline uint32_t nextSerial() {
    static std::atomic<uint32_t> serial{0};
    return ++serial;
}

// "Global\corvane-test-<run>-<serial>-<what>".
inline std::string uniqueObjectName(const char* what) {
    char buffer[96];
    std::snprintf(buffer, sizeof buffer, "Global\\corvane-test-%016llx-%u-%s",
                  static_cast<unsigned long long>(runToken()), nextSerial(), what);
    return buffer;
}

// Code "T" and three letters drawn for this run, number unique within it.
inline ChannelId uniqueChannelId() {
    const uint64_t token = runToken();
    char code[5] = {'T', static_cast<char>('A' + token % 26),
                    static_cast<char>('A' + token / 26 % 26),
                    static_cast<char>('A' + token / 676 % 26), 0};
    const int32_t number =
        static_cast<int32_t>((token >> 20) % 1000000) * 1000 + static_cast<int32_t>(nextSerial());
    return ChannelId(code, number);
}

}  // namespace corvane::testing
